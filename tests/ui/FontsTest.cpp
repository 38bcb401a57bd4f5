/*
 * Checks the embedded fonts at three levels: the resource tables and their bytes, the typefaces
 * and fonts that the provider builds from them, and the characters the files can draw.
 * kEmbeddedFonts ties the levels together; its indices 0 and 1 are the Noto Sans JP faces, 2 and 3
 * the Space Grotesk ones. Coverage is asked of FreeType through EmbeddedFace, on the same bytes,
 * because a JUCE typeface does not report a missing character. The character sets come from the
 * subset text file and from interfaceLatin. The last two tests guard the method itself by showing
 * that missing characters are noticed.
 */
#include "GlyphCoverage.h"

#include "ui/Fonts.h"

#include <QvFontData.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
using qvui::testing::codePointsOf;
using qvui::testing::describe;
using qvui::testing::EmbeddedFace;
using qvui::testing::kEmbeddedFonts;

TEST (EmbeddedFontData, NameTableListsTheFourFontsInLoadOrder)
{
    // The loop reads both name tables at indices 0 to 3, so a different size has to end the test
    // here.
    ASSERT_EQ (QvFontData::namedResourceListSize, 4);
    for (int index = 0; index < 4; ++index)
    {
        SCOPED_TRACE (kEmbeddedFonts[index].resourceName);
        EXPECT_STREQ (QvFontData::namedResourceList[index], kEmbeddedFonts[index].resourceName);
        EXPECT_STREQ (QvFontData::originalFilenames[index], kEmbeddedFonts[index].originalFilename);
        EXPECT_STREQ (QvFontData::getNamedResourceOriginalFilename (kEmbeddedFonts[index].resourceName),
                      kEmbeddedFonts[index].originalFilename);

        // -1 is no valid size, so a lookup that fails to set it is noticed.
        int dataSizeInBytes = -1;
        const char* data = QvFontData::getNamedResource (kEmbeddedFonts[index].resourceName, dataSizeInBytes);
        // Compares addresses, not contents: the lookup must hand out the embedded array itself.
        EXPECT_EQ (data, kEmbeddedFonts[index].data);
        EXPECT_EQ (dataSizeInBytes, kEmbeddedFonts[index].dataSizeInBytes);
        // A TrueType file starts with the sfnt version 0x00010000.
        ASSERT_GT (dataSizeInBytes, 4);
        // memcmp, because the signature begins with a zero byte at which a string comparison would
        // stop.
        EXPECT_EQ (std::memcmp (data, "\x00\x01\x00\x00", 4), 0);
    }
}

TEST (EmbeddedFontData, UnknownNamesYieldNullAndZeroSize)
{
    struct Row
    {
        const char* caseName;
        const char* resourceName;
    };
    const Row rows[] = {
        { "lower case", "notosansjpbold_ttf" },
        { "empty", "" },
        { "null", nullptr },
        { "file name instead of resource name", "NotoSansJP-Bold.ttf" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.caseName);
        // Starts at -1 so that the 0 expected below must have been written by the failed lookup.
        int dataSizeInBytes = -1;
        EXPECT_EQ (QvFontData::getNamedResource (row.resourceName, dataSizeInBytes), nullptr);
        EXPECT_EQ (dataSizeInBytes, 0);
        if (row.resourceName != nullptr)
            EXPECT_EQ (QvFontData::getNamedResourceOriginalFilename (row.resourceName), nullptr);
    }
}

TEST (FontsProvider, GetReturnsOneInstance)
{
    qvui::Fonts& first = qvui::Fonts::get();
    qvui::Fonts& second = qvui::Fonts::get();
    // Compares addresses: two equal but separate providers would each load the fonts.
    EXPECT_EQ (&first, &second);
    // Every font shares the provider's typefaces instead of loading its own.
    EXPECT_EQ (first.sans (10.0f, false, 0.0f).getTypefacePtr().get(),
               second.sans (30.0f, false, 0.2f).getTypefacePtr().get());
}

