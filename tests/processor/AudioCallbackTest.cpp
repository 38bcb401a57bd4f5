/*
 * Drives the processor's audio callback with hand-built blocks and checks the samples that come
 * back, the published meter values and the engine's parameter snapshot. The usual path is to set
 * parameters, call prepare() for a bus layout, fill a buffer and pass it to processBlock() or
 * processBlockBypassed(). Both work in place, so the buffer holds output afterwards and must be
 * refilled for the next block of programme. Parameters that have to count from the first sample
 * are set before prepare(). Message-thread work is called by hand where a test needs it, which
 * lets a test look at the state between the audio and message sides.
 */
#include "ProcessorFixture.h"

#include "ChannelWeights.h"
#include "SignalGenerators.h"

#include <cmath>
#include <random>

namespace
{
namespace ids = qvam::ids;
using Set = juce::AudioChannelSet;

/** A processor on a given layout, prepared like a host would. */
class AudioCallbackTest : public qvtest::ProcessorFixture
{
protected:
    // The layout goes in before prepareToPlay() because the channel count, weights and delay lines
    // are sized for it there. ASSERT_TRUE needs a function returning void, and a failure leaves
    // this helper, not the calling test.
    void prepare (const Set& input, const Set& output, double rate = 48000.0, int blockSize = 512)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (output);
        ASSERT_TRUE (processor->setBusesLayout (layout));
        processor->prepareToPlay (rate, blockSize);
    }

    /** A deterministic programme whose every sample is distinct and exactly
        representable, so a gap or a repeated sample cannot hide. */
    static float programmeSample (int channel, int64_t index)
    {
        // The largest numerator for two channels is 4093 + 5000 = 9093, far below 2^24, and
        // dividing by a power of two loses no bits, so outputs can be compared with ==. The + 1
        // keeps a sample from equalling silence. Channel 0 uses 1 to 4093 and channel 1 uses 5001
        // to 9093, so swapped channels show. The pattern repeats after 4093 frames, well beyond
        // the latency and the longest block here.
        return static_cast<float> ((index % 4093) + 1 + 5000 * channel) / 65536.0f;
    }

    // No test here adds an event; the buffer exists because both callbacks take one.
    juce::MidiBuffer midi;
};

// The rows run in a loop inside one test, so the name is streamed into each failure message to
// tell which row broke.
struct LatencyCase
{
    const char* name;
    double rate;
    int expectedLatency;
};

TEST_F (AudioCallbackTest, ReportsTheLatencyOfTheLookaheadPlusTheFixedStages)
{
    // The expected values split into a fixed 141 samples plus 2 ms at the design rate: 141 + 88 =
    // 229 at 44.1 kHz (88.2 rounded), 141 + 96 = 237 at 48 kHz and 141 + 192 = 333 at 96 kHz.
    const LatencyCase cases[] = {
        { "44.1 kHz", 44100.0, 229 },
        { "48 kHz", 48000.0, 237 },
        { "96 kHz", 96000.0, 333 },
        { "rate 0 designs for 48 kHz", 0.0, 237 },
    };
    for (const auto& testCase : cases)
    {
        processor->prepareToPlay (testCase.rate, 512);
        EXPECT_EQ (processor->getLatencySamples(), testCase.expectedLatency) << testCase.name;
        EXPECT_EQ (processor->latencySamples.load(), testCase.expectedLatency) << testCase.name;
        // The history has one slot more than the delay, room for the current frame and the one
        // that lies a full latency behind it.
        EXPECT_EQ (processor->bypassHistoryLength, testCase.expectedLatency + 1) << testCase.name;
        // In the last row this expects 0, not 48000: the fallback rate is used for the design and
        // does not replace the published rate.
        EXPECT_EQ (processor->sampleRate.load(), static_cast<float> (testCase.rate)) << "the rate as given";
    }
}

