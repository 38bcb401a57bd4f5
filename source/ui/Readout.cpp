/*
 * Draws one meter reading from strings that are already formatted. Setters store the new content
 * and ask for a repaint; paint() then splits the current size with stripsFor and draws caption,
 * note, number, unit and bar from it. The number's measured width ties the last parts together,
 * since both the unit's position and the bar's length follow from it.
 */
#include "Readout.h"

#include "AccentColour.h"
#include "Captions.h"
#include "Colours.h"
#include "Fonts.h"

#include <algorithm>

namespace qvui
{
namespace
{
constexpr float kCaptionStripPixels = 18.0f;
constexpr float kNoteStripPixels = 20.0f;
constexpr float kCaptionSizePixels = 11.5f;
constexpr float kNoteSizePixels = 13.5f;
constexpr float kUnitSizePixels = 14.5f;
constexpr float kUnitGapPixels = 6.0f;
// The unit's box ends this share of the number's font height above the
// number's, so that the small unit sits on the large number's baseline.
constexpr float kUnitBaselineRaise = 0.12f;
constexpr float kUnderlineGapPixels = 1.0f;
constexpr float kUnderlineThicknessPixels = 3.0f;

// Measures the laid-out glyphs; the true counts whitespace as part of the width.
float lineWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}
} // namespace

Readout::Readout (juce::String captionText, float valueSizePixels)
    : caption (std::move (captionText)), valueSize (valueSizePixels)
{
}

void Readout::setValue (const juce::String& newValue, const juce::String& newUnit)
{
    if (newValue == value && newUnit == unit)
        return;
    value = newValue;
    unit = newUnit;
    repaint();
}

void Readout::setNote (const juce::String& newNote)
{
    if (newNote == note)
        return;
    note = newNote;
    repaint();
}

void Readout::setUnderlined (bool shouldBeUnderlined)
{
    if (shouldBeUnderlined == underlined)
        return;
    underlined = shouldBeUnderlined;
    repaint();
}

Readout::Strips Readout::stripsFor (float width, float height) noexcept
{
    // The caption is served first, then the note, and the number gets the remainder. A height of
    // 80 gives 18, 42 and 20; a height of 30 gives 18, 0 and 12. Each min keeps the later strips
    // from going negative.
    const float captionHeight = std::min (height, kCaptionStripPixels);
    const float rest = height - captionHeight;
    const float noteHeight = std::min (rest, kNoteStripPixels);
    return { { 0.0f, 0.0f, width, captionHeight },
             { 0.0f, captionHeight, width, rest - noteHeight },
             { 0.0f, height - noteHeight, width, noteHeight } };
}

void Readout::paint (juce::Graphics& g)
{
    const float width = static_cast<float> (getWidth());
    const float height = static_cast<float> (getHeight());
    const Strips strips = stripsFor (width, height);

    drawCaption (g, caption, strips.caption, juce::Justification::centredLeft, Colours::mute, kCaptionSizePixels);

    if (note.isNotEmpty())
    {
        g.setColour (Colours::mute);
        g.setFont (Fonts::get().grotesk (kNoteSizePixels, false, 0.0f));
        g.drawText (note, strips.note, juce::Justification::centredLeft, true);
    }

    const juce::Font valueFont = Fonts::get().grotesk (valueSize, true, 0.0f);
    g.setFont (valueFont);
    g.setColour (Colours::ink);
    const float valueWidth = lineWidth (valueFont, value);
    g.drawText (value, strips.value, juce::Justification::bottomLeft, true);

    if (unit.isNotEmpty())
    {
        g.setFont (Fonts::get().grotesk (kUnitSizePixels, false, 0.0f));
        g.setColour (Colours::mute);
        // Measured from the number's full width, even where the number was shortened to fit; the
        // max below then leaves the unit an empty box instead of a negative one. With a 50-pixel
        // number the unit's box ends 6 pixels higher than the number's.
        const float unitLeft = valueWidth + kUnitGapPixels;
        g.drawText (unit,
                    juce::Rectangle<float> (unitLeft, strips.value.getY(), std::max (0.0f, width - unitLeft),
                                            std::max (0.0f, strips.value.getHeight() - kUnitBaselineRaise * valueSize)),
                    juce::Justification::bottomLeft, true);
    }

    if (underlined)
    {
        // Under any other look and feel the bar keeps the colour last set.
        if (const auto accent = lookAndFeelAccent (*this))
            g.setColour (*accent);
        // Starts one pixel into the note strip and is never wider than the component. Without an
        // accent its colour is mute if a unit was drawn, otherwise ink.
        g.fillRect (juce::Rectangle<float> (0.0f, strips.note.getY() + kUnderlineGapPixels,
                                            std::min (width, valueWidth), kUnderlineThicknessPixels));
    }
}
} // namespace qvui
