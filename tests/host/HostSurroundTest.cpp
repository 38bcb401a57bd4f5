// The surround builds as a host that negotiates no layout has them (every
// LV2 host, Ardour with VST3): the buses they come up with, the BS.1770-4
// channel weights their leveler measures with, and the binaural guard,
// which works from six channels on. The weights and the guard show in the
// audio alone: a host sees no meter of the plug-in's.

#include "HostFixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
using qvhost::HostCase;
using qvhost::HostFixture;

constexpr int kBlockSize = 480;

/** A 997 Hz sine of the given amplitude on one channel, silence on the
    others, for the given time; returns the output's level on that channel
    over the last two seconds, dB relative to the input's. The leveler's
    gain, in other words, once it has settled. */
double settledGainDb (juce::AudioPluginInstance& instance, int channel, float amplitude, double seconds)
{
    const int channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, kBlockSize);
    juce::MidiBuffer midi;
    const auto numBlocks = static_cast<int> (seconds * 48000.0 / kBlockSize);
    const int firstMeasuredBlock = numBlocks - static_cast<int> (2.0 * 48000.0 / kBlockSize);
    double phase = 0.0, outputEnergy = 0.0;
    int64_t measured = 0;
    for (int block = 0; block < numBlocks; ++block)
    {
        buffer.clear();
        for (int sample = 0; sample < kBlockSize; ++sample)
        {
            buffer.setSample (channel, sample, amplitude * static_cast<float> (std::sin (phase)));
            phase += 2.0 * juce::MathConstants<double>::pi * 997.0 / 48000.0;
        }
        instance.processBlock (buffer, midi);
        if (block < firstMeasuredBlock)
            continue;
        for (int sample = 0; sample < kBlockSize; ++sample)
            outputEnergy += static_cast<double> (buffer.getSample (channel, sample)) * buffer.getSample (channel, sample);
        measured += kBlockSize;
    }
    const double inputPower = static_cast<double> (amplitude) * amplitude / 2.0;
    return 10.0 * std::log10 (outputEnergy / static_cast<double> (measured) / inputPower);
}

using HostSurroundTest = HostFixture;

TEST_P (HostSurroundTest, ComesUpWithItsOwnChannelsAndLatency)
{
    const int channels = GetParam().plugin->channels;
    EXPECT_EQ (plugin->getTotalNumInputChannels(), channels);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), channels);
    if (GetParam().isVst3())
    {
        // The VST3 host takes the plug-in's own default layout.
        const auto expected = channels == 6 ? juce::AudioChannelSet::create5point1() : juce::AudioChannelSet::create7point1point4();
        EXPECT_EQ (plugin->getChannelLayoutOfBus (true, 0), expected);
        EXPECT_EQ (plugin->getChannelLayoutOfBus (false, 0), expected);
    }
    else
    {
        // The LV2 host builds the layout from the ports' designations: the
        // LFE is the fourth channel on both sides.
        EXPECT_EQ (plugin->getChannelLayoutOfBus (true, 0).getTypeOfChannel (3), juce::AudioChannelSet::LFE);
        EXPECT_EQ (plugin->getChannelLayoutOfBus (false, 0).getTypeOfChannel (3), juce::AudioChannelSet::LFE);
    }

    plugin->prepareToPlay (kRate, kBlockSize);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    juce::AudioBuffer<float> buffer (channels, kBlockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);
    EXPECT_EQ (plugin->getLatencySamples(), 237);
}

/** A programme on one channel only, against the same programme on the
    centre: how much less the leveler lifts it. */
struct WeightRow
{
    const char* name;
    int channels;      ///< the build: 6 or 12
    int channel;       ///< in the build's channel order
    double weightDb;   ///< BS.1770-4's G for the channel, dB
    double toleranceDb;
};

// The framework's orders: 5.1 L R C LFE Ls Rs; 7.1.4 L R C LFE Lss Rss Ltf
// Rtf Ltr Rtr Lrs Rrs. BS.1770-4 weighs the surrounds (at 60 to 120 degrees)
// +1.5 dB, the rears and heights 0 dB, and leaves the LFE out.
const WeightRow kWeightRows[] = {
    { "5.1 left", 6, 0, 0.0, 0.2 },
    { "5.1 left surround", 6, 4, 1.5, 0.2 },
    { "7.1.4 left side surround", 12, 4, 1.5, 0.2 },
    { "7.1.4 top front left", 12, 6, 0.0, 0.2 },
    { "7.1.4 left rear surround", 12, 10, 0.0, 0.2 },
};

constexpr int kCentre = 2;
constexpr int kLfe = 3;
// -29.7 LUFS on one channel of weight 1: lifted by about 6.7 dB toward the
// default -23 LUFS, well inside the 12 dB of boost, so a louder measure
// shows as less gain, decibel for decibel.
constexpr float kQuietAmplitude = 0.05f;
constexpr double kSettleSeconds = 14.0;

