/*
 * Draws JUCE controls, menus, title bars and alert boxes from a few shared helpers: stateColour
 * adjusts a colour for focus and mouse, roundedOutline builds shapes, and the glass and panel
 * functions paint them. The constructor stores the theme colours under JUCE's colour ids, and the
 * draw methods look them up again with findColour, so a control can override them. Title-bar
 * buttons created here are GlassWindowButtons, which call back into drawGlassBall to paint. For
 * alert boxes, createAlertWindow stores the message on the window and drawAlertBox later reads it
 * from there.
 */
#include "TemplateLookAndFeel.h"
#include "GlassWindowButton.h"

using namespace juce;

namespace
{
    // Mitred joins and butt ends, the stroke every drawing here uses.
    void strokeOutline (Graphics& g, const Path& p, float thickness)
    {
        g.strokePath (p, PathStrokeType (thickness, PathStrokeType::mitered, PathStrokeType::butt));
    }

    // Translucent, so what lies underneath shows through. The constructor uses it for ticks,
    // slider thumbs, the combo box outline and the menu highlight.
    const Colour greyAtSeventy = Colour (0xff808080).withAlpha (0.7f);

    void drawStripedBackground (Graphics& g, int width, int height, Colour background, Colour text)
    {
        g.fillAll (background);

        // The pale tint is blended into the background colour first, so the stripes follow
        // whatever background is passed in.
        g.setColour (background.overlaidWith (Colour (0xffadd8e6).withAlpha (0.17f)));

        // One row in three is striped: a height of 10 gives lines at 0, 3, 6 and 9.
        for (int i = 0; i < height; i += 3)
            g.fillRect (0, i, width, 1);

        g.setColour (text.withAlpha (0.6f));
        g.drawRect (0, 0, width, height);
    }
}

//==============================================================================
Colour stateColour (Colour colour, bool hasFocus, bool isMouseOver, bool isButtonDown)
{
    // Focus makes the colour stronger and its absence slightly duller. White and greys have no
    // saturation to multiply, so for them focus changes nothing here.
    const auto base = colour.withMultipliedSaturation (hasFocus ? 1.3f : 0.9f);

    // Pressed is tested before hover because a pressed control normally has the mouse over it too;
    // in the other order the stronger contrast would not be reached.
    if (isButtonDown)
        return base.contrasting (0.2f);

    if (isMouseOver)
        return base.contrasting (0.1f);

    return base;
}

// Appends one closed shape to p, clockwise from the top left corner, without clearing what p
// already holds. Nothing here limits r, so callers must keep it to at most half the smaller side,
// or the arcs would overlap. The callers below do so.
void roundedOutline (Path& p, float x, float y, float w, float h, float r, bool curveTopLeft,
                     bool curveTopRight, bool curveBottomLeft, bool curveBottomRight)
{
    // Angles run clockwise from twelve o'clock; a zero radius adds no arc, so each
    // corner also gets an explicit line to where its arc would start.
    const auto d = 2.0f * r;
    const auto halfPi = MathConstants<float>::halfPi;

    if (curveTopLeft)
    {
        // The arc runs from nine to twelve o'clock. With x and y 0, w 100 and r 10 it starts at
        // (0, 10) and ends at (10, 0), and the top edge then goes on to (90, 0).
        p.startNewSubPath (x, y + r);
        p.addArc (x, y, d, d, 3.0f * halfPi, 4.0f * halfPi, false);
    }
    else
    {
        p.startNewSubPath (x, y);
    }

    if (curveTopRight)
    {
        p.lineTo (x + w - r, y);
        p.addArc (x + w - d, y, d, d, 0.0f, halfPi, false);
    }
    else
    {
        p.lineTo (x + w, y);
    }

    if (curveBottomRight)
    {
        p.lineTo (x + w, y + h - r);
        p.addArc (x + w - d, y + h - d, d, d, halfPi, 2.0f * halfPi, false);
    }
    else
    {
        p.lineTo (x + w, y + h);
    }

    if (curveBottomLeft)
    {
        p.lineTo (x + r, y + h);
        p.addArc (x, y + h - d, d, d, 2.0f * halfPi, 3.0f * halfPi, false);
    }
    else
    {
        p.lineTo (x, y + h);
    }

    // Closing draws the left edge, from the bottom left corner back up to where the top left one
    // began.
    p.closeSubPath();
}

// The diameter is d; t is both the width of the outline and the strength of the rim shade, so a
// larger t gives a heavier ball. The layers go from back to front: body, highlight, rim, outline.
void drawGlassBall (Graphics& g, float x, float y, float d, Colour c, float t)
{
    // An outline as wide as the ball leaves nothing to fill. This also drops balls of zero size,
    // such as a slider thumb in a component one pixel high.
    if (t >= d)
        return;

    {
        // Laying c over solid white keeps the body opaque: a low alpha in c makes the ball paler
        // and doesn't let the background through. The tint is 30 percent at top and bottom and
        // full strength at 40 percent of the height.
        const auto edge = Colours::white.overlaidWith (c.withMultipliedAlpha (0.3f));
        ColourGradient body (edge, 0.0f, y, edge, 0.0f, y + d, false);
        body.addColour (0.4, Colours::white.overlaidWith (c));
        g.setGradientFill (body);
        g.fillEllipse (x, y, d, d);
    }

    // The white shine has faded out at 30 percent of the height, above the lower end of its
    // ellipse at 45 percent, so that end shows no edge.
    g.setGradientFill (ColourGradient (Colours::white, 0.0f, y + d * 0.06f, Colours::transparentWhite, 0.0f,
                                       y + d * 0.3f, false));
    g.fillEllipse (x + d * 0.2f, y + d * 0.05f, d * 0.6f, d * 0.4f);

    {
        // A radial shade from the centre to the left edge, clear up to 70 percent of the radius
        // and darkest at the rim. With t 1 and a colour alpha of 0.8 the rim reaches a black alpha
        // of 0.4.
        ColourGradient rim (Colours::transparentBlack, x + d * 0.5f, y + d * 0.5f,
                            Colours::black.withAlpha (0.5f * t * c.getFloatAlpha()), x, y + d * 0.5f, true);
        rim.addColour (0.7, Colours::transparentBlack);
        rim.addColour (0.8, Colours::black.withAlpha (0.1f * t));
        g.setGradientFill (rim);
        g.fillEllipse (x, y, d, d);
    }

    g.setColour (Colours::black.withAlpha (0.5f * c.getFloatAlpha()));
    g.drawEllipse (x, y, d, d, t);
}

