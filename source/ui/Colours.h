#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qvui
{
/** The editor's palette. Every pixel of the interface is drawn from these
    values (ARGB, alpha first); where a drawing needs a colour at a reduced
    alpha it replaces the alpha byte and keeps the RGB bytes. */
struct Colours
{
    /** Window and control backgrounds, text on dark or accent fills. */
    static inline const juce::Colour cream { 0xfff2eee2 };
    /** Text, outlines, fill of neutral buttons that are on, tooltip background. */
    static inline const juce::Colour ink { 0xff23211e };
    /** Secondary text: captions, units, notes. */
    static inline const juce::Colour mute { 0xff3d3a35 };
    /** Text of disabled buttons. */
    static inline const juce::Colour dim { 0xff6e6a62 };
    /** Hairlines, outline and on-state fill of disabled buttons. */
    static inline const juce::Colour hair { 0xffc4bfb5 };
    /** This plug-in's accent: on states, focus and meters. */
    static inline const juce::Colour leveler { 0xff9d4f39 };

    /** The alpha bytes the interface uses, roundings of fractions of 255. */
    static constexpr juce::uint8 alpha07 = 0x12;
    static constexpr juce::uint8 alpha12 = 0x1f;
    static constexpr juce::uint8 alpha22 = 0x38;
    static constexpr juce::uint8 alpha28 = 0x47;
    static constexpr juce::uint8 alpha35 = 0x59;
    static constexpr juce::uint8 alpha50 = 0x80;
    static constexpr juce::uint8 alpha55 = 0x8c;

    /** The colour with its alpha byte replaced, RGB unchanged. */
    static juce::Colour withAlphaByte (juce::Colour colour, juce::uint8 alphaByte) noexcept
    {
        return juce::Colour (colour.getRed(), colour.getGreen(), colour.getBlue(), alphaByte);
    }
};
} // namespace qvui
