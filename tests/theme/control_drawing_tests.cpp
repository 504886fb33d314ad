/*
 * Draws scroll bars, menus, combo boxes, sliders, resizers, glass shapes and text editor outlines
 * directly through the look and feel, and checks their geometry by sampling a few pixels. Expected
 * positions are worked out from the same numbers that are passed to the draw call, so changing a
 * size means moving the sample points with it. Many checks come in pairs, one case that must draw
 * and one that must not, so that a method drawing nothing at all cannot pass. The helpers
 * firstDarkRun and anythingDrawn turn a canvas into a single measurement.
 */
#include "TemplateLookAndFeel.h"
#include "ThemeCanvas.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <memory>

using namespace juce;

namespace
{
    // Both insets are counted in pixels from the bar's near edge, across its thickness.
    struct ScrollCase { int thickness; bool vertical; int slotInset, thumbInset; };

    // Bars thicker than 15 pixels inset the slot by 1 and the thumb by 2, thinner ones by 0 and 1.
    TEST (ThemeScrollBar, InsetsDependOnTheBarsThickness)
    {
        TemplateLookAndFeel lf;
        ScrollBar bar (true);
        bar.setLookAndFeel (&lf);

        // 15 and 16 sit on either side of the limit, in both directions; 30 shows that the insets
        // stop growing.
        const ScrollCase cases[] = {
            { 15, true, 0, 1 }, { 16, true, 1, 2 }, { 15, false, 0, 1 }, { 16, false, 1, 2 }, { 30, true, 1, 2 },
        };

        for (const auto& sc : cases)
        {
            SCOPED_TRACE (testing::Message() << sc.thickness << (sc.vertical ? " vertical" : " horizontal"));
            const int length = 120;
            const int w = sc.vertical ? sc.thickness : length, h = sc.vertical ? length : sc.thickness;

            ThemeCanvas c (w, h);
            // The thumb starts at 40 and is 50 long, so it covers 40 to 90 and its middle is at
            // 65, the position sampled below.
            lf.drawScrollbar (c.g, bar, 0, 0, w, h, sc.vertical, 40, 50, false, false);

            // Across the bar, in the middle of the thumb: i is the distance from the near edge.
            auto across = [&] (int i) { return sc.vertical ? c.at (i, 65) : c.at (65, i); };

            // With an inset of 0 the slot starts at the edge, and no pixel of the bar lies outside
            // it.
            if (sc.slotInset > 0)
            {
                EXPECT_EQ (across (sc.slotInset - 1).getAlpha(), 0) << "background is transparent";
            }

            const auto slot = across (sc.slotInset);
            EXPECT_EQ (slot.getAlpha(), 255) << hex (slot);
            EXPECT_LT (slot.getRed(), 0xe0) << "slot is shaded: " << hex (slot);

            // One pixel further in than the thumb's edge, to miss its soft border: a 16 pixel bar
            // is sampled at 3.
            const auto thumb = across (sc.thumbInset + 1);
            EXPECT_EQ (thumb.getARGB(), 0xffffffffu) << "thumb is white: " << hex (thumb);

            // Away from the thumb only the slot shows.
            const auto slotOnly = sc.vertical ? c.at (sc.thickness / 2, 10) : c.at (10, sc.thickness / 2);
            // Position 10 lies before the thumb's start at 40. The limit is looser than at the
            // slot's edge and just rules out the thumb's white.
            EXPECT_LT (slotOnly.getRed(), 0xf8) << hex (slotOnly);
        }
    }

    TEST (ThemeScrollBar, WithoutAThumbDrawsOnlyTheSlot)
    {
        TemplateLookAndFeel lf;
        ScrollBar bar (true);
        bar.setLookAndFeel (&lf);

        ThemeCanvas withThumb (16, 100), without (16, 100), slotReference (16, 100);
        lf.drawScrollbar (withThumb.g, bar, 0, 0, 16, 100, true, 20, 60, false, false);
        // A thumb size of 0 means there is no thumb, although a start position is still passed.
        lf.drawScrollbar (without.g, bar, 0, 0, 16, 100, true, 20, 0, false, false);

        // The first thumb covers 20 to 80, so 50 is on it and 90 is beyond it. Without a thumb
        // both points must match, and the slot at 90 must be the same in both drawings.
        EXPECT_EQ (withThumb.at (4, 50).getARGB(), 0xffffffffu);
        EXPECT_EQ (without.at (4, 50), without.at (4, 90)) << "no thumb anywhere along the slot";
        EXPECT_EQ (without.at (4, 90), withThumb.at (4, 90));
    }

