#include "EngineMath.h"
#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "LoudnessProbe.h"
#include "ScopedFlushDenormals.h"
#include "SignalGenerators.h"
#include "TonalKeep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using qvtest::ChannelBuffers;

/** The shelf gains per dB of boost: the two low shelves sum to the gain at
    DC, the two high shelves to the gain at Nyquist (the bilinear transform
    maps both ends exactly). */
constexpr double kLowEndPerBoostDb = -0.4841 - 0.3822;
constexpr double kHighEndPerBoostDb = -0.0785 - 0.3475;

/** The shelves' published orientation figures are given to one decimal. */
constexpr double kOrientationFigureDb = 0.05;

/** No boost in use is ever above this, dB. */
constexpr double kBoostCeilingDb = 12.0;

qvam::TonalKeep preparedTonalKeep (double sampleRateHz, bool on = true)
{
    qvam::TonalKeep tonalKeep;
    tonalKeep.on = on;
    tonalKeep.prepare (sampleRateHz);
    return tonalKeep;
}

std::string rateName (double sampleRateHz)
{
    return "Rate" + std::to_string (static_cast<int> (sampleRateHz));
}

//==============================================================================
struct ResponseCase
{
    std::string name;
    double sampleRateHz;
    double boostDb;
    double frequencyHz;
    double expectedDb;
    double toleranceDb;
};

class TonalKeepResponse : public ::testing::TestWithParam<ResponseCase>
{
};

// The summed response of the four shelves for a boost in use: the figures
// at 48 kHz for 6 and 12 dB, and at every rate the exact shelf sums at DC
// (the two low shelves) and at Nyquist (the two high shelves).
TEST_P (TonalKeepResponse, MatchesTheShelfDesign)
{
    const auto& row = GetParam();
    auto tonalKeep = preparedTonalKeep (row.sampleRateHz);
    tonalKeep.updateCoefficients (row.boostDb);
    EXPECT_NEAR (tonalKeep.responseDb (row.frequencyHz), row.expectedDb, row.toleranceDb);
}

