/*
 * Draws two texts into the same full-bounds rectangle, so only their left and right justification
 * keeps them apart. setValue stores the text and requests a repaint, and paint later reads it.
 */
#include "ValueTag.h"

#include "Colours.h"
#include "Fonts.h"

namespace qvui
{
namespace
{
constexpr float kLabelSizePixels = 11.5f;
constexpr float kLabelTracking = 0.1f;
constexpr float kValueSizePixels = 14.5f;
} // namespace

ValueTag::ValueTag (juce::String labelText) : label (std::move (labelText)) {}

void ValueTag::setValue (const juce::String& newValue)
{
    if (newValue == value)
        return;
    value = newValue;
    repaint();
}

void ValueTag::paint (juce::Graphics& g)
{
    const juce::Rectangle<float> area = getLocalBounds().toFloat();

    g.setFont (Fonts::get().sans (kLabelSizePixels, false, kLabelTracking));
    g.setColour (Colours::mute);
    // Upper-casing happens at draw time, so label keeps the text as it was given.
    g.drawText (label.toUpperCase(), area, juce::Justification::centredLeft, true);

    g.setFont (Fonts::get().grotesk (kValueSizePixels, true, 0.0f));
    g.setColour (Colours::ink);
    g.drawText (value, area, juce::Justification::centredRight, true);
}
} // namespace qvui
