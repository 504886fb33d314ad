// Kerning of JUCE's FreeType typeface, with the build's change to how it finds a glyph's pairs:
// the same kerning as FreeType gives, at a cost that does not grow with the size of the font.
// And what the theme's text costs in faces: each face loaded is a font file parsed and its glyphs
// loaded again.
#include "TemplateLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::atomic<long> kerningLookups { 0 };
std::atomic<long> facesOpened { 0 };
}

extern "C" FT_Error FT_New_Face (FT_Library library, const char* path, FT_Long index, FT_Face* face)
{
    using Fn = FT_Error (*) (FT_Library, const char*, FT_Long, FT_Face*);
    static const auto real = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, "FT_New_Face"));
    ++facesOpened;
    return real (library, path, index, face);
}

// The typeface is linked into this program, so it calls this definition; the real one is next
// in the search order.
extern "C" FT_Error FT_Get_Kerning (FT_Face face, FT_UInt left, FT_UInt right, FT_UInt mode, FT_Vector* kerning)
{
    using Fn = FT_Error (*) (FT_Face, FT_UInt, FT_UInt, FT_UInt, FT_Vector*);
    static const auto real = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, "FT_Get_Kerning"));
    ++kerningLookups;
    return real (face, left, right, mode, kerning);
}

namespace
{
const char* const fontDir = "/usr/share/fonts/truetype/dejavu/";

// The font file, read into memory, with a FreeType face of its own for the expected values.
struct Font
{
    explicit Font (const std::string& name)
    {
        const juce::File file (fontDir + name);

        if (! file.loadFileAsData (data) || FT_Init_FreeType (&library) != 0)
            return;

        if (FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data.getData()), (FT_Long) data.getSize(), 0, &face) != 0)
            face = nullptr;
        else
            FT_Select_Charmap (face, FT_ENCODING_UNICODE);
    }

    ~Font()
    {
        if (face != nullptr)
            FT_Done_Face (face);
        if (library != nullptr)
            FT_Done_FreeType (library);
    }

    juce::Typeface::Ptr newTypeface() const { return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize()); }

    std::vector<FT_ULong> characters() const
    {
        std::vector<FT_ULong> result;
        FT_UInt glyph = 0;

        for (auto c = FT_Get_First_Char (face, &glyph); glyph != 0; c = FT_Get_Next_Char (face, c, &glyph))
            if (c != 0)
                result.push_back (c);

        return result;
    }

    // What the typeface must give for the pair: FreeType's unscaled kerning over the font's height.
    float expectedKerning (FT_ULong left, FT_ULong right) const
    {
        FT_Vector kerning {};

        if (FT_Get_Kerning (face, FT_Get_Char_Index (face, left), FT_Get_Char_Index (face, right), FT_KERNING_UNSCALED, &kerning) != 0)
            return 0.0f;

        return (float) kerning.x / (float) (face->ascender - face->descender);
    }

    juce::MemoryBlock data;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

juce::String text (std::initializer_list<FT_ULong> chars)
{
    juce::String s;

    for (auto c : chars)
        s += juce::String::charToString ((juce::juce_wchar) c);

    return s;
}

struct FontCase
{
    const char* file;
    long cmapFormat;   // of the Unicode charmap FreeType selects, as the typeface does
};

void PrintTo (const FontCase& c, std::ostream* os)
{
    *os << c.file;
}

class FreeTypeKerning : public ::testing::TestWithParam<FontCase>
{
};

