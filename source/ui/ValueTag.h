#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvui
{
/** A one-line reading: a small upper-case label at the left and its bold
    value at the right. Repaints only when the value changes. */
class ValueTag : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ValueTag (juce::String label);

    void setValue (const juce::String& newValue);
    const juce::String& getValue() const noexcept { return value; }

    void paint (juce::Graphics& g) override;

private:
    juce::String label;
    juce::String value;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueTag)
};
} // namespace qvui
