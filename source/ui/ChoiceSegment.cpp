/*
 * Builds one button per label and keeps the row in step with a parameter in both directions. A
 * click sends the segment's index to the attachment as the new value, and the attachment's
 * callback then decides which segment is lit. The buttons must exist before the attachment sends
 * its first update, because that update lights one of them.
 */
#include "ChoiceSegment.h"

#include <cmath>

namespace qvui
{
namespace
{
constexpr float kPixelsPerCharacter = 9.6f;
constexpr float kPaddingPixels = 26.0f;
} // namespace

ChoiceSegment::ChoiceSegment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                              juce::StringArray labels)
{
    juce::RangedAudioParameter* parameter = state.getParameter (parameterId);
    if (labels.isEmpty())
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            labels = choice->choices;

    // The index doubles as the parameter value, so labels passed in must follow the order of the
    // parameter's choices.
    for (int index = 0; index < labels.size(); ++index)
    {
        auto* segment = segments.add (std::make_unique<juce::TextButton> (labels[index].toUpperCase()));
        segment->getProperties().set ("qvRole", "accent");
        // A click must not flip the button itself: clicking the lit segment would turn it off
        // while the parameter keeps its value.
        segment->setClickingTogglesState (false);
        segment->onClick = [this, index]
        {
            if (attachment != nullptr)
                attachment->setValueAsCompleteGesture (static_cast<float> (index));
        };
        addAndMakeVisible (segment);
    }

    // Without a parameter there is nothing to show or write: the segments
    // stay unlit and their clicks do nothing.
    if (parameter != nullptr)
    {
        attachment = std::make_unique<juce::ParameterAttachment> (
            *parameter,
            [this] (float choiceIndex)
            {
                // The attachment passes the unnormalised value as a float, so it is rounded to the
                // nearest index before comparing.
                const long selected = std::lround (choiceIndex);
                for (int index = 0; index < segments.size(); ++index)
                    segments.getUnchecked (index)->setToggleState (static_cast<long> (index) == selected, juce::dontSendNotification);
            },
            nullptr);
        attachment->sendInitialUpdate();
    }
}

ChoiceSegment::~ChoiceSegment() = default;

float ChoiceSegment::weightFor (const juce::String& text) noexcept
{
    return static_cast<float> (text.length()) * kPixelsPerCharacter + kPaddingPixels;
}

void ChoiceSegment::resized()
{
    if (segments.isEmpty())
        return;

    float totalWeight = 0.0f;
    for (const juce::TextButton* segment : segments)
        totalWeight += weightFor (segment->getButtonText());
    const float scale = totalWeight > 0.0f ? static_cast<float> (getWidth()) / totalWeight : 1.0f;

    // Each segment but the last reaches one pixel into the next, so that
    // their 1.4-pixel outlines merge into one line.
    float left = 0.0f;
    for (int index = 0; index < segments.size(); ++index)
    {
        juce::TextButton* segment = segments.getUnchecked (index);
        // The edge is carried on unrounded, so rounding errors don't add up. Labels of 1 and 4
        // characters weigh 35.6 and 64.4; at width 200 the scale is 2, the shared edge 71.2 rounds
        // to 71, and the bounds are 0 to 72 and 71 to 200.
        const float right = left + weightFor (segment->getButtonText()) * scale;
        const int overlap = index + 1 < segments.size() ? 1 : 0;
        const int roundedLeft = static_cast<int> (std::lround (left));
        segment->setBounds (roundedLeft, 0, static_cast<int> (std::lround (right)) - roundedLeft + overlap, getHeight());
        left = right;
    }
}
} // namespace qvui
