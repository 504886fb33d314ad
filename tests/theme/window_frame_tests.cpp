/*
 * Checks a theme's title bar: where its buttons go, which buttons exist, how a glass button is
 * painted and how the title text is drawn. The geometry tests need no painting and compare bounds
 * and paths directly. The painting tests draw through a ThemeCanvas's g into an image of the
 * component's size, then read pixels back with at() and compare them with values worked out from
 * the sizes. Those tests share coveredRange, which turns fractional edges into pixel indexes, and
 * darkestPixel, which picks out title text.
 */
#include "GlassWindowButton.h"
#include "TemplateLookAndFeel.h"
#include "ThemeCanvas.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>

using namespace juce;

namespace
{
    // One title bar layout and the bounds each button must end up with; an empty rectangle stands
    // for a button that is not handed to the layout.
    struct PositionCase
    {
        const char* what;
        int barX, barY, barW, barH;
        bool onLeft, withMinimise, withMaximise;
        Rectangle<int> close, maximise, minimise;
    };

    TEST (ThemeTitleBarButtons, ArePlacedCloseFirstFromTheirSide)
    {
        TemplateLookAndFeel lf;
        DocumentWindow window ("w", Colours::white, DocumentWindow::allButtons, false);

        // On the right, close ends 5 pixels before the bar's end (272 + 23 = 295 of 300), maximise
        // ends 5 before close (244 + 23 = 267), and minimise touches maximise (221 + 23 = 244). On
        // the left there are no gaps and the other two swap places: close 4 to 27, minimise 27 to
        // 50, maximise 50 to 73. The offset bar shows that its x and y are added and that a height
        // of 24 gives a width of 21.
        const PositionCase cases[] = {
            { "right",             0, 0, 300, 26, false, true,  true,  { 272, 0, 23, 26 }, { 244, 0, 23, 26 }, { 221, 0, 23, 26 } },
            { "left",              0, 0, 300, 26, true,  true,  true,  {   4, 0, 23, 26 }, {  50, 0, 23, 26 }, {  27, 0, 23, 26 } },
            { "right, close only", 0, 0, 300, 26, false, false, false, { 272, 0, 23, 26 }, {}, {} },
            { "left, close only",  0, 0, 300, 26, true,  false, false, {   4, 0, 23, 26 }, {}, {} },
            { "offset bar",        10, 3, 200, 24, false, true,  true, { 10 + 200 - 21 - 5, 3, 21, 24 },
                                                                        { 184 - 26, 3, 21, 24 }, { 158 - 21, 3, 21, 24 } },
        };

        for (const auto& pc : cases)
        {
            SCOPED_TRACE (pc.what);
            TextButton close, maximise, minimise;

            // A window may lack a button, so null must be accepted for minimise and maximise. The
            // local button is then never placed and keeps its default empty bounds, which is what
            // {} expects.
            lf.positionDocumentWindowButtons (window, pc.barX, pc.barY, pc.barW, pc.barH,
                                              pc.withMinimise ? &minimise : nullptr,
                                              pc.withMaximise ? &maximise : nullptr,
                                              &close, pc.onLeft);

            EXPECT_EQ (close.getBounds(), pc.close);
            EXPECT_EQ (maximise.getBounds(), pc.maximise);
            EXPECT_EQ (minimise.getBounds(), pc.minimise);
        }
    }