TEST_F (AudioCallbackTest, HostBypassSwitchedMidProgrammeHasNoGapAndNoRepeat)
{
    // The internal bypass is on from the start, so processed blocks also
    // carry the input delayed by the latency: the whole output stream, across
    // every switch between the host's bypass and processing, must be the
    // input shifted by exactly the latency.
    set (ids::bypass, 1.0f);
    prepare (Set::stereo(), Set::stereo());
    const int latency = processor->getLatencySamples();

    // The fixed seed repeats the same run of block lengths and switches, so a failure can be
    // reproduced. Lengths up to 700 also go beyond the 512 frames announced to prepareToPlay().
    std::mt19937 random (7);
    std::uniform_int_distribution<int> blockSizes (1, 700);
    std::bernoulli_distribution hostBypassed (0.5);

    int64_t inputIndex = 0;
    int64_t outputIndex = 0;
    int switches = 0;
    bool lastBypassed = false;
    juce::AudioBuffer<float> buffer (2, 700);
    while (inputIndex < 48000)
    {
        const int numSamples = blockSizes (random);
        // The last argument keeps the existing allocation when shrinking. Old contents are not
        // preserved or cleared, which is fine because the loop below writes each sample of the new
        // size.
        buffer.setSize (2, numSamples, false, false, true);
        for (int channel = 0; channel < 2; ++channel)
            for (int sample = 0; sample < numSamples; ++sample)
                buffer.setSample (channel, sample, programmeSample (channel, inputIndex + sample));

        // Drawn per block, so runs of the same mode occur as well as switches, and both callbacks
        // must share one delay history to keep the stream continuous.
        const bool bypassed = hostBypassed (random);
        switches += bypassed != lastBypassed ? 1 : 0;
        lastBypassed = bypassed;
        if (bypassed)
            processor->processBlockBypassed (buffer, midi);
        else
            processor->processBlock (buffer, midi);

        for (int sample = 0; sample < numSamples; ++sample, ++outputIndex)
            for (int channel = 0; channel < 2; ++channel)
            {
                // The first latency frames come out before any input has travelled through, so
                // they must be exact zeros. At 237 samples, output frame 237 is input frame 0 and
                // output frame 1000 is input frame 763.
                const float expected = outputIndex < latency ? 0.0f : programmeSample (channel, outputIndex - latency);
                ASSERT_EQ (buffer.getSample (channel, sample), expected)
                    << "output sample " << outputIndex << " channel " << channel;
            }
        inputIndex += numSamples;
    }
    // Guards against a run that hardly switches. Blocks average about 350 frames, so 48000 frames
    // give some 137 blocks and roughly 68 switches; 20 leaves a wide margin.
    EXPECT_GT (switches, 20);
}

TEST_F (AudioCallbackTest, PreparedWithTheInternalBypassOnStartsBypassed)
{
    // Noise hot enough for the limiter to cut from its first frame: with the
    // internal bypass on at prepare, the very first samples out are already
    // the dry input.
    set (ids::bypass, 1.0f);
    prepare (Set::stereo(), Set::stereo());
    const int latency = processor->getLatencySamples();
    // Half a second is 24000 samples, exactly the 50 blocks of 480 read below. Different seeds
    // make the channels differ, so a swap would be caught.
    const std::vector<std::vector<float>> noise { qvtest::whiteNoise (-6.0, 0.5, 48000.0, 21),
                                                  qvtest::whiteNoise (-6.0, 0.5, 48000.0, 22) };
    juce::AudioBuffer<float> buffer (2, 480);
    for (int block = 0; block < 50; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, noise[static_cast<size_t> (channel)].data() + block * 480, 480);
        processor->processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int sample = 0; sample < 480; ++sample)
            {
                // Index of the input sample due now, negative while the delay is still filling.
                // With 237 samples of latency, block 0 sample 237 gives 0 and block 1 sample 0
                // gives 243.
                const int source = block * 480 + sample - latency;
                const float expected = source < 0 ? 0.0f : noise[static_cast<size_t> (channel)][static_cast<size_t> (source)];
                ASSERT_EQ (buffer.getSample (channel, sample), expected) << "block " << block << " sample " << sample;
            }
    }
}