TEST (FontsProvider, TypefacesLoadFromTheEmbeddedFilesWithTheirNames)
{
    const qvui::Fonts& fonts = qvui::Fonts::get();
    struct Row
    {
        const char* caseName;
        juce::Typeface::Ptr typeface;
        const char* family;
        const char* style;
    };
    const Row rows[] = {
        { "sans regular", fonts.sansRegular(), "Noto Sans JP", "Regular" },
        { "sans bold", fonts.sansBold(), "Noto Sans JP", "Bold" },
        { "grotesk medium", fonts.groteskMedium(), "Space Grotesk", "Medium" },
        { "grotesk bold", fonts.groteskBold(), "Space Grotesk", "Bold" },
    };
    // The rows hold the reference-counted pointers, so these raw ones stay valid. Four distinct
    // entries mean that no two getters return the same typeface object.
    std::set<const juce::Typeface*> distinct;
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.caseName);
        // Stops before the name and style are read through a null pointer, which is what a
        // typeface that failed to load would give.
        ASSERT_NE (row.typeface, nullptr);
        EXPECT_EQ (row.typeface->getName(), juce::String (row.family));
        EXPECT_EQ (row.typeface->getStyle(), juce::String (row.style));
        distinct.insert (row.typeface.get());
    }
    EXPECT_EQ (distinct.size(), 4u);
}

TEST (FontsProvider, FontsCarryTypefaceHeightAndTracking)
{
    const qvui::Fonts& fonts = qvui::Fonts::get();
    struct Row
    {
        const char* caseName;
        juce::Font font;
        juce::Typeface* expectedTypeface;
        float heightPixels;
        // JUCE takes the extra kerning as a share of the font's height, not in pixels: 0.18 at
        // 12.5 pixels adds 2.25 pixels after a character.
        float tracking;
    };
    const Row rows[] = {
        { "sans regular", fonts.sans (14.5f, false, 0.0f), fonts.sansRegular().get(), 14.5f, 0.0f },
        { "sans bold", fonts.sans (12.5f, true, 0.18f), fonts.sansBold().get(), 12.5f, 0.18f },
        { "grotesk medium", fonts.grotesk (13.5f, false, 0.06f), fonts.groteskMedium().get(), 13.5f, 0.06f },
        { "grotesk bold", fonts.grotesk (20.5f, true, 0.0f), fonts.groteskBold().get(), 20.5f, 0.0f },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.caseName);
        // Pointer equality rules out a system font that happens to have the same name and style.
        EXPECT_EQ (row.font.getTypefacePtr().get(), row.expectedTypeface);
        EXPECT_FLOAT_EQ (row.font.getHeight(), row.heightPixels);
        EXPECT_FLOAT_EQ (row.font.getExtraKerningFactor(), row.tracking);
        EXPECT_EQ (row.font.getTypefaceName(), row.expectedTypeface->getName());
        EXPECT_EQ (row.font.getTypefaceStyle(), row.expectedTypeface->getStyle());
    }
}

//==============================================================================
std::vector<juce::juce_wchar> codePointRange (juce::juce_wchar first, juce::juce_wchar last)
{
    // last is included, so 0x20 to 0x7e gives 95 characters, and first above last gives none. last
    // must be below the type's largest value, or the increment would wrap and the loop never end.
    std::vector<juce::juce_wchar> codePoints;
    for (juce::juce_wchar codePoint = first; codePoint <= last; ++codePoint)
        codePoints.push_back (codePoint);
    return codePoints;
}

/** Latin the interface draws in either typeface: ASCII, Latin-1, the
    typographic punctuation, and the signs of readouts and guide texts. */
std::vector<juce::juce_wchar> interfaceLatin()
{
    // The gap between the two ranges, 0x7f to 0xa0, holds control characters and the no-break
    // space, which have nothing visible to check.
    std::vector<juce::juce_wchar> codePoints = codePointRange (0x20, 0x7e);
    for (const juce::juce_wchar codePoint : codePointRange (0xa1, 0xff))
        if (codePoint != 0xad) // the soft hyphen is a format character without a glyph of its own
            codePoints.push_back (codePoint);
    // Signs beyond Latin-1 are listed one by one, since a range would also demand neighbours the
    // interface does not use. The minus U+2212 is separate from the ASCII hyphen and needs its own
    // glyph.
    for (const juce::juce_wchar codePoint : { 0x2013, 0x2014, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2026,
                                              0x2032, 0x2033, 0x2039, 0x203a, 0x20ac, 0x2122, 0x0152, 0x0153,
                                              0x0394, 0x2190, 0x2191, 0x2192, 0x2193, 0x2211, 0x2212, 0x2215,
                                              0x2248, 0x2264, 0x2265 })
        codePoints.push_back (codePoint);
    return codePoints;
}

juce::String subsetText()
{
    // The path is a macro that the build has to define. A file that cannot be read gives an empty
    // string rather than an error, so callers must check that they got some text.
    return juce::File (QV_SUBSET_TEXT_FILE).loadFileAsString();
}

