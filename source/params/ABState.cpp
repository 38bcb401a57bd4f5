#include "ABState.h"

namespace qvui
{
namespace
{
// Normalised values closer than this count as equal: a switch writes only
// what really differs, so the host records no automation for the rest.
constexpr float kWriteTolerance = 1.0e-6f;
} // namespace

ABState::ABState (juce::StringArray idsNeverCaptured) : excludedIds (std::move (idsNeverCaptured)) {}

void ABState::capture (juce::AudioProcessorValueTreeState& state, Slot& slot) const
{
    slot.clear();
    for (auto* parameter : state.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || excludedIds.contains (ranged->getParameterID()))
            continue;
        slot.emplace_back (ranged->getParameterID(), ranged->getValue());
    }
}

void ABState::select (juce::AudioProcessorValueTreeState& state, int slot)
{
    const int target = slot > 0 ? 1 : 0;
    if (target == active)
        return;

    capture (state, slots[static_cast<size_t> (active)]);
    valid[static_cast<size_t> (active)] = true;

    // A slot used for the first time starts as a copy of the other, so the
    // first switch to it changes nothing audible.
    if (! valid[static_cast<size_t> (target)])
    {
        slots[static_cast<size_t> (target)] = slots[static_cast<size_t> (active)];
        valid[static_cast<size_t> (target)] = true;
    }

    active = target;
    for (const auto& [parameterId, storedValue] : slots[static_cast<size_t> (target)])
    {
        auto* parameter = state.getParameter (parameterId);
        if (parameter == nullptr || std::abs (parameter->getValue() - storedValue) <= kWriteTolerance)
            continue;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (storedValue);
        parameter->endChangeGesture();
    }
}

void ABState::copy (juce::AudioProcessorValueTreeState& state)
{
    const auto activeSlot = static_cast<size_t> (active);
    const auto otherSlot = static_cast<size_t> (1 - active);
    capture (state, slots[activeSlot]);
    valid[activeSlot] = true;
    slots[otherSlot] = slots[activeSlot];
    valid[otherSlot] = true;
}
} // namespace qvui
