/*
 * Stores the role for the look and feel to read, then ties the button to its parameter if that
 * exists.
 */
#include "Toggle.h"

namespace qvui
{
Toggle::Toggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& buttonText,
                const juce::String& role)
    : juce::ToggleButton (buttonText)
{
    getProperties().set ("qvRole", role);
    if (state.getParameter (parameterId) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, parameterId, *this);
}

// The attachment is a member, so it goes before the button base it refers to.
Toggle::~Toggle() = default;
} // namespace qvui
