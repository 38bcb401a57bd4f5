#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qvui
{
/** A boxed on/off button bound to a boolean parameter: lit while the
    parameter is on, in the colours of its role ("ink", "accent" or
    "danger"). A toggle whose id names no parameter edits nothing. */
class Toggle : public juce::ToggleButton
{
public:
    Toggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& buttonText,
            const juce::String& role);
    ~Toggle() override;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toggle)
};
} // namespace qvui
