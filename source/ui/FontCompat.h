#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qvui
{
/** Builds a font across framework versions: JUCE 8 constructs fonts from
    juce::FontOptions and deprecates the height constructors, JUCE 7 has only
    those. Everything in the plug-in makes its fonts through these. */
inline juce::Font makeFont (float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}

inline juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (typeface).withHeight (height));
#else
    return juce::Font (typeface).withHeight (height);
#endif
}

/** A font of the given typeface and height (pixels) with extra letter
    spacing, kerningFactor being a proportion of the height. */
inline juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height, float kerningFactor)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (typeface).withHeight (height).withKerningFactor (kerningFactor));
#else
    return juce::Font (typeface).withHeight (height).withExtraKerningFactor (kerningFactor);
#endif
}
} // namespace qvui