// Fills the outline with a vertical gradient, darkens the rounded ends, adds a highlight on the
// upper part and strokes the outline last, so that the fills don't cover it. A flat side squares
// off both of its corners.
void drawGlassPill (Graphics& g, float x, float y, float w, float h, Colour c, float t, bool flatOnLeft,
                    bool flatOnRight, bool flatOnTop, bool flatOnBottom)
{
    if (t >= w || t >= h)
        return;

    // Clip regions take whole pixels, so these truncated copies serve the clipping while the paths
    // keep the exact floats.
    const auto ix = (int) x, iy = (int) y, iw = (int) w, ih = (int) h;
    const auto r = jmin (w * 0.5f, h * 0.5f);
    // The distance the end shade reaches inwards, and the radius of its gradient. For 100 by 20, r
    // is 10 and e is 15; for a narrow 10 by 20, r is 5 and e is 25.
    const auto e = h * 0.75f + (h - 2.0f * r);
    const auto ie = (int) e;

    // A corner is rounded only when neither of the two sides that meet there is flat.
    const bool tl = ! (flatOnLeft || flatOnTop), tr = ! (flatOnRight || flatOnTop);
    const bool bl = ! (flatOnLeft || flatOnBottom), br = ! (flatOnRight || flatOnBottom);

    Path outline;
    roundedOutline (outline, x, y, w, h, r, tl, tr, bl, br);

    {
        // The narrow stops at 0.03 and 0.97 give a thin dark line along the top and bottom edges,
        // with a lighter band next to it and the full colour at 40 percent.
        ColourGradient body (c.darker (0.2f), 0.0f, y, c.darker (0.2f), 0.0f, y + h, false);
        body.addColour (0.03, c.withMultipliedAlpha (0.3f));
        body.addColour (0.4, c);
        body.addColour (0.97, c.withMultipliedAlpha (0.3f));
        g.setGradientFill (body);
        g.fillPath (outline);
    }

    ColourGradient edge (Colours::transparentBlack, x + e, y + h * 0.5f, c.darker (0.2f), x, y + h * 0.5f,
                         true);
    // With r 10 and e 15 the shade starts at 0.67 and is faint at 0.83, so it covers the outer
    // five pixels. As r is at most half of h and e at least three quarters of it, both stops stay
    // between 0 and 1.
    edge.addColour (1.0 - r * 0.5f / e, Colours::transparentBlack);
    edge.addColour (1.0 - r * 0.25f / e, c.darker (0.2f).withMultipliedAlpha (0.3f));

    // The end shade follows a rounded end, so a flat top or bottom switches it off as well as a
    // flat left side.
    if (! (flatOnLeft || flatOnTop || flatOnBottom))
    {
        // The saved state ends the clip with this block; otherwise the right end and the highlight
        // would be cut to the left strip.
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (ix, iy, ie, ih);
        g.setGradientFill (edge);
        g.fillPath (outline);
    }

    if (! (flatOnRight || flatOnTop || flatOnBottom))
    {
        // Reuses the gradient mirrored: its centre moves to e from the right end and its rim to
        // the right edge, while the colour stops stay as they are.
        edge.point1 = { x + w - e, y + h * 0.5f };
        edge.point2 = { x + w, y + h * 0.5f };

        Graphics::ScopedSaveState state (g);
        // The two extra pixels make up for truncation. With x 0.5, w 100.7 and e 15 the true edge
        // is at 101.2; the clip runs from 85 to 102, where a width of 15 would stop at 100.
        g.reduceClipRegion (ix + iw - ie, iy, ie + 2, ih);
        g.setGradientFill (edge);
        g.fillPath (outline);
    }

    {
        // At a rounded end the highlight is drawn in by 0.4 of the radius to stay inside the
        // curve; at a flat end it runs to the edge.
        const auto leftIndent = flatOnLeft ? 0.0f : r * 0.4f;
        const auto rightIndent = flatOnRight ? 0.0f : r * 0.4f;

        Path highlight;
        roundedOutline (highlight, x + leftIndent, y + r * 0.1f, w - (leftIndent + rightIndent), h * 0.4f,
                        r * 0.4f, tl, tr, bl, br);

        // Brightening by 10 takes almost any colour close to white but keeps its alpha, so a
        // translucent pill gets a fainter highlight.
        g.setGradientFill (ColourGradient (c.brighter (10.0f), 0.0f, y + h * 0.06f, Colours::transparentWhite,
                                           0.0f, y + h * 0.4f, false));
        g.fillPath (highlight);
    }

    // The outline is denser than the fill: an alpha of 0.5 becomes 0.75, and higher values stop at
    // fully opaque.
    g.setColour (c.darker (0.4f).withMultipliedAlpha (1.5f));
    strokeOutline (g, outline, t);
}

void drawShinyPanel (Graphics& g, float x, float y, float w, float h, float maxCornerSize, Colour baseColour,
                     float strokeWidth, bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom)
{
    // Skips panels with no room between their strokes. A bar slider at its lowest position has
    // width 0 and ends here.
    if (w <= strokeWidth * 1.1f || h <= strokeWidth * 1.1f)
        return;

    // maxCornerSize is an upper limit: 10 on a panel 12 high becomes 6, which keeps roundedOutline
    // within its range.
    const auto r = jmin (maxCornerSize, w * 0.5f, h * 0.5f);

    Path outline;
    roundedOutline (outline, x, y, w, h, r, ! (flatOnLeft || flatOnTop), ! (flatOnRight || flatOnTop),
                    ! (flatOnLeft || flatOnBottom), ! (flatOnRight || flatOnBottom));

    // The jump between 0.5 and 0.51 is the panel's shine line.
    ColourGradient body (baseColour.overlaidWith (Colour (0x00ffffff)), 0.0f, y,
                         baseColour.overlaidWith (Colour (0xff0000ff).withAlpha (0.03f)), 0.0f, y + h, false);
    body.addColour (0.5, baseColour.overlaidWith (Colours::white.withAlpha (0.2f)));
    body.addColour (0.51, baseColour.overlaidWith (Colour (0xff0000ff).withAlpha (0.07f)));
    g.setGradientFill (body);
    g.fillPath (outline);

    g.setColour (Colour (0xffffc0cb).withAlpha (0.5f));
    strokeOutline (g, outline, strokeWidth);
}

