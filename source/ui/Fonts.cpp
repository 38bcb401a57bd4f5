/*
 * Turns the embedded font data into four typefaces when the provider is first asked for, then
 * derives fonts from them on request. Each request goes through makeFont, which hides the
 * difference between JUCE versions, so no typeface is loaded again for a new size or tracking.
 */
#include "Fonts.h"

#include "FontCompat.h"

#include <QvFontData.h>

namespace qvui
{
namespace
{
juce::Typeface::Ptr loadEmbedded (const char* data, int dataSizeInBytes)
{
    return juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (dataSizeInBytes));
}
} // namespace

Fonts::Fonts()
    : notoSansRegular (loadEmbedded (QvFontData::NotoSansJPRegular_ttf, QvFontData::NotoSansJPRegular_ttfSize)),
      notoSansBold (loadEmbedded (QvFontData::NotoSansJPBold_ttf, QvFontData::NotoSansJPBold_ttfSize)),
      spaceGroteskMedium (loadEmbedded (QvFontData::SpaceGroteskMedium_ttf, QvFontData::SpaceGroteskMedium_ttfSize)),
      spaceGroteskBold (loadEmbedded (QvFontData::SpaceGroteskBold_ttf, QvFontData::SpaceGroteskBold_ttfSize))
{
}

Fonts& Fonts::get()
{
    // Function-local static: constructed once, thread-safely, on first use,
    // destroyed when the library unloads.
    static Fonts provider;
    return provider;
}

// Tracking scales with the size: 0.12 at 12 pixels adds 1.44 pixels per character.
juce::Font Fonts::sans (float sizePixels, bool bold, float tracking) const
{
    return makeFont (bold ? notoSansBold : notoSansRegular, sizePixels, tracking);
}

juce::Font Fonts::grotesk (float sizePixels, bool bold, float tracking) const
{
    return makeFont (bold ? spaceGroteskBold : spaceGroteskMedium, sizePixels, tracking);
}
} // namespace qvui
