/*
 * Reads the preset and profile choices as table indices and writes a factory row into the
 * parameters. Both readers share one rounding rule. Applying a row sends seven values through the
 * gesture writer, one gesture each, and leaves the "preset" parameter itself unchanged.
 */
#include "PresetActions.h"

#include "ParameterIds.h"
#include "ParameterLayout.h"
#include "PresetTable.h"

#include <cmath>

namespace qvam
{
int choiceIndexFromNormalised (float normalisedValue, int numChoices) noexcept
{
    // Halves round up (std::lround), so a host's 0.5 on "preset" is 4.5 and
    // selects index 5; juce::roundToInt would round that half to even.
    const int last = numChoices - 1;
    const auto nearest = std::lround (static_cast<double> (static_cast<float> (last) * normalisedValue));
    // Values outside 0..1 still give a valid index: 1.2 with five choices is 4.8, rounds to 5 and
    // becomes 4.
    return static_cast<int> (juce::jlimit (0L, static_cast<long> (last), nearest));
}

int presetIndexOf (const juce::AudioProcessorValueTreeState& state)
{
    if (auto* parameter = state.getParameter (ids::preset))
        return choiceIndexFromNormalised (parameter->getValue(), kNumPresets);
    // Check for -1 before applying: applyPreset would clamp it to 0 and write the first row.
    return -1;
}

int profileIndexOf (const juce::AudioProcessorValueTreeState& state)
{
    if (auto* parameter = state.getParameter (ids::profile))
        return choiceIndexFromNormalised (parameter->getValue(), kNumProfiles);
    return kUniversalProfileIndex;
}

void writeWithGesture (juce::AudioProcessorValueTreeState& state, const char* parameterId, float valueInUnits)
{
    auto* parameter = state.getParameter (parameterId);
    if (parameter == nullptr)
        return;

    // The host takes 0..1: -23 LUFS in -36..-6 becomes 13/30, about 0.433.
    const float normalised = parameter->convertTo0to1 (valueInUnits);
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (normalised);
    parameter->endChangeGesture();
}

void applyPreset (juce::AudioProcessorValueTreeState& state, int index)
{
    const auto& row = presetRow (index);
    if (row.isCustom)
        return;

    writeWithGesture (state, ids::targetLufs, row.targetLufs);
    writeWithGesture (state, ids::levelerTime, row.levelerTime);
    writeWithGesture (state, ids::maxBoost, row.maxBoost);
    writeWithGesture (state, ids::maxCut, row.maxCut);
    // A choice parameter's unit is its index, so kPunch (1 of 0..1) normalises to 1.0.
    writeWithGesture (state, ids::limiterMode, static_cast<float> (row.limiterMode));
    writeWithGesture (state, ids::detectionMode, static_cast<float> (row.detectionMode));
    writeWithGesture (state, ids::ceiling, row.ceilingDbtp);
}
} // namespace qvam