TEST_F (AudioCallbackTest, HostBypassLeavesTheMetersAsTheyWere)
{
    prepare (Set::stereo(), Set::stereo());
    const std::vector<std::vector<float>> noise { qvtest::whiteNoise (-12.0, 1.0, 48000.0, 11), qvtest::whiteNoise (-12.0, 1.0, 48000.0, 12) };
    juce::AudioBuffer<float> buffer (2, 480);
    // 100 blocks of 480 frames are one second, enough to fill the 400 ms momentary window and give
    // integration something to hold.
    for (int block = 0; block < 100; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, noise[static_cast<size_t> (channel)].data() + block * 480, 480);
        processor->processBlock (buffer, midi);
    }
    const float momentary = processor->inMomentary.load();
    const float integrated = processor->outIntegrated.load();
    // Without a real reading here, the equality checks below could pass on meters that never
    // moved.
    ASSERT_GT (momentary, -30.0f);

    // The 20 bypassed blocks last 200 ms, two meter hops, so momentary would move if bypassed
    // audio reached the meters.
    buffer.clear();
    for (int block = 0; block < 20; ++block)
        processor->processBlockBypassed (buffer, midi);
    EXPECT_EQ (processor->inMomentary.load(), momentary);
    EXPECT_EQ (processor->outIntegrated.load(), integrated);
}

TEST_F (AudioCallbackTest, PresetRowIsTakenInTheVeryBlockThePresetChanges)
{
    prepare (Set::stereo(), Set::stereo());
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    // Runs once on the default preset so that the next block sees a change of preset, not the
    // first value it ever reads.
    processor->processBlock (buffer, midi);

    // Host automation moves "preset" to Classic; the message thread has not
    // run, so the other parameters still hold the defaults.
    set (ids::preset, 5.0f);
    processor->processBlock (buffer, midi);
    // A reference into the engine, not a copy: it shows the values of the latest block, so these
    // checks must come before the next processBlock().
    const auto& taken = processor->engine.params;
    EXPECT_DOUBLE_EQ (taken.targetLufs, -20.0);
    EXPECT_DOUBLE_EQ (taken.levelerTime, 4.0);
    EXPECT_DOUBLE_EQ (taken.maxBoost, 8.0);
    EXPECT_DOUBLE_EQ (taken.maxCut, 8.0);
    EXPECT_EQ (taken.limiterMode, 0);
    EXPECT_EQ (taken.detectionMode, 1);
    EXPECT_DOUBLE_EQ (taken.ceiling, -2.0);
    // Records that the audio side has taken this row, which is why the next block goes back to
    // reading the parameters.
    EXPECT_EQ (processor->appliedPresetIndex.load(), 5);

    // From the next block on the parameters are read again; while a preset is
    // selected its target stays in force.
    processor->processBlock (buffer, midi);
    // The target comes from the selected preset while the leveler time, detection mode and ceiling
    // are back at their parameter defaults, since the row has not been written to the parameters
    // yet.
    EXPECT_DOUBLE_EQ (processor->engine.params.targetLufs, -20.0);
    EXPECT_DOUBLE_EQ (processor->engine.params.levelerTime, 1.5);
    EXPECT_EQ (processor->engine.params.detectionMode, 0);
    EXPECT_NEAR (processor->engine.params.ceiling, -1.0, 1.0e-6);

    // Once the message thread has written the row, both agree.
    processor->handleAsyncUpdate();
    // handleAsyncUpdate() is called directly in place of the message loop, so the moment the row
    // is written is fixed between two blocks.
    processor->processBlock (buffer, midi);
    EXPECT_NEAR (processor->engine.params.levelerTime, 4.0, 1.0e-6);
    EXPECT_EQ (processor->engine.params.detectionMode, 1);
}