//==============================================================================
TemplateLookAndFeel::TemplateLookAndFeel()
{
    // JUCE keeps per-control colours under identifiers; each theme colour goes
    // under the identifier of the same role. The combo box list is a popup menu
    // here, so its colours are the popup menu's.
    const auto tickColour = greyAtSeventy;
    setColour (ToggleButton::tickColourId, tickColour);
    setColour (Slider::thumbColourId, tickColour);

    setColour (ComboBox::buttonColourId, Colours::white);

    const auto comboBoxPopupHighlightColour = greyAtSeventy;
    setColour (ComboBox::outlineColourId, greyAtSeventy);

    setColour (ScrollBar::backgroundColourId, Colours::transparentBlack);
    setColour (ScrollBar::thumbColourId, Colours::white);

    setColour (Slider::trackColourId, Colours::white);
    // Reads back the outline colour set a few lines above, so this has to come after it. The same
    // goes for the highlighted menu text, which copies the menu background.
    setColour (Slider::textBoxOutlineColourId, findColour (ComboBox::outlineColourId));

    setColour (ProgressBar::backgroundColourId, Colour (0xffedeef3));
    setColour (ProgressBar::foregroundColourId, Colour (0xffd3d3d3));

    setColour (TooltipWindow::backgroundColourId, Colours::white);

    setColour (PopupMenu::backgroundColourId, Colours::white);
    // Highlighted text takes the menu's own background colour, which gives white letters on the
    // grey highlight.
    setColour (PopupMenu::highlightedTextColourId, findColour (PopupMenu::backgroundColourId));
    setColour (PopupMenu::highlightedBackgroundColourId, comboBoxPopupHighlightColour);

    setColour (TextEditor::focusedOutlineColourId, tickColour);
}

TemplateLookAndFeel::~TemplateLookAndFeel() = default;

//==============================================================================
void TemplateLookAndFeel::drawButtonBackground (Graphics& g, Button& button, const Colour& backgroundColour,
                                                bool isMouseOverButton, bool isButtonDown)
{
    const auto w = button.getWidth(), h = button.getHeight();
    // The radius is 40 percent of the smaller side, rounded to whole pixels: a 100 by 24 button
    // gets 10.
    const auto cornerSize = (float) jmin (roundToInt ((float) w * 0.4f), roundToInt ((float) h * 0.4f));

    Path p;
    // The inset of two pixels leaves room for the outline, which is centred on this path and up to
    // 2 wide, so one pixel of it lies outside.
    p.addRoundedRectangle (2.0f, 2.0f, (float) w - 4.0f, (float) h - 4.0f, cornerSize);

    auto fill = backgroundColour;

    // The pressed look needs the mouse over the button, so dragging off it while holding brings
    // back the plain colour. On hover a light fill gets darker and a dark one brighter, which
    // keeps the change visible on both.
    if (isMouseOverButton)
    {
        if (isButtonDown)
            fill = fill.brighter (0.4f);
        else if (fill.getBrightness() > 0.5f)
            fill = fill.darker (0.1f);
        else
            fill = fill.brighter (0.1f);
    }

    g.setColour (fill);
    g.fillPath (p);

    g.setColour (fill.contrasting (1.0f).withAlpha (isMouseOverButton ? 0.6f : 0.4f));
    strokeOutline (g, p, isMouseOverButton ? 2.0f : 1.4f);
}

void TemplateLookAndFeel::drawTickBox (Graphics& g, Component& component, float x, float y, float w, float h,
                                       bool ticked, bool isEnabled, bool isMouseOverButton, bool isButtonDown)
{
    // The ball's size comes from the width alone, and it is then centred in the height; the tick
    // is scaled to both.
    const auto size = w * 0.7f;
    const auto outline = isEnabled ? ((isButtonDown || isMouseOverButton) ? 1.1f : 0.5f) : 0.3f;

    auto c = component.findColour (ToggleButton::tickColourId);

    if (! isEnabled)
        c = c.withMultipliedAlpha (0.5f);

    // Focus is passed as true whatever the real state, so a tick box looks the same with and
    // without the keyboard focus.
    c = stateColour (c, true, isMouseOverButton, isButtonDown);

    drawGlassBall (g, x, y + (h - size) * 0.5f, size, c, outline);

    if (ticked)
    {
        Path tick;
        // The tick is drawn on a 9 by 9 grid, then scaled to the box and moved to x, y. In an 18
        // by 18 box at the origin its points are (3, 6), (6, 12) and (12, 0).
        tick.startNewSubPath (1.5f, 3.0f);
        tick.lineTo (3.0f, 6.0f);
        tick.lineTo (6.0f, 0.0f);
        tick.applyTransform (AffineTransform::scale (w / 9.0f, h / 9.0f).translated (x, y));

        g.setColour (isEnabled ? Colours::black : Colour (0xff808080));
        strokeOutline (g, tick, 2.5f);
    }
}

