#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace qvam
{
/** BS.1770-4 channel weight of a channel type: 0 for LFE (excluded from the
    loudness sum), +1.5 dB (10^0.15) for the surround channels at +-110 degrees,
    1 for everything else. */
double channelWeightFor (juce::AudioChannelSet::ChannelType type) noexcept;

/** One weight per channel of a layout, in the framework's channel order; at
    least one entry (1.0) for an empty layout. */
std::vector<double> channelWeightsFor (const juce::AudioChannelSet& layout);
} // namespace qvam