struct SnapshotCase
{
    const char* name;
    float presetIndex;
    float targetParameter;
    double expectedTarget;
};

TEST_F (AudioCallbackTest, TargetFollowsTheSelectedPresetAndCustomReadsTheParameter)
{
    const SnapshotCase cases[] = {
        { "Streaming -14 overrides the target parameter", 2.0f, -23.0f, -14.0 },
        { "Custom reads the target parameter", 4.0f, -23.0f, -23.0 },
        { "Custom reads a target of the user's own", 4.0f, -30.0f, -30.0 },
    };
    // Calls readParameters() directly, so no prepare() or audio block is needed. The first row
    // shows the preset's -14 winning over a parameter at -23; index 4 is Custom, where the
    // parameter passes through.
    for (const auto& testCase : cases)
    {
        set (ids::preset, testCase.presetIndex);
        set (ids::targetLufs, testCase.targetParameter);
        EXPECT_DOUBLE_EQ (processor->readParameters().targetLufs, testCase.expectedTarget) << testCase.name;
    }
}

TEST_F (AudioCallbackTest, SnapshotReadsTogglesAndTheInvertedTonalKeep)
{
    // Taken with untouched defaults: tonalKeepOff is at 0, and the snapshot turns it round into
    // tonalKeep being true.
    auto parameters = processor->readParameters();
    EXPECT_TRUE (parameters.tonalKeep);
    EXPECT_TRUE (parameters.levelerOn);
    EXPECT_FALSE (parameters.bypass);
    EXPECT_EQ (parameters.profile, 4);

    set (ids::tonalKeepOff, 1.0f);
    set (ids::bypass, 1.0f);
    set (ids::profile, 1.0f);
    parameters = processor->readParameters();
    EXPECT_FALSE (parameters.tonalKeep);
    EXPECT_TRUE (parameters.bypass);
    EXPECT_EQ (parameters.profile, 1);

    // The guard needs a bus of six or more channels.
    set (ids::binauralGuard, 1.0f);
    // The parameter is on, but the bus is still too narrow, so the snapshot reports the guard as
    // off. Preparing with 5.1 lifts that without the parameter being touched again.
    EXPECT_FALSE (processor->readParameters().binauralGuard);
    prepare (Set::create5point1(), Set::create5point1());
    EXPECT_TRUE (processor->readParameters().binauralGuard);
    EXPECT_EQ (processor->binauralGuardSupported.load(), 1);
}

TEST_F (AudioCallbackTest, AZeroSampleBlockChangesNothing)
{
    prepare (Set::stereo(), Set::stereo());
    const std::vector<std::vector<float>> noise { qvtest::whiteNoise (-12.0, 0.5, 48000.0, 3), qvtest::whiteNoise (-12.0, 0.5, 48000.0, 4) };
    juce::AudioBuffer<float> buffer (2, 24000);
    for (int channel = 0; channel < 2; ++channel)
        buffer.copyFrom (channel, 0, noise[static_cast<size_t> (channel)].data(), 24000);
    // Half a second in a single block gives the meters real readings, so a later reset or update
    // would be visible.
    processor->processBlock (buffer, midi);

    const auto snapshot = [this]
    {
        return std::vector<float> { processor->inMomentary.load(), processor->inShortTerm.load(),
                                    processor->outMomentary.load(), processor->inTruePeak.load(),
                                    processor->inPeakDbfs.load(), processor->outPeakDbfs.load(),
                                    static_cast<float> (processor->outputChannels.load()) };
    };
    const auto before = snapshot();
    // The hop counter and the history position would reveal a callback that advanced its internal
    // state without changing a published meter value.
    const int hopSamplesBefore = processor->engine.inputMeter.hopSamples;
    const int historyPositionBefore = processor->bypassHistoryWritePos;

    // A meter reset that is pending must also wait for a block with samples.
    processor->meterResetRequested.store (true);
    juce::AudioBuffer<float> empty (2, 0);
    processor->processBlock (empty, midi);
    processor->processBlockBypassed (empty, midi);

    EXPECT_EQ (snapshot(), before);
    EXPECT_EQ (processor->engine.inputMeter.hopSamples, hopSamplesBefore);
    EXPECT_EQ (processor->bypassHistoryWritePos, historyPositionBefore);
    EXPECT_TRUE (processor->meterResetRequested.load());
}