std::vector<ResponseCase> responseCases()
{
    std::vector<ResponseCase> cases {
        { "SixDbAt50Hz", 48000.0, 6.0, 50.0, -3.1, kOrientationFigureDb },
        { "SixDbAt12k5", 48000.0, 6.0, 12500.0, -1.6, kOrientationFigureDb },
        { "TwelveDbAt50Hz", 48000.0, 12.0, 50.0, -6.3, kOrientationFigureDb },
        { "TwelveDbAt12k5", 48000.0, 12.0, 12500.0, -3.3, kOrientationFigureDb },
        { "TwelveDbAt1k", 48000.0, 12.0, 1000.0, -0.03, 0.005 },
        { "ZeroDbIsFlatAt50Hz", 48000.0, 0.0, 50.0, 0.0, 1.0e-12 },
        { "ZeroDbIsFlatAt12k5", 48000.0, 0.0, 12500.0, 0.0, 1.0e-12 },
        { "NegativeBoostIsFlat", 48000.0, -6.0, 50.0, 0.0, 1.0e-12 },
    };
    for (const double sampleRateHz : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto rate = rateName (sampleRateHz);
        cases.push_back ({ "TwelveDbAtDc" + rate, sampleRateHz, 12.0, 0.0, 12.0 * kLowEndPerBoostDb, 1.0e-9 });
        cases.push_back ({ "TwelveDbAtNyquist" + rate, sampleRateHz, 12.0, sampleRateHz / 2.0, 12.0 * kHighEndPerBoostDb, 1.0e-9 });
        cases.push_back ({ "SixDbAtDc" + rate, sampleRateHz, 6.0, 0.0, 6.0 * kLowEndPerBoostDb, 1.0e-9 });
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Figures, TonalKeepResponse, ::testing::ValuesIn (responseCases()),
                          [] (const auto& testInfo) { return testInfo.param.name; });

//==============================================================================
class TonalKeepRates : public ::testing::TestWithParam<double>
{
};

// The shelves are designed from their analogue corners at each rate, so the
// low end (far below every rate's Nyquist) reads the same everywhere, and the
// high end stays within the warping of a 12 kHz corner near a 22 kHz Nyquist.
TEST_P (TonalKeepRates, ResponseFollowsTheAnalogueDesignAtEveryRate)
{
    auto reference = preparedTonalKeep (192000.0);
    reference.updateCoefficients (12.0);
    auto tonalKeep = preparedTonalKeep (GetParam());
    tonalKeep.updateCoefficients (12.0);

    EXPECT_NEAR (tonalKeep.responseDb (50.0), reference.responseDb (50.0), 1.0e-3);
    EXPECT_NEAR (tonalKeep.responseDb (1000.0), reference.responseDb (1000.0), 2.0e-3);
    EXPECT_NEAR (tonalKeep.responseDb (5000.0), reference.responseDb (5000.0), 0.1);
    EXPECT_NEAR (tonalKeep.responseDb (12500.0), reference.responseDb (12500.0), 0.15);
}

// A sine run through the shelves with a filter state comes out at the level
// the published response gives: the running filters are the designed ones.
TEST_P (TonalKeepRates, FilteredSineMatchesThePublishedResponse)
{
    const double sampleRateHz = GetParam();
    auto tonalKeep = preparedTonalKeep (sampleRateHz);
    tonalKeep.updateCoefficients (12.0);
    const std::array<bool, 1> notExcluded { false };

    for (const double frequencyHz : { 50.0, 1000.0, 12500.0 })
    {
        const auto input = qvtest::sine (frequencyHz, 0.5, 2.0, sampleRateHz);
        qvam::TonalKeep::FilterState state;
        std::vector<float> output (input.size());
        for (size_t frame = 0; frame < input.size(); ++frame)
        {
            float sample = input[frame];
            tonalKeep.processFrame (&sample, 1, &state, 1, notExcluded);
            output[frame] = sample;
        }
        // The last second, where the 40 Hz shelf has long settled.
        const auto half = static_cast<std::ptrdiff_t> (input.size() / 2);
        const std::vector<float> settledInput (input.begin() + half, input.end());
        const std::vector<float> settledOutput (output.begin() + half, output.end());
        const double measuredDb = 20.0 * std::log10 (qvtest::rms (settledOutput) / qvtest::rms (settledInput));
        EXPECT_NEAR (measuredDb, tonalKeep.responseDb (frequencyHz), 0.01) << frequencyHz << " Hz";
    }
}

// The boost follows the leveler's gain with a one-pole 1 s time constant:
// after one second of a 6 dB step it has covered 1 - 1/e of the way.
TEST_P (TonalKeepRates, BoostFollowsTheLevelerWithOneSecond)
{
    const double sampleRateHz = GetParam();
    auto tonalKeep = preparedTonalKeep (sampleRateHz);
    const auto oneSecond = static_cast<int> (std::lround (sampleRateHz));
    for (int frame = 0; frame < oneSecond; ++frame)
        tonalKeep.advanceControl (6.0);
    EXPECT_NEAR (tonalKeep.smoothedBoostDb, 6.0 * (1.0 - std::exp (-1.0)), 1.0e-4);
    EXPECT_NEAR (tonalKeep.boostInUseDb, tonalKeep.smoothedBoostDb, qvam::TonalKeep::kUpdateThresholdDb);
}

// Whatever the leveler does, the shelves are redesigned at most once per 32
// frames, and only for a move above 0.05 dB or for the return to 0.
TEST_P (TonalKeepRates, RedesignsAtMostEveryThirtyTwoFrames)
{
    const double sampleRateHz = GetParam();
    auto tonalKeep = preparedTonalKeep (sampleRateHz);
    const auto numFrames = static_cast<int> (4.0 * sampleRateHz);
    const int switchOffFrame = numFrames / 2;

    int lastUpdateFrame = -1;
    int numUpdates = 0;
    int shortestGap = numFrames;
    double previousBoostDb = tonalKeep.boostInUseDb;
    for (int frame = 0; frame < numFrames; ++frame)
    {
        // A leveler gain that jumps between +20 and -6 dB every 7 frames.
        const double levelerGainDb = (frame / 7) % 2 == 0 ? 20.0 : -6.0;
        if (frame == switchOffFrame)
            tonalKeep.on = false;
        tonalKeep.advanceControl (levelerGainDb);

        if (tonalKeep.boostInUseDb != previousBoostDb)
        {
            if (lastUpdateFrame >= 0)
                shortestGap = std::min (shortestGap, frame - lastUpdateFrame);
            const bool movedEnough = std::abs (tonalKeep.boostInUseDb - previousBoostDb) > qvam::TonalKeep::kUpdateThresholdDb;
            EXPECT_TRUE (movedEnough || tonalKeep.boostInUseDb == 0.0) << "frame " << frame;
            lastUpdateFrame = frame;
            previousBoostDb = tonalKeep.boostInUseDb;
            ++numUpdates;
        }
        ASSERT_LE (tonalKeep.boostInUseDb, kBoostCeilingDb);
        ASSERT_GE (tonalKeep.boostInUseDb, 0.0);
    }
    EXPECT_GE (shortestGap, qvam::TonalKeep::kUpdateIntervalFrames);
    EXPECT_GT (numUpdates, 20);
    EXPECT_EQ (tonalKeep.boostInUseDb, 0.0);
}

// Switched off, the fade falls with 50 ms and snaps to 0 below 1e-4, that is
// ln(1e4) * 50 ms = 0.46 s later; the boost in use is exactly 0 within one
// update interval after that. Switched on again, the correction returns with
// the boost that went on being followed while off.
TEST_P (TonalKeepRates, SwitchFadesOutToExactlyFlatAndBack)
{
    const double sampleRateHz = GetParam();
    auto tonalKeep = preparedTonalKeep (sampleRateHz);
    const int settleFrames = static_cast<int> (8.0 * sampleRateHz);
    for (int frame = 0; frame < settleFrames; ++frame)
        tonalKeep.advanceControl (8.0);
    ASSERT_NEAR (tonalKeep.boostInUseDb, 8.0, 0.1);

    tonalKeep.on = false;
    int snapFrame = -1;
    int flatFrame = -1;
    for (int frame = 0; frame < static_cast<int> (sampleRateHz); ++frame)
    {
        tonalKeep.advanceControl (8.0);
        if (snapFrame < 0 && tonalKeep.fade == 0.0)
            snapFrame = frame;
        if (flatFrame < 0 && tonalKeep.boostInUseDb == 0.0)
            flatFrame = frame;
    }
    const double expectedSnapFrame = std::log (1.0 / qvam::TonalKeep::kFadeSnap) * qvam::TonalKeep::kFadeSeconds * sampleRateHz;
    EXPECT_NEAR (snapFrame, expectedSnapFrame, 2.0);
    EXPECT_GE (flatFrame, snapFrame);
    EXPECT_LT (flatFrame, snapFrame + qvam::TonalKeep::kUpdateIntervalFrames);
    EXPECT_FALSE (tonalKeep.isFiltering());
    // The boost went on following the leveler while the switch was off.
    const double followedSeconds = static_cast<double> (settleFrames) / sampleRateHz + 1.0;
    EXPECT_NEAR (tonalKeep.smoothedBoostDb, 8.0 * (1.0 - std::exp (-followedSeconds)), 1.0e-4);

    tonalKeep.on = true;
    for (int frame = 0; frame < static_cast<int> (0.5 * sampleRateHz); ++frame)
        tonalKeep.advanceControl (8.0);
    EXPECT_NEAR (tonalKeep.fade, 1.0, 1.0e-4);
    EXPECT_NEAR (tonalKeep.boostInUseDb, 8.0, qvam::TonalKeep::kUpdateThresholdDb + 0.01);
}

INSTANTIATE_TEST_SUITE_P (Rates, TonalKeepRates, ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& testInfo) { return rateName (testInfo.param); });

