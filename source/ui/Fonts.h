#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qvui
{
/** The editor's typefaces, loaded once per process from the fonts embedded
    in the plug-in (QvFontData): Noto Sans JP for text in both interface
    languages, Space Grotesk for numbers and button labels. Every font of the
    interface shares these four typefaces. Message thread only, apart from
    the thread-safe first construction. */
class Fonts
{
public:
    /** The one provider, constructed on first use. */
    static Fonts& get();

    /** Noto Sans JP, Bold when bold, else Regular; sizePixels is the font
        height, tracking the extra letter spacing as a proportion of it. */
    juce::Font sans (float sizePixels, bool bold, float tracking) const;

    /** Space Grotesk, Bold when bold, else Medium; units as sans(). */
    juce::Font grotesk (float sizePixels, bool bold, float tracking) const;

    const juce::Typeface::Ptr& sansRegular() const noexcept { return notoSansRegular; }
    const juce::Typeface::Ptr& sansBold() const noexcept { return notoSansBold; }
    const juce::Typeface::Ptr& groteskMedium() const noexcept { return spaceGroteskMedium; }
    const juce::Typeface::Ptr& groteskBold() const noexcept { return spaceGroteskBold; }

    Fonts (const Fonts&) = delete;
    Fonts& operator= (const Fonts&) = delete;

private:
    Fonts();

    // Created and held in this order; the fonts built from them keep them
    // alive through the typeface's reference count.
    juce::Typeface::Ptr notoSansRegular;
    juce::Typeface::Ptr notoSansBold;
    juce::Typeface::Ptr spaceGroteskMedium;
    juce::Typeface::Ptr spaceGroteskBold;
};
} // namespace qvui
