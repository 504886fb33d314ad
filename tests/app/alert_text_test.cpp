// What the theme's message boxes draw: the text is read back from the glyphs the box draws
// (a renderer that notes every glyph and where it goes), so the test sees the laid-out text
// itself, not what the theme meant to lay out.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TemplateLookAndFeel.h"

namespace
{
    struct DrawnGlyph
    {
        juce::Font font;
        int glyph;
        float x, y;
    };

    // The software renderer, noting each glyph it draws.
    struct GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
    {
        using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

        void drawGlyph (int glyph, const juce::AffineTransform& t) override
        {
            glyphs.push_back ({ getFont(), glyph, t.getTranslationX(), t.getTranslationY() });
            juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
        }

        std::vector<DrawnGlyph> glyphs;
    };

    // The characters a font draws with each glyph number (printable ASCII is all these texts use).
    std::map<int, char> glyphChars (const juce::Font& font)
    {
        juce::String printable;
        for (char c = 32; c < 127; ++c)
            printable << juce::String::charToString ((juce::juce_wchar) c);

        juce::Array<int> numbers;
        juce::Array<float> offsets;
        font.getGlyphPositions (printable, numbers, offsets);

        std::map<int, char> chars;
        for (int i = 0; i < numbers.size() && i < printable.length(); ++i)
            chars.emplace (numbers[i], (char) printable[i]);
        return chars;
    }

    struct DrawnLine
    {
        float left;
        std::string text;
    };

    // The text the box itself draws (its button not included), one entry per baseline from the
    // top, blanks at either end removed.
    std::vector<DrawnLine> drawnLines (juce::Component& box)
    {
        juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true, juce::SoftwareImageType());
        GlyphRecorder recorder (image);
        {
            juce::Graphics g (recorder);
            box.paint (g);
        }

        std::map<float, std::map<float, char>> byBaseline;
        for (const auto& drawn : recorder.glyphs)
        {
            const auto chars = glyphChars (drawn.font);
            const auto found = chars.find (drawn.glyph);
            byBaseline[drawn.y][drawn.x] = found != chars.end() ? found->second : '?';
        }

        std::vector<DrawnLine> lines;
        for (const auto& [y, glyphs] : byBaseline)
        {
            DrawnLine line { -1.0f, {} };
            for (const auto& [x, c] : glyphs)
            {
                if (line.text.empty() && c == ' ')
                    continue;
                if (line.text.empty())
                    line.left = x;
                line.text += c;
            }
            while (! line.text.empty() && line.text.back() == ' ')
                line.text.pop_back();
            if (! line.text.empty())
                lines.push_back (line);
        }
        return lines;
    }

    // The lines one after the other without blanks: the layout draws no glyph for a blank.
    std::string joined (const std::vector<DrawnLine>& lines)
    {
        std::string all;
        for (const auto& line : lines)
            for (char c : line.text)
                if (c != ' ')
                    all += c;
        return all;
    }
}

TEST (ThemeAlertText, TheBoxDrawsTheTitleAndEveryLineOfTheMessageFromOneEdge)
{
    struct Case
    {
        const char* title;
        const char* message;
        const char* drawn;  // the drawn lines one after the other, without blanks
    };
    const Case cases[] = {
        // The updater's failure box: no title, lines indented by a blank.
        { "", "Error!\n Could not erase the target.\n Make sure it is in bootmode and connected.",
          "Error!Couldnoterasethetarget.Makesureitisinbootmodeandconnected." },
        { "Update", "Done.\n   Unplug the pedal.", "UpdateDone.Unplugthepedal." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("title '") + c.title + "', message '" + c.message + "'");
        TemplateLookAndFeel theme;
        std::unique_ptr<juce::AlertWindow> box (theme.createAlertWindow (
            c.title, c.message, "ok", {}, {}, juce::MessageBoxIconType::WarningIcon, 1, nullptr));
        box->setLookAndFeel (&theme);

        const auto lines = drawnLines (*box);
        box->setLookAndFeel (nullptr);

        ASSERT_FALSE (lines.empty());
        EXPECT_EQ (joined (lines), c.drawn);
        for (const auto& line : lines)
            EXPECT_NEAR (line.left, lines.front().left, 0.5f) << "'" << line.text << "' starts elsewhere";
    }
}

// A box whose message is changed after it was made shows the new message.
TEST (ThemeAlertText, AMessageChangedLaterIsTheOneDrawn)
{
    TemplateLookAndFeel theme;
    std::unique_ptr<juce::AlertWindow> box (
        theme.createAlertWindow ({}, "First.", "ok", {}, {}, juce::MessageBoxIconType::InfoIcon, 1, nullptr));
    box->setLookAndFeel (&theme);
    box->setMessage ("Second.");

    const auto lines = drawnLines (*box);
    box->setLookAndFeel (nullptr);

    EXPECT_EQ (joined (lines), "Second.");
}