//==============================================================================
struct ControlCase
{
    const char* name;
    double levelerGainDb;
    double expectedTargetDb;
};

class TonalKeepControl : public ::testing::TestWithParam<ControlCase>
{
protected:
    qvam::TonalKeep tonalKeep = preparedTonalKeep (48000.0);
};

// Only boost counts, and never beyond 12 dB: the target boost is the leveler
// gain clamped to 0..12 dB, and after 10 s the boost in use has followed it
// to within one update step.
TEST_P (TonalKeepControl, TargetIsTheLevelerBoostUpToTwelveDb)
{
    const auto& row = GetParam();
    double highestBoostDb = 0.0;
    for (int frame = 0; frame < 480000; ++frame)
    {
        tonalKeep.advanceControl (row.levelerGainDb);
        highestBoostDb = std::max (highestBoostDb, tonalKeep.boostInUseDb);
    }
    EXPECT_EQ (tonalKeep.targetBoostDb, row.expectedTargetDb);
    EXPECT_LE (highestBoostDb, kBoostCeilingDb);
    EXPECT_NEAR (tonalKeep.boostInUseDb, row.expectedTargetDb, qvam::TonalKeep::kUpdateThresholdDb);

    auto designedFor = preparedTonalKeep (48000.0);
    designedFor.updateCoefficients (row.expectedTargetDb);
    EXPECT_NEAR (tonalKeep.responseDb (50.0), designedFor.responseDb (50.0), 0.03);
    EXPECT_NEAR (tonalKeep.responseDb (12500.0), designedFor.responseDb (12500.0), 0.03);
}