// Every printable ASCII character on the left of every character of the font: the pairs are what
// FreeType says they are, and no others.
TEST_P (FreeTypeKerning, MatchesFreeTypeForEveryPair)
{
    const Font font (GetParam().file);
    ASSERT_NE (font.face, nullptr) << fontDir << GetParam().file;
    ASSERT_TRUE (FT_HAS_KERNING (font.face)) << "a font without kerning shows nothing here";
    ASSERT_EQ (FT_Get_CMap_Format (font.face->charmap), GetParam().cmapFormat);

    auto typeface = font.newTypeface();
    ASSERT_NE (typeface, nullptr);
    const auto rights = font.characters();

    std::vector<float> width (rights.size());
    for (size_t i = 0; i < rights.size(); ++i)
        width[i] = typeface->getStringWidth (text ({ rights[i] }));

    int kerned = 0, wrong = 0;

    for (FT_ULong left = 0x20; left < 0x7f; ++left)
    {
        const float leftWidth = typeface->getStringWidth (text ({ left }));

        for (size_t i = 0; i < rights.size(); ++i)
        {
            const float expected = font.expectedKerning (left, rights[i]);
            const float actual = typeface->getStringWidth (text ({ left, rights[i] })) - leftWidth - width[i];

            kerned += expected != 0.0f;

            if (std::abs (actual - expected) > 1.0e-5f && ++wrong <= 10)
                ADD_FAILURE() << "U+" << std::hex << left << " U+" << rights[i] << std::dec
                              << ": kerning " << actual << ", FreeType " << expected;
        }
    }

    EXPECT_EQ (wrong, 0);
    EXPECT_GT (kerned, 100) << "too few kerned pairs for the comparison to mean anything";
}

// Unpatched, JUCE asks FreeType about every character of the font for each glyph it loads
// (95 x about 5,900 lookups in DejaVu Sans); patched, the glyphs cost at most one lookup for each
// pair the font's kern table lists, which takes 6 bytes.
TEST_P (FreeTypeKerning, LoadingGlyphsDoesNotWalkTheFont)
{
    const Font font (GetParam().file);
    ASSERT_NE (font.face, nullptr) << fontDir << GetParam().file;
    FT_ULong kernTableBytes = 0;
    ASSERT_EQ (FT_Load_Sfnt_Table (font.face, TTAG_kern, 0, nullptr, &kernTableBytes), 0);

    auto typeface = font.newTypeface();
    ASSERT_NE (typeface, nullptr);

    juce::String ascii;
    for (FT_ULong c = 0x20; c < 0x7f; ++c)
        ascii += juce::String::charToString ((juce::juce_wchar) c);

    kerningLookups = 0;
    EXPECT_GT (typeface->getStringWidth (ascii), 0.0f);
    const long lookups = kerningLookups;

    EXPECT_GT (lookups, 0) << "the typeface no longer asks FreeType for kerning: this test counts nothing";
    EXPECT_LE (lookups, (long) (kernTableBytes / 6)) << "95 glyphs took " << lookups << " kerning lookups";
}

// The progress bar's percentage is in the same plain face as the labels and buttons. The
// framework caches faces by style name, so the graphics context's default font ("<Regular>")
// made resized would load the regular face a second time, beside the labels' ("Regular").
TEST (ThemeFaces, ProgressBarTextUsesTheLabelsFace)
{
    TemplateLookAndFeel lf;
    double value = 0.0;
    juce::ProgressBar bar (value);
    bar.setLookAndFeel (&lf);
    juce::Image canvas (juce::Image::ARGB, 200, 20, true);
    juce::Graphics g (canvas);

    juce::Typeface::clearTypefaceCache();
    // The label's font: the system's font list is read, and the plain face loaded, here.
    EXPECT_GT (juce::Font (15.0f).getStringWidth ("0%"), 0);

    facesOpened = 0;
    lf.drawProgressBar (g, bar, 200, 20, 0.0, "0%");
    EXPECT_EQ (facesOpened, 0) << "the percentage loaded a face of its own";

    // The count sees a face being loaded: a bold one is not loaded yet.
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawText ("0%", 0, 0, 200, 20, juce::Justification::centred, false);
    EXPECT_EQ (facesOpened, 1);
}

// DejaVu Sans and its bold map their characters through a format-12 cmap, the extra-light one
// through format 4 only: the two ways the typeface reads the characters of a glyph itself.
INSTANTIATE_TEST_SUITE_P (DejaVu, FreeTypeKerning,
                          ::testing::Values (FontCase { "DejaVuSans.ttf", 12 }, FontCase { "DejaVuSans-Bold.ttf", 12 },
                                             FontCase { "DejaVuSans-ExtraLight.ttf", 4 }),
                          [] (const auto& info)
                          {
                              std::string name;
                              for (const char* c = info.param.file; *c != '.'; ++c)
                                  if (std::isalnum ((unsigned char) *c))
                                      name += *c;
                              return name;
                          });
} // namespace
