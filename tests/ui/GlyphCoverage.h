#pragma once

#include "ui/Fonts.h"

#include <QvFontData.h>

#include <juce_graphics/juce_graphics.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <set>
#include <string>
#include <vector>

namespace qvui::testing
{
struct EmbeddedFont
{
    const char* resourceName;
    const char* originalFilename;
    const char* data;
    int dataSizeInBytes;
};

/** The four embedded fonts, in the order the font provider loads them. */
inline const EmbeddedFont kEmbeddedFonts[] = {
    { "NotoSansJPRegular_ttf", "NotoSansJP-Regular.ttf", QvFontData::NotoSansJPRegular_ttf, QvFontData::NotoSansJPRegular_ttfSize },
    { "NotoSansJPBold_ttf", "NotoSansJP-Bold.ttf", QvFontData::NotoSansJPBold_ttf, QvFontData::NotoSansJPBold_ttfSize },
    { "SpaceGroteskMedium_ttf", "SpaceGrotesk-Medium.ttf", QvFontData::SpaceGroteskMedium_ttf, QvFontData::SpaceGroteskMedium_ttfSize },
    { "SpaceGroteskBold_ttf", "SpaceGrotesk-Bold.ttf", QvFontData::SpaceGroteskBold_ttf, QvFontData::SpaceGroteskBold_ttfSize },
};

/** Index into kEmbeddedFonts of the provider's typeface, or -1 when the
    typeface is none of the four (a system font the interface must not use). */
inline int embeddedFontIndexOf (const juce::Typeface* typeface)
{
    const Fonts& fonts = Fonts::get();
    const juce::Typeface* const loaded[] = { fonts.sansRegular().get(), fonts.sansBold().get(),
                                             fonts.groteskMedium().get(), fonts.groteskBold().get() };
    for (int index = 0; index < 4; ++index)
        if (loaded[index] == typeface)
            return index;
    return -1;
}

// Glyph coverage. JUCE's FreeType typeface draws the missing-glyph box for a
// character the font lacks and reports it like any other glyph, so the
// checks ask FreeType for the character map of the very bytes the provider
// loads: glyph index 0 means the character is missing.
class EmbeddedFace
{
public:
    explicit EmbeddedFace (const EmbeddedFont& font)
    {
        if (FT_Init_FreeType (&library) == 0)
            FT_New_Memory_Face (library, reinterpret_cast<const FT_Byte*> (font.data),
                                static_cast<FT_Long> (font.dataSizeInBytes), 0, &face);
    }
    ~EmbeddedFace()
    {
        if (face != nullptr)
            FT_Done_Face (face);
        if (library != nullptr)
            FT_Done_FreeType (library);
    }
    EmbeddedFace (const EmbeddedFace&) = delete;
    EmbeddedFace& operator= (const EmbeddedFace&) = delete;

    bool isOpen() const noexcept { return face != nullptr; }
    bool covers (juce::juce_wchar codePoint) const { return FT_Get_Char_Index (face, static_cast<FT_ULong> (codePoint)) != 0; }

    std::vector<juce::juce_wchar> missingFrom (const std::vector<juce::juce_wchar>& codePoints) const
    {
        std::vector<juce::juce_wchar> missing;
        for (const juce::juce_wchar codePoint : codePoints)
            if (! covers (codePoint))
                missing.push_back (codePoint);
        return missing;
    }

private:
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

/** The distinct characters of text, line breaks left out (they draw nothing). */
inline std::vector<juce::juce_wchar> codePointsOf (const juce::String& text)
{
    std::set<juce::juce_wchar> unique;
    for (auto character = text.getCharPointer(); ! character.isEmpty();)
    {
        const juce::juce_wchar codePoint = character.getAndAdvance();
        if (codePoint != '\n' && codePoint != '\r')
            unique.insert (codePoint);
    }
    return { unique.begin(), unique.end() };
}

inline std::string describe (const std::vector<juce::juce_wchar>& codePoints)
{
    std::string text;
    for (const juce::juce_wchar codePoint : codePoints)
        text += "U+" + juce::String::toHexString (static_cast<int> (codePoint)).toUpperCase().toStdString() + " ";
    return text;
}
} // namespace qvui::testing