TEST (GlyphCoverage, SansCoversEveryInterfaceTextAndLatin)
{
    const juce::String text = subsetText();
    const std::vector<juce::juce_wchar> textCodePoints = codePointsOf (text);
    // The list holds the Japanese guide texts; an empty or unread file would
    // make the check vacuous.
    ASSERT_GT (textCodePoints.size(), 200u);

    // Only the two Noto Sans JP faces are held to the full text; Space Grotesk has no Japanese and
    // is checked against Latin alone.
    for (int fontIndex : { 0, 1 })
    {
        SCOPED_TRACE (kEmbeddedFonts[fontIndex].originalFilename);
        const EmbeddedFace face (kEmbeddedFonts[fontIndex]);
        // covers passes the face straight to FreeType, so it may be asked only after the face has
        // opened.
        ASSERT_TRUE (face.isOpen());
        // describe turns the missing characters into text such as "U+9B31 ", so a failure names
        // them; an empty string means that none is missing.
        EXPECT_EQ (describe (face.missingFrom (textCodePoints)), "");
        EXPECT_EQ (describe (face.missingFrom (interfaceLatin())), "");
    }
}

TEST (GlyphCoverage, GroteskCoversLatinAndReadoutSigns)
{
    // Space Grotesk draws button labels and numbers: "+", the minus and
    // en dash, the missing-value dash and the integrating ellipsis.
    for (int fontIndex : { 2, 3 })
    {
        SCOPED_TRACE (kEmbeddedFonts[fontIndex].originalFilename);
        const EmbeddedFace face (kEmbeddedFonts[fontIndex]);
        ASSERT_TRUE (face.isOpen());
        EXPECT_EQ (describe (face.missingFrom (interfaceLatin())), "");
    }
}

TEST (GlyphCoverage, CharactersOutsideTheSubsetAreReportedMissing)
{
    // U+9B31 (a rare kanji) and U+4E08 appear in no interface text, U+3042
    // (hiragana a) is Japanese and must not be in Space Grotesk; a check
    // that passed these would pass anything.
    const EmbeddedFace sansRegular (kEmbeddedFonts[0]);
    // One face of each family is enough here, as the aim is to test the check, not the fonts.
    const EmbeddedFace groteskMedium (kEmbeddedFonts[2]);
    ASSERT_TRUE (sansRegular.isOpen() && groteskMedium.isOpen());

    EXPECT_FALSE (sansRegular.covers (0x9b31));
    EXPECT_FALSE (sansRegular.covers (0x4e08));
    EXPECT_TRUE (sansRegular.covers (0x3044)) << "hiragana i, in the guide texts";
    EXPECT_FALSE (groteskMedium.covers (0x3042));
    EXPECT_FALSE (groteskMedium.covers (0x9b31));
    // A missing character between two covered ones: the result must hold that one alone, so
    // neither a check that reports nothing nor one that reports everything passes.
    EXPECT_EQ (sansRegular.missingFrom ({ 'A', 0x9b31, 0x3001 }), std::vector<juce::juce_wchar> { 0x9b31 });
}

TEST (GlyphCoverage, TheTypefaceDrawsACoveredCharacterUnlikeAMissingOne)
{
    // What a user sees: a covered kanji draws its own outline, a character
    // outside the subset draws the font's missing-glyph box.
    const juce::Typeface::Ptr typeface = qvui::Fonts::get().sansRegular();
    // Bounds are enough to tell the shapes apart here. If the typeface returns no glyph, the path
    // stays empty and so do its bounds.
    const auto outlineBounds = [&typeface] (juce::juce_wchar codePoint)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface->getGlyphPositions (juce::String::charToString (codePoint), glyphs, offsets);
        juce::Path outline;
        if (! glyphs.isEmpty())
            typeface->getOutlineForGlyph (glyphs.getFirst(), outline);
        return outline.getBounds();
    };
    const auto missingBox = outlineBounds (0x9b31);
    // Empty outlines would also be equal, so this line proves little alone; the two below, which
    // need a different outline for covered characters, complete it.
    EXPECT_EQ (outlineBounds (0x4e08), missingBox) << "two missing characters draw the same box";
    EXPECT_NE (outlineBounds (0x8a2d), missingBox) << "U+8A2D of the guide texts has its own glyph";
    EXPECT_NE (outlineBounds (0x3044), missingBox);
}
} // namespace
