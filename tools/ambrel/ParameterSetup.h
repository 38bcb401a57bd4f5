#pragma once

#include "Failure.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <variant>
#include <vector>

class QuorvelAmbrelProcessor;

namespace qvam::ambrel
{
/** One --set value, checked against its parameter. */
struct ParameterAssignment
{
    juce::String parameterId;
    /** In the parameter's units: the choice index for a choice, 0 or 1 for a
        toggle. */
    float valueInUnits = 0.0f;
};

/** Turns --preset and --set arguments into parameter writes and makes them
    the way a user in a host would: a normalised, notifying write inside a
    change gesture, after which the processor's own preset and profile logic
    runs. No message loop runs in the renderer, so that logic is called
    directly: the async update and the timer tick that a host's message
    thread would deliver. */
struct ParameterSetup
{
    /** A factory preset by its name (as `ambrel presets` lists it, case
        ignored) or by its index 0 to 9. */
    static std::variant<int, Failure> resolvePreset (const juce::String& presetText);

    /** "ID=VALUE" with VALUE in the parameter's units: a number within the
        range for a float, an index or a name for a choice, 0/1/on/off (or
        true/false, yes/no) for a toggle. */
    static std::variant<ParameterAssignment, Failure> resolveAssignment (juce::AudioProcessorValueTreeState& state,
                                                                         const juce::String& assignmentText);

    /** Selects the preset (when given) and lets the processor apply it, then
        makes the assignments in order, then lets one timer tick pass: a
        preset-controlled value moved by an assignment turns the preset into
        Custom, exactly as in a host. */
    static void apply (QuorvelAmbrelProcessor& processor, std::optional<int> presetIndex,
                       const std::vector<ParameterAssignment>& assignments);

    /** The parameter's current value in its units, as text: the number with
        its step's decimals, the choice's name, or on/off. */
    static juce::String valueText (const juce::RangedAudioParameter& parameter);

    /** The same value as a JSON literal: a number, a quoted choice name, or
        true/false. */
    static juce::String valueJson (const juce::RangedAudioParameter& parameter);

    /** A number with at most two decimals and no trailing zeros ("-0.1", "12"). */
    static juce::String formatNumber (double value);
};
} // namespace qvam::ambrel
