/*
 * Checks the theme's colours first as plain values and then as pixels. The arithmetic and role
 * tables pin the exact ARGB numbers; the drawing tests call the look and feel's draw methods
 * directly on a ThemeCanvas, with the state passed as arguments, and sample points chosen away
 * from soft edges. Exact comparisons are used where a pixel is fully covered by one colour, and
 * nearColour or a numeric tolerance where gradients or partial coverage come in. Each test builds
 * its own look and feel before the component that uses it, so the component is destroyed first.
 */
#include "TemplateLookAndFeel.h"
#include "ThemeCanvas.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
    struct ColourCase { const char* what; Colour actual; uint32 expected; };

    // The drawings rely on these results of JUCE's colour arithmetic.
    TEST (ThemeColourArithmetic, GivesTheValuesTheDrawingsRelyOn)
    {
        // The alpha rows pin the rounding to 8 bits: 0.7 of 255 is 178.5 and must give 178 (0xb2),
        // 0.5 is 127.5 and must give 128 (0x80), and 0.17 is 43.35 and must give 43 (0x2b).
        const ColourCase cases[] = {
            { "grey at 0.7",                   Colour (0xff808080).withAlpha (0.7f),          0xb2808080 },
            { "progress outline",              Colour (0xffedeef3).contrasting (0.2f),        0xffbcbdc1 },
            { "active title text",             Colour (0xffeff2f3).contrasting (0.7f),        0xff474849 },
            { "inactive title text",           Colour (0xffeff2f3).contrasting (0.4f),        0xff8e9091 },
            { "white button outline",          Colours::white.contrasting (1.0f).withAlpha (0.4f), 0x66000000 },
            { "menu stripe tint",              Colour (0xffadd8e6).withAlpha (0.17f),         0x2badd8e6 },
            { "shiny panel outline",           Colour (0xffffc0cb).withAlpha (0.5f),          0x80ffc0cb },
            { "slider track",                  Colours::white.withAlpha (0.5f),               0x80ffffff },
            { "socket top",                    Colour::greyLevel (0.6f),                      0xff999999 },
            { "grey loses no saturation",      Colour (0xffd3d3d3).withMultipliedSaturation (0.9f), 0xffd3d3d3 },
            { "light grey",                    Colours::lightgrey,                            0xffd3d3d3 },
            { "dark grey",                     Colours::darkgrey,                             0xff555555 },
        };

        for (const auto& c : cases)
            EXPECT_EQ (c.actual.getARGB(), c.expected) << c.what << ": got " << hex (c.actual);
    }

    TEST (ThemeColours, AreSetUnderTheIdentifiersOfTheirRoles)
    {
        TemplateLookAndFeel lf;

        // The look and feel is asked directly, with no component in between, so a colour set on a
        // component or inherited from a parent cannot hide a wrong entry. Slider track is opaque
        // white here; the half-transparent value in the table above comes from applying alpha to
        // it.
        const struct { const char* role; int id; uint32 expected; } cases[] = {
            { "tick",                       ToggleButton::tickColourId,                0xb2808080 },
            { "slider thumb",               Slider::thumbColourId,                     0xb2808080 },
            { "focus outline",              TextEditor::focusedOutlineColourId,        0xb2808080 },
            { "scroll bar background",      ScrollBar::backgroundColourId,             0x00000000 },
            { "scroll bar thumb",           ScrollBar::thumbColourId,                  0xffffffff },
            { "popup background",           PopupMenu::backgroundColourId,             0xffffffff },
            { "popup highlighted text",     PopupMenu::highlightedTextColourId,        0xffffffff },
            { "popup highlight",            PopupMenu::highlightedBackgroundColourId,  0xb2808080 },
            { "popup text (default)",       PopupMenu::textColourId,                   0xff000000 },
            { "combo outline",              ComboBox::outlineColourId,                 0xb2808080 },
            { "combo button",               ComboBox::buttonColourId,                  0xffffffff },
            { "combo background (default)", ComboBox::backgroundColourId,              0xffffffff },
            { "slider track",               Slider::trackColourId,                     0xffffffff },
            { "slider text box outline",    Slider::textBoxOutlineColourId,            0xb2808080 },
            { "progress background",        ProgressBar::backgroundColourId,           0xffedeef3 },
            { "progress foreground",        ProgressBar::foregroundColourId,           0xffd3d3d3 },
            { "tooltip background",         TooltipWindow::backgroundColourId,         0xffffffff },
        };

        for (const auto& c : cases)
            EXPECT_EQ (lf.findColour (c.id).getARGB(), c.expected) << c.role;

        // The title bar button colours are plain members without a colour identifier, so
        // findColour cannot reach them.
        EXPECT_EQ (lf.minimiseButtonColour.getARGB(), 0xffeff2f3u);
        EXPECT_EQ (lf.maximiseButtonColour.getARGB(), 0xff9299a5u);
        EXPECT_EQ (lf.closeButtonColour.getARGB(),    0xffedeef3u);
    }

    //==============================================================================
    // The first column, from the left, that differs visibly from the background on row y.
    int lastFilledColumn (const ThemeCanvas& c, int y, int fromX, int toX, Colour background)
    {
        // Overwritten at every match, so the result is the rightmost differing column from fromX
        // up to, but not including, toX, or -1 when none differs. The tolerance of 8 ignores faint
        // traces of a soft edge.
        int last = -1;

        for (int x = fromX; x < toX; ++x)
            if (! nearColour (c.at (x, y), background, 8))
                last = x;

        return last;
    }

    struct ProgressCase { int width; double progress; };

    TEST (ThemeProgressBar, DrawsBackgroundOutlineAndAFillOfTheProgressWidth)
    {
        TemplateLookAndFeel lf;
        // ProgressBar keeps a reference to this variable, so it has to be declared before the bar.
        // The drawing below gets its progress as an argument instead.
        double value = 0.0;
        ProgressBar bar (value);
        bar.setLookAndFeel (&lf);

        const Colour background (0xffedeef3), outline (0xffbcbdc1);
        const int h = 20;

        // -0.5 and 1.7 test the clamping at both ends. Width 57 at 0.33 gives a fill of 55 * 0.33
        // = 18.15 pixels, which ends inside a pixel.
        const ProgressCase cases[] = {
            { 100, 0.0 }, { 100, 0.5 }, { 100, 1.0 }, { 100, -0.5 }, { 100, 1.7 }, { 57, 0.33 },
        };

        for (const auto& pc : cases)
        {
            SCOPED_TRACE (testing::Message() << "width " << pc.width << " progress " << pc.progress);
            // A canvas wider than the bar: the background fills it all, but nothing else
            // may reach past the bar's width.
            ThemeCanvas c (pc.width + 16, h);
            lf.drawProgressBar (c.g, bar, pc.width, h, pc.progress, {});
            // Samples the middle of the 16 extra columns, which show the background colour if
            // nothing has spilled over.
            EXPECT_EQ (c.at (pc.width + 8, h / 2).getARGB(), background.getARGB());

            // One-pixel outline on all four sides. (The fill's own 0.5 stroke reaches a
            // quarter pixel into it, so look where the fill is not.)
            const auto fillWidth = jlimit (0.0, (double) (pc.width - 2), (pc.width - 2) * pc.progress);
            // True when pixel x, which covers x to x + 1, is out of the fill's reach, 0.75 to
            // fillWidth + 1.25. For width 100 at 0.5 the fill is 49 wide, so columns from 51 on
            // are clear. Column 0 never is, because fillWidth is at least 0 and 0 + 1 is not below
            // 0.75.
            const auto clear = [&] (int x) { return x > fillWidth + 1.25 || x + 1 < 0.75; };

            // The top and bottom edges are sampled three columns from the right end, where a
            // partial fill does not reach. At full progress all four points are skipped.
            for (auto [x, y] : { std::pair { 0, h / 2 }, { pc.width - 1, h / 2 }, { pc.width - 3, 0 }, { pc.width - 3, h - 1 } })
            {
                if (clear (x))
                {
                    EXPECT_EQ (c.at (x, y).getARGB(), outline.getARGB()) << x << "," << y;
                }
            }

            // Makes up for the left edge skipped above: without a fill (progress 0.0 or -0.5)
            // column 0 must show the pure outline colour.
            if (fillWidth == 0.0)
            {
                EXPECT_EQ (c.at (0, h / 2).getARGB(), outline.getARGB());
                EXPECT_EQ (c.at (pc.width / 2, 0).getARGB(), outline.getARGB());
            }

            // Everything past the fill is the plain background.
            const auto last = lastFilledColumn (c, h / 2, 1, pc.width - 1, background);

            if (fillWidth <= 0.0)
            {
                EXPECT_EQ (last, -1);
            }
            else
            {
                // The fill starts at column 1, after the outline. At width 100 and progress 0.5 it
                // ends at 1 + 49 = 50, so a last column of 49 to 51 passes; the next check samples
                // column 25, halfway along.
                EXPECT_NEAR (last, 1.0 + fillWidth, 1.0);
                EXPECT_FALSE (nearColour (c.at (1 + (int) fillWidth / 2, h / 2), background, 8));
            }

            // Checked only if there is room between the fill and the right outline. A fill of 49
            // gives 52 < 99 and samples column 52; a full one gives 101 and is skipped.
            if (1 + fillWidth + 2 < pc.width - 1)
            {
                EXPECT_EQ (c.at ((int) (fillWidth + 3), h / 2).getARGB(), background.getARGB());
            }
        }
    }

    TEST (ThemeProgressBar, ShowsALightGreyFillWithAWhiteHighlightOnTop)
    {
        TemplateLookAndFeel lf;
        double value = 1.0;
        ProgressBar bar (value);
        bar.setLookAndFeel (&lf);

        ThemeCanvas c (100, 20);
        lf.drawProgressBar (c.g, bar, 100, 20, 1.0, {});

        // Row 3 lies in the highlight near the top edge and row 10 at mid-height, both in the
        // middle column, far from the rounded ends.
        const auto top = c.at (50, 3), middle = c.at (50, 10);
        EXPECT_GT (top.getBrightness(), middle.getBrightness()) << hex (top) << " " << hex (middle);
        EXPECT_GE (top.getRed(), 0xf0) << hex (top);
        EXPECT_TRUE (nearColour (middle, Colour (0xffd3d3d3), 12)) << hex (middle);
    }

    // The outline takes a column on each side, so 2 - 2 = 0 pixels remain for the fill even at
    // full progress, and every pixel must be pure outline.
    TEST (ThemeProgressBar, TwoPixelsWideDrawsOnlyItsOutline)
    {
        TemplateLookAndFeel lf;
        double value = 1.0;
        ProgressBar bar (value);
        bar.setLookAndFeel (&lf);

        ThemeCanvas c (2, 12);
        lf.drawProgressBar (c.g, bar, 2, 12, 1.0, {});

        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ (c.at (x, y).getARGB(), 0xffbcbdc1u) << x << "," << y;
    }

    //==============================================================================
    struct ButtonCase { const char* what; uint32 colour; bool over, down; uint32 fill; uint8 outlineAlpha; bool outlineBlack; };

    TEST (ThemeTextButton, FillAndOutlineFollowTheMouseState)
    {
        TemplateLookAndFeel lf;
        TextButton button ("b");
        // drawButtonBackground is given no size, so the button itself has to match the 100 by 40
        // canvas.
        button.setSize (100, 40);

        const auto white = Colours::white;
        const auto dark = Colour (0xff404040);

        // Outline 1.4 thick (70 % of the pixel outside the fill) at alpha 0.4, or 2 thick
        // (the whole pixel) at 0.6 under the mouse.
        const ButtonCase cases[] = {
            { "white",                 0xffffffff, false, false, 0xffffffff,                          71,  true },
            { "white pressed off",     0xffffffff, false, true,  0xffffffff,                          71,  true },
            { "white over",            0xffffffff, true,  false, white.darker (0.1f).getARGB(),       153, true },
            { "white over pressed",    0xffffffff, true,  true,  white.brighter (0.4f).getARGB(),     153, true },
            { "dark over",             0xff404040, true,  false, dark.brighter (0.1f).getARGB(),      153, false },
            { "dark over pressed",     0xff404040, true,  true,  dark.brighter (0.4f).getARGB(),      153, false },
        };

        // The expected alphas follow from coverage times opacity: 0.7 * 0.4 * 255 = 71.4, and 1.0
        // * 0.6 * 255 = 153. A press without the mouse over the button must look like the idle
        // state. Under the mouse white gets darker but the dark colour brighter, and the outline
        // is black on white but light on dark.
        for (const auto& bc : cases)
        {
            SCOPED_TRACE (bc.what);
            ThemeCanvas c (100, 40);
            lf.drawButtonBackground (c.g, button, Colour (bc.colour), bc.over, bc.down);

            EXPECT_EQ (c.at (50, 20).getARGB(), bc.fill) << hex (c.at (50, 20));

            // Column 1 at mid-height lies outside the fill: only the outline reaches it.
            const auto edge = c.at (1, 20);
            // Three steps of slack absorb rounding in the partly covered pixel. The red channel
            // then tells a black outline from a light one, whatever its alpha.
            EXPECT_NEAR (edge.getAlpha(), bc.outlineAlpha, 3) << hex (edge);
            EXPECT_EQ (edge.getRed() < 0x80, bc.outlineBlack) << hex (edge);

            EXPECT_EQ (c.at (0, 20).getAlpha(), 0) << "outside the outline";
        }
    }

    TEST (ThemeTickBox, TickIsBlackWhenEnabledAndGreyWhenDisabled)
    {
        TemplateLookAndFeel lf;
        ToggleButton toggle;
        toggle.setLookAndFeel (&lf);

        // (45, 29) lies fully inside the tick's long stroke, over the ball.
        auto tickPixel = [&] (bool enabled)
        {
            // A new opaque white canvas for each call keeps one tick from being drawn over the
            // other and makes the sampled colour opaque, so exact values can be compared.
            ThemeCanvas c (90, 90, Colours::white);
            lf.drawTickBox (c.g, toggle, 0.0f, 0.0f, 90.0f, 90.0f, true, enabled, false, false);
            return c.at (45, 29);
        };

        EXPECT_EQ (tickPixel (true).getARGB(), 0xff000000u) << hex (tickPixel (true));
        EXPECT_EQ (tickPixel (false).getARGB(), 0xff808080u) << hex (tickPixel (false));
    }
}
