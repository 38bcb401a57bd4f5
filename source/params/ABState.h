#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <utility>
#include <vector>

namespace qvui
{
/** Two complete settings, A and B, to compare. A slot holds the normalised
    value of every parameter but the excluded ones (the plug-in's own
    bypass), so a switch never changes whether the plug-in is bypassed.
    Message thread only. */
class ABState
{
public:
    using Slot = std::vector<std::pair<juce::String, float>>;

    explicit ABState (juce::StringArray idsNeverCaptured);

    /** Overwrites a slot with the current parameters, in registration order. */
    void capture (juce::AudioProcessorValueTreeState& state, Slot& slot) const;

    /** Makes slot A (slot <= 0) or B (slot > 0) active and writes its values
        into the parameters, each changed one as a host-recorded gesture. The
        caller then takes the written values as the preset baseline. */
    void select (juce::AudioProcessorValueTreeState& state, int slot);

    /** The copy button: the active slot, freshly captured, replaces the other
        one. Nothing is written to the parameters. */
    void copy (juce::AudioProcessorValueTreeState& state);

    /** The saved form: an element "AB" with the attribute "active" and two
        "SLOT" children, A then B, each with "index", "valid" and one
        attribute per captured parameter holding its normalised value. */
    juce::ValueTree toValueTree() const;

    /** Restores from a saved "AB" element. The active slot is B when the
        integer value of "active" is positive. Every child, whatever its tag,
        names its slot by "index" (B when positive), gives its valid flag
        ("valid", false when absent) and refills the slot with one pair per
        other attribute, in attribute order; a later child for the same slot
        replaces an earlier one. The caller then captures the restored
        parameters into the active slot. */
    void restoreFrom (const juce::ValueTree& saved);

    /** A saved state without slots: both slots not valid, A active; slot B
        keeps its pairs. */
    void restoreWithoutSaved();

    juce::StringArray excludedIds;
    std::array<Slot, 2> slots;
    std::array<bool, 2> valid { false, false };
    int active = 0;
};
} // namespace qvui