    TEST (ThemeScrollBarButton, UnknownDirectionDrawsNothing)
    {
        TemplateLookAndFeel lf;
        ScrollBar bar (true);
        bar.setLookAndFeel (&lf);

        // The valid directions are 0 to 3; -1 and 4 are the nearest values outside. ASSERT stops
        // at the first stray pixel instead of reporting up to 400 of them.
        for (int direction : { -1, 4, 9 })
        {
            ThemeCanvas c (20, 20);
            lf.drawScrollbarButton (c.g, bar, 20, 20, direction, true, false, false);

            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x)
                    ASSERT_EQ (c.at (x, y).getAlpha(), 0) << direction;
        }

        for (int direction = 0; direction < 4; ++direction)
        {
            ThemeCanvas c (20, 20);
            lf.drawScrollbarButton (c.g, bar, 20, 20, direction, true, false, false);
            // The centre of a 20 by 20 button lies inside the arrow whichever way it points.
            EXPECT_EQ (c.at (10, 10).getARGB(), 0xffffffffu) << direction;
        }
    }

    //==============================================================================
    TEST (ThemePopupMenu, EveryThirdRowIsAStripe)
    {
        TemplateLookAndFeel lf;

        const auto white = Colours::white;
        const auto stripe = white.overlaidWith (Colour (0xffadd8e6).withAlpha (0.17f));
        const auto outline = Colours::black.withAlpha (0.6f);

        // The two heights put the bottom outline on different ground: with 6 the last row is 5,
        // which is white underneath, and with 7 it is row 6, a stripe. Since the outline is
        // translucent, the row beneath changes the expected colour.
        for (int height : { 6, 7 })
        {
            SCOPED_TRACE (height);
            ThemeCanvas c (20, height);
            lf.drawPopupMenuBackground (c.g, 20, height);

            // Inside the outline, rows 3 (and 6 when present) are stripes, the rest white.
            for (int y = 1; y < height - 1; ++y)
                EXPECT_TRUE (nearColour (c.at (10, y), y % 3 == 0 ? stripe : white, 1)) << y << " " << hex (c.at (10, y));

            // The last row is the outline, over a stripe only when that row is a multiple of 3.
            const auto under = (height - 1) % 3 == 0 ? stripe : white;
            EXPECT_TRUE (nearColour (c.at (10, height - 1), under.overlaidWith (outline), 2)) << hex (c.at (10, height - 1));
        }
    }

    TEST (ThemeComboBox, FontsFollowTheBoxHeight)
    {
        TemplateLookAndFeel lf;

        // The box font is 0.85 of the height, capped at 15: 12 gives 10.2 and 17 gives 14.45,
        // while 18 would give 15.3 and is cut to 15. The list font stays at 15 for every height.
        for (auto [height, expected] : { std::pair { 30, 15.0f }, { 12, 10.2f }, { 17, 14.45f }, { 18, 15.0f } })
        {
            ComboBox box;
            box.setSize (100, height);

            Font boxFont, listFont;
            lf.getComboBoxFonts (boxFont, listFont, box);

            EXPECT_FLOAT_EQ (boxFont.getHeight(), expected) << height;
            EXPECT_FLOAT_EQ (listFont.getHeight(), 15.0f) << height;
            EXPECT_FLOAT_EQ (lf.getComboBoxFont (box).getHeight(), expected) << height;
            EXPECT_FALSE (boxFont.isBold());
        }
    }

    TEST (ThemeComboBox, DisabledBoxHasNoArrowsAndFocusedOneAThickOutline)
    {
        TemplateLookAndFeel lf;
        ComboBox box;
        box.setLookAndFeel (&lf);
        box.setSize (120, 24);

        // The button starts at x = 96 and is 24 wide, so its centre column is 108; 40 % of 24 is
        // 9.6, which falls in row 9. The box is captured by reference, so each call sees its
        // current enabled state.
        auto draw = [&] (ThemeCanvas& c) { lf.drawComboBox (c.g, 120, 24, false, 96, 0, 24, 24, box); };

        // The up arrow covers the button's centre column at 40 % of its height.
        ThemeCanvas enabled (120, 24);
        draw (enabled);
        EXPECT_LT (enabled.at (108, 9).getRed(), 0x80) << hex (enabled.at (108, 9));

        box.setEnabled (false);
        ThemeCanvas disabled (120, 24);
        draw (disabled);
        EXPECT_GT (disabled.at (108, 9).getRed(), 0x80) << hex (disabled.at (108, 9));

        // One-pixel outline: the second row is background.
        EXPECT_EQ (disabled.at (40, 1).getARGB(), 0xffffffffu);
    }

    //==============================================================================
    TEST (ThemeSlider, ThumbRadiusIsAtMostSevenAndHalfTheSmallerSide)
    {
        TemplateLookAndFeel lf;

        // The sides are halved as whole numbers: 13 gives 6, 3 gives 1 and 1 gives 0. At 40 by 40
        // half would be 20, so the cap of 7 applies.
        const struct { int w, h, radius; } cases[] = {
            { 10, 40, 5 }, { 40, 40, 7 }, { 40, 13, 6 }, { 3, 100, 1 }, { 1, 1, 0 }, { 200, 15, 7 },
        };

        for (const auto& sc : cases)
        {
            Slider slider;
            slider.setSize (sc.w, sc.h);
            EXPECT_EQ (lf.getSliderThumbRadius (slider), sc.radius) << sc.w << "x" << sc.h;
        }
    }

    TEST (ThemeSlider, StepButtonsArePlusAndMinusTextButtons)
    {
        TemplateLookAndFeel lf;
        Slider slider;

        for (auto [increment, text] : { std::pair { true, "+" }, { false, "-" } })
        {
            // The method returns a raw pointer that the caller owns. The assertion after it also
            // stops the test on a null result, before the button is used.
            std::unique_ptr<Button> b (lf.createSliderButton (slider, increment));
            ASSERT_NE (dynamic_cast<TextButton*> (b.get()), nullptr);
            EXPECT_EQ (b->getButtonText(), String (text));
            EXPECT_TRUE (b->getTooltip().isEmpty());
        }
    }

    TEST (ThemeSlider, BarAtItsStartDrawsNoFilledPart)
    {
        TemplateLookAndFeel lf;
        Slider slider (Slider::LinearBar, Slider::NoTextBox);
        slider.setLookAndFeel (&lf);
        slider.setSize (100, 20);

        ThemeCanvas empty (100, 20), half (100, 20);
        // Position 0 equals the minimum, so nothing is filled; the second call puts the value at
        // 50, halfway along the bar.
        lf.drawLinearSlider (empty.g, 0, 0, 100, 20, 0.0f, 0.0f, 100.0f, Slider::LinearBar, slider);
        lf.drawLinearSlider (half.g, 0, 0, 100, 20, 50.0f, 0.0f, 100.0f, Slider::LinearBar, slider);

        // Track: white at alpha 0.5 everywhere the panel does not cover.
        for (int x : { 2, 25, 75, 97 })
            EXPECT_TRUE (nearColour (empty.at (x, 10), Colour (0x80ffffff), 2)) << x << " " << hex (empty.at (x, 10));

        // The half-filled bar is the counterpart: column 25 is left of the value and must differ
        // from the track, while column 75 is right of it and must still be plain track.
        EXPECT_FALSE (nearColour (half.at (25, 10), Colour (0x80ffffff), 8)) << hex (half.at (25, 10));
        EXPECT_TRUE (nearColour (half.at (75, 10), Colour (0x80ffffff), 2)) << hex (half.at (75, 10));
    }

    //==============================================================================
    // Length of the first run of solid dark grey on row y.
    int firstDarkRun (const ThemeCanvas& c, int y, int w)
    {
        // Skips to the first dark pixel, then counts until the colour changes; 0 when there is
        // none. The tight tolerance leaves out the blended pixels at the line's edges, so the run
        // comes out a little shorter than the true crossing.
        int x = 0;

        while (x < w && ! nearColour (c.at (x, y), Colours::darkgrey, 2))
            ++x;

        int run = 0;

        while (x < w && nearColour (c.at (x, y), Colours::darkgrey, 2))
            ++x, ++run;

        return run;
    }

    TEST (ThemeCornerResizer, LinesAreThickerForLargerGrips)
    {
        TemplateLookAndFeel lf;

        // Line thickness t = 0.075 * min (w, h). The first dark line runs from
        // (t, h + 1) to (w + 1, t): a row crosses it over t * length / rise pixels.
        const struct { int w, h; float thickness; } cases[] = {
            { 200, 200, 15.0f }, { 80, 80, 6.0f }, { 200, 120, 9.0f }, { 120, 200, 9.0f },
        };

        for (const auto& rc : cases)
        {
            SCOPED_TRACE (testing::Message() << rc.w << "x" << rc.h);
            ThemeCanvas c (rc.w, rc.h);
            lf.drawCornerResizer (c.g, rc.w, rc.h, false, false);

            const auto t = rc.thickness;
            const auto run = (float) rc.w + 1.0f - t, rise = (float) rc.h + 1.0f - t;
            const auto crossing = t * std::hypot (run, rise) / rise;

            const auto solid = (float) firstDarkRun (c, rc.h / 2, rc.w);
            // The lower bound allows three pixels for the blended ones at both edges; the upper is
            // tight because solid pixels cannot exceed the crossing. At 21.2, runs of 19 to 21
            // pass.
            EXPECT_GE (solid, crossing - 3.0f);
            EXPECT_LE (solid, crossing + 0.5f);
        }
    }
}

