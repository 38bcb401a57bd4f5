#include "ChannelLayoutMap.h"

#include <sndfile.h>

#include <bit>

namespace qvam::ambrel
{
namespace
{
using ChannelType = juce::AudioChannelSet::ChannelType;

// Speaker bits of the WAV channel mask (WAVEFORMATEXTENSIBLE dwChannelMask).
// A file carries its channels in the order of these bits.
constexpr uint32_t kFrontLeft = 1u << 0, kFrontRight = 1u << 1, kFrontCentre = 1u << 2, kLowFrequency = 1u << 3,
                   kBackLeft = 1u << 4, kBackRight = 1u << 5, kSideLeft = 1u << 9, kSideRight = 1u << 10,
                   kTopFrontLeft = 1u << 12, kTopFrontRight = 1u << 14, kTopBackLeft = 1u << 15,
                   kTopBackRight = 1u << 17;
/** Bits 0 to 17 name speakers; the rest are reserved. */
constexpr uint32_t kKnownSpeakerBits = (1u << 18) - 1u;

constexpr uint32_t kStereoMask = kFrontLeft | kFrontRight;
constexpr uint32_t kFiveOneMask = kStereoMask | kFrontCentre | kLowFrequency | kBackLeft | kBackRight;
constexpr uint32_t kSevenOneMask = kFiveOneMask | kSideLeft | kSideRight;
constexpr uint32_t kSevenOneTwoMask = kSevenOneMask | kTopFrontLeft | kTopFrontRight;
constexpr uint32_t kSevenOneFourMask = kSevenOneTwoMask | kTopBackLeft | kTopBackRight;

struct NamedLayout
{
    const char* name;
    uint32_t mask;
    /** The layout a file of this many channels carries when it names none
        (a WAV without a channel mask, an AIFF, a FLAC): the convention of
        WAVE_FORMAT_EXTENSIBLE's default speaker assignments and of FLAC's
        channel order, in which the published test files (EBU Tech 3341's
        5.0 case among them) are written. Seven channels have no such
        convention and stay discrete. */
    bool conventionalForItsCount;
};

constexpr NamedLayout kNamedLayouts[] = {
    { "mono", kFrontCentre, true },
    { "stereo", kStereoMask, true },
    { "3.0", kStereoMask | kFrontCentre, true },
    { "quad", kStereoMask | kBackLeft | kBackRight, true },
    { "5.0", kStereoMask | kFrontCentre | kBackLeft | kBackRight, true },
    { "5.1", kFiveOneMask, true },
    { "7.0", kSevenOneMask & ~kLowFrequency, false },
    { "7.1", kSevenOneMask, true },
    { "7.1.2", kSevenOneTwoMask, true },
    { "7.1.4", kSevenOneFourMask, true },
};

constexpr const char* kDiscreteName = "discrete";

/** libsndfile's position of each speaker bit of the WAV mask, bit 0 first:
    the positions its WAV reader gives and its writer turns back into the
    mask. */
constexpr int kSndfilePositionOfWaveBit[18] = {
    SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
    SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
    SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT,
    SF_CHANNEL_MAP_TOP_CENTER, SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_CENTER, SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
    SF_CHANNEL_MAP_TOP_REAR_LEFT, SF_CHANNEL_MAP_TOP_REAR_CENTER, SF_CHANNEL_MAP_TOP_REAR_RIGHT,
};

/** The mask bit of a libsndfile position, or -1. Other containers (CAF)
    name the front speakers with positions of their own. */
int waveBitOfSndfilePosition (int position)
{
    switch (position)
    {
        case SF_CHANNEL_MAP_FRONT_LEFT: return 0;
        case SF_CHANNEL_MAP_FRONT_RIGHT: return 1;
        case SF_CHANNEL_MAP_FRONT_CENTER:
        case SF_CHANNEL_MAP_MONO: return 2;
        default: break;
    }
    for (int bit = 0; bit < 18; ++bit)
        if (kSndfilePositionOfWaveBit[bit] == position)
            return bit;
    return -1;
}

/** The framework's channel type for one WAV speaker bit of a mask. A back or
    side pair alone is the 5.1 surround pair (Ls/Rs, about 110 degrees); with
    both pairs present the sides are Lss/Rss (90 degrees) and the backs
    Lrs/Rrs (135 to 150 degrees), which BS.1770-4 weights differently. The
    WAV mask has no top-side bits, so a 7.1.2 file names its height pair with
    the top-front bits; that pair is the top-side pair of 7.1.2. */
ChannelType channelTypeForWaveBit (int bit, uint32_t mask)
{
    const bool hasBackPair = (mask & (kBackLeft | kBackRight)) != 0;
    const bool hasSidePair = (mask & (kSideLeft | kSideRight)) != 0;
    const bool isSevenOneTwo = mask == kSevenOneTwoMask;

    switch (bit)
    {
        case 0: return juce::AudioChannelSet::left;
        case 1: return juce::AudioChannelSet::right;
        case 2: return juce::AudioChannelSet::centre;
        case 3: return juce::AudioChannelSet::LFE;
        case 4: return hasSidePair ? juce::AudioChannelSet::leftSurroundRear : juce::AudioChannelSet::leftSurround;
        case 5: return hasSidePair ? juce::AudioChannelSet::rightSurroundRear : juce::AudioChannelSet::rightSurround;
        case 6: return juce::AudioChannelSet::leftCentre;
        case 7: return juce::AudioChannelSet::rightCentre;
        case 8: return juce::AudioChannelSet::centreSurround;
        case 9: return hasBackPair ? juce::AudioChannelSet::leftSurroundSide : juce::AudioChannelSet::leftSurround;
        case 10: return hasBackPair ? juce::AudioChannelSet::rightSurroundSide : juce::AudioChannelSet::rightSurround;
        case 11: return juce::AudioChannelSet::topMiddle;
        case 12: return isSevenOneTwo ? juce::AudioChannelSet::topSideLeft : juce::AudioChannelSet::topFrontLeft;
        case 13: return juce::AudioChannelSet::topFrontCentre;
        case 14: return isSevenOneTwo ? juce::AudioChannelSet::topSideRight : juce::AudioChannelSet::topFrontRight;
        case 15: return juce::AudioChannelSet::topRearLeft;
        case 16: return juce::AudioChannelSet::topRearCentre;
        case 17: return juce::AudioChannelSet::topRearRight;
        default: return juce::AudioChannelSet::unknown;
    }
}

ChannelLayoutMap discreteLayout (int numChannels)
{
    ChannelLayoutMap map;
    map.busLayout = juce::AudioChannelSet::discreteChannels (numChannels);
    for (int channel = 0; channel < numChannels; ++channel)
        map.busChannelOfFileChannel.push_back (channel);
    map.name = kDiscreteName;
    return map;
}

/** The map for a mask whose speakers are known and number numChannels. */
ChannelLayoutMap layoutFromMask (uint32_t mask)
{
    std::vector<ChannelType> fileChannelTypes;
    for (int bit = 0; bit < 18; ++bit)
        if ((mask & (1u << bit)) != 0)
            fileChannelTypes.push_back (channelTypeForWaveBit (bit, mask));

    ChannelLayoutMap map;
    for (auto type : fileChannelTypes)
        map.busLayout.addChannel (type);
    for (auto type : fileChannelTypes)
        map.busChannelOfFileChannel.push_back (map.busLayout.getChannelIndexForType (type));

    map.name = "WAV mask 0x" + juce::String::toHexString (static_cast<int> (mask));
    for (const auto& named : kNamedLayouts)
    {
        // Compare by the speakers the framework sees, so that a 5.1 written
        // with the side bits is 5.1 as well.
        juce::AudioChannelSet namedSet;
        for (int bit = 0; bit < 18; ++bit)
            if ((named.mask & (1u << bit)) != 0)
                namedSet.addChannel (channelTypeForWaveBit (bit, named.mask));
        if (namedSet == map.busLayout)
        {
            map.name = named.name;
            break;
        }
    }
    return map;
}

bool isUsableMask (uint32_t mask, int numChannels)
{
    return mask != 0 && (mask & ~kKnownSpeakerBits) == 0 && std::popcount (mask) == numChannels;
}
} // namespace

ChannelLayoutMap ChannelLayoutMap::forChannelCount (int numChannels)
{
    for (const auto& named : kNamedLayouts)
        if (named.conventionalForItsCount && std::popcount (named.mask) == numChannels)
            return layoutFromMask (named.mask);
    return discreteLayout (numChannels);
}

juce::String ChannelLayoutMap::conventionalLayoutsText()
{
    juce::StringArray entries;
    for (const auto& named : kNamedLayouts)
        if (named.conventionalForItsCount)
            entries.add (juce::String (std::popcount (named.mask)) + " " + named.name);
    return entries.joinIntoString (", ");
}

ChannelLayoutMap ChannelLayoutMap::forWaveChannelMask (uint32_t channelMask, int numChannels)
{
    if (! isUsableMask (channelMask, numChannels))
        return forChannelCount (numChannels);
    return layoutFromMask (channelMask);
}

std::optional<ChannelLayoutMap> ChannelLayoutMap::forName (const juce::String& layoutName, int numChannels)
{
    const auto wanted = layoutName.trim().toLowerCase();
    if (wanted == kDiscreteName)
        return discreteLayout (numChannels);

    for (const auto& named : kNamedLayouts)
        if (wanted == named.name)
        {
            if (std::popcount (named.mask) != numChannels)
                return std::nullopt;
            return layoutFromMask (named.mask);
        }
    return std::nullopt;
}

juce::StringArray ChannelLayoutMap::layoutNames()
{
    juce::StringArray names;
    for (const auto& named : kNamedLayouts)
        names.add (named.name);
    names.add (kDiscreteName);
    return names;
}

uint32_t ChannelLayoutMap::waveChannelMaskOf (const juce::String& layoutName)
{
    const auto wanted = layoutName.trim().toLowerCase();
    for (const auto& named : kNamedLayouts)
        if (wanted == named.name)
            return named.mask;
    return 0;
}

std::vector<int> ChannelLayoutMap::sndfileChannelMapOf (uint32_t channelMask, int numChannels)
{
    std::vector<int> map;
    if (! isUsableMask (channelMask, numChannels))
        return map;
    for (int bit = 0; bit < 18; ++bit)
        if ((channelMask & (1u << bit)) != 0)
            map.push_back (kSndfilePositionOfWaveBit[bit]);
    return map;
}

std::optional<uint32_t> ChannelLayoutMap::waveChannelMaskOfSndfileMap (const std::vector<int>& channelMap)
{
    uint32_t mask = 0;
    int previousBit = -1;
    for (const int position : channelMap)
    {
        const int bit = waveBitOfSndfilePosition (position);
        if (bit <= previousBit)
            return std::nullopt;
        mask |= 1u << bit;
        previousBit = bit;
    }
    if (mask == 0)
        return std::nullopt;
    return mask;
}
} // namespace qvam::ambrel
