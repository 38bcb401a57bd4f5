#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "LoudnessProbe.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using qvtest::ChannelBuffers;

/** Half amplitude, as a guard trim in dB. The guard's trim is the one gain of
    the frame that a test can set directly (it is read once per block); with
    it the processed path differs from the dry path by exactly a factor 0.5. */
const double kHalfAmplitudeDb = 20.0 * std::log10 (0.5);

void expectSameMeters (const qvam::MeterValues& expected, const qvam::MeterValues& actual)
{
    EXPECT_EQ (expected.inMomentary, actual.inMomentary);
    EXPECT_EQ (expected.inShortTerm, actual.inShortTerm);
    EXPECT_EQ (expected.inIntegrated, actual.inIntegrated);
    EXPECT_EQ (expected.inLra, actual.inLra);
    EXPECT_EQ (expected.inTruePeak, actual.inTruePeak);
    EXPECT_EQ (expected.outMomentary, actual.outMomentary);
    EXPECT_EQ (expected.outShortTerm, actual.outShortTerm);
    EXPECT_EQ (expected.outIntegrated, actual.outIntegrated);
    EXPECT_EQ (expected.outLra, actual.outLra);
    EXPECT_EQ (expected.outTruePeak, actual.outTruePeak);
    EXPECT_EQ (expected.levelerGainDb, actual.levelerGainDb);
    EXPECT_EQ (expected.transientCutDb, actual.transientCutDb);
    EXPECT_EQ (expected.limiterCutDb, actual.limiterCutDb);
    EXPECT_EQ (expected.tonalLowDb, actual.tonalLowDb);
    EXPECT_EQ (expected.tonalHighDb, actual.tonalHighDb);
    EXPECT_EQ (expected.tonalKeepActive, actual.tonalKeepActive);
    EXPECT_EQ (expected.deClipOn, actual.deClipOn);
    EXPECT_EQ (expected.inPeakDbfs, actual.inPeakDbfs);
    EXPECT_EQ (expected.outPeakDbfs, actual.outPeakDbfs);
    EXPECT_EQ (expected.binauralIntegrated, actual.binauralIntegrated);
    EXPECT_EQ (expected.binauralShortTerm, actual.binauralShortTerm);
    EXPECT_EQ (expected.binauralGapLu, actual.binauralGapLu);
    EXPECT_EQ (expected.guardDb, actual.guardDb);
    EXPECT_EQ (expected.guardPulling, actual.guardPulling);
    EXPECT_EQ (expected.binauralValid, actual.binauralValid);
    EXPECT_EQ (expected.inIntegratedValid, actual.inIntegratedValid);
    EXPECT_EQ (expected.outIntegratedValid, actual.outIntegratedValid);
    EXPECT_EQ (expected.inHasProgramme, actual.inHasProgramme);
    EXPECT_EQ (expected.outHasProgramme, actual.outHasProgramme);
    EXPECT_EQ (expected.latencySamples, actual.latencySamples);
    EXPECT_EQ (expected.sampleRate, actual.sampleRate);
}

/** Expects every channel of actual to equal the same channel of expected,
    bit for bit, over [firstFrame, lastFrame). */
void expectSameSamples (const ChannelBuffers& expected, const ChannelBuffers& actual, size_t firstFrame, size_t lastFrame)
{
    ASSERT_EQ (expected.size(), actual.size());
    for (size_t channel = 0; channel < expected.size(); ++channel)
    {
        size_t mismatches = 0;
        for (size_t frame = firstFrame; frame < lastFrame; ++frame)
            if (expected[channel][frame] != actual[channel][frame] && mismatches++ < 3)
                ADD_FAILURE() << "channel " << channel << " frame " << frame << ": expected "
                              << expected[channel][frame] << ", got " << actual[channel][frame];
        EXPECT_EQ (mismatches, 0u) << "channel " << channel;
    }
}

/** Stereo pink noise, the channels from different seeds. */
ChannelBuffers stereoNoise (double rmsDbfs, double seconds, double sampleRateHz, uint64_t seed)
{
    return { qvtest::pinkNoise (rmsDbfs, seconds, sampleRateHz, seed),
             qvtest::pinkNoise (rmsDbfs, seconds, sampleRateHz, seed + 1) };
}

/** The input and output meters' readings at every hop, compared hop for
    hop: the output meter closes each hop on the same programme as the input
    meter, the limiter's delay later. */
struct EngineHops
{
    explicit EngineHops (const qvam::LevelerEngine& engine) : in (engine.inputMeter), out (engine.outputMeter) {}

    void afterBlock (const qvam::LevelerEngine& engine)
    {
        in.afterBlock (engine.inputMeter);
        out.afterBlock (engine.outputMeter);
    }

    qvtest::HopReadings in;
    qvtest::HopReadings out;
};

/** A prepared stereo engine at 48 kHz in which every level-changing stage is
    off, as the processor prepares it. */
class LevelerEngineTest : public ::testing::Test
{
protected:
    static constexpr double kSampleRate = 48000.0;
    static constexpr int kChannels = 2;

    void SetUp() override { qvtest::prepareEngine (engine, kSampleRate, kChannels, qvtest::unityParameters()); }

    size_t latency() const { return static_cast<size_t> (engine.getLatencySamples()); }

    void setBypass (bool bypassOn)
    {
        auto parameters = engine.params;
        parameters.bypass = bypassOn;
        engine.setParameters (parameters);
    }

    qvam::LevelerEngine engine;
};

//==============================================================================
struct LatencyCase
{
    const char* name;
    double sampleRateHz;
    int32_t expectedLatency;
    double expectedDesignRateHz;
};

class LevelerEngineLatency : public ::testing::TestWithParam<LatencyCase>
{
};

// The latency is 2 ms of look-ahead (rounded to whole samples) plus 141, and
// the signal really comes out that late: an impulse through the chain with
// every gain at unity lands exactly getLatencySamples() later, unchanged.
TEST_P (LevelerEngineLatency, ReportedLatencyIsTheMeasuredDelay)
{
    const auto& row = GetParam();
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, row.sampleRateHz, 2, qvtest::unityParameters());

    EXPECT_EQ (engine.getLatencySamples(), row.expectedLatency);
    EXPECT_EQ (engine.getLimiterDelaySamples(), row.expectedLatency - qvam::LevelerEngine::kDeClipDelaySamples);
    EXPECT_EQ (engine.sampleRate, row.expectedDesignRateHz);

    constexpr size_t kImpulseAt = 37;
    const size_t length = static_cast<size_t> (row.expectedLatency) + 400;
    ChannelBuffers channels { qvtest::impulse (length, kImpulseAt, 0.75f), qvtest::impulse (length, kImpulseAt, -0.5f) };
    qvtest::runEngine (engine, channels, 64);

    const size_t expectedPosition = kImpulseAt + static_cast<size_t> (row.expectedLatency);
    EXPECT_EQ (qvtest::firstNonZero (channels[0]), expectedPosition);
    EXPECT_EQ (qvtest::firstNonZero (channels[1]), expectedPosition);
    EXPECT_EQ (channels[0][expectedPosition], 0.75f);
    EXPECT_EQ (channels[1][expectedPosition], -0.5f);

    const auto meters = engine.readMeters();
    EXPECT_EQ (meters.latencySamples, row.expectedLatency);
    EXPECT_EQ (meters.sampleRate, static_cast<float> (row.expectedDesignRateHz));
}