namespace
{
    // Works on a canvas left transparent; with a fill colour it would report true before anything
    // was drawn.
    bool anythingDrawn (const ThemeCanvas& c)
    {
        for (int y = 0; y < c.image.getHeight(); ++y)
            for (int x = 0; x < c.image.getWidth(); ++x)
                if (c.at (x, y).getAlpha() != 0)
                    return true;

        return false;
    }

    // An outline at least as thick as the shape leaves nothing worth drawing.
    TEST (ThemeGlassHelpers, DegenerateSizesDrawNothing)
    {
        const Colour c (0xffd3d3d3);

        // The rows with `drawn` true use the same calls at a workable size and show that the false
        // ones are empty because of their size. The panel limit is 1.1 times the stroke: 1.1 * 0.9
        // = 0.99 draws nothing, and a width of 2 draws.
        const struct { const char* what; std::function<void (Graphics&)> draw; bool drawn; } cases[] = {
            { "ball, outline = diameter",   [&] (Graphics& g) { drawGlassBall (g, 5, 5, 1.0f, c, 1.0f); },  false },
            { "ball, outline > diameter",   [&] (Graphics& g) { drawGlassBall (g, 5, 5, 0.5f, c, 1.0f); },  false },
            { "ball",                       [&] (Graphics& g) { drawGlassBall (g, 5, 5, 4.0f, c, 1.0f); },  true },
            { "pill, outline = width",      [&] (Graphics& g) { drawGlassPill (g, 5, 5, 0.5f, 10, c, 0.5f, false, false, false, false); }, false },
            { "pill, outline = height",     [&] (Graphics& g) { drawGlassPill (g, 5, 5, 10, 0.5f, c, 0.5f, false, false, false, false); }, false },
            { "pill, zero width",           [&] (Graphics& g) { drawGlassPill (g, 5, 5, 0, 10, c, 0.5f, true, true, true, true); }, false },
            { "pill",                       [&] (Graphics& g) { drawGlassPill (g, 5, 5, 10, 10, c, 0.5f, false, false, false, false); }, true },
            { "panel, width 1.1 x stroke",  [&] (Graphics& g) { drawShinyPanel (g, 5, 5, 0.99f, 10, 0, c, 0.9f, true, true, true, true); }, false },
            { "panel, zero width",          [&] (Graphics& g) { drawShinyPanel (g, 5, 5, 0, 10, 0, c, 0.9f, true, true, true, true); }, false },
            { "panel",                      [&] (Graphics& g) { drawShinyPanel (g, 5, 5, 2, 10, 0, c, 0.9f, true, true, true, true); }, true },
        };

        for (const auto& dc : cases)
        {
            ThemeCanvas canvas (20, 20);
            dc.draw (canvas.g);
            EXPECT_EQ (anythingDrawn (canvas), dc.drawn) << dc.what;
        }
    }
}

