#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qvam
{
/** Index of a choice parameter from its normalised value: the nearest integer
    to (count - 1) v, clamped to 0..count - 1. */
int choiceIndexFromNormalised (float normalisedValue, int numChoices) noexcept;

/** The "preset" index (0..9), or -1 when the parameter is missing. */
int presetIndexOf (const juce::AudioProcessorValueTreeState& state);

/** The "profile" index (0..4), or 4 ("Universal") when the parameter is missing. */
int profileIndexOf (const juce::AudioProcessorValueTreeState& state);

/** Writes a value given in the parameter's units on the user's behalf, as one
    begin / value / end gesture so the host records it. Missing IDs are skipped. */
void writeWithGesture (juce::AudioProcessorValueTreeState& state, const char* parameterId, float valueInUnits);

/** Writes factory row `index` (clamped to 0..9) into the parameters; the
    Custom row writes nothing. */
void applyPreset (juce::AudioProcessorValueTreeState& state, int index);
} // namespace qvam
