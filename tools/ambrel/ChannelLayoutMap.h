#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qvam::ambrel
{
/** How the channels of a file meet the processor's bus: the bus layout (a
    juce::AudioChannelSet, whose channels are always in the framework's own
    order) and, for each channel of the file (in the file's order), the bus
    channel it travels on. The framework orders 7.1 as L R C LFE Lss Rss Lrs
    Rrs while a WAV file carries FL FR FC LFE BL BR SL SR, so the two orders
    differ and the map carries the difference; the processor then gives each
    channel its BS.1770-4 weight by type (LFE 0, the surrounds at 60 to 120
    degrees +1.5 dB, the rest 1). */
struct ChannelLayoutMap
{
    /** The most channels a bus takes (1 to 12). */
    static constexpr int kMaxChannels = 12;

    juce::AudioChannelSet busLayout;
    /** Bus channel of file channel k. */
    std::vector<int> busChannelOfFileChannel;
    /** The layout's name as the report shows it ("stereo", "5.1", "7.1.4",
        "discrete", ...). */
    juce::String name;

    int numChannels() const noexcept { return static_cast<int> (busChannelOfFileChannel.size()); }

    /** The layout a file of numChannels channels carries when it says
        nothing else: 1 mono, 2 stereo, 3 L R C, 4 quad, 5 5.0, 6 5.1, 8 7.1,
        10 7.1.2, 12 7.1.4, all in WAV order; any other count is taken as
        discrete channels of weight 1. */
    static ChannelLayoutMap forChannelCount (int numChannels);

    /** The same rule as text for the help and messages:
        "1 mono, 2 stereo, 3 3.0, ...". */
    static juce::String conventionalLayoutsText();

    /** The layout that a WAV channel mask (dwChannelMask) names. A mask that
        does not name exactly numChannels known speakers is ignored in favour
        of forChannelCount(). */
    static ChannelLayoutMap forWaveChannelMask (uint32_t channelMask, int numChannels);

    /** A layout by name, for a file of numChannels channels; nothing when the
        name is unknown or its channel count differs (layoutNames() lists the
        names, "discrete" fits any count). */
    static std::optional<ChannelLayoutMap> forName (const juce::String& layoutName, int numChannels);

    /** The names forName() knows, in order of channel count. */
    static juce::StringArray layoutNames();

    /** The WAV channel mask of a named layout (0 for "discrete" or an
        unknown name). */
    static uint32_t waveChannelMaskOf (const juce::String& layoutName);

    /** libsndfile's speaker positions (SF_CHANNEL_MAP_...) of a WAV mask's
        speakers, in the file's channel order; empty when the mask does not
        name exactly numChannels known speakers. */
    static std::vector<int> sndfileChannelMapOf (uint32_t channelMask, int numChannels);

    /** The WAV mask a libsndfile channel map names; nothing when a position
        has no mask bit, repeats, or stands out of the mask's order (a WAV
        carries its channels in the order of the mask's bits). */
    static std::optional<uint32_t> waveChannelMaskOfSndfileMap (const std::vector<int>& channelMap);
};
} // namespace qvam::ambrel