INSTANTIATE_TEST_SUITE_P (Gains, TonalKeepControl,
                          ::testing::Values (ControlCase { "SixDbBoost", 6.0, 6.0 }, ControlCase { "TwelveDbBoost", 12.0, 12.0 },
                                             ControlCase { "EighteenDbCountsAsTwelve", 18.0, 12.0 },
                                             ControlCase { "TwentyFourDbCountsAsTwelve", 24.0, 12.0 },
                                             ControlCase { "CutCountsAsNoBoost", -8.0, 0.0 },
                                             ControlCase { "UnityIsNoBoost", 0.0, 0.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// When the leveler turns from boosting to cutting, the correction decays
// with the 1 s smoothing and, because updates need a move above 0.05 dB,
// comes to rest at or below 0.05 dB, where the shelves cut less than 0.03 dB.
TEST (TonalKeepDecay, CorrectionRestsBelowTheUpdateStepWhenTheLevelerCuts)
{
    auto tonalKeep = preparedTonalKeep (48000.0);
    for (int frame = 0; frame < 480000; ++frame)
        tonalKeep.advanceControl (10.0);
    for (int frame = 0; frame < 480000; ++frame)
        tonalKeep.advanceControl (-4.0);
    const double restingBoostDb = tonalKeep.boostInUseDb;
    EXPECT_GT (restingBoostDb, 0.0);
    EXPECT_LE (restingBoostDb, qvam::TonalKeep::kUpdateThresholdDb);
    EXPECT_GT (tonalKeep.responseDb (50.0), -0.03);
    EXPECT_GT (tonalKeep.responseDb (12500.0), -0.03);

    for (int frame = 0; frame < 480000; ++frame)
        tonalKeep.advanceControl (-4.0);
    EXPECT_EQ (tonalKeep.boostInUseDb, restingBoostDb);
}

// Prepare and reset leave flat shelves, no boost and the fade settled on the
// switch; the switch itself stays.
TEST (TonalKeepLifecycle, ResetIsFlatWithTheFadeOnTheSwitch)
{
    for (const bool on : { true, false })
    {
        auto tonalKeep = preparedTonalKeep (48000.0, on);
        EXPECT_EQ (tonalKeep.fade, on ? 1.0 : 0.0);
        for (int frame = 0; frame < 48000; ++frame)
            tonalKeep.advanceControl (12.0);
        tonalKeep.reset();
        EXPECT_EQ (tonalKeep.on, on);
        EXPECT_EQ (tonalKeep.fade, on ? 1.0 : 0.0);
        EXPECT_EQ (tonalKeep.boostInUseDb, 0.0);
        EXPECT_EQ (tonalKeep.smoothedBoostDb, 0.0);
        EXPECT_EQ (tonalKeep.updateCounter, 0);
        EXPECT_FALSE (tonalKeep.isFiltering());
        EXPECT_EQ (tonalKeep.responseDb (50.0), 0.0);
    }
}

// A sample rate that is not above 0 designs for 48 kHz.
TEST (TonalKeepLifecycle, RateNotAboveZeroDesignsFor48k)
{
    auto invalid = preparedTonalKeep (0.0);
    auto reference = preparedTonalKeep (48000.0);
    invalid.updateCoefficients (12.0);
    reference.updateCoefficients (12.0);
    EXPECT_EQ (invalid.sampleRate, 48000.0);
    EXPECT_EQ (invalid.responseDb (50.0), reference.responseDb (50.0));
    EXPECT_EQ (invalid.boostCoeff, reference.boostCoeff);
    EXPECT_EQ (invalid.fadeCoeff, reference.fadeCoeff);
}

//==============================================================================
// Through the engine: stereo plus an LFE channel (weight 0), quiet pink
// noise that the leveler lifts by its full boost, run one frame per block so
// that every frame's gain and boost in use can be recorded.
struct EngineRecording
{
    ChannelBuffers input;
    ChannelBuffers output;
    std::vector<float> frameGains;
    std::vector<double> boostsInUse;
    size_t switchOffFrame = 0;
};

constexpr int kLfeChannel = 2;
const std::vector<double> kStereoWithLfeWeights { 1.0, 1.0, 0.0 };

EngineRecording recordEngine (double sampleRateHz, double seconds, double switchOffSeconds)
{
    auto parameters = qvtest::levelerOnlyParameters();
    parameters.tonalKeep = true;
    parameters.maxBoost = 18.0;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, sampleRateHz, 3, parameters, kStereoWithLfeWeights);

    EngineRecording recording;
    for (uint64_t channel = 0; channel < 3; ++channel)
        recording.input.push_back (
            qvtest::scaledToLoudness (qvtest::pinkNoise (-20.0, seconds, sampleRateHz, 31 + channel), -40.0, sampleRateHz));
    recording.output = recording.input;
    recording.switchOffFrame = qvtest::secondsToSamples (switchOffSeconds, sampleRateHz);

    const qvam::ScopedFlushDenormals flushDenormals;
    const size_t numFrames = qvtest::numFrames (recording.input);
    std::array<float*, 3> pointers {};
    for (size_t frame = 0; frame < numFrames; ++frame)
    {
        if (frame == recording.switchOffFrame)
        {
            parameters.tonalKeep = false;
            engine.setParameters (parameters);
        }
        for (size_t channel = 0; channel < 3; ++channel)
            pointers[channel] = recording.output[channel].data() + frame;
        engine.process (pointers.data(), 3, 1);

        // The frame's gain as the engine multiplies it: leveler and transient
        // factors, each rounded to float, their product rounded to float.
        const double levelerFactor = qvam::dbToAmplitude (static_cast<double> (static_cast<float> (engine.leveler.gainDb)));
        const auto transientFactor = static_cast<float> (qvam::dbToAmplitude (engine.transient.gainDb));
        recording.frameGains.push_back (static_cast<float> (static_cast<double> (transientFactor) * levelerFactor));
        recording.boostsInUse.push_back (engine.tonalKeep.boostInUseDb);
    }
    return recording;
}

/** The engine's output rebuilt from the recording: the working frame (the
    input 128 frames late) times the frame's gain, through a separate
    TonalKeep whose shelves follow the recorded boost in use with a single
    fresh state per channel, then the limiter's delay (the limiter is off). */
ChannelBuffers rebuildOutput (const EngineRecording& recording, double sampleRateHz, int32_t limiterDelay)
{
    auto shelves = preparedTonalKeep (sampleRateHz);
    std::array<qvam::TonalKeep::FilterState, 3> states {};
    const std::array<bool, 3> excluded { false, false, true };
    const size_t numFrames = qvtest::numFrames (recording.input);
    ChannelBuffers rebuilt (3, std::vector<float> (numFrames, 0.0f));
    const auto deClipDelay = static_cast<size_t> (qvam::LevelerEngine::kDeClipDelaySamples);
    const auto delay = static_cast<size_t> (limiterDelay);

    for (size_t frame = 0; frame + delay < numFrames; ++frame)
    {
        if (recording.boostsInUse[frame] != shelves.boostInUseDb)
            shelves.updateCoefficients (recording.boostsInUse[frame]);
        std::array<float, 3> samples {};
        for (size_t channel = 0; channel < 3; ++channel)
            samples[channel] = (frame >= deClipDelay ? recording.input[channel][frame - deClipDelay] : 0.0f) * recording.frameGains[frame];
        shelves.processFrame (samples.data(), 3, states.data(), 3, excluded);
        for (size_t channel = 0; channel < 3; ++channel)
            rebuilt[channel][frame + delay] = samples[channel];
    }
    return rebuilt;
}

class TonalKeepEngine : public ::testing::TestWithParam<double>
{
};

// The output is exactly the shelves run on the gained working frame with one
// state per channel that nothing else touches: the detector's copy, filtered
// in the same frames with its own states, never leaks into the output. The
// LFE channel is only gained. After the switch goes off the boost in use is
// exactly 0 within about half a second, and from then on the output is bit
// for bit the output without the stage.
TEST_P (TonalKeepEngine, OutputIsTheShelvedGainedFrameAndEndsExactlyUnshelved)
{
    const double sampleRateHz = GetParam();
    const auto recording = recordEngine (sampleRateHz, 4.0, 3.0);
    const int32_t limiterDelay = [&] {
        qvam::LevelerEngine sized;
        sized.prepare (sampleRateHz, 3, kStereoWithLfeWeights.data(), 3);
        return sized.getLimiterDelaySamples();
    }();
    const auto rebuilt = rebuildOutput (recording, sampleRateHz, limiterDelay);
    const size_t numFrames = qvtest::numFrames (recording.input);

    const double highestBoostDb = *std::max_element (recording.boostsInUse.begin(), recording.boostsInUse.end());
    EXPECT_GT (highestBoostDb, 8.0);
    EXPECT_LE (highestBoostDb, kBoostCeilingDb);

    size_t differingSamples = 0;
    double largestShelfEffect = 0.0;
    for (size_t channel = 0; channel < 3; ++channel)
        for (size_t frame = 0; frame < numFrames; ++frame)
        {
            if (recording.output[channel][frame] != rebuilt[channel][frame])
                ++differingSamples;
            if (frame >= static_cast<size_t> (limiterDelay) + qvam::LevelerEngine::kDeClipDelaySamples)
            {
                const size_t gainFrame = frame - static_cast<size_t> (limiterDelay);
                const float unshelved = recording.input[channel][gainFrame - qvam::LevelerEngine::kDeClipDelaySamples]
                                        * recording.frameGains[gainFrame];
                if (static_cast<int> (channel) == kLfeChannel)
                    ASSERT_EQ (recording.output[channel][frame], unshelved) << "LFE frame " << frame;
                else
                    largestShelfEffect = std::max (largestShelfEffect,
                                                   static_cast<double> (std::abs (recording.output[channel][frame] - unshelved)));
            }
        }
    EXPECT_EQ (differingSamples, 0u);
    // The correction did act on the programme channels.
    EXPECT_GT (largestShelfEffect, 1.0e-3);

    const auto flat = std::find_if (recording.boostsInUse.begin() + static_cast<std::ptrdiff_t> (recording.switchOffFrame),
                                    recording.boostsInUse.end(), [] (double boostDb) { return boostDb == 0.0; });
    ASSERT_NE (flat, recording.boostsInUse.end());
    const auto flatFrame = static_cast<size_t> (flat - recording.boostsInUse.begin());
    EXPECT_LE (static_cast<double> (flatFrame - recording.switchOffFrame), 0.5 * sampleRateHz);
    for (size_t frame = flatFrame; frame < numFrames; ++frame)
        ASSERT_EQ (recording.boostsInUse[frame], 0.0);
    for (size_t channel = 0; channel < 3; ++channel)
        for (size_t frame = flatFrame + static_cast<size_t> (limiterDelay); frame < numFrames; ++frame)
        {
            const size_t gainFrame = frame - static_cast<size_t> (limiterDelay);
            ASSERT_EQ (recording.output[channel][frame],
                       recording.input[channel][gainFrame - qvam::LevelerEngine::kDeClipDelaySamples] * recording.frameGains[gainFrame])
                << "channel " << channel << " frame " << frame;
        }
}

INSTANTIATE_TEST_SUITE_P (Rates, TonalKeepEngine, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& testInfo) { return rateName (testInfo.param); });

//==============================================================================
struct PublishedCase
{
    const char* name;
    double programmeLufs;
    double maxBoostDb;
    bool tonalKeep;
    double expectedLowDb;
    double expectedHighDb;
    bool expectedActive;
};

class TonalKeepPublished : public ::testing::TestWithParam<PublishedCase>
{
};

// Pink noise lifted by the leveler, 12 s at 48 kHz: the snapshot shows the
// correction in use at 50 Hz and 12.5 kHz; a lift beyond 12 dB shows the
// 12 dB correction, and with the switch off or nothing to lift it is flat
// and inactive.
TEST_P (TonalKeepPublished, SnapshotShowsTheCorrectionInUse)
{
    const auto& row = GetParam();
    constexpr double kSampleRate = 48000.0;
    auto parameters = qvtest::levelerOnlyParameters();
    parameters.tonalKeep = row.tonalKeep;
    parameters.maxBoost = row.maxBoostDb;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kSampleRate, 2, parameters);

    const auto noise = qvtest::scaledToLoudness (qvtest::pinkNoise (-20.0, 12.0, kSampleRate, 5), row.programmeLufs, kSampleRate);
    ChannelBuffers channels { noise, noise };
    qvtest::runEngine (engine, channels, 512);

    const auto meters = engine.readMeters();
    EXPECT_NEAR (meters.tonalLowDb, row.expectedLowDb, kOrientationFigureDb);
    EXPECT_NEAR (meters.tonalHighDb, row.expectedHighDb, kOrientationFigureDb);
    EXPECT_EQ (meters.tonalKeepActive, row.expectedActive);
    EXPECT_LE (engine.tonalKeep.boostInUseDb, kBoostCeilingDb);
}