INSTANTIATE_TEST_SUITE_P (Rates, LevelerEngineLatency,
                          ::testing::Values (LatencyCase { "Rate44100", 44100.0, 229, 44100.0 },
                                             LatencyCase { "Rate48000", 48000.0, 237, 48000.0 },
                                             LatencyCase { "Rate96000", 96000.0, 333, 96000.0 },
                                             LatencyCase { "Rate8000", 8000.0, 157, 8000.0 },
                                             LatencyCase { "Rate22050RoundsLookaheadDown", 22050.0, 185, 22050.0 },
                                             LatencyCase { "Rate88200", 88200.0, 317, 88200.0 },
                                             LatencyCase { "Rate192000", 192000.0, 525, 192000.0 },
                                             LatencyCase { "RateZeroUses48k", 0.0, 237, 48000.0 },
                                             LatencyCase { "NegativeRateUses48k", -44100.0, 237, 48000.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST_F (LevelerEngineTest, FreshEngineReadsNothingMeasured)
{
    const auto meters = engine.readMeters();
    EXPECT_EQ (meters.inMomentary, -120.0f);
    EXPECT_EQ (meters.inShortTerm, -120.0f);
    EXPECT_EQ (meters.inIntegrated, -120.0f);
    EXPECT_EQ (meters.inLra, 0.0f);
    EXPECT_EQ (meters.inTruePeak, -240.0f);
    EXPECT_EQ (meters.outMomentary, -120.0f);
    EXPECT_EQ (meters.outIntegrated, -120.0f);
    EXPECT_EQ (meters.outTruePeak, -240.0f);
    EXPECT_EQ (meters.inPeakDbfs, -240.0f);
    EXPECT_EQ (meters.outPeakDbfs, -240.0f);
    EXPECT_EQ (meters.levelerGainDb, 0.0f);
    EXPECT_EQ (meters.transientCutDb, 0.0f);
    EXPECT_EQ (meters.limiterCutDb, 0.0f);
    EXPECT_EQ (meters.binauralIntegrated, -120.0f);
    EXPECT_EQ (meters.binauralShortTerm, -120.0f);
    EXPECT_EQ (meters.guardDb, 0.0f);
    EXPECT_FALSE (meters.inIntegratedValid);
    EXPECT_FALSE (meters.outIntegratedValid);
    EXPECT_FALSE (meters.inHasProgramme);
    EXPECT_FALSE (meters.outHasProgramme);
    EXPECT_FALSE (meters.tonalKeepActive);
    EXPECT_FALSE (meters.binauralValid);
    EXPECT_FALSE (meters.guardPulling);
    EXPECT_EQ (meters.latencySamples, 237);
}

// A constructed engine is already a usable 48 kHz stereo design: it can run
// before any prepare without touching memory it does not own.
TEST (LevelerEngineConstruction, DefaultEngineIsA48kStereoDesign)
{
    qvam::LevelerEngine engine;
    EXPECT_EQ (engine.sampleRate, 48000.0);
    EXPECT_EQ (engine.numChannels, 2);
    EXPECT_EQ (engine.getLatencySamples(), 237);

    ChannelBuffers channels { qvtest::impulse (600, 0, 1.0f), qvtest::impulse (600, 0, 1.0f) };
    qvtest::runEngine (engine, channels);
    EXPECT_EQ (qvtest::firstNonZero (channels[0]), 237u);
}

//==============================================================================
// With the internal bypass on and settled, the output is the input delayed by
// the latency, bit for bit, although the processed path is at half amplitude.
TEST_F (LevelerEngineTest, SettledInternalBypassIsTheExactlyDelayedInput)
{
    engine.guard.trimDb = kHalfAmplitudeDb;
    qvtest::freezeGuard (engine);
    const auto input = stereoNoise (-20.0, 6.0, kSampleRate, 11);
    auto channels = input;

    qvtest::runEngine (engine, channels, 0, qvtest::secondsToSamples (1.0, kSampleRate), 512, [] (size_t) {});
    // Processed: exactly half the delayed input.
    for (size_t frame = latency(); frame < qvtest::secondsToSamples (1.0, kSampleRate); frame += 997)
        ASSERT_EQ (channels[0][frame], input[0][frame - latency()] * 0.5f) << frame;

    setBypass (true);
    const size_t bypassStart = qvtest::secondsToSamples (1.0, kSampleRate);
    qvtest::runEngine (engine, channels, bypassStart, qvtest::numFrames (channels) - bypassStart, 512, [] (size_t) {});

    // The processed share is far below the smallest float: it can no longer
    // reach a float output sample, whatever the two paths carry.
    EXPECT_LT (engine.wetMix, 1.0e-45);
    const auto expected = qvtest::delayedChannels (input, latency());
    expectSameSamples (expected, channels, qvtest::secondsToSamples (2.0, kSampleRate), qvtest::numFrames (channels));
}

// A prepare starts the crossfade settled on the bypass switch it finds: when
// bypassed, the output is the dry signal from the first sample, with no fade.
TEST_F (LevelerEngineTest, PrepareStartsSettledOnTheBypassSwitch)
{
    for (const bool bypassOn : { true, false })
    {
        setBypass (bypassOn);
        engine.prepare (kSampleRate, kChannels, nullptr, 0);
        engine.guard.trimDb = kHalfAmplitudeDb;
        qvtest::freezeGuard (engine);
        const auto input = stereoNoise (-20.0, 0.05, kSampleRate, 7);
        auto channels = input;
        qvtest::runEngine (engine, channels, 128);

        auto expected = qvtest::delayedChannels (input, latency());
        if (! bypassOn)
            for (auto& channel : expected)
                for (auto& sample : channel)
                    sample *= 0.5f;
        expectSameSamples (expected, channels, 0, qvtest::numFrames (channels));
    }
}

class LevelerEngineCrossfade : public ::testing::TestWithParam<double>
{
};

// The crossfade is a one-pole with a 5 ms time constant: n samples after the
// switch the dry share of the output is 1 - exp(-n / (0.005 fs)); switching
// back fades the processed share in the same way, and once it is at 0.9999
// the output is the processed signal exactly.
TEST_P (LevelerEngineCrossfade, FollowsTheFiveMillisecondTimeConstantBothWays)
{
    const double sampleRateHz = GetParam();
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, sampleRateHz, 1, qvtest::unityParameters());
    engine.guard.trimDb = kHalfAmplitudeDb;
    qvtest::freezeGuard (engine);

    constexpr float kInputLevel = 0.5f;
    constexpr float kProcessedLevel = 0.25f;
    const size_t settle = static_cast<size_t> (engine.getLatencySamples()) + 16;
    const size_t fadeLength = qvtest::secondsToSamples (0.05, sampleRateHz);
    ChannelBuffers channels { qvtest::constantLevel (settle + 2 * fadeLength, kInputLevel) };
    qvtest::runEngine (engine, channels, 0, settle, 256, [] (size_t) {});
    ASSERT_EQ (channels[0][settle - 1], kProcessedLevel);

    const double timeConstantSamples = 0.005 * sampleRateHz;
    // Output = processed * w + dry * (1 - w), so the processed share w is
    // (dry - output) / (dry - processed); float output limits it to ~1e-7.
    auto processedShare = [&] (size_t frame) {
        return (static_cast<double> (kInputLevel) - channels[0][frame]) / (kInputLevel - kProcessedLevel);
    };
    constexpr double kShareTolerance = 2.0e-6;

    auto parameters = engine.params;
    parameters.bypass = true;
    engine.setParameters (parameters);
    qvtest::runEngine (engine, channels, settle, fadeLength, 256, [] (size_t) {});
    for (size_t step = 1; step <= fadeLength; step += fadeLength / 23)
    {
        const double expectedDryShare = 1.0 - std::exp (-static_cast<double> (step) / timeConstantSamples);
        EXPECT_NEAR (1.0 - processedShare (settle + step - 1), expectedDryShare, kShareTolerance) << "step " << step;
    }
    const double shareAtSwitchBack = engine.wetMix;
    EXPECT_NEAR (shareAtSwitchBack, std::exp (-static_cast<double> (fadeLength) / timeConstantSamples), 1.0e-12);

    parameters.bypass = false;
    engine.setParameters (parameters);
    const size_t backStart = settle + fadeLength;
    qvtest::runEngine (engine, channels, backStart, fadeLength, 256, [] (size_t) {});
    for (size_t step = 1; step <= fadeLength; ++step)
    {
        const size_t frame = backStart + step - 1;
        const double expectedShare = 1.0 - (1.0 - shareAtSwitchBack) * std::exp (-static_cast<double> (step) / timeConstantSamples);
        if (expectedShare >= 0.9999)
        {
            ASSERT_EQ (channels[0][frame], kProcessedLevel) << "step " << step;
        }
        else
        {
            ASSERT_NEAR (processedShare (frame), expectedShare, kShareTolerance) << "step " << step;
        }
    }
    // 50 ms is ten time constants: the share passed 0.9999 after 9.2.
    EXPECT_EQ (channels[0][backStart + fadeLength - 1], kProcessedLevel);
}

INSTANTIATE_TEST_SUITE_P (Rates, LevelerEngineCrossfade, ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& testInfo) { return "Rate" + std::to_string (static_cast<int> (testInfo.param)); });

// While bypassed the engine keeps running: the input meter follows level
// changes, and the output meter follows the signal that leaves (the dry
// signal), not the processed one. Readings are compared hop for hop: the
// output meter closes each hop on the same programme as the input meter, the
// limiter's delay later.
TEST_F (LevelerEngineTest, MetersKeepMovingWhileBypassed)
{
    engine.guard.trimDb = kHalfAmplitudeDb;
    qvtest::freezeGuard (engine);
    ChannelBuffers channels { qvtest::concatenate ({ qvtest::pinkNoise (-20.0, 3.0, kSampleRate, 21),
                                                     qvtest::pinkNoise (-30.0, 3.0, kSampleRate, 22),
                                                     qvtest::pinkNoise (-15.0, 3.0, kSampleRate, 23) }) };
    const size_t segment = qvtest::secondsToSamples (3.0, kSampleRate);
    EngineHops hops (engine);
    auto& in = hops.in;
    auto& out = hops.out;
    const auto record = [&] (size_t) { hops.afterBlock (engine); };

    // Processed and at half amplitude: the output reads 6.02 LU under the
    // input (hop 28, the last whose output left before the switch).
    qvtest::runEngine (engine, channels, 0, segment, 480, record);
    const auto processed = engine.readMeters();
    setBypass (true);
    qvtest::runEngine (engine, channels, segment, 2 * segment, 480, record);
    const auto louder = engine.readMeters();
    ASSERT_EQ (out.readings.size(), 89u);
    const auto& processedIn = in.readings[28];
    const auto& processedOut = out.readings[28];
    EXPECT_NEAR (processedOut.shortTermLufs - processedIn.shortTermLufs, kHalfAmplitudeDb, 1.0e-4);

    // The input meter follows the 10 dB and 15 dB steps (pink noise: BS.1770
    // loudness moves with the RMS).
    const auto& quieterIn = in.readings[59];
    const auto& louderIn = in.readings[88];
    EXPECT_NEAR (processedIn.shortTermLufs - quieterIn.shortTermLufs, 10.0, 0.3);
    EXPECT_NEAR (louderIn.shortTermLufs - quieterIn.shortTermLufs, 15.0, 0.3);
    // The output meter measures the bypassed (dry) signal: the same loudness
    // over every window that starts after the switch.
    EXPECT_NEAR (out.readings[59].momentaryLufs, quieterIn.momentaryLufs, 1.0e-4);
    EXPECT_NEAR (out.readings[88].shortTermLufs, louderIn.shortTermLufs, 1.0e-4);
    EXPECT_NEAR (out.readings[88].momentaryLufs, louderIn.momentaryLufs, 1.0e-4);
    EXPECT_TRUE (louder.inIntegratedValid);
    EXPECT_TRUE (louder.outIntegratedValid);
    EXPECT_GT (louder.inLra, 0.0f);
    // The louder dry segment sets a new output true-peak hold.
    EXPECT_GT (louder.outTruePeak, processed.outTruePeak + 6.0f);
}

//==============================================================================
struct OutputLoudnessCase
{
    const char* name;
    std::vector<double> channelWeights;
    double trimDb;
    double expectedOffsetLu;
};

class LevelerEngineOutputLoudness : public ::testing::TestWithParam<OutputLoudnessCase>
{
};

// The output meter K-weights the samples that leave and closes its hops on
// the same programme frames as the input meter, the limiter's delay later.
// With every gain at unity its readings equal the input meter's hop for hop,
// bit for bit, from an abrupt start on; with the trim at half amplitude every
// reading is 6.02 LU lower. Both meters measure exactly what an independent
// meter reads of their signals.
TEST_P (LevelerEngineOutputLoudness, OutputReadsTheInputTimesTheOutputGain)
{
    const auto& row = GetParam();
    constexpr double kRate = 48000.0;
    const int numChannels = static_cast<int> (row.channelWeights.size());
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kRate, numChannels, qvtest::unityParameters(), row.channelWeights);
    engine.guard.trimDb = row.trimDb;
    qvtest::freezeGuard (engine);

    // Level steps so that the loudness range is not 0; every channel different.
    ChannelBuffers channels;
    for (int channel = 0; channel < numChannels; ++channel)
        channels.push_back (qvtest::concatenate ({ qvtest::toneBursts (997.0, -12.0 - channel, 0.3, 0.1, 5, kRate),
                                                   qvtest::pinkNoise (-24.0 - channel, 3.0, kRate, 40u + static_cast<uint64_t> (channel)),
                                                   qvtest::pinkNoise (-34.0, 3.0, kRate, 60u + static_cast<uint64_t> (channel)),
                                                   qvtest::pinkNoise (-18.0, 2.0, kRate, 80u + static_cast<uint64_t> (channel)) }));
    const auto input = channels;

    EngineHops hops (engine);
    const auto& in = hops.in;
    const auto& out = hops.out;
    qvtest::runEngine (engine, channels, 0, qvtest::numFrames (channels), 480, [&] (size_t) { hops.afterBlock (engine); });
    // The output meter's last hop closes the limiter's delay after the input's.
    ASSERT_EQ (out.readings.size(), in.readings.size() - 1);
    ASSERT_EQ (out.readings.size(), 99u);
    for (size_t hop = 0; hop < out.readings.size(); ++hop)
    {
        const auto& inHop = in.readings[hop];
        const auto& outHop = out.readings[hop];
        if (row.trimDb == 0.0)
        {
            ASSERT_EQ (outHop.momentaryLufs, inHop.momentaryLufs) << "hop " << hop;
            ASSERT_EQ (outHop.shortTermLufs, inHop.shortTermLufs) << "hop " << hop;
            ASSERT_EQ (outHop.integratedLufs, inHop.integratedLufs) << "hop " << hop;
            ASSERT_EQ (outHop.loudnessRangeLu, inHop.loudnessRangeLu) << "hop " << hop;
        }
        else
        {
            ASSERT_NEAR (outHop.momentaryLufs - inHop.momentaryLufs, row.expectedOffsetLu, 1.0e-9) << "hop " << hop;
            ASSERT_NEAR (outHop.shortTermLufs - inHop.shortTermLufs, row.expectedOffsetLu, 1.0e-9) << "hop " << hop;
            // Nothing integrated yet (the first 400 ms) reads the floor on both.
            if (inHop.integratedLufs <= qvam::kLoudnessFloorLufs)
                ASSERT_EQ (outHop.integratedLufs, qvam::kLoudnessFloorLufs) << "hop " << hop;
            else
                ASSERT_NEAR (outHop.integratedLufs - inHop.integratedLufs, row.expectedOffsetLu, 1.0e-9) << "hop " << hop;
            // The same short-term values, shifted across 0.1 LU histogram bins.
            ASSERT_NEAR (outHop.loudnessRangeLu, inHop.loudnessRangeLu, 0.1 + 1.0e-9) << "hop " << hop;
        }
    }
    EXPECT_GT (in.readings.back().loudnessRangeLu, 1.0);

    // The input meter reads the de-clipper's working frame, 128 samples late,
    // with the layout's channel weights; the output meter reads the output
    // from the limiter's delay on.
    const auto inputReference = qvtest::measureLoudness (
        qvtest::delayedChannels (input, qvam::LevelerEngine::kDeClipDelaySamples), kRate, row.channelWeights);
    EXPECT_EQ (engine.inputMeter.integratedLufs, inputReference.integratedLufs);
    EXPECT_EQ (engine.inputMeter.loudnessRangeLu, inputReference.loudnessRangeLu);
    ChannelBuffers outputStream;
    const auto limiterDelay = static_cast<std::ptrdiff_t> (engine.getLimiterDelaySamples());
    for (const auto& channel : channels)
        outputStream.emplace_back (channel.begin() + limiterDelay, channel.end());
    const auto outputReference = qvtest::measureLoudness (outputStream, kRate, row.channelWeights);
    EXPECT_EQ (engine.outputMeter.integratedLufs, outputReference.integratedLufs);
    EXPECT_EQ (engine.outputMeter.loudnessRangeLu, outputReference.loudnessRangeLu);
    EXPECT_EQ (engine.outputMeter.momentaryLufs, outputReference.momentaryLufs);
}