void TemplateLookAndFeel::drawProgressBar (Graphics& g, ProgressBar& bar, int width, int height,
                                           double progress, const String& textToShow)
{
    const auto background = bar.findColour (ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour (ProgressBar::foregroundColourId);

    g.fillAll (background);

    g.setColour (background.contrasting (0.2f));
    g.drawRect (0, 0, width, height);

    // Written so that a NaN progress also ends up as an empty bar.
    const auto inner = (float) (width - 2);
    auto fillWidth = inner * (float) progress;

    if (! (fillWidth > 0.0f))
        fillWidth = 0.0f;

    // Progress outside 0 to 1 is clamped. With a width of 102, inner is 100: 0.25 fills 25 pixels,
    // 1.7 fills 100 and -1 fills none.
    if (fillWidth > inner)
        fillWidth = inner;

    // Starts at 1, 1 to stay inside the frame. At a fill width of 0.5 or less the pill is skipped,
    // which leaves the bar empty. With all sides flat it has square corners and no end shade.
    drawGlassPill (g, 1.0f, 1.0f, fillWidth, (float) (height - 2), foreground, 0.5f, true, true, true, true);

    if (textToShow.isNotEmpty())
    {
        // The text can lie over both the filled and the empty part, so its colour is picked to
        // stand out from the two of them.
        g.setColour (Colour::contrasting (background, foreground));
        // A plain Font, not the context's default resized: the framework caches typefaces by
        // style name, and the default font's "<Regular>" would load the regular face a second time.
        g.setFont (Font ((float) height * 0.6f));
        g.drawText (textToShow, 0, 0, width, height, Justification::centred, false);
    }
}

//==============================================================================
void TemplateLookAndFeel::drawScrollbarButton (Graphics& g, ScrollBar& scrollBar, int width, int height,
                                               int buttonDirection, bool /*isScrollbarVertical*/,
                                               bool /*isMouseOverButton*/, bool isButtonDown)
{
    const auto w = (float) width, h = (float) height;
    Path p;

    // The directions are 0 up, 1 right, 2 down and 3 left, with the first point of each triangle
    // as its tip. Any other value draws nothing.
    switch (buttonDirection)
    {
        case 0:
            p.addTriangle (w * 0.5f, h * 0.2f, w * 0.1f, h * 0.7f, w * 0.9f, h * 0.7f);
            break;
        case 1:
            p.addTriangle (w * 0.8f, h * 0.5f, w * 0.3f, h * 0.1f, w * 0.3f, h * 0.9f);
            break;
        case 2:
            p.addTriangle (w * 0.5f, h * 0.8f, w * 0.1f, h * 0.3f, w * 0.9f, h * 0.3f);
            break;
        case 3:
            p.addTriangle (w * 0.2f, h * 0.5f, w * 0.7f, h * 0.1f, w * 0.7f, h * 0.9f);
            break;
        default:
            return;
    }

    const auto thumb = scrollBar.findColour (ScrollBar::thumbColourId);
    g.setColour (isButtonDown ? thumb.contrasting (0.2f) : thumb);
    g.fillPath (p);

    g.setColour (Colours::black.withAlpha (0.5f));
    strokeOutline (g, p, 0.5f);
}

void TemplateLookAndFeel::drawScrollbar (Graphics& g, ScrollBar& scrollBar, int x, int y, int width,
                                         int height, bool isScrollbarVertical, int thumbStartPosition,
                                         int thumbSize, bool /*isMouseOver*/, bool /*isMouseDown*/)
{
    g.fillAll (scrollBar.findColour (ScrollBar::backgroundColourId));

    const auto thumbColour = scrollBar.findColour (ScrollBar::thumbColourId);
    // Only bars thicker than 15 pixels get a margin around the slot, and the thumb always sits one
    // pixel further in. A bar 16 wide has a slot of 14 and a thumb of 12; one 12 wide has 12 and
    // 10.
    const int slotIndent = jmin (width, height) > 15 ? 1 : 0;
    const int thumbIndent = slotIndent + 1;

    Path slot, thumb;
    // Both gradients run across the bar, not along it. For a vertical bar 20 wide at x 0, the
    // first goes from 0 to 14 and the far one from 12 to 20.
    Point<float> from, to, farFrom, farTo;

    if (isScrollbarVertical)
    {
        slot.addRoundedRectangle ((float) (x + slotIndent), (float) (y + slotIndent),
                                  (float) (width - slotIndent * 2), (float) (height - slotIndent * 2),
                                  (float) (width - slotIndent * 2) * 0.5f);

        // With no thumb to show, the path stays empty, and the check after the slot is painted
        // returns on it.
        if (thumbSize > 0)
            thumb.addRoundedRectangle ((float) (x + thumbIndent), (float) (thumbStartPosition + thumbIndent),
                                       (float) (width - thumbIndent * 2),
                                       (float) (thumbSize - thumbIndent * 2),
                                       (float) (width - thumbIndent * 2) * 0.5f);

        from = { (float) x, 0.0f };
        to = { (float) x + (float) width * 0.7f, 0.0f };
        farFrom = { (float) x + (float) width * 0.6f, 0.0f };
        farTo = { (float) (x + width), 0.0f };
    }
    else
    {
        slot.addRoundedRectangle ((float) (x + slotIndent), (float) (y + slotIndent),
                                  (float) (width - slotIndent * 2), (float) (height - slotIndent * 2),
                                  (float) (height - slotIndent * 2) * 0.5f);

        if (thumbSize > 0)
            thumb.addRoundedRectangle ((float) (thumbStartPosition + thumbIndent), (float) (y + thumbIndent),
                                       (float) (thumbSize - thumbIndent * 2),
                                       (float) (height - thumbIndent * 2),
                                       (float) (height - thumbIndent * 2) * 0.5f);

        from = { 0.0f, (float) y };
        to = { 0.0f, (float) y + (float) height * 0.7f };
        farFrom = { 0.0f, (float) y + (float) height * 0.6f };
        farTo = { 0.0f, (float) (y + height) };
    }

    g.setGradientFill (ColourGradient (thumbColour.overlaidWith (Colours::black.withAlpha (0.27f)), from,
                                       thumbColour.overlaidWith (Colours::black.withAlpha (0.1f)), to,
                                       false));
    g.fillPath (slot);

    // A second pass over the same slot darkens only its far edge, as the gradient is clear before
    // farFrom.
    g.setGradientFill (
        ColourGradient (Colours::transparentBlack, farFrom, Colours::black.withAlpha (0.1f), farTo, false));
    g.fillPath (slot);

    if (thumb.isEmpty())
        return;

    g.setColour (thumbColour);
    g.fillPath (thumb);

    {
        // The shade is limited to the far half of the thumb, and the saved state lifts that clip
        // again before the outline, which has to go all the way round.
        Graphics::ScopedSaveState state (g);

        if (isScrollbarVertical)
            g.reduceClipRegion (x + width / 2, y, width, height);
        else
            g.reduceClipRegion (x, y + height / 2, width, height);

        g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.05f), farFrom,
                                           Colours::transparentBlack, farTo, false));
        g.fillPath (thumb);
    }

    g.setColour (Colours::black.withAlpha (0.3f));
    strokeOutline (g, thumb, 0.4f);
}