TEST_P (HostSurroundTest, EachChannelIsMeasuredWithItsBs1770Weight)
{
    const int channels = GetParam().plugin->channels;
    plugin->prepareToPlay (kRate, kBlockSize);
    const double centreGainDb = settledGainDb (*plugin, kCentre, kQuietAmplitude, kSettleSeconds);
    ASSERT_GT (centreGainDb, 5.0) << "the leveler lifts a quiet centre";

    for (const auto& row : kWeightRows)
    {
        if (row.channels != channels)
            continue;
        SCOPED_TRACE (row.name);
        auto instance = makeInstance (kBlockSize);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (kRate, kBlockSize);
        const double gainDb = settledGainDb (*instance, row.channel, kQuietAmplitude, kSettleSeconds);
        EXPECT_NEAR (centreGainDb - gainDb, row.weightDb, row.toleranceDb);
        instance->releaseResources();
    }
}

TEST_P (HostSurroundTest, AProgrammeOnlyInTheLfeMeasuresAsNothing)
{
    // Nothing measured, nothing to level: the leveler's silence gate holds
    // its gain at 0 dB, where the same programme on the centre is lifted.
    plugin->prepareToPlay (kRate, kBlockSize);
    EXPECT_NEAR (settledGainDb (*plugin, kLfe, kQuietAmplitude, kSettleSeconds), 0.0, 0.05);
}

/** The binaural guard on or off, its limit at the lowest (-36 LUFS), so
    that the fold-down of a programme at the -23 LUFS target is far above it. */
void switchGuard (juce::AudioPluginInstance& instance, bool guardOn)
{
    for (auto* parameter : instance.getParameters())
    {
        if (parameter->getName (128) == "Binaural Guard")
            parameter->setValueNotifyingHost (guardOn ? 1.0f : 0.0f);
        if (parameter->getName (128) == "Binaural Limit")
            parameter->setValueNotifyingHost (0.0f);
    }
}

/** The centre's level over the last two seconds of a programme on every
    channel but the LFE, with the binaural guard on or off. */
double levelWithGuardDb (juce::AudioPluginInstance& instance, bool guardOn)
{
    switchGuard (instance, guardOn);
    instance.prepareToPlay (48000.0, kBlockSize);
    const int channels = instance.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (channels, kBlockSize);
    juce::MidiBuffer midi;
    double phase = 0.0, energy = 0.0;
    int64_t measured = 0;
    const int numBlocks = static_cast<int> (8.0 * 48000.0 / kBlockSize);
    for (int block = 0; block < numBlocks; ++block)
    {
        for (int sample = 0; sample < kBlockSize; ++sample)
        {
            const float value = 0.05f * static_cast<float> (std::sin (phase));
            phase += 2.0 * juce::MathConstants<double>::pi * 997.0 / 48000.0;
            for (int channel = 0; channel < channels; ++channel)
                buffer.setSample (channel, sample, channel == kLfe ? 0.0f : value);
        }
        instance.processBlock (buffer, midi);
        if (block < numBlocks - static_cast<int> (2.0 * 48000.0 / kBlockSize))
            continue;
        for (int sample = 0; sample < kBlockSize; ++sample)
            energy += static_cast<double> (buffer.getSample (kCentre, sample)) * buffer.getSample (kCentre, sample);
        measured += kBlockSize;
    }
    return 10.0 * std::log10 (energy / static_cast<double> (measured));
}

TEST_P (HostSurroundTest, TheBinauralGuardPullsTheLevelDown)
{
    // The guard is supported on these buses: switched on with its limit at
    // -36 LUFS it pulls the programme well below where it is without it.
    auto withoutGuard = makeInstance (kBlockSize);
    ASSERT_NE (withoutGuard, nullptr);
    const double offDb = levelWithGuardDb (*withoutGuard, false);
    const double onDb = levelWithGuardDb (*plugin, true);
    EXPECT_LT (onDb, offDb - 3.0);
    withoutGuard->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Builds, HostSurroundTest, ::testing::ValuesIn (qvhost::hostCases (6)), qvhost::hostCaseName);

TEST (HostStereoBuild, HasNoBinauralGuardToSwitchOn)
{
    // The stereo build has no fold-down to guard: switching the guard on
    // changes nothing. (The surround builds above are the contrast.)
    qvhost::HostCase stereo { &qvhost::kBuiltPlugins[0], qvhost::Format::vst3 };
    ASSERT_EQ (stereo.plugin->channels, 2);
    const auto format = qvhost::makeFormat (stereo);
    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, qvhost::identifierOf (stereo));
    ASSERT_EQ (found.size(), 1);
    juce::String error;
    std::vector<double> levels;
    for (const bool guardOn : { false, true })
    {
        auto instance = format->createInstanceFromDescription (*found[0], 48000.0, kBlockSize, error);
        ASSERT_NE (instance, nullptr) << error;
        switchGuard (*instance, guardOn);
        instance->prepareToPlay (48000.0, kBlockSize);
        levels.push_back (settledGainDb (*instance, 0, kQuietAmplitude, 6.0));
        instance->releaseResources();
    }
    EXPECT_NEAR (levels[1], levels[0], 1.0e-6);
}
} // namespace
