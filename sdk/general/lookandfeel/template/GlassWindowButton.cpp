/*
 * Paints a round title-bar button in three layers: a shaded socket, the ball from drawGlassBall
 * inside it, and a symbol chosen by the toggle state, with one alpha for mouse and enabled state
 * running through them all.
 */
#include "GlassWindowButton.h"
#include "TemplateLookAndFeel.h"

using namespace juce;

GlassWindowButton::GlassWindowButton (const String& name, Colour c, const Path& normal, const Path& toggled)
    : Button (name)
    , colour (c)
    , normalShape (normal)
    , toggledShape (toggled)
{
}

GlassWindowButton::~GlassWindowButton() = default;

void GlassWindowButton::paintButton (Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    auto alpha = isMouseOverButton ? (isButtonDown ? 1.0f : 0.8f) : 0.55f;

    if (! isEnabled())
        alpha *= 0.5f;

    const auto w = (float) getWidth(), h = (float) getHeight();
    auto x = 0.0f, y = 0.0f, d = jmin (w, h);

    if (w > h)
        x = (w - h) * 0.5f;
    else if (h > w)
        y = (h - w) * 0.5f;

    // Keeps a margin of five percent around the socket: a 20 by 30 button has d 20 and y 5, which
    // become x 1, y 6 and d 18.
    x += d * 0.05f;
    y += d * 0.05f;
    d *= 0.9f;

    // The socket is darker at the top, so the ball looks sunk into the bar.
    g.setGradientFill (ColourGradient (Colour::greyLevel (0.6f).withAlpha (alpha), 0.0f, y,
                                       Colour::greyLevel (0.9f).withAlpha (alpha), 0.0f, y + d, false));
    g.fillEllipse (x, y, d, d);

    // Leaves a two-pixel ring of the socket visible around the ball.
    x += 2.0f;
    y += 2.0f;
    d -= 4.0f;

    drawGlassBall (g, x, y, d, colour.withAlpha (alpha), 1.0f);

    const auto& shape = getToggleState() ? toggledShape : normalShape;

    g.setColour (Colours::black.withAlpha (alpha * 0.6f));
    g.fillPath (shape, shape.getTransformToScaleToFit (x + d * 0.3f, y + d * 0.3f, d * 0.4f, d * 0.4f, true));
}