    TEST (ThemeTitleBarButtons, OnlyTheThreeButtonTypesAreCreated)
    {
        TemplateLookAndFeel lf;

        const struct { int type; const char* name; Colour colour; } made[] = {
            { DocumentWindow::minimiseButton, "minimise", lf.minimiseButtonColour },
            { DocumentWindow::maximiseButton, "maximise", lf.maximiseButtonColour },
            { DocumentWindow::closeButton,    "close",    lf.closeButtonColour },
        };

        for (const auto& m : made)
        {
            // The look-and-feel returns a raw pointer that the caller owns, so the unique_ptr has
            // to take it at once.
            std::unique_ptr<Button> b (lf.createDocumentWindowButton (m.type));
            auto* glass = dynamic_cast<GlassWindowButton*> (b.get());
            // An assertion rather than an expectation, because the checks after it dereference the
            // pointer.
            ASSERT_NE (glass, nullptr) << m.type;
            EXPECT_EQ (glass->getName(), String (m.name));
            EXPECT_EQ (glass->getColour(), m.colour);
            EXPECT_FALSE (glass->getNormalShape().isEmpty());
        }

        // The button types are the flags 1, 2 and 4. The values 3, 5, 6 and 7 are combinations of
        // them, and the rest match no flag; each must give null, not a default button.
        for (int type : { -1, 0, 3, 5, 6, 7, 8, 16 })
        {
            std::unique_ptr<Button> b (lf.createDocumentWindowButton (type));
            EXPECT_EQ (b, nullptr) << type;
        }
    }

    TEST (ThemeTitleBarButtons, MaximiseShowsAPlusAndTheFramesWhenToggled)
    {
        TemplateLookAndFeel lf;
        std::unique_ptr<Button> b (lf.createDocumentWindowButton (DocumentWindow::maximiseButton));
        auto& glass = dynamic_cast<GlassWindowButton&> (*b);

        // Plus: the centre is covered, a corner of its box is not.
        const auto& plus = glass.getNormalShape();
        EXPECT_TRUE (plus.contains (0.5f, 0.5f));
        EXPECT_FALSE (plus.contains (0.1f, 0.1f));

        // Frames: stroked 30 wide around (0,0)-(100,100) open at the lower right, and
        // (45,45)-(145,145). The first frame's top edge is solid, its open corner empty.
        const auto& frames = glass.getToggledShape();
        EXPECT_TRUE (frames.contains (50.0f, 0.0f));
        EXPECT_TRUE (frames.contains (145.0f, 100.0f));
        // Both points lie in gaps between strokes. (95, 95) is where the first frame's missing
        // corner would be, and inside the second frame's hollow, which runs from 60 to 130. (20,
        // 20) is past the first frame's stroke, which ends at 15, and before the second's, which
        // begins at 30.
        EXPECT_FALSE (frames.contains (95.0f, 95.0f));
        EXPECT_FALSE (frames.contains (20.0f, 20.0f));
        const auto bounds = frames.getBounds();
        // Half of the 30 wide stroke falls outside the line on each side: 0 - 15 = -15 and 145 +
        // 15 = 160.
        EXPECT_NEAR (bounds.getX(), -15.0f, 0.01f);
        EXPECT_NEAR (bounds.getY(), -15.0f, 0.01f);
        EXPECT_NEAR (bounds.getRight(), 160.0f, 0.01f);
        EXPECT_NEAR (bounds.getBottom(), 160.0f, 0.01f);
    }

    //==============================================================================
    // First and last pixel index more than half covered by the span [from, to).
    std::pair<int, int> coveredRange (float from, float to)
    {
        // Pixel i spans i to i + 1. For 2.65 to 23.35 this gives 3 and 22: pixels 2 and 23 are
        // each only 0.35 covered. An edge exactly on a half leaves that pixel out.
        return { (int) std::floor (from + 0.5f), (int) std::ceil (to - 0.5f) - 1 };
    }

    struct GlassCase
    {
        int w, h;
        bool over, down, enabled;
        // Expected socket opacity: 0.55 at rest, 0.8 under the mouse, 1.0 when pressed, and half
        // of that when disabled, such as 0.55 to 0.275.
        float alpha;
    };

    TEST (ThemeGlassWindowButton, SocketGeometryAndAlphaFollowSizeAndState)
    {
        const GlassCase cases[] = {
            { 23, 26, false, false, true,  0.55f },
            { 23, 26, true,  false, true,  0.8f },
            { 23, 26, true,  true,  true,  1.0f },
            { 23, 26, false, false, false, 0.275f },
            { 23, 26, true,  true,  false, 0.5f },
            { 26, 23, false, false, true,  0.55f },
            { 36, 36, true,  false, true,  0.8f },
        };

        Path shape;
        shape.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);

