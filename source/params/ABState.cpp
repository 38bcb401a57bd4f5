#include "ABState.h"

#include "StateBlob.h"

#include <algorithm>
#include <cmath>

namespace qvui
{
namespace
{
// Normalised values closer than this count as equal: a switch writes only
// what really differs, so the host records no automation for the rest.
constexpr float kWriteTolerance = 1.0e-6f;

const juce::Identifier kAbType { "AB" };
const juce::Identifier kSlotType { "SLOT" };
const juce::Identifier kActiveProperty { "active" };
const juce::Identifier kIndexProperty { "index" };
const juce::Identifier kValidProperty { "valid" };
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
        // Slots can come from a saved project, which anyone may have written:
        // a value that is no finite number is never handed to a parameter,
        // and the host is only ever told normalised values.
        // Nor does a pair for a parameter no slot captures (the plug-in's own
        // bypass) ever reach it: a switch leaves those where they are.
        auto* parameter = state.getParameter (parameterId);
        if (parameter == nullptr || ! std::isfinite (storedValue) || excludedIds.contains (parameterId))
            continue;
        const float normalisedValue = std::clamp (storedValue, 0.0f, 1.0f);
        if (std::abs (parameter->getValue() - normalisedValue) <= kWriteTolerance)
            continue;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalisedValue);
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

juce::ValueTree ABState::toValueTree() const
{
    juce::ValueTree saved { kAbType };
    saved.setProperty (kActiveProperty, active, nullptr);
    for (int slotIndex = 0; slotIndex < 2; ++slotIndex)
    {
        juce::ValueTree slotTree { kSlotType };
        slotTree.setProperty (kIndexProperty, slotIndex, nullptr);
        slotTree.setProperty (kValidProperty, valid[static_cast<size_t> (slotIndex)], nullptr);
        for (const auto& [parameterId, storedValue] : slots[static_cast<size_t> (slotIndex)])
            if (juce::Identifier::isValidIdentifier (parameterId))
                slotTree.setProperty (parameterId, static_cast<double> (storedValue), nullptr);
        saved.appendChild (slotTree, nullptr);
    }
    return saved;
}

void ABState::restoreFrom (const juce::ValueTree& saved)
{
    active = static_cast<int> (saved.getProperty (kActiveProperty)) > 0 ? 1 : 0;
    for (const auto& child : saved)
    {
        const auto slotIndex = static_cast<size_t> (static_cast<int> (child.getProperty (kIndexProperty)) > 0 ? 1 : 0);
        valid[slotIndex] = static_cast<bool> (child.getProperty (kValidProperty, false));
        auto& slot = slots[slotIndex];
        slot.clear();
        for (int propertyIndex = 0; propertyIndex < child.getNumProperties(); ++propertyIndex)
        {
            const auto name = child.getPropertyName (propertyIndex);
            if (name == kIndexProperty || name == kValidProperty)
                continue;
            slot.emplace_back (name.toString(), static_cast<float> (qvam::readStateNumber (child.getProperty (name))));
        }
    }
}

void ABState::restoreWithoutSaved()
{
    valid = { false, false };
    active = 0;
}
} // namespace qvui
