#pragma once

#include "Slider.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qvui
{
/** A rotary control for a continuous parameter: the knob, its value box
    below it (the parameter's own text and the unit; click to type) and a
    caption under both. Double-click or Alt+click returns the parameter to
    its default. A knob whose id names no parameter of the store edits
    nothing. */
class Knob : public juce::Component
{
public:
    /** strong: a large bold value box, for the one value that matters most. */
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& caption,
          const juce::String& unit, bool strong);
    ~Knob() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** Height of the value box: 26 pixels when strong, else 22. */
    static constexpr int kValueBoxHeight = 22;
    static constexpr int kStrongValueBoxHeight = 26;
    /** The caption's strip at the bottom, and the slider's share of the
        height (one pixel more, a gap above the caption). */
    static constexpr int kCaptionHeight = 18;
    static constexpr int kCaptionReserve = 19;

private:
    juce::String caption;

public:
    /** Public so that the editor can bind the control guide to it. */
    qvui::Slider slider;

private:
    // Declared after the slider: destroyed before it.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
} // namespace qvui
