#pragma once

#include "ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qvam
{
/** The seventeen automatable parameters, flat and in their fixed host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** The ten factory preset names, index 0 to 9; the choices of "preset". */
juce::StringArray presetNames();

/** The five content profile names, index 0 ("Live") to 4 ("Universal"). */
juce::StringArray profileNames();

inline constexpr int kNumPresets = 10;
inline constexpr int kCustomPresetIndex = 4;
inline constexpr int kNumProfiles = 5;
inline constexpr int kUniversalProfileIndex = 4;
} // namespace qvam