// Null means no extra component effect; the shading is all painted in drawScrollbar.
ImageEffectFilter* TemplateLookAndFeel::getScrollbarEffect()
{
    return nullptr;
}

//==============================================================================
void TemplateLookAndFeel::drawTextEditorOutline (Graphics& g, int width, int height, TextEditor& editor)
{
    // A disabled editor gets no outline or shadow at all.
    if (! editor.isEnabled())
        return;

    // The argument true counts focus held by a child component as well. A read-only editor keeps
    // the plain outline even with the focus, since nothing can be typed there.
    if (editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
    {
        g.setColour (editor.findColour (TextEditor::focusedOutlineColourId));
        g.drawRect (0, 0, width, height, 2);

        g.setOpacity (1.0f);
        const auto shadow = editor.findColour (TextEditor::shadowColourId).withMultipliedAlpha (0.75f);
        // Two pixels of extra height push the bevel's lower edge out of the component, so the
        // shadow is thinner at the bottom than at the top.
        drawBevel (g, 0, 0, width, height + 2, 4, shadow, shadow);
    }
    else
    {
        g.setColour (editor.findColour (TextEditor::outlineColourId));
        g.drawRect (0, 0, width, height);

        g.setOpacity (1.0f);
        const auto shadow = editor.findColour (TextEditor::shadowColourId);
        drawBevel (g, 0, 0, width, height + 2, 3, shadow, shadow);
    }
}

//==============================================================================
void TemplateLookAndFeel::drawPopupMenuBackground (Graphics& g, int width, int height)
{
    drawStripedBackground (g, width, height, findColour (PopupMenu::backgroundColourId),
                           findColour (PopupMenu::textColourId));
}

// The cast gives null both for a target of another type and for a menu without a target, so both
// get the plain menu background.
void TemplateLookAndFeel::drawPopupMenuBackgroundWithOptions (Graphics& g, int width, int height,
                                                              const PopupMenu::Options& options)
{
    // A combo box's list is a popup menu aimed at the box.
    if (dynamic_cast<ComboBox*> (options.getTargetComponent()) != nullptr)
        drawComboBoxPopupBackground (g, width, height);
    else
        drawPopupMenuBackground (g, width, height);
}

void TemplateLookAndFeel::drawComboBoxPopupBackground (Graphics& g, int width, int height)
{
    drawStripedBackground (g, width, height, findColour (PopupMenu::backgroundColourId),
                           findColour (PopupMenu::textColourId));
}

void TemplateLookAndFeel::drawMenuBarBackground (Graphics& g, int width, int height, bool /*isMouseOverBar*/,
                                                 MenuBarComponent& menuBar)
{
    // With every flag off stateColour only lowers the saturation to 0.9, so a white menu
    // background stays white.
    const auto c = stateColour (findColour (PopupMenu::backgroundColourId), false, false, false);

    // Square corners, left and right edges outside the bar: only the top and
    // bottom outline show.
    if (menuBar.isEnabled())
        drawShinyPanel (g, -4.0f, 0.0f, (float) width + 8.0f, (float) height, 0.0f, c, 0.4f, true, true, true,
                        true);
    else
        g.fillAll (c);
}

//==============================================================================
void TemplateLookAndFeel::drawComboBox (Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                                        int buttonY, int buttonW, int buttonH, ComboBox& box)
{
    const bool enabled = box.isEnabled();

    g.fillAll (box.findColour (ComboBox::backgroundColourId));

    g.setColour (box.findColour (ComboBox::outlineColourId));
    // The thick frame is for focus on the box itself. Focus in a child, such as the text of an
    // editable box, leaves it at 1 but still counts for the button colour below.
    g.drawRect (0, 0, width, height, (enabled && box.hasKeyboardFocus (false)) ? 2 : 1);

    const auto outline = enabled ? (isButtonDown ? 1.2f : 0.5f) : 0.3f;
    const auto c = stateColour (box.findColour (ComboBox::buttonColourId), box.hasKeyboardFocus (true), false,
                                isButtonDown)
                       .withMultipliedAlpha (enabled ? 1.0f : 0.5f);

    // Insetting by the outline's own width keeps the stroke inside the button area. All sides are
    // flat, so the button is square-cornered.
    drawGlassPill (g, (float) buttonX + outline, (float) buttonY + outline, (float) buttonW - outline * 2.0f,
                   (float) buttonH - outline * 2.0f, c, outline, true, true, true, true);

    if (enabled)
    {
        const auto bx = (float) buttonX, by = (float) buttonY, bw = (float) buttonW, bh = (float) buttonH;

        Path arrows;
        // Two arrows, up above down. In a 20 by 20 button at the origin the upper has its tip at y
        // 5 and its base at 9, the lower its base at 11 and its tip at 15, so a gap of 2 stays
        // between them.
        arrows.addTriangle (bx + bw * 0.5f, by + bh * 0.25f, bx + bw * 0.7f, by + bh * 0.45f, bx + bw * 0.3f,
                            by + bh * 0.45f);
        arrows.addTriangle (bx + bw * 0.5f, by + bh * 0.75f, bx + bw * 0.7f, by + bh * 0.55f, bx + bw * 0.3f,
                            by + bh * 0.55f);

        g.setColour (Colours::black.withAlpha (0.6f));
        g.fillPath (arrows);
    }
}

void TemplateLookAndFeel::getComboBoxFonts (Font& boxFont, Font& listFont, ComboBox& box)
{
    // The box text shrinks with a low box but never exceeds 15: a height of 16 gives 13.6 and a
    // height of 24 gives 15. The list font doesn't depend on the box.
    boxFont = Font (jmin (15.0f, (float) box.getHeight() * 0.85f));
    listFont = Font (15.0f);
}

Font TemplateLookAndFeel::getComboBoxFont (ComboBox& box)
{
    Font boxFont, listFont;
    getComboBoxFonts (boxFont, listFont, box);
    return boxFont;
}

//==============================================================================
void TemplateLookAndFeel::drawLinearSlider (Graphics& g, int x, int y, int width, int height, float sliderPos,
                                            float /*minSliderPos*/, float /*maxSliderPos*/,
                                            Slider::SliderStyle style, Slider& slider)
{
    const bool enabled = slider.isEnabled();
    // A disabled slider never counts as hovered, which keeps its colours still under the mouse.
    const bool over = slider.isMouseOverOrDragging() && enabled;
    const auto thumbColour = slider.findColour (Slider::thumbColourId);

    // The bar style has no groove or thumb: a panel from x to sliderPos shows the value, and the
    // method returns before the code for the other styles.
    if (style == Slider::LinearBar)
    {
        g.fillAll (slider.findColour (Slider::trackColourId).withAlpha (enabled ? 0.5f : 0.15f));

        const bool down = over || slider.isMouseButtonDown();
        auto c = enabled ? thumbColour : thumbColour.withMultipliedSaturation (0.5f);
        c = stateColour (c, false, over, down);

        drawShinyPanel (g, (float) x, (float) y, sliderPos - (float) x, (float) height, 0.0f, c,
                        enabled ? 0.9f : 0.3f, true, true, true, true);
        return;
    }

    const auto r = (float) getSliderThumbRadius (slider);
    const auto track = Colours::white.withAlpha (0.5f);
    const auto c1 = track.overlaidWith (Colours::black.withAlpha (enabled ? 0.25f : 0.13f));
    const auto c2 = track.overlaidWith (Colours::black.withAlpha (0.08f));

    Path groove;

    // Every style other than the horizontal one is drawn as vertical from here on, both for the
    // groove and for the thumb's centre.
    if (style == Slider::LinearHorizontal)
    {
        // The groove is as thick as the thumb's radius and centred across the slider: with height
        // 30 and r 7 it runs from 11.5 to 18.5, and the 14-pixel ball overlaps it on both sides.
        const auto iy = (float) y + (float) height * 0.5f - r * 0.5f;
        groove.addRoundedRectangle ((float) x, iy, (float) width, r, 5.0f);
        g.setGradientFill (ColourGradient (c1, 0.0f, iy, c2, 0.0f, iy + r, false));
    }
    else
    {
        const auto ix = (float) x + (float) width * 0.5f - r * 0.5f;
        groove.addRoundedRectangle (ix, (float) y, r, (float) height, 5.0f);
        g.setGradientFill (ColourGradient (c1, ix, 0.0f, c2, ix + r, 0.0f, false));
    }

    g.fillPath (groove);

    g.setColour (Colours::black.withAlpha (0.3f));
    strokeOutline (g, groove, 0.5f);

    const auto knob = stateColour (thumbColour, slider.hasKeyboardFocus (false) && enabled, over,
                                   slider.isMouseButtonDown() && enabled);

    // sliderPos is already a pixel position along the slider's axis; the other coordinate is the
    // middle of the area.
    const auto centreX = style == Slider::LinearHorizontal ? sliderPos : (float) x + (float) width * 0.5f;
    const auto centreY = style == Slider::LinearHorizontal ? (float) y + (float) height * 0.5f : sliderPos;

    drawGlassBall (g, centreX - r, centreY - r, r * 2.0f, knob, enabled ? 0.8f : 0.3f);
}

// The radius is 7 at most and less in a small slider: a height of 10 gives 5. drawLinearSlider
// takes both the groove's thickness and the ball's size from it, so a change here alters both.
int TemplateLookAndFeel::getSliderThumbRadius (Slider& slider)
{
    return jmin (7, slider.getHeight() / 2, slider.getWidth() / 2);
}

// Hands over a new button that the slider then owns and deletes.
Button* TemplateLookAndFeel::createSliderButton (Slider&, bool isIncrement)
{
    return new TextButton (isIncrement ? "+" : "-", String());
}

ImageEffectFilter* TemplateLookAndFeel::getSliderEffect (Slider&)
{
    return nullptr;
}

//==============================================================================
void TemplateLookAndFeel::drawCornerResizer (Graphics& g, int w, int h, bool /*isMouseOver*/,
                                             bool /*isMouseDragging*/)
{
    const auto lineThickness = (float) jmin (w, h) * 0.075f;
    const auto fw = (float) w, fh = (float) h;

    // Four pairs of diagonal lines, at 0, 0.3, 0.6 and 0.9 of the size. In a 16 by 16 corner the
    // second goes from (4.8, 17) to (17, 4.8); ending one pixel outside hides the blunt line ends.
    for (float i = 0.0f; i < 1.0f; i += 0.3f)
    {
        g.setColour (Colours::lightgrey);
        g.drawLine (fw * i, fh + 1.0f, fw + 1.0f, fh * i, lineThickness);

        g.setColour (Colours::darkgrey);
        // The dark line lies one thickness beside the light one, which makes each pair look like a
        // raised ridge.
        g.drawLine (fw * i + lineThickness, fh + 1.0f, fw + 1.0f, fh * i + lineThickness, lineThickness);
    }
}

//==============================================================================
void TemplateLookAndFeel::drawDocumentWindowTitleBar (DocumentWindow& window, Graphics& g, int w, int h,
                                                      int titleSpaceX, int titleSpaceW, const Image* icon,
                                                      bool drawTitleTextOnLeft)
{
    // Passes on plain values taken from the window, so the strip itself can be drawn without a
    // DocumentWindow.
    drawTitleBarStrip (g, w, h, titleSpaceX, titleSpaceW, icon, drawTitleTextOnLeft, window.getName(),
                       window.getBackgroundColour(), window.isActiveWindow());
}

void TemplateLookAndFeel::drawTitleBarStrip (Graphics& g, int w, int h, int titleSpaceX, int titleSpaceW,
                                             const Image* icon, bool drawTitleTextOnLeft, const String& title,
                                             Colour background, bool active)
{
    g.setGradientFill (ColourGradient (Colour (0xffa5aab1), 0.0f, 0.0f, background, 0.0f, (float) h, false));
    g.fillAll();

    const Font font ((float) h * 0.65f, Font::bold);
    g.setFont (font);

    auto textW = font.getStringWidth (title);
    int iconW = 0, iconH = 0;

    if (icon != nullptr && icon->isValid())
    {
        iconH = (int) font.getHeight();
        // The icon is scaled to the font height in proportion, with 4 pixels added as a gap: at a
        // font height of 16 a 32 by 32 icon takes 20. An invalid image leaves both sizes at 0.
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    }

    // From here on textW covers icon and title together, and it is limited to the space the
    // buttons leave free.
    textW = jmin (titleSpaceW, textW + iconW);
    // Centring uses the whole bar, not just the title space, so the title can run into the
    // buttons. With w 320, a title space of 10 to 210 and textW 120, it starts at 100 and would
    // end at 220; the next step moves it to 90.
    auto textX = drawTitleTextOnLeft ? titleSpaceX : jmax (titleSpaceX, (w - textW) / 2);

    if (textX + textW > titleSpaceX + titleSpaceW)
        textX = titleSpaceX + titleSpaceW - textW;

    if (iconW > 0)
    {
        g.setOpacity (active ? 1.0f : 0.6f);
        g.drawImageWithin (*icon, textX, (h - iconH) / 2, iconW, iconH, RectanglePlacement::centred, false);
        // The title starts after the icon and gives up the same width, so the right end stays
        // where it was.
        textX += iconW;
        textW -= iconW;
    }

    g.setColour (background.contrasting (active ? 0.7f : 0.4f));
    // The final true lets a title that doesn't fit end in an ellipsis.
    g.drawText (title, textX, 0, textW, h, Justification::centredLeft, true);
}

Button* TemplateLookAndFeel::createDocumentWindowButton (int buttonType)
{
    // The shapes are filled figures in design units; the button scales them to fit.
    // (::GlassWindowButton is ours; LookAndFeel_V2 has a private nested one.)
    const auto thickness = 0.25f;

    // The close and minimise buttons get the same shape twice, so their symbol doesn't change with
    // the toggle state. The caller owns the button it receives.
    if (buttonType == DocumentWindow::closeButton)
    {
        Path shape;
        shape.addLineSegment ({ 0.0f, 0.0f, 1.0f, 1.0f }, thickness * 1.4f);
        shape.addLineSegment ({ 1.0f, 0.0f, 0.0f, 1.0f }, thickness * 1.4f);
        return new ::GlassWindowButton ("close", closeButtonColour, shape, shape);
    }

    if (buttonType == DocumentWindow::minimiseButton)
    {
        Path shape;
        shape.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);
        return new ::GlassWindowButton ("minimise", minimiseButtonColour, shape, shape);
    }

    if (buttonType == DocumentWindow::maximiseButton)
    {
        Path plus;
        plus.addLineSegment ({ 0.5f, 0.0f, 0.5f, 1.0f }, thickness);
        plus.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);

        // Two overlapping square frames: the window fills the screen.
        Path frames;
        // The back frame is left open where it meets the front one at 45. Using 100 units here and
        // 1 for the plus doesn't matter, since paintButton scales either shape to the same area.
        frames.startNewSubPath (45.0f, 100.0f);
        frames.lineTo (0.0f, 100.0f);
        frames.lineTo (0.0f, 0.0f);
        frames.lineTo (100.0f, 0.0f);
        frames.lineTo (100.0f, 45.0f);
        frames.addRectangle (45.0f, 45.0f, 100.0f, 100.0f);
        // The button fills its shape, so the frames are turned into the outline of a 30-unit
        // stroke; without this step they would be solid blocks.
        PathStrokeType (30.0f, PathStrokeType::mitered, PathStrokeType::butt)
            .createStrokedPath (frames, frames);

        return new ::GlassWindowButton ("maximise", maximiseButtonColour, plus, frames);
    }

    return nullptr;
}

