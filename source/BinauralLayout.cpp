/*
 * Turns a speaker layout into fold-down positions and passes them to the engine. The layout is
 * walked channel by channel, each type is looked up in a fixed table, and the results keep the
 * layout's channel order, so entry n describes channel n. The list is local to the call that hands
 * it over, so the pointer the engine receives is good only until that call returns.
 */
#include "BinauralLayout.h"

#include "LevelerEngine.h"

namespace qvam
{
SpeakerPosition binauralPositionFor (juce::AudioChannelSet::ChannelType type, int channelIndex) noexcept
{
    using Set = juce::AudioChannelSet;
    // Azimuths of the ITU-R BS.775 and BS.2051 speaker positions the
    // framework's channel types name; heights enter by azimuth only. The
    // default covers the ambisonic and discrete types, which name no speaker.
#if defined(__GNUC__)
  #pragma GCC diagnostic push
  #pragma GCC diagnostic ignored "-Wswitch-enum"
#endif
    switch (type)
    {
        case Set::left:              return { -30.0, true };
        case Set::right:             return { 30.0, true };
        case Set::centre:            return { 0.0, true };
        case Set::leftCentre:        return { -22.5, true };
        case Set::rightCentre:       return { 22.5, true };
        case Set::leftSurround:      return { -110.0, true };
        case Set::rightSurround:     return { 110.0, true };
        case Set::leftSurroundSide:  return { -90.0, true };
        case Set::rightSurroundSide: return { 90.0, true };
        case Set::leftSurroundRear:  return { -150.0, true };
        case Set::rightSurroundRear: return { 150.0, true };
        case Set::wideLeft:          return { -60.0, true };
        case Set::wideRight:         return { 60.0, true };
        // Straight behind: 180 and -180 degrees name the same direction.
        case Set::centreSurround:    return { 180.0, true };
        case Set::topMiddle:         return { 0.0, true };
        case Set::topFrontCentre:    return { 0.0, true };
        case Set::topFrontLeft:      return { -45.0, true };
        case Set::topFrontRight:     return { 45.0, true };
        case Set::topRearLeft:       return { -135.0, true };
        case Set::topRearCentre:     return { 180.0, true };
        case Set::topRearRight:      return { 135.0, true };
        case Set::topSideLeft:       return { -90.0, true };
        case Set::topSideRight:      return { 90.0, true };
        // The false flag takes the channel out of the fold; its azimuth is only a filler. The
        // entry must still exist, or later channels would shift by one.
        case Set::LFE:               return { 0.0, false };
        case Set::LFE2:              return { 0.0, false };
        // Only here does the index matter: three untyped channels get -30, 30 and 0 degrees, while
        // a named type gets the same place at any index.
        case Set::unknown:
            if (channelIndex == 0)
                return { -30.0, true };
            if (channelIndex == 1)
                return { 30.0, true };
            return { 0.0, true };
        default:
            return { 0.0, true };
    }
#if defined(__GNUC__)
  #pragma GCC diagnostic pop
#endif
}

std::vector<SpeakerPosition> binauralPositionsFor (const juce::AudioChannelSet& layout)
{
    std::vector<SpeakerPosition> positions;
    const int numChannels = layout.size();
    // The clamp keeps a negative count from becoming a huge size_t in the cast.
    positions.reserve (static_cast<size_t> (juce::jmax (0, numChannels)));
    for (int channel = 0; channel < numChannels; ++channel)
        positions.push_back (binauralPositionFor (layout.getTypeOfChannel (channel), channel));
    return positions;
}

void setBinauralLayout (LevelerEngine& engine, const juce::AudioChannelSet& layout)
{
    const auto positions = binauralPositionsFor (layout);
    engine.setSpeakerLayout (positions.data(), static_cast<int> (positions.size()));
}
} // namespace qvam