INSTANTIATE_TEST_SUITE_P (
    Layouts, LevelerEngineOutputLoudness,
    ::testing::Values (OutputLoudnessCase { "MonoUnity", { 1.0 }, 0.0, 0.0 },
                       OutputLoudnessCase { "StereoUnity", { 1.0, 1.0 }, 0.0, 0.0 },
                       OutputLoudnessCase { "FivePointOneUnity", { 1.0, 1.0, 1.0, 0.0, 1.4125375446227544, 1.4125375446227544 }, 0.0, 0.0 },
                       OutputLoudnessCase { "StereoHalfTrim", { 1.0, 1.0 }, 20.0 * std::log10 (0.5), 20.0 * std::log10 (0.5) },
                       OutputLoudnessCase { "FivePointOneHalfTrim", { 1.0, 1.0, 1.0, 0.0, 1.4125375446227544, 1.4125375446227544 },
                                            20.0 * std::log10 (0.5), 20.0 * std::log10 (0.5) }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Internal bypass in the middle of programme: the output meter moves from the
// processed level (6.02 LU under the input) to the dry level (the input's)
// within a few hops, and back when the bypass is released. Hop for hop, as
// above.
TEST_F (LevelerEngineTest, OutputLoudnessTracksTheInternalBypass)
{
    engine.guard.trimDb = kHalfAmplitudeDb;
    qvtest::freezeGuard (engine);
    auto channels = stereoNoise (-20.0, 12.0, kSampleRate, 31);
    const size_t fourSeconds = qvtest::secondsToSamples (4.0, kSampleRate);
    EngineHops hops (engine);
    auto& in = hops.in;
    auto& out = hops.out;
    const auto record = [&] (size_t) { hops.afterBlock (engine); };

    qvtest::runEngine (engine, channels, 0, fourSeconds, 480, record);
    setBypass (true);
    qvtest::runEngine (engine, channels, fourSeconds, fourSeconds, 480, record);
    setBypass (false);
    qvtest::runEngine (engine, channels, 2 * fourSeconds, qvtest::secondsToSamples (0.7, kSampleRate), 480, record);
    ASSERT_GE (out.readings.size(), 86u);
    const auto hop = [&] (size_t index) { return std::make_pair (in.readings[index], out.readings[index]); };

    // Processed: hop 38 ends at 3.9 s.
    EXPECT_NEAR (hop (38).second.momentaryLufs - hop (38).first.momentaryLufs, kHalfAmplitudeDb, 1.0e-4);
    // Hop 44 (4.1 to 4.5 s, one momentary window after the switch plus the
    // fade's first 100 ms) reads the input.
    EXPECT_NEAR (hop (44).second.momentaryLufs, hop (44).first.momentaryLufs, 1.0e-3);
    // Hop 78: its short-term window (4.9 to 7.9 s) is all dry.
    EXPECT_NEAR (hop (78).second.shortTermLufs, hop (78).first.shortTermLufs, 1.0e-4);
    // Integrated: about half the programme was processed (-6.02 LU); the
    // output integrates somewhere between the two levels.
    EXPECT_LT (hop (78).second.integratedLufs, hop (78).first.integratedLufs - 0.5);
    EXPECT_GT (hop (78).second.integratedLufs, hop (78).first.integratedLufs + kHalfAmplitudeDb + 0.5);

    // Released at 8 s: hop 85 (8.2 to 8.6 s) is processed again.
    EXPECT_NEAR (hop (85).second.momentaryLufs - hop (85).first.momentaryLufs, kHalfAmplitudeDb, 1.0e-3);
}

//==============================================================================
// The user's meter reset during programme: integrated, range, validity,
// true-peak holds and the limiter readout clear; momentary and short-term go
// on exactly as in an engine that was not reset, and so does the audio.
TEST_F (LevelerEngineTest, MeterResetDuringProgrammeClearsIntegrationOnly)
{
    qvam::LevelerEngine untouched;
    qvtest::prepareEngine (untouched, kSampleRate, kChannels, qvtest::unityParameters());

    // A loud click early on sets a true-peak hold the later programme never reaches.
    auto input = stereoNoise (-26.0, 7.0, kSampleRate, 51);
    input[0][qvtest::secondsToSamples (1.0, kSampleRate)] = 0.95f;
    auto channels = input;
    auto reference = input;

    const size_t resetAt = qvtest::secondsToSamples (4.05, kSampleRate);
    qvtest::runEngine (engine, channels, 0, resetAt, 512, [] (size_t) {});
    qvtest::runEngine (untouched, reference, 0, resetAt, 512, [] (size_t) {});

    const auto before = engine.readMeters();
    ASSERT_TRUE (before.inIntegratedValid);
    ASSERT_TRUE (before.outIntegratedValid);
    ASSERT_GT (before.inTruePeak, -1.0f);

    engine.resetMeters();
    const auto after = engine.readMeters();
    EXPECT_EQ (after.inIntegrated, -120.0f);
    EXPECT_EQ (after.outIntegrated, -120.0f);
    EXPECT_FALSE (after.inIntegratedValid);
    EXPECT_FALSE (after.outIntegratedValid);
    EXPECT_EQ (after.inLra, 0.0f);
    EXPECT_EQ (after.outLra, 0.0f);
    EXPECT_EQ (after.inTruePeak, -240.0f);
    EXPECT_EQ (after.outTruePeak, -240.0f);
    EXPECT_EQ (after.limiterCutDb, 0.0f);
    EXPECT_EQ (after.binauralIntegrated, -120.0f);
    EXPECT_EQ (after.binauralShortTerm, -120.0f);
    EXPECT_EQ (after.binauralGapLu, 0.0f);
    EXPECT_FALSE (after.binauralValid);
    EXPECT_EQ (after.inMomentary, before.inMomentary);
    EXPECT_EQ (after.inShortTerm, before.inShortTerm);
    EXPECT_EQ (after.outMomentary, before.outMomentary);
    EXPECT_EQ (after.outShortTerm, before.outShortTerm);
    EXPECT_EQ (after.inPeakDbfs, before.inPeakDbfs);

    bool becameValid = false;
    constexpr size_t kBlock = 512;
    for (size_t blockStart = resetAt; blockStart < qvtest::numFrames (channels); blockStart += kBlock)
    {
        qvtest::runEngine (engine, channels, blockStart, kBlock, static_cast<int> (kBlock), [] (size_t) {});
        qvtest::runEngine (untouched, reference, blockStart, kBlock, static_cast<int> (kBlock), [] (size_t) {});
        const auto resetMeters = engine.readMeters();
        const auto untouchedMeters = untouched.readMeters();
        ASSERT_EQ (resetMeters.inMomentary, untouchedMeters.inMomentary);
        ASSERT_EQ (resetMeters.inShortTerm, untouchedMeters.inShortTerm);
        ASSERT_EQ (resetMeters.outMomentary, untouchedMeters.outMomentary);
        ASSERT_EQ (resetMeters.outShortTerm, untouchedMeters.outShortTerm);
        if (resetMeters.inIntegratedValid && ! becameValid)
        {
            becameValid = true;
            // The momentary window runs on through the reset, so the first
            // gating block enters with the next 100 ms hop.
            EXPECT_LE (blockStart + kBlock - resetAt, qvtest::secondsToSamples (0.1, kSampleRate) + kBlock);
        }
    }
    EXPECT_TRUE (becameValid);
    expectSameSamples (reference, channels, resetAt, qvtest::numFrames (channels));

    // The untouched engine still remembers the click; the reset one only the
    // programme since the reset.
    const auto resetMeters = engine.readMeters();
    const auto untouchedMeters = untouched.readMeters();
    EXPECT_NEAR (untouchedMeters.inTruePeak, 20.0f * std::log10 (0.95f), 0.6f);
    EXPECT_LT (resetMeters.inTruePeak, untouchedMeters.inTruePeak - 3.0f);
    EXPECT_GT (resetMeters.inTruePeak, -150.0f);
    EXPECT_NEAR (resetMeters.inIntegrated, untouchedMeters.inIntegrated, 0.2f);
}

//==============================================================================
struct PeakCase
{
    const char* name;
    double sampleRateHz;
};

class LevelerEnginePeaks : public ::testing::TestWithParam<PeakCase>
{
};

// A single sample of 0.8: the sample-peak levels jump to it when it reaches
// their point in the chain (the working frame, 128 samples in; the output,
// one latency in) and then fall by exp(-1 / (0.3 fs)) per frame, 8.69 dB per
// 300 ms. The true-peak holds report it 12 frames later and keep it.
TEST_P (LevelerEnginePeaks, SamplePeaksFallWith300MsAndTruePeaksHold)
{
    const double fs = GetParam().sampleRateHz;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, fs, 1, qvtest::unityParameters());
    const size_t latency = static_cast<size_t> (engine.getLatencySamples());
    const size_t workingDelay = qvam::LevelerEngine::kDeClipDelaySamples;

    constexpr float kPeak = 0.8f;
    const double peakDb = 20.0 * std::log10 (static_cast<double> (kPeak));
    const double fallDbPerFrame = 20.0 * std::log10 (std::exp (1.0)) / (0.3 * fs);
    ChannelBuffers channels { qvtest::impulse (qvtest::secondsToSamples (1.5, fs), 0, kPeak) };

    const std::vector<size_t> checkpoints { workingDelay, workingDelay + 13, latency, latency + 13,
                                            qvtest::secondsToSamples (0.3, fs), qvtest::secondsToSamples (1.0, fs),
                                            qvtest::numFrames (channels) };
    size_t processed = 0;
    for (const size_t checkpoint : checkpoints)
    {
        qvtest::runEngine (engine, channels, processed, checkpoint - processed, 4096, [] (size_t) {});
        processed = checkpoint;
        const auto meters = engine.readMeters();

        // The frame at index processed - 1 was the last one run.
        const size_t lastFrame = processed - 1;
        auto expectedLevelDb = [&] (size_t arrival) {
            return lastFrame < arrival ? -240.0 : peakDb - static_cast<double> (lastFrame - arrival) * fallDbPerFrame;
        };
        EXPECT_NEAR (meters.inPeakDbfs, expectedLevelDb (workingDelay), 2.0e-4) << "after " << processed;
        EXPECT_NEAR (meters.outPeakDbfs, expectedLevelDb (latency), 2.0e-4) << "after " << processed;

        // Nothing before the sample arrives; from 12 frames after it the
        // hold carries its full value (the detector's centre tap).
        auto expectTruePeak = [&] (float heldDbtp, size_t arrival) {
            if (lastFrame < arrival)
            {
                EXPECT_EQ (heldDbtp, -240.0f) << "after " << processed;
            }
            else if (lastFrame >= arrival + 12)
            {
                EXPECT_NEAR (heldDbtp, peakDb, 1.0e-4) << "after " << processed;
            }
        };
        expectTruePeak (meters.inTruePeak, workingDelay);
        expectTruePeak (meters.outTruePeak, latency);
    }
    EXPECT_NEAR (engine.readMeters().inPeakDbfs,
                 peakDb - static_cast<double> (qvtest::numFrames (channels) - 1 - workingDelay) * fallDbPerFrame, 2.0e-4);
}

INSTANTIATE_TEST_SUITE_P (Rates, LevelerEnginePeaks,
                          ::testing::Values (PeakCase { "Rate44100", 44100.0 }, PeakCase { "Rate48000", 48000.0 },
                                             PeakCase { "Rate96000", 96000.0 }, PeakCase { "Rate192000", 192000.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
struct ChannelCase
{
    const char* name;
    int preparedChannels;
    int bufferChannels;
    int liveChannels;
};

class LevelerEngineChannels : public ::testing::TestWithParam<ChannelCase>
{
};

// The engine processes c = min(prepared, buffer) channels: those come out
// delayed by the latency (silent ones stay silent), the ones beyond are left
// exactly as they came, and the meters measure the c channels only.
TEST_P (LevelerEngineChannels, ProcessesTheSmallerChannelCount)
{
    const auto& row = GetParam();
    constexpr double kRate = 48000.0;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kRate, row.preparedChannels, qvtest::unityParameters());
    const size_t latency = static_cast<size_t> (engine.getLatencySamples());

    const size_t length = qvtest::secondsToSamples (1.5, kRate);
    ChannelBuffers input;
    for (int channel = 0; channel < row.bufferChannels; ++channel)
        input.push_back (channel < row.liveChannels
                             ? qvtest::pinkNoise (-20.0 - 2.0 * channel, 1.5, kRate, 70u + static_cast<uint64_t> (channel))
                             : std::vector<float> (length, 0.0f));
    auto channels = input;
    qvtest::runEngine (engine, channels, 333);

    const size_t processedChannels = static_cast<size_t> (std::min (row.preparedChannels, row.bufferChannels));
    for (size_t channel = 0; channel < channels.size(); ++channel)
    {
        const auto expected = channel < processedChannels ? qvtest::delayed (input[channel], latency) : input[channel];
        EXPECT_EQ (channels[channel], expected) << "channel " << channel;
    }

    const ChannelBuffers measured (input.begin(), input.begin() + static_cast<std::ptrdiff_t> (processedChannels));
    const auto delayedInput = qvtest::delayedChannels (measured, qvam::LevelerEngine::kDeClipDelaySamples);
    const auto reference = qvtest::measureLoudness (delayedInput, kRate);
    const auto meters = engine.readMeters();
    EXPECT_EQ (meters.inMomentary, static_cast<float> (reference.momentaryLufs));
    EXPECT_EQ (meters.inIntegrated, static_cast<float> (reference.integratedLufs));
    // The output meter reads the output that leaves, from the limiter's delay on.
    ChannelBuffers outputStream;
    for (size_t channel = 0; channel < processedChannels; ++channel)
        outputStream.emplace_back (channels[channel].begin() + engine.getLimiterDelaySamples(), channels[channel].end());
    EXPECT_EQ (meters.outIntegrated, static_cast<float> (qvtest::measureLoudness (outputStream, kRate).integratedLufs));
    qvam::FrameDelayPeak detector;
    detector.setNumChannels (static_cast<int> (processedChannels));
    std::vector<const float*> framePointers (processedChannels);
    for (size_t frame = 0; frame < length; ++frame)
    {
        for (size_t channel = 0; channel < processedChannels; ++channel)
            framePointers[channel] = &delayedInput[channel][frame];
        detector.push (framePointers.data(), static_cast<int> (processedChannels));
        detector.updateHold();
    }
    EXPECT_EQ (meters.inTruePeak, static_cast<float> (detector.holdDbtp()));
}

INSTANTIATE_TEST_SUITE_P (Counts, LevelerEngineChannels,
                          ::testing::Values (ChannelCase { "BufferWiderThanEngine", 2, 4, 4 },
                                             ChannelCase { "BufferNarrowerThanEngine", 6, 2, 2 },
                                             ChannelCase { "MonoEngineStereoBuffer", 1, 2, 2 },
                                             ChannelCase { "TwelveChannelsOneLive", 12, 12, 1 },
                                             ChannelCase { "TwelveChannelsAllLive", 12, 12, 12 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A call with no samples, or with no channels, changes nothing: not the
// buffer, not a meter value, not a running position.
TEST_F (LevelerEngineTest, EmptyCallsChangeNothing)
{
    auto channels = stereoNoise (-20.0, 1.03, kSampleRate, 91);
    qvtest::runEngine (engine, channels, 512);

    const auto meters = engine.readMeters();
    const auto dryWritePos = engine.dryWritePos;
    const auto deClipWritePos = engine.deClipper.writePosition;
    const auto limiterWritePos = engine.limiter.writePosition;
    const auto hopSamples = engine.inputMeter.hopSamples;
    const auto hopEnergy = engine.outputMeter.hopEnergy;
    const auto peakWritePos = engine.inputPeak.writePosition;
    const auto wetMix = engine.wetMix;
    const auto inPeakLevel = engine.inPeakLevel;
    const auto detectorState = engine.detectorWeighting.channels[0].s1;

    std::vector<float> left (64, 0.25f), right (64, -0.25f);
    float* pointers[2] = { left.data(), right.data() };
    {
        const qvam::ScopedFlushDenormals flushDenormals;
        engine.process (pointers, 2, 0);
        engine.process (pointers, 0, 64);
        engine.process (pointers, -1, 64);
        engine.process (pointers, 2, -5);
    }

    expectSameMeters (meters, engine.readMeters());
    EXPECT_EQ (engine.dryWritePos, dryWritePos);
    EXPECT_EQ (engine.deClipper.writePosition, deClipWritePos);
    EXPECT_EQ (engine.limiter.writePosition, limiterWritePos);
    EXPECT_EQ (engine.inputMeter.hopSamples, hopSamples);
    EXPECT_EQ (engine.outputMeter.hopEnergy, hopEnergy);
    EXPECT_EQ (engine.inputPeak.writePosition, peakWritePos);
    EXPECT_EQ (engine.wetMix, wetMix);
    EXPECT_EQ (engine.inPeakLevel, inPeakLevel);
    EXPECT_EQ (engine.detectorWeighting.channels[0].s1, detectorState);
    EXPECT_EQ (left, std::vector<float> (64, 0.25f));
    EXPECT_EQ (right, std::vector<float> (64, -0.25f));
}

//==============================================================================
class LevelerEngineReset : public ::testing::TestWithParam<bool>
{
};

// reset() clears every running state without touching the design: after a
// reset, programme behaves exactly as in a freshly prepared engine, with the
// full default chain (every stage on) so that stages that keep state are
// covered as they arrive. Run once processed and once with the internal
// bypass switched on right after the reset, so the dry delay's history counts.
TEST_P (LevelerEngineReset, AfterResetTheEngineBehavesAsFreshlyPrepared)
{
    const bool bypassAfterReset = GetParam();
    constexpr double kRate = 44100.0;
    const std::vector<double> weights { 1.0, 1.0, 1.0, 0.0, 1.4125375446227544, 1.4125375446227544 };
    qvam::EngineParameters parameters;
    parameters.deClip = true;

    qvam::LevelerEngine used;
    qvtest::prepareEngine (used, kRate, 6, parameters, weights);
    ChannelBuffers history;
    for (int channel = 0; channel < 6; ++channel)
        history.push_back (qvtest::pinkNoise (-14.0, 2.0, kRate, 100u + static_cast<uint64_t> (channel)));
    history[2][1000] = 1.0f;
    qvtest::runEngine (used, history, 512);
    // Running state that the placeholder stages do not move yet, as a
    // running engine would have it.
    used.driftOffset = 1.2;
    used.driftSamples = 999999;
    used.appliedAimOffset = -2.0;
    used.guard.aimOffsetDb = -2.0;
    used.guard.trimDb = -1.0;
    used.leveler.gainDb = 3.0;
    used.transient.gainDb = -2.0;

    const auto latencyBefore = used.getLatencySamples();
    const auto dryLengthBefore = used.dryLength;
    used.reset();

    EXPECT_EQ (used.getLatencySamples(), latencyBefore);
    EXPECT_EQ (used.dryLength, dryLengthBefore);
    EXPECT_EQ (used.numChannels, 6);
    EXPECT_EQ (used.sampleRate, kRate);
    EXPECT_TRUE (used.params.deClip);
    for (int channel = 0; channel < 6; ++channel)
    {
        EXPECT_EQ (used.inputWeighting.channels[static_cast<size_t> (channel)].weight, weights[static_cast<size_t> (channel)]);
        EXPECT_EQ (used.detectorWeighting.channels[static_cast<size_t> (channel)].weight, weights[static_cast<size_t> (channel)]);
    }
    EXPECT_EQ (used.driftOffset, 0.0);
    EXPECT_EQ (used.driftSamples, 0);
    EXPECT_EQ (used.appliedAimOffset, 0.0);
    EXPECT_EQ (used.guard.aimOffsetDb, 0.0);
    EXPECT_EQ (used.guard.trimDb, 0.0);

    qvam::LevelerEngine fresh;
    qvtest::prepareEngine (fresh, kRate, 6, parameters, weights);
    parameters.bypass = bypassAfterReset;
    used.setParameters (parameters);
    fresh.setParameters (parameters);
    expectSameMeters (fresh.readMeters(), used.readMeters());

    ChannelBuffers afterReset;
    for (int channel = 0; channel < 6; ++channel)
        afterReset.push_back (qvtest::concatenate ({ qvtest::impulse (300, 17, 0.9f),
                                                     qvtest::pinkNoise (-20.0, 1.0, kRate, 200u + static_cast<uint64_t> (channel)) }));
    auto usedOutput = afterReset;
    auto freshOutput = afterReset;
    qvtest::runEngine (used, usedOutput, 256);
    qvtest::runEngine (fresh, freshOutput, 256);

    expectSameSamples (freshOutput, usedOutput, 0, qvtest::numFrames (afterReset));
    expectSameMeters (fresh.readMeters(), used.readMeters());
    EXPECT_EQ (used.leveler.parameters.targetLufs, fresh.leveler.parameters.targetLufs);
    EXPECT_EQ (used.leveler.gainDb, fresh.leveler.gainDb);
}

INSTANTIATE_TEST_SUITE_P (Bypass, LevelerEngineReset, ::testing::Bool(),
                          [] (const auto& testInfo) { return std::string (testInfo.param ? "BypassedAfterReset" : "Processed"); });

//==============================================================================
struct DistributionCase
{
    const char* name;
    qvam::EngineParameters parameters;
    double appliedAimOffset;
    double driftOffset;
    double expectedLevelerTarget;
    double expectedTransientRatio;
    double expectedTransientDepth;
    bool expectedTransientOn;
    double expectedLimiterCeiling;
};

qvam::EngineParameters withChanges (void (*change) (qvam::EngineParameters&))
{
    qvam::EngineParameters parameters;
    change (parameters);
    return parameters;
}

class LevelerEngineDistribution : public ::testing::TestWithParam<DistributionCase>
{
};

// setParameters hands every stage its part of the snapshot; the leveler gets
// the effective target (user target + guard aim + drift offset).
TEST_P (LevelerEngineDistribution, EveryStageGetsItsPart)
{
    const auto& row = GetParam();
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, 48000.0, 2, qvam::EngineParameters {});
    engine.appliedAimOffset = row.appliedAimOffset;
    engine.driftOffset = row.driftOffset;
    engine.setParameters (row.parameters);
    const auto& p = row.parameters;

    const auto& leveler = engine.leveler.parameters;
    EXPECT_EQ (leveler.enabled, p.levelerOn);
    EXPECT_DOUBLE_EQ (leveler.targetLufs, row.expectedLevelerTarget);
    EXPECT_EQ (leveler.maxBoost, p.maxBoost);
    EXPECT_EQ (leveler.maxCut, p.maxCut);
    EXPECT_EQ (leveler.levelerTime, p.levelerTime);
    EXPECT_EQ (leveler.profile, p.profile);

    EXPECT_EQ (engine.transient.ratio, row.expectedTransientRatio);
    EXPECT_EQ (engine.transient.depthDb, row.expectedTransientDepth);
    EXPECT_EQ (engine.transient.on, row.expectedTransientOn);

    EXPECT_EQ (engine.limiter.on, p.limiterOn);
    EXPECT_EQ (engine.limiter.mode, p.limiterMode);
    EXPECT_EQ (engine.limiter.detection, p.detectionMode);
    EXPECT_EQ (engine.limiter.ceilingDbtp, row.expectedLimiterCeiling);

    EXPECT_EQ (engine.tonalKeep.on, p.tonalKeep);
    EXPECT_EQ (engine.deClipper.on, p.deClip);
    EXPECT_EQ (engine.guard.on, p.binauralGuard);
    EXPECT_EQ (engine.guard.limitLufs, p.binauralLimitLufs);
    EXPECT_EQ (engine.guard.targetLufs, p.targetLufs);
    EXPECT_EQ (engine.readMeters().deClipOn, p.deClip);

    // The same effective target again through applyLevelerParameters.
    engine.leveler.parameters = {};
    engine.applyLevelerParameters();
    EXPECT_DOUBLE_EQ (engine.leveler.parameters.targetLufs, row.expectedLevelerTarget);
    EXPECT_EQ (engine.leveler.parameters.enabled, p.levelerOn);
    EXPECT_EQ (engine.leveler.parameters.profile, p.profile);
}

INSTANTIATE_TEST_SUITE_P (
    Snapshots, LevelerEngineDistribution,
    ::testing::Values (
        DistributionCase { "Defaults", {}, 0.0, 0.0, -23.0, 0.5, 4.0, true, -1.0 },
        DistributionCase { "SpeechWithOffsets",
                           withChanges ([] (qvam::EngineParameters& p) { p.profile = 1; p.targetLufs = -16.0; p.maxBoost = 6.0;
                                                                         p.maxCut = 9.0; p.levelerTime = 3.0; }),
                           -3.5, 0.75, -18.75, 0.4, 4.0, true, -1.0 },
        DistributionCase { "LiveNoTransientDepth",
                           withChanges ([] (qvam::EngineParameters& p) { p.profile = 0; p.transientDepth = 0.0; }),
                           0.0, 0.0, -23.0, 0.55, 0.0, false, -1.0 },
        DistributionCase { "NegativeDepthClampsToZero",
                           withChanges ([] (qvam::EngineParameters& p) { p.profile = 2; p.transientDepth = -3.0; }),
                           0.0, -1.5, -24.5, 0.5, 0.0, false, -1.0 },
        DistributionCase { "LevelerOffSwitchesTransientOff",
                           withChanges ([] (qvam::EngineParameters& p) { p.profile = 3; p.levelerOn = false; p.transientDepth = 6.0; }),
                           0.0, 0.0, -23.0, 0.55, 6.0, false, -1.0 },
        DistributionCase { "UnknownProfileIsUniversal",
                           withChanges ([] (qvam::EngineParameters& p) { p.profile = 9; }), 0.0, 0.0, -23.0, 0.5, 4.0, true, -1.0 },
        DistributionCase { "NegativeProfileIsUniversal",
                           withChanges ([] (qvam::EngineParameters& p) { p.profile = -1; }), 0.0, 0.0, -23.0, 0.5, 4.0, true, -1.0 },
        DistributionCase { "CeilingAboveZeroClamps",
                           withChanges ([] (qvam::EngineParameters& p) { p.ceiling = 2.0; p.limiterMode = 1; p.detectionMode = 1;
                                                                         p.limiterOn = false; }),
                           0.0, 0.0, -23.0, 0.5, 4.0, true, 0.0 },
        DistributionCase { "SwitchesAndGuard",
                           withChanges ([] (qvam::EngineParameters& p) { p.deClip = true; p.tonalKeep = false; p.binauralGuard = true;
                                                                         p.binauralLimitLufs = -24.0; p.ceiling = -6.0; }),
                           0.0, 0.0, -23.0, 0.5, 4.0, true, -6.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct ReaimCase
{
    const char* name;
    double guardAimDb;
    double expectedAppliedAimDb;
};

class LevelerEngineReaim : public ::testing::TestWithParam<ReaimCase>
{
};

// Once per block the leveler is re-aimed when the guard's aim offset has
// moved by more than 0.02 dB from the one last applied.
TEST_P (LevelerEngineReaim, FollowsTheGuardAimBeyondTwoHundredthsOfADb)
{
    const auto& row = GetParam();
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, 48000.0, 2, qvam::EngineParameters {});
    engine.guard.aimOffsetDb = row.guardAimDb;
    qvtest::freezeGuard (engine);

    ChannelBuffers channels { std::vector<float> (64, 0.0f), std::vector<float> (64, 0.0f) };
    const qvam::ScopedFlushDenormals flushDenormals;
    float* pointers[2] = { channels[0].data(), channels[1].data() };
    engine.process (pointers, 2, 64);

    EXPECT_EQ (engine.appliedAimOffset, row.expectedAppliedAimDb);
    EXPECT_DOUBLE_EQ (engine.leveler.parameters.targetLufs, -23.0 + row.expectedAppliedAimDb);
}

INSTANTIATE_TEST_SUITE_P (Offsets, LevelerEngineReaim,
                          ::testing::Values (ReaimCase { "Zero", 0.0, 0.0 }, ReaimCase { "JustBelowThreshold", -0.019, 0.0 },
                                             ReaimCase { "JustAboveThreshold", -0.021, -0.021 },
                                             ReaimCase { "FullPull", -3.5, -3.5 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
struct DriftCase
{
    const char* name;
    bool levelerOn;
    bool bypass;
    double guardAimDb;
    double targetLufs;
    double initialDriftOffset;
    /** Range of the drift offset expected after the run, dB. */
    double expectedLowest;
    double expectedHighest;
};

class LevelerEngineDrift : public ::testing::TestWithParam<DriftCase>
{
};

// The leveler's target is trimmed by the output's integrated error after
// eight seconds of valid measurement, at 1 LU per 20 s, clamped to +-1.5 LU;
// not while the leveler is off, the engine bypassed, or the guard pulling.
// Pink noise at about -33 LUFS; 12 s run, valid from about 0.4 s, so the
// trim acts for about 3.6 s: 0.16 to 0.2 LU toward the target.
TEST_P (LevelerEngineDrift, TrimsTheTargetTowardTheIntegratedError)
{
    const auto& row = GetParam();
    constexpr double kRate = 8000.0;
    qvam::EngineParameters parameters = qvtest::unityParameters();
    parameters.levelerOn = row.levelerOn;
    parameters.bypass = row.bypass;
    parameters.targetLufs = row.targetLufs;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kRate, 1, parameters);
    engine.guard.aimOffsetDb = row.guardAimDb;
    qvtest::freezeGuard (engine);
    engine.driftOffset = row.initialDriftOffset;
    engine.appliedDriftOffset = row.initialDriftOffset;

    ChannelBuffers channels { qvtest::pinkNoise (-33.0, 12.0, kRate, 123) };
    bool movedEarly = false;
    qvtest::runEngine (engine, channels, 0, qvtest::numFrames (channels), 400, [&] (size_t blockEnd) {
        if (blockEnd <= qvtest::secondsToSamples (8.0, kRate) && engine.driftOffset != row.initialDriftOffset)
            movedEarly = true;
        // The leveler aims at the target plus both offsets, the drift offset
        // as re-sent (within 0.02 dB) or as handed over with the block.
        ASSERT_NEAR (engine.leveler.parameters.targetLufs, row.targetLufs + engine.appliedAimOffset + engine.driftOffset,
                     0.02 + 1.0e-9);
        ASSERT_LE (std::abs (engine.driftOffset - engine.appliedDriftOffset), 0.02 + 1.0e-12);
    });

    EXPECT_FALSE (movedEarly);
    EXPECT_GE (engine.driftOffset, row.expectedLowest);
    EXPECT_LE (engine.driftOffset, row.expectedHighest);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, LevelerEngineDrift,
    ::testing::Values (DriftCase { "QuietProgrammeRaisesTheAim", true, false, 0.0, -23.0, 0.0, 0.16, 0.2 },
                       DriftCase { "LoudProgrammeLowersTheAim", true, false, 0.0, -40.0, 0.0, -0.2, -0.16 },
                       DriftCase { "StaysWithinOneAndAHalf", true, false, 0.0, -23.0, 1.45, 1.5, 1.5 },
                       DriftCase { "LevelerOffHolds", false, false, 0.0, -23.0, 0.0, 0.0, 0.0 },
                       DriftCase { "BypassHolds", true, true, 0.0, -23.0, 0.0, 0.0, 0.0 },
                       DriftCase { "GuardPullingHolds", true, false, -0.5, -23.0, 0.0, 0.0, 0.0 },
                       DriftCase { "SmallGuardAimStillTrims", true, false, -0.04, -23.0, 0.0, 0.16, 0.2 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
