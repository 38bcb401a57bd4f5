#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qvui
{
/** A row of text buttons, one per choice of a choice parameter, exactly one
    lit (in the accent role): the choice the parameter holds. Clicking a
    segment selects its choice as one change gesture. Segment widths follow
    the lengths of their labels; neighbours share their outline. */
class ChoiceSegment : public juce::Component
{
public:
    /** labels: the segments' texts (shown in upper case); empty takes the
        parameter's own choice names. An id that names no parameter gives
        segments that edit nothing. */
    ChoiceSegment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                   juce::StringArray labels);
    ~ChoiceSegment() override;

    void resized() override;

    int getNumSegments() const noexcept { return segments.size(); }
    juce::TextButton& getSegment (int index) const { return *segments.getUnchecked (index); }

    /** Width weight of a segment: its text's characters at 9.6 pixels each,
        plus 26 pixels of padding. */
    static float weightFor (const juce::String& text) noexcept;

private:
    juce::OwnedArray<juce::TextButton> segments;
    // Declared after the segments: destroyed before them.
    std::unique_ptr<juce::ParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceSegment)
};
} // namespace qvui