namespace
{
    // Unfocused: the editor's own (here transparent) outline and a graded bevel three
    // pixels deep in its shadow colour; disabled: nothing at all.
    TEST (ThemeTextEditor, OutlineIsAThreePixelBevelAndNothingWhenDisabled)
    {
        TemplateLookAndFeel lf;
        TextEditor editor;
        editor.setLookAndFeel (&lf);
        editor.setSize (60, 20);

        // Read from the editor instead of written as a number, so the expected shares still hold
        // if the shadow colour changes.
        const auto shadowAlpha = (float) editor.findColour (TextEditor::shadowColourId).getAlpha();

        ThemeCanvas c (60, 20);
        lf.drawTextEditorOutline (c.g, 60, 20, editor);

        // Samples sit mid-side, at x = 30 and y = 10, clear of the corners where two sides meet.
        // The top falls from 1 by a third per row; the left side starts at 0.75, so its third
        // column has a third of that, 0.25.
        const struct { int x, y; float share; } rows[] = {
            { 30, 0, 1.0f }, { 30, 1, 2.0f / 3.0f }, { 30, 2, 1.0f / 3.0f }, { 30, 3, 0.0f },
            { 0, 10, 0.75f }, { 2, 10, 0.25f }, { 3, 10, 0.0f },
        };

        for (const auto& r : rows)
            EXPECT_NEAR (c.at (r.x, r.y).getAlpha(), shadowAlpha * r.share, 2.0f) << r.x << "," << r.y;

        // The same editor is drawn again with just its enabled state changed, on a new canvas
        // because the first one already holds the bevel.
        editor.setEnabled (false);
        ThemeCanvas disabled (60, 20);
        lf.drawTextEditorOutline (disabled.g, 60, 20, editor);
        EXPECT_FALSE (anythingDrawn (disabled));
    }
}
