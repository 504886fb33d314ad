// Draws the 500 x 200 background picture of the update panel and writes it as a baseline
// colour JPEG. The panel's label, progress bar and button sit over the left half, so the
// drawing keeps that area light and quiet and puts the tuner dial on the right.
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>

namespace
{
    constexpr int width = 500;
    constexpr int height = 200;

    void drawBackdrop (juce::Graphics& g)
    {
        // Fades from the window colour into a cool grey towards the bottom right.
        juce::ColourGradient wash (juce::Colour (0xffeff2f3), 0.0f, 0.0f,
                                   juce::Colour (0xffc9d0d8), (float) width, (float) height, false);
        wash.addColour (0.45, juce::Colour (0xffe6eaee));
        g.setGradientFill (wash);
        g.fillAll();

        // A few faint strings running across the picture.
        for (int i = 0; i < 6; ++i)
        {
            const float y = 150.0f + (float) i * 7.0f;
            g.setColour (juce::Colour (0xff8a939e).withAlpha (0.18f + 0.04f * (float) i));
            g.drawLine (0.0f, y, (float) width, y - 30.0f, 1.0f + 0.25f * (float) i);
        }
    }

    void drawDial (juce::Graphics& g)
    {
        const juce::Point<float> centre (370.0f, 168.0f);
        const float radius = 120.0f;
        const float start = -1.1f, end = 1.1f;  // radians either side of straight up

        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, start, end, true);
        g.setColour (juce::Colour (0xff5b6470).withAlpha (0.55f));
        g.strokePath (arc, juce::PathStrokeType (3.0f));

        // The in-tune zone in the middle of the scale.
        juce::Path zone;
        zone.addCentredArc (centre.x, centre.y, radius - 8.0f, radius - 8.0f, 0.0f, -0.08f, 0.08f, true);
        g.setColour (juce::Colour (0xff3fa34d).withAlpha (0.8f));
        g.strokePath (zone, juce::PathStrokeType (7.0f));

        for (int i = 0; i <= 20; ++i)
        {
            const float angle = start + (end - start) * (float) i / 20.0f;
            const float inner = radius - (i % 5 == 0 ? 18.0f : 10.0f);
            const auto a = centre.getPointOnCircumference (inner, angle);
            const auto b = centre.getPointOnCircumference (radius - 2.0f, angle);
            g.setColour (juce::Colour (0xff4a525c).withAlpha (i % 5 == 0 ? 0.8f : 0.5f));
            g.drawLine ({ a, b }, i % 5 == 0 ? 2.0f : 1.0f);
        }

        // Needle just short of pitch, in the pedal's orange.
        const auto tip = centre.getPointOnCircumference (radius - 22.0f, -0.18f);
        g.setColour (juce::Colour (0xffe2701e));
        g.drawLine ({ centre, tip }, 3.0f);
        g.fillEllipse (centre.x - 7.0f, centre.y - 7.0f, 14.0f, 14.0f);

        g.setColour (juce::Colour (0xff4a525c).withAlpha (0.7f));
        g.setFont (juce::Font (15.0f, juce::Font::bold));
        g.drawText ("b", juce::Rectangle<float> (250.0f, 88.0f, 20.0f, 20.0f), juce::Justification::centred);
        g.drawText ("#", juce::Rectangle<float> (470.0f, 88.0f, 20.0f, 20.0f), juce::Justification::centred);
    }

    void drawName (juce::Graphics& g)
    {
        g.setColour (juce::Colour (0xff3a424c).withAlpha (0.35f));
        g.setFont (juce::Font (34.0f, juce::Font::bold));
        g.drawText ("VORNIC", juce::Rectangle<int> (160, 135, 180, 40), juce::Justification::centredLeft);
    }
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: background-gen OUTPUT.jpg\n";
        return 2;
    }

    juce::Image picture (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    {
        juce::Graphics g (picture);
        drawBackdrop (g);
        drawDial (g);
        drawName (g);
    }

    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    output.deleteFile();
    juce::FileOutputStream stream (output);

    if (! stream.openedOk())
    {
        std::cerr << "background-gen: cannot create " << output.getFullPathName() << "\n";
        return 1;
    }

    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);

    if (! jpeg.writeImageToStream (picture, stream))
    {
        std::cerr << "background-gen: cannot encode the picture\n";
        return 1;
    }

    stream.flush();
    std::cout << output.getFullPathName() << ": " << stream.getPosition() << " bytes\n";
    return 0;
}