void TemplateLookAndFeel::positionDocumentWindowButtons (DocumentWindow&, int titleBarX, int titleBarY,
                                                         int titleBarW, int titleBarH, Button* minimiseButton,
                                                         Button* maximiseButton, Button* closeButton,
                                                         bool buttonsOnLeft)
{
    // Buttons are an eighth narrower than the bar is high: a bar of 24 gives 21.
    const int buttonW = titleBarH - titleBarH / 8;
    int x = buttonsOnLeft ? titleBarX + 4 : titleBarX + titleBarW - buttonW - buttonW / 4;

    if (closeButton != nullptr)
    {
        closeButton->setBounds (x, titleBarY, buttonW, titleBarH);
        // On the right, close is set apart from the others by a quarter of a button. In a bar 300
        // wide and 24 high starting at 0, close is at 274, maximise at 248 and minimise at 227. On
        // the left the buttons stand side by side.
        x += buttonsOnLeft ? buttonW : -(buttonW + buttonW / 4);
    }

    // From the left the order is close, minimise, maximise.
    if (buttonsOnLeft)
        std::swap (minimiseButton, maximiseButton);

    if (maximiseButton != nullptr)
    {
        maximiseButton->setBounds (x, titleBarY, buttonW, titleBarH);
        x += buttonsOnLeft ? buttonW : -buttonW;
    }

    // A null button is skipped without moving x, so the next one takes its place and no hole is
    // left.
    if (minimiseButton != nullptr)
        minimiseButton->setBounds (x, titleBarY, buttonW, titleBarH);
}

