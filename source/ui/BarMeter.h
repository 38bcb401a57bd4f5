#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvui
{
/** A horizontal bar over a fixed range, in a boxed track. fromMinimum grows
    from the left end (levels); fromZero spans from the zero point to the
    value, with a tick at zero (signed quantities such as a gain). Moves of
    0.01 or less are ignored, so a steady meter never repaints. */
class BarMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    enum class Style
    {
        fromMinimum,
        fromZero
    };

    /** maximumValue must be greater than minimumValue. */
    BarMeter (Style style, float minimumValue, float maximumValue);

    void setValue (float newValue);
    /** A transparent colour (the initial one) draws the accent. */
    void setBarColour (juce::Colour colour);

    float getValue() const noexcept { return value; }

    /** The filled part of the track of a meter of width x height pixels. */
    static juce::Rectangle<float> barFor (Style style, float minimumValue, float maximumValue, float shownValue,
                                          float width, float height) noexcept;

    void paint (juce::Graphics& g) override;

    /** Below any range a meter shows: the bar starts empty. */
    static constexpr float kInitialValue = -1000.0f;
    static constexpr float kDeadBand = 0.01f;

private:
    Style style;
    float minimum;
    float maximum;
    float value = kInitialValue;
    juce::Colour barColour { juce::Colours::transparentBlack };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarMeter)
};
} // namespace qvui
