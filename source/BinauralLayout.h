#pragma once

#include "BinauralFoldDown.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace qvam
{
class LevelerEngine;

/** Headphone fold-down position of a channel type: its azimuth in degrees
    (negative to the left) and whether it is folded at all (not the LFE
    channels). A channel without a defined type (the framework's type 0) is
    placed as a stereo pair would be when it is the layout's first or second
    channel (-30 and 30 degrees); every other type sits straight ahead. */
SpeakerPosition binauralPositionFor (juce::AudioChannelSet::ChannelType type, int channelIndex) noexcept;

/** One position per channel of a layout, in the framework's channel order. */
std::vector<SpeakerPosition> binauralPositionsFor (const juce::AudioChannelSet& layout);

/** Hands the engine the positions of a layout for its next prepare. */
void setBinauralLayout (LevelerEngine& engine, const juce::AudioChannelSet& layout);
} // namespace qvam