INSTANTIATE_TEST_SUITE_P (
    Programmes, TonalKeepPublished,
    ::testing::Values (PublishedCase { "TwelveDbLift", -40.0, 12.0, true, -6.3, -3.3, true },
                       PublishedCase { "EighteenDbLiftCountsAsTwelve", -41.0, 18.0, true, -6.3, -3.3, true },
                       PublishedCase { "SixDbLift", -35.0, 6.0, true, -3.1, -1.6, true },
                       PublishedCase { "SwitchedOff", -40.0, 12.0, false, 0.0, 0.0, false },
                       PublishedCase { "CutIsNotCorrected", -13.0, 12.0, true, 0.0, 0.0, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The leveler's detector reads the corrected copy: the output meter, which
// has no filter bank of its own and scales the detector's energy by the
// output gain, agrees with an independent BS.1770 measurement of the audio
// that leaves, shelves included; the shelves take energy out of the
// programme and the leveler lifts by that much more. Reset clears the
// correction and both filter-state sets.
TEST (TonalKeepDetector, TargetIsMeasuredOnTheCorrectedSignal)
{
    constexpr double kSampleRate = 48000.0;
    const auto noise = qvtest::scaledToLoudness (qvtest::pinkNoise (-20.0, 30.0, kSampleRate, 9), -33.0, kSampleRate);

    struct Outcome
    {
        double outputMeterLufs;
        double measuredLufs;
    };
    auto run = [&] (bool tonalKeep, qvam::LevelerEngine& engine) {
        auto parameters = qvtest::levelerOnlyParameters();
        parameters.tonalKeep = tonalKeep;
        qvtest::prepareEngine (engine, kSampleRate, 1, parameters);
        ChannelBuffers channels { noise };
        qvtest::runEngine (engine, channels, 512);
        // The last 3 s, as the output meter's short-term window sees them
        // (the meter reads the output's gain without the limiter's delay).
        const auto windowEnd = channels[0].end() - engine.getLimiterDelaySamples();
        const std::vector<float> lastWindow (windowEnd - static_cast<std::ptrdiff_t> (qvtest::secondsToSamples (3.0, kSampleRate)),
                                             windowEnd);
        return Outcome { engine.outputMeter.shortTermLufs, qvtest::measureLoudness ({ lastWindow }, kSampleRate).integratedLufs };
    };

    qvam::LevelerEngine corrected;
    qvam::LevelerEngine uncorrected;
    const auto correctedOutcome = run (true, corrected);
    const auto uncorrectedOutcome = run (false, uncorrected);

    EXPECT_LT (corrected.readMeters().tonalLowDb, -5.0);
    EXPECT_NEAR (correctedOutcome.outputMeterLufs, correctedOutcome.measuredLufs, 0.02);
    EXPECT_NEAR (uncorrectedOutcome.outputMeterLufs, uncorrectedOutcome.measuredLufs, 0.02);
    EXPECT_GT (corrected.leveler.gainDb - uncorrected.leveler.gainDb, 1.0);

    corrected.reset();
    EXPECT_EQ (corrected.tonalKeep.boostInUseDb, 0.0);
    EXPECT_FALSE (corrected.readMeters().tonalKeepActive);
    EXPECT_EQ (corrected.readMeters().tonalLowDb, 0.0f);
    for (const auto& states : { corrected.tonalDetectorStates, corrected.tonalOutputStates })
        for (const auto& state : states)
            for (int section = 0; section < qvam::TonalKeep::kNumSections; ++section)
            {
                EXPECT_EQ (state.z1[section], 0.0);
                EXPECT_EQ (state.z2[section], 0.0);
            }
}
} // namespace
