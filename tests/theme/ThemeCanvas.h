/*
 * Gives the drawing tests a surface whose pixels they can read back, a colour comparison with the
 * tolerance applied to each channel, alpha included, and a printable form for failure messages.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdlib>

// A transparent ARGB image with a software-renderer context drawing into it.
struct ThemeCanvas
{
    ThemeCanvas (int w, int h, juce::Colour fill = juce::Colours::transparentBlack)
        : image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType()), g (image)
    {
        if (! fill.isTransparent())
            g.fillAll (fill);
    }

    juce::Colour at (int x, int y) const { return image.getPixelAt (x, y); }

    // Must stay declared before `g`: members are built in this order, and the context needs the
    // finished image.
    juce::Image image;
    juce::Graphics g;
};

inline bool nearColour (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance
        && std::abs ((int) a.getRed()   - (int) b.getRed())   <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue()  - (int) b.getBlue())  <= tolerance;
}

inline std::string hex (juce::Colour c)
{
    return c.toDisplayString (true).toStdString();
}