//==============================================================================
const Identifier TemplateLookAndFeel::alertMessageProperty ("flashkeelAlertMessage");
// Holds the window's description as it was at creation. drawAlertBox compares it with the current
// one to notice a message that was changed later.
const Identifier TemplateLookAndFeel::alertDescriptionProperty ("flashkeelAlertDescription");

AlertWindow* TemplateLookAndFeel::createAlertWindow (const String& title, const String& message,
                                                     const String& button1, const String& button2,
                                                     const String& button3, MessageBoxIconType iconType,
                                                     int numButtons, Component* associatedComponent)
{
    auto* alert = LookAndFeel_V2::createAlertWindow (title, message, button1, button2, button3, iconType,
                                                     numButtons, associatedComponent);
    // drawAlertBox lays the message out itself; the window keeps it only in its own layout.
    alert->getProperties().set (alertMessageProperty, message);
    // Read only after the base class has built the window, as the description is compared in
    // exactly the form the window gave it.
    alert->getProperties().set (alertDescriptionProperty, alert->getDescription());
    return alert;
}

void TemplateLookAndFeel::drawAlertBox (Graphics& g, AlertWindow& alert, const Rectangle<int>& textArea,
                                        TextLayout& windowLayout)
{
    g.fillAll (alert.findColour (AlertWindow::backgroundColourId));

    // The window keeps this much room for the icon at the left of its text.
    const int iconColumn = 80;
    // The icon is a square inside the column with this margin on each side: 80 less 24 gives 56,
    // placed at (12, 12).
    const int gap = 12;
    const auto type = alert.getAlertType();

    if (type != MessageBoxIconType::NoIcon)
    {
        const auto r = Rectangle<int> (gap, gap, iconColumn - 2 * gap, iconColumn - 2 * gap).toFloat();
        Path icon;
        Colour colour;
        char character;

        if (type == MessageBoxIconType::WarningIcon)
        {
            colour = Colour (0x55ff5555);
            character = '!';
            icon.addTriangle (r.getCentreX(), r.getY(), r.getRight(), r.getBottom(), r.getX(), r.getBottom());
            icon = icon.createPathWithRoundedCorners (5.0f);
        }
        else
        {
            // Types other than warning and info end up with the question mark. The colours are
            // translucent, so the icon is tinted by the box behind it.
            colour = type == MessageBoxIconType::InfoIcon ? Colour (0x605555ff) : Colour (0x40b69900);
            character = type == MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (r);
        }

        // The character is cut out of the shape; in the triangle it sits in the wide lower part.
        const auto glyphArea =
            type == MessageBoxIconType::WarningIcon ? r.withTrimmedTop (r.getHeight() * 0.3f) : r;
        GlyphArrangement glyph;
        // The letter is 80 percent of its area's height: 44.8 in the 56-pixel circle, but about 31
        // in the triangle, whose area loses its top 30 percent.
        glyph.addFittedText (Font (glyphArea.getHeight() * 0.8f, Font::bold),
                             String::charToString ((juce_wchar) (uint8) character), glyphArea.getX(),
                             glyphArea.getY(), glyphArea.getWidth(), glyphArea.getHeight(),
                             Justification::centred, false);
        glyph.createPath (icon);
        // The even-odd rule leaves a hole where the letter overlaps the shape. With the non-zero
        // rule the result would depend on the direction of the outlines, and the letter could
        // vanish into the fill.
        icon.setUsingNonZeroWinding (false);

        g.setColour (colour);
        g.fillPath (icon);
    }

    // Without an icon the text gets the whole width. With one it starts after the icon column, and
    // textW shrinks so that the right edge stays the same.
    const int textX = textArea.getX() + (type != MessageBoxIconType::NoIcon ? iconColumn : 0);
    const int textW = textArea.getRight() - textX;
    const auto outline = alert.findColour (AlertWindow::outlineColourId);

    // The message as createAlertWindow was given it. A box made without it, or whose message
    // has been changed since (its description then differs), is drawn as JUCE laid it out.
    const auto& properties = alert.getProperties();
    const auto* message = properties.getVarPointer (alertMessageProperty);

    if (message == nullptr || alert.getDescription() != properties[alertDescriptionProperty].toString())
    {
        windowLayout.draw (g, Rectangle<int> (textX, textArea.getY(), textW, textArea.getHeight()).toFloat());
        // This path returns early, so it has to draw the frame itself.
        g.setColour (outline);
        g.drawRect (0, 0, alert.getWidth(), alert.getHeight());
        return;
    }

    // Title (when there is one) and message laid out afresh: each line of the message starts
    // at the text's edge, whatever blanks the caller put in front of it.
    StringArray lines;
    lines.addLines (message->toString());

    // Only the blanks in front are removed; empty lines stay in the list, so gaps between
    // paragraphs survive the joining.
    for (auto& line : lines)
        line = line.trimStart();

    AttributedString text;

    // The two line breaks belong to the title's text, so a box without a title has no empty space
    // above the message.
    if (alert.getName().isNotEmpty())
        text.append (alert.getName() + "\n\n", getAlertWindowTitleFont());

    text.append (lines.joinIntoString ("\n"), getAlertWindowMessageFont());
    // Colour is applied to the text present at this moment, so this must follow both append calls.
    text.setColour (alert.findColour (AlertWindow::textColourId));
    text.setJustification (type == MessageBoxIconType::NoIcon ? Justification::centredTop
                                                              : Justification::topLeft);

    TextLayout layout;
    layout.createLayout (text, (float) textW);
    // Starts at the top margin instead of textArea's top and ends at textArea's bottom, which is
    // why gap is taken off the height. The window's own layout isn't used on this path.
    layout.draw (g, Rectangle<int> (textX, gap, textW, textArea.getBottom() - gap).toFloat());

    // Drawn last, so neither the icon nor the text can cover the frame.
    g.setColour (outline);
    g.drawRect (0, 0, alert.getWidth(), alert.getHeight());
}