        for (const auto& gc : cases)
        {
            SCOPED_TRACE (testing::Message() << gc.w << "x" << gc.h << " over " << gc.over
                                             << " down " << gc.down << " enabled " << gc.enabled);
            GlassWindowButton button ("b", Colours::white, shape, shape);
            button.setSize (gc.w, gc.h);
            button.setEnabled (gc.enabled);

            ThemeCanvas c (gc.w, gc.h);
            // The mouse state goes in as arguments, so no mouse events are needed; the enabled
            // state is read from the button and must be set before this call.
            button.paintButton (c.g, gc.over, gc.down);

            // The socket: a circle of 0.9 times the smaller side, centred.
            const auto d = (float) jmin (gc.w, gc.h) * 0.9f;
            const auto x = (float) (gc.w - jmin (gc.w, gc.h)) * 0.5f + (float) jmin (gc.w, gc.h) * 0.05f;
            const auto y = (float) (gc.h - jmin (gc.w, gc.h)) * 0.5f + (float) jmin (gc.w, gc.h) * 0.05f;
            const int cx = (int) (x + d * 0.5f), cy = (int) (y + d * 0.5f);

            // The threshold is half of the state's own alpha, not half of 255; otherwise a fully
            // covered pixel of a disabled socket, at 0.275, would count as empty.
            auto covered = [] (Colour p, float a) { return p.getAlpha() > a * 255.0f * 0.5f; };

            const auto [left, right] = coveredRange (x, x + d);
            const auto [top, bottom] = coveredRange (y, y + d);

            EXPECT_TRUE  (covered (c.at (left, cy), gc.alpha));
            EXPECT_FALSE (covered (c.at (left - 1, cy), gc.alpha));
            EXPECT_TRUE  (covered (c.at (right, cy), gc.alpha));
            EXPECT_FALSE (covered (c.at (right + 1, cy), gc.alpha));
            EXPECT_TRUE  (covered (c.at (cx, top), gc.alpha));
            EXPECT_FALSE (covered (c.at (cx, top - 1), gc.alpha));
            EXPECT_TRUE  (covered (c.at (cx, bottom), gc.alpha));
            EXPECT_FALSE (covered (c.at (cx, bottom + 1), gc.alpha));

            // Between the socket's edge and the ball's outline (2 - 0.5 pixels further in)
            // only the socket shows, at the state's alpha; probe a whole pixel there.
            const auto socket = std::ceil (y) - y <= 0.5f ? c.at (cx, (int) std::ceil (y))
                                                          : c.at ((int) std::ceil (x), cy);
            // The ring is 1.5 pixels wide, so the pixel at ceil(y) fits whole only if rounding up
            // skips at most 0.5. At 23 x 26, y is 2.65 and row 3 fits; at 26 x 23, y is 1.15 and
            // skips 0.85, so column 3 is probed instead, from x = 2.65.
            EXPECT_NEAR (socket.getAlpha(), gc.alpha * 255.0f, 3.0f) << hex (socket);

            // The ball's body is opaque (white under the tinted colour).
            EXPECT_EQ (c.at (cx, cy + (int) (d * 0.25f)).getAlpha(), 255);
        }
    }

    TEST (ThemeGlassWindowButton, BallSitsTwoPixelsInsideTheSocket)
    {
        // 23 x 26: socket diameter 20.7 at (1.15, 2.65), ball diameter 16.7 at (3.15, 4.65).
        Path shape;
        // An empty path has nothing to fill, so no symbol can darken the column being measured.
        GlassWindowButton button ("b", Colours::white, shape, shape);
        button.setSize (23, 26);

        ThemeCanvas c (23, 26);
        button.paintButton (c.g, false, false);

        // The ball's dark outline (1 pixel, centred on y = 4.65) makes row 4 the
        // darkest of the socket's top rows on the centre column.
        int darkestRow = -1;
        // Above the highest possible level of 1, so the first row is always taken.
        float darkest = 2.0f;

        for (int row = 3; row <= 7; ++row)
        {
            const auto p = c.at (11, row);
            // The pixel's brightness as seen over white. Without this, a faint dark pixel would
            // rank as dark as a solid one: black at half alpha gives 0.5, not 0.
            const auto level = p.getBrightness() * p.getFloatAlpha() + (1.0f - p.getFloatAlpha());

            if (level < darkest)
            {
                darkest = level;
                darkestRow = row;
            }
        }

        EXPECT_EQ (darkestRow, 4);
    }

    // The darkest pixel of a title bar is solid title text.
    Colour darkestPixel (const ThemeCanvas& c)
    {
        // Alpha plays no part in the perceived brightness, so the result means title text only
        // where the strip has painted the canvas opaque.
        auto darkest = Colours::white;

        for (int y = 0; y < c.image.getHeight(); ++y)
            for (int x = 0; x < c.image.getWidth(); ++x)
                if (c.at (x, y).getPerceivedBrightness() < darkest.getPerceivedBrightness())
                    darkest = c.at (x, y);

        return darkest;
    }

    TEST (ThemeTitleBar, TitleTextFadesWhenTheWindowIsInactive)
    {
        TemplateLookAndFeel lf;
        const Colour background (0xffeff2f3);

        for (auto [active, expected] : { std::pair { true, 0xff474849u }, { false, 0xff8e9091u } })
        {
            ThemeCanvas c (300, 30);
            lf.drawTitleBarStrip (c.g, 300, 30, 0, 270, nullptr, false, "Flashkeel", background, active);

            EXPECT_TRUE (nearColour (c.at (0, 0), Colour (0xffa5aab1), 3)) << hex (c.at (0, 0));
            // The comparison is exact, so the title needs at least one pixel that the text covers
            // completely; a blended edge pixel would be lighter.
            EXPECT_EQ (darkestPixel (c).getARGB(), expected) << active << " " << hex (darkestPixel (c));
        }

        // Through the window: a window that is not on the desktop is inactive.
        DocumentWindow window ("Flashkeel", background, DocumentWindow::closeButton, false);
        ThemeCanvas c (300, 30);
        // Must give the same faded colour as the direct call with active set to false, which shows
        // that the window's state reaches the strip.
        lf.drawDocumentWindowTitleBar (window, c.g, 300, 30, 0, 270, nullptr, false);
        EXPECT_EQ (darkestPixel (c).getARGB(), 0xff8e9091u) << hex (darkestPixel (c));
    }

    TEST (ThemeTitleBar, TitleStaysInsideTheSpaceLeftByTheButtons)
    {
        TemplateLookAndFeel lf;

        // The strip is 300 wide, so its centre is 150. That lies beyond the third case's space (0
        // to 120) and before the fourth's (200 to 290), so a title simply centred on the strip
        // would leave both.
        const struct { const char* what; const char* title; int spaceX, spaceW; bool onLeft; } cases[] = {
            { "too long, centred",        "A firmware updater with a very long window title", 50, 100, false },
            { "too long, on the left",    "A firmware updater with a very long window title", 50, 100, true },
            { "centre would run past end", "Flashkeel",                                        0, 120, false },
            { "centre starts before space", "Flashkeel",                                     200, 90, false },
        };

        for (const auto& tc : cases)
        {
            SCOPED_TRACE (tc.what);
            ThemeCanvas c (300, 30);
            lf.drawTitleBarStrip (c.g, 300, 30, tc.spaceX, tc.spaceW, nullptr, tc.onLeft, tc.title,
                                  Colour (0xffeff2f3), true);

            // The strip's gradient is vertical: any pixel that differs from column 0 is text.
            int first = 300, last = -1;

            // Column 0 is the reference for its own row and must stay free of text, or the row's
            // plain pixels would count as text.
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 300; ++x)
                    if (! nearColour (c.at (x, y), c.at (0, y), 2))
                        first = jmin (first, x), last = jmax (last, x);

            // With no text, first stays 300 and last stays -1, and both range checks below would
            // pass.
            ASSERT_GE (last, 0) << "no text drawn";
            EXPECT_GE (first, tc.spaceX);
            EXPECT_LT (last, tc.spaceX + tc.spaceW);
        }
    }
}