TEST_F (AudioCallbackTest, OneInTwelveOutProcessesTwelveChannelsFromSilence)
{
    prepare (Set::mono(), Set::create7point1point4());
    EXPECT_EQ (processor->engine.numChannels, 12);
    ASSERT_EQ (processor->channelWeights.size(), 12u);

    // Hosts may hand over output channels with stale data in them.
    juce::AudioBuffer<float> buffer (12, 512);
    double inputEnergy = 0.0;
    // 40 blocks of 512 frames are about 427 ms at 48 kHz, just over one momentary window.
    for (int block = 0; block < 40; ++block)
    {
        // Channel 0 carries a sine whose phase runs on across blocks. The other eleven are
        // refilled with 0.9 for every block, so they must be cleared each time and not just at the
        // start.
        for (int channel = 0; channel < 12; ++channel)
            for (int sample = 0; sample < 512; ++sample)
                buffer.setSample (channel, sample, channel == 0 ? 0.25f * std::sin (0.05f * (float) (block * 512 + sample)) : 0.9f);
        processor->processBlock (buffer, midi);
        // Channel 0 holds the output by now, so the sum shows that programme gets through and the
        // zeros on the other channels are not simply a muted plug-in.
        for (int sample = 0; sample < 512; ++sample)
            inputEnergy += std::abs (buffer.getSample (0, sample));
        for (int channel = 1; channel < 12; ++channel)
            for (int sample = 0; sample < 512; ++sample)
                ASSERT_EQ (buffer.getSample (channel, sample), 0.0f) << "channel " << channel;
    }
    EXPECT_GT (inputEnergy, 0.0);
    EXPECT_EQ (processor->outputChannels.load(), 12);
    EXPECT_GT (processor->inMomentary.load(), -40.0f);
}

TEST_F (AudioCallbackTest, ChannelWeightsFollowTheOutputLayout)
{
    // Weights multiply power, so +1.5 dB is 10^(1.5 / 10), about 1.41.
    const double surround = std::pow (10.0, 0.15);
    prepare (Set::create5point1(), Set::create5point1());
    // In channel order: left, right, centre, LFE, then the two surrounds. The zero keeps the LFE
    // out of the loudness sum.
    const std::vector<double> expected { 1.0, 1.0, 1.0, 0.0, surround, surround };
    ASSERT_EQ (processor->channelWeights.size(), expected.size());
    for (size_t channel = 0; channel < expected.size(); ++channel)
        EXPECT_NEAR (processor->channelWeights[channel], expected[channel], 1.0e-12) << channel;

    // 7.1.4: LFE excluded, the side surrounds at +1.5 dB, rears and heights at 1.
    const auto layout = Set::create7point1point4();
    const auto weights = qvam::channelWeightsFor (layout);
    for (int channel = 0; channel < layout.size(); ++channel)
    {
        // The expectation is looked up by channel type, so the check does not depend on where the
        // layout places each speaker.
        const auto type = layout.getTypeOfChannel (channel);
        const double expectedWeight = type == Set::LFE ? 0.0
                                    : (type == Set::leftSurroundSide || type == Set::rightSurroundSide) ? surround
                                                                                                         : 1.0;
        EXPECT_NEAR (weights[static_cast<size_t> (channel)], expectedWeight, 1.0e-12)
            << Set::getChannelTypeName (type);
    }
    // A layout without channels still yields one weight of 1, not an empty vector.
    EXPECT_EQ (qvam::channelWeightsFor (Set::disabled()), std::vector<double> { 1.0 });
}

