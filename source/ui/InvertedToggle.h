#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qvui
{
/** A boxed on/off button that is lit while its boolean parameter is off:
    for a parameter stored inverted, such as "tonalKeepOff" behind the
    TONAL KEEP button. A click writes the parameter as one change gesture,
    so that hosts record it. An id that names no parameter edits nothing. */
class InvertedToggle : public juce::ToggleButton
{
public:
    InvertedToggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                    const juce::String& buttonText, const juce::String& role);
    ~InvertedToggle() override;

protected:
    using juce::ToggleButton::clicked;
    void clicked() override;

private:
    std::unique_ptr<juce::ParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InvertedToggle)
};
} // namespace qvui
