/*
 * Shows the opposite of a parameter: its callback lights the button for values below 0.5, and a
 * click writes 0 when the button has become lit, else 1.
 */
#include "InvertedToggle.h"

namespace qvui
{
InvertedToggle::InvertedToggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                                const juce::String& buttonText, const juce::String& role)
    : juce::ToggleButton (buttonText)
{
    getProperties().set ("qvRole", role);
    if (juce::RangedAudioParameter* parameter = state.getParameter (parameterId))
    {
        attachment = std::make_unique<juce::ParameterAttachment> (
            *parameter, [this] (float value) { setToggleState (value < 0.5f, juce::dontSendNotification); }, nullptr);
        // Sets the button from the current value now; otherwise it would stay unlit until the
        // parameter next changed.
        attachment->sendInitialUpdate();
    }
}

InvertedToggle::~InvertedToggle() = default;

void InvertedToggle::clicked()
{
    // The click has already flipped the toggle state: on means the
    // parameter goes off.
    if (attachment != nullptr)
        attachment->setValueAsCompleteGesture (getToggleState() ? 0.0f : 1.0f);
}
} // namespace qvui