TEST_F (AudioCallbackTest, MeterResetDuringProgrammeClearsIntegrationAndKeepsMomentary)
{
    // Two processors on the same programme; one gets the user's reset.
    auto twin = std::make_unique<QuorvelAmbrelProcessor>();
    prepare (Set::stereo(), Set::stereo());
    twin->prepareToPlay (48000.0, 512);

    // Six seconds leave room for the click at 2 s, the reset at about 4 s and some 2 s of
    // programme for integration to start again.
    std::vector<std::vector<float>> noise { qvtest::pinkNoise (-20.0, 6.0, 48000.0, 5), qvtest::pinkNoise (-20.0, 6.0, 48000.0, 6) };
    noise[0][48000 * 2] = 0.95f;      // a click the reset must forget
    constexpr int kBlock = 100;     // 48 blocks to a 100 ms hop
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::AudioBuffer<float> twinBuffer (2, kBlock);
    const int totalBlocks = static_cast<int> (noise[0].size()) / kBlock;
    // Just after a hop closed on both meters, 4 s in: the output meter closes
    // each hop the limiter's delay (109 frames) after the input meter.
    const int resetBlock = 48 * 40 + 2;
    for (int block = 0; block < totalBlocks; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            // Both buffers are refilled from the same source because each processor overwrites its
            // own.
            buffer.copyFrom (channel, 0, noise[static_cast<size_t> (channel)].data() + block * kBlock, kBlock);
            twinBuffer.copyFrom (channel, 0, noise[static_cast<size_t> (channel)].data() + block * kBlock, kBlock);
        }
        // Block 1920 starts at frame 192000, where an input hop has just closed; the output hop
        // closes at 192109, inside block 1921. Resetting before block 1922 therefore leaves both
        // meters early in a hop, and no hop ends within the block to replace the cleared values
        // before they are checked.
        if (block == resetBlock)
        {
            ASSERT_EQ (processor->inIntegratedValid.load(), 1);
            processor->meterResetRequested.store (true);
        }
        processor->processBlock (buffer, midi);
        twin->processBlock (twinBuffer, midi);

        // The request is consumed inside processBlock(), so the results can be read straight after
        // that call. The twin still holds the click, about -0.4 dBFS, which proves the lower peak
        // comes from the reset.
        if (block == resetBlock)
        {
            EXPECT_FALSE (processor->meterResetRequested.load());
            EXPECT_EQ (processor->inIntegrated.load(), -120.0f);
            EXPECT_EQ (processor->outIntegrated.load(), -120.0f);
            EXPECT_EQ (processor->inIntegratedValid.load(), 0);
            EXPECT_LT (processor->inTruePeak.load(), -3.0f) << "the click is forgotten";
            EXPECT_GT (twin->inTruePeak.load(), -1.0f);
            EXPECT_EQ (processor->inLra.load(), 0.0f);
        }
        // Momentary, short-term and the audio go on as if nothing happened.
        ASSERT_EQ (processor->inMomentary.load(), twin->inMomentary.load()) << block;
        // Exact equality across the whole run means the reset must leave the sliding windows and
        // the audio path alone; a restarted window would differ from the twin's at once.
        ASSERT_EQ (processor->outShortTerm.load(), twin->outShortTerm.load()) << block;
        ASSERT_EQ (buffer.getSample (0, kBlock - 1), twinBuffer.getSample (0, kBlock - 1)) << block;
    }
    EXPECT_EQ (processor->inIntegratedValid.load(), 1) << "integration starts again";
    EXPECT_GT (processor->inTruePeak.load(), -240.0f);
}
} // namespace
