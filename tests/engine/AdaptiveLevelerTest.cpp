#include "AdaptiveLeveler.h"
#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "LoudnessProbe.h"
#include "SignalGenerators.h"
#include "Tolerances.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using qvtest::ChannelBuffers;

constexpr double kTargetLufs = -23.0;

/** The detector energy (mean of the K-weighted squares) of a steady
    programme at loudnessLufs: ITU-R BS.1770-4, L = -0.691 + 10 log10 (E). */
double energyAt (double loudnessLufs)
{
    return std::pow (10.0, (loudnessLufs + 0.691) / 10.0);
}

qvam::LevelerParameters levelerParameters (int32_t profile, double levelerTimeSeconds, double targetLufs,
                                           double maxBoostDb = 12.0, double maxCutDb = 12.0)
{
    qvam::LevelerParameters parameters;
    parameters.enabled = true;
    parameters.profile = profile;
    parameters.levelerTime = levelerTimeSeconds;
    parameters.targetLufs = targetLufs;
    parameters.maxBoost = maxBoostDb;
    parameters.maxCut = maxCutDb;
    return parameters;
}

/** A leveler prepared with its defaults (so that the record below is a
    change it has to design for) and then handed the record. */
qvam::AdaptiveLeveler preparedLeveler (double sampleRateHz, const qvam::LevelerParameters& parameters)
{
    qvam::AdaptiveLeveler leveler;
    leveler.prepare (sampleRateHz);
    leveler.setParameters (parameters);
    return leveler;
}

/** Both loudness followers as if a steady programme at loudnessLufs had been
    playing for ever. */
void settleOn (qvam::AdaptiveLeveler& leveler, double loudnessLufs)
{
    leveler.fastPower = energyAt (loudnessLufs);
    leveler.slowPower = energyAt (loudnessLufs);
}

/** Feeds a constant energy until reached() holds after a frame; returns the
    number of frames fed, or -1 when it did not within frameLimit. */
template <typename Reached>
int64_t framesUntil (qvam::AdaptiveLeveler& leveler, double detectorEnergy, int64_t frameLimit, Reached&& reached)
{
    for (int64_t frame = 1; frame <= frameLimit; ++frame)
    {
        leveler.processFrame (detectorEnergy);
        if (reached())
            return frame;
    }
    return -1;
}

/** 1 - 1/e: a one-pole step response crosses this share of the step after
    one time constant. */
const double kOneTimeConstantShare = 1.0 - std::exp (-1.0);

//==============================================================================
struct TimeConstantCase
{
    const char* name;
    int32_t profile;
    double levelerTimeSeconds;
    /** Expected from the profile table: release = max(release ratio x
        leveler time, 0.05), attack = max(release x attack ratio, 0.001),
        trim = max(8 x leveler time, 4), slow = the slow window. */
    double releaseSeconds;
    double attackSeconds;
    double trimSeconds;
    double slowWindowSeconds;
};

class AdaptiveLevelerTimeConstants : public ::testing::TestWithParam<std::tuple<TimeConstantCase, double>>
{
};

// Every time constant of the leveler, measured as the 1 - 1/e crossing of a
// step response at the sample rate, against the value the profile table and
// the leveler time give. Each leveler was prepared with the defaults first,
// so a profile or a leveler time that is not taken in shows here.
//  - release: the gain rising toward a boost held at maxBoost;
//  - attack: the gain falling toward a cut held at maxCut;
//  - trim: with boost and cut at 0 the gain stays 0, and the trim heads for
//    half the slow loudness error (4 LU -> 2 dB);
//  - fast and slow loudness: the two powers falling after the programme stops.
TEST_P (AdaptiveLevelerTimeConstants, FollowTheProfileAndTheLevelerTime)
{
    const auto& [row, sampleRateHz] = GetParam();
    // The rate is captured by copy: clang before 16 cannot capture a
    // structured binding, and the sanitizer builds use clang 14.
    const auto expectCrossingAt = [rateHz = sampleRateHz] (int64_t frames, double seconds, const char* what) {
        EXPECT_NEAR (static_cast<double> (frames), seconds * rateHz, qvtest::tolerance::kOnePoleCrossingSamples)
            << what << " (expected " << seconds << " s)";
    };
    const auto frameLimit = static_cast<int64_t> (40.0 * sampleRateHz);

    {
        // Aimed 10 dB above the programme (which stays above every gate),
        // limited to +6 dB: the target gain is +6 dB whatever the trim does.
        auto leveler = preparedLeveler (sampleRateHz, levelerParameters (row.profile, row.levelerTimeSeconds, kTargetLufs + 10.0, 6.0));
        settleOn (leveler, kTargetLufs);
        const auto frames = framesUntil (leveler, energyAt (kTargetLufs), frameLimit,
                                         [&] { return leveler.gainDb >= 6.0 * kOneTimeConstantShare; });
        EXPECT_EQ (leveler.targetGainDb, 6.0);
        expectCrossingAt (frames, row.releaseSeconds, "release");
    }
    {
        auto leveler = preparedLeveler (sampleRateHz,
                                        levelerParameters (row.profile, row.levelerTimeSeconds, kTargetLufs - 10.0, 12.0, 6.0));
        settleOn (leveler, kTargetLufs);
        const auto frames = framesUntil (leveler, energyAt (kTargetLufs), frameLimit,
                                         [&] { return leveler.gainDb <= -6.0 * kOneTimeConstantShare; });
        EXPECT_EQ (leveler.targetGainDb, -6.0);
        expectCrossingAt (frames, row.attackSeconds, "attack");
    }
    {
        auto leveler = preparedLeveler (sampleRateHz, levelerParameters (row.profile, row.levelerTimeSeconds, kTargetLufs, 0.0, 0.0));
        settleOn (leveler, kTargetLufs - 4.0);
        const auto frames = framesUntil (leveler, energyAt (kTargetLufs - 4.0), frameLimit,
                                         [&] { return leveler.trimDb >= 2.0 * kOneTimeConstantShare; });
        EXPECT_EQ (leveler.gainDb, 0.0);
        expectCrossingAt (frames, row.trimSeconds, "trim");
    }
    {
        auto leveler = preparedLeveler (sampleRateHz, levelerParameters (row.profile, row.levelerTimeSeconds, kTargetLufs));
        settleOn (leveler, kTargetLufs);
        const double startEnergy = leveler.fastPower;
        const auto fastFrames = framesUntil (leveler, 0.0, frameLimit,
                                             [&] { return leveler.fastPower <= startEnergy * std::exp (-1.0); });
        expectCrossingAt (fastFrames, 0.4, "fast loudness");

        settleOn (leveler, kTargetLufs);
        const auto slowFrames = framesUntil (leveler, 0.0, frameLimit,
                                             [&] { return leveler.slowPower <= startEnergy * std::exp (-1.0); });
        expectCrossingAt (slowFrames, row.slowWindowSeconds, "slow loudness");
    }
}

INSTANTIATE_TEST_SUITE_P (
    ProfilesAndRates, AdaptiveLevelerTimeConstants,
    ::testing::Combine (::testing::Values (TimeConstantCase { "UniversalDefault", 4, 1.5, 1.5, 0.18, 12.0, 8.0 },
                                           TimeConstantCase { "Speech", 1, 1.5, 1.95, 0.2925, 12.0, 8.0 },
                                           TimeConstantCase { "LiveShortTrimFloor", 0, 0.5, 0.5, 0.03, 4.0, 6.0 },
                                           TimeConstantCase { "BroadcastSlow", 2, 3.0, 2.7, 0.216, 24.0, 6.0 },
                                           TimeConstantCase { "MusicReleaseFloor", 3, 0.02, 0.05, 0.0125, 4.0, 10.0 },
                                           TimeConstantCase { "UnknownProfileIsUniversal", 7, 1.0, 1.0, 0.12, 8.0, 8.0 }),
                        ::testing::Values (44100.0, 48000.0, 96000.0)),
    [] (const auto& testInfo) {
        return std::string (std::get<0> (testInfo.param).name) + "Rate"
               + std::to_string (static_cast<int> (std::get<1> (testInfo.param)));
    });

//==============================================================================
struct GateCase
{
    const char* name;
    int32_t profile;
    double targetLufs;
    /** max(target - the profile's gate range, the profile's gate floor). */
    double expectedGateLufs;
};

class AdaptiveLevelerGate : public ::testing::TestWithParam<GateCase>
{
};

// A hundredth of a LU above the gate the leveler tracks (target gain =
// target - fast loudness + trim, the trim moving); a hundredth below it is
// gated, and neither the target gain nor the trim moves (the hold).
TEST_P (AdaptiveLevelerGate, SitsAtTheProfilesRangeBelowTheTargetOrItsFloor)
{
    const auto& row = GetParam();
    for (const double offsetLu : { 0.01, -0.01 })
    {
        auto leveler = preparedLeveler (48000.0, levelerParameters (row.profile, 1.5, row.targetLufs, 60.0, 60.0));
        settleOn (leveler, row.expectedGateLufs + offsetLu);
        leveler.trimDb = 1.0;
        leveler.targetGainDb = 2.0;
        leveler.gainDb = 2.0;
        leveler.processFrame (energyAt (row.expectedGateLufs + offsetLu));

        if (offsetLu > 0.0)
        {
            EXPECT_FALSE (leveler.gated) << "at " << offsetLu << " LU";
            EXPECT_NE (leveler.trimDb, 1.0);
            EXPECT_NEAR (leveler.targetGainDb, row.targetLufs - (row.expectedGateLufs + offsetLu) + leveler.trimDb, 1.0e-9);
        }
        else
        {
            EXPECT_TRUE (leveler.gated) << "at " << offsetLu << " LU";
            EXPECT_EQ (leveler.trimDb, 1.0);
            EXPECT_EQ (leveler.targetGainDb, 2.0);
            EXPECT_EQ (leveler.holdCounterSamples, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (ProfilesAndTargets, AdaptiveLevelerGate,
                          ::testing::Values (GateCase { "UniversalAtMinus23", 4, -23.0, -47.0 },
                                             GateCase { "UniversalFloor", 4, -40.0, -58.0 },
                                             GateCase { "SpeechAtMinus23", 1, -23.0, -43.0 },
                                             GateCase { "SpeechFloor", 1, -35.0, -50.0 },
                                             GateCase { "LiveAtMinus14", 0, -14.0, -32.0 },
                                             GateCase { "BroadcastAtMinus23", 2, -23.0, -45.0 },
                                             GateCase { "BroadcastFloor", 2, -40.0, -55.0 },
                                             GateCase { "MusicAtMinus30", 3, -30.0, -56.0 },
                                             GateCase { "MusicFloor", 3, -40.0, -60.0 },
                                             GateCase { "NegativeIndexIsUniversal", -1, -23.0, -47.0 },
                                             GateCase { "IndexBeyondTheTableIsUniversal", 9, -30.0, -54.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
struct HoldCase
{
    const char* name;
    int32_t profile;
    double levelerTimeSeconds;
    /** hold ratio x leveler time. */
    double holdSeconds;
    double heldGainDb;
};

class AdaptiveLevelerHold : public ::testing::TestWithParam<std::tuple<HoldCase, double>>
{
};

// Below the gate the target gain stays exactly where it was for the hold
// time, then moves toward 0 dB by 1.5 dB per second (1.5 / fs per frame) and
// stops at 0, from a boost or from a cut; the trim stands still throughout.
TEST_P (AdaptiveLevelerHold, HoldsThenReturnsToZeroAtOneAndAHalfDbPerSecond)
{
    const auto& [row, sampleRateHz] = GetParam();
    auto leveler = preparedLeveler (sampleRateHz, levelerParameters (row.profile, row.levelerTimeSeconds, kTargetLufs));
    leveler.targetGainDb = row.heldGainDb;
    leveler.gainDb = row.heldGainDb;
    leveler.trimDb = 0.5;

    const double stepDb = 1.5 / sampleRateHz;
    const double expectedHoldFrames = row.holdSeconds * sampleRateHz;
    const double expectedReturnFrames = std::abs (row.heldGainDb) / stepDb;
    const auto totalFrames = static_cast<int64_t> (expectedHoldFrames + expectedReturnFrames + 0.5 * sampleRateHz);

    int64_t holdFrames = -1;
    int64_t firstFrameAtZero = -1;
    size_t rampMismatches = 0;
    for (int64_t frame = 0; frame < totalFrames; ++frame)
    {
        leveler.processFrame (0.0);
        ASSERT_TRUE (leveler.gated) << "frame " << frame;
        ASSERT_EQ (leveler.trimDb, 0.5) << "frame " << frame;
        if (holdFrames < 0 && leveler.targetGainDb != row.heldGainDb)
            holdFrames = frame;
        if (firstFrameAtZero < 0 && leveler.targetGainDb == 0.0)
            firstFrameAtZero = frame;
        if (holdFrames >= 0 && firstFrameAtZero < 0)
        {
            const double rampedDb = static_cast<double> (frame - holdFrames + 1) * stepDb;
            const double expectedDb = row.heldGainDb > 0.0 ? row.heldGainDb - rampedDb : row.heldGainDb + rampedDb;
            if (std::abs (leveler.targetGainDb - expectedDb) > 1.0e-7 && rampMismatches++ < 3)
                ADD_FAILURE() << "frame " << frame << ": target gain " << leveler.targetGainDb << ", expected " << expectedDb;
        }
        if (firstFrameAtZero >= 0)
        {
            ASSERT_EQ (leveler.targetGainDb, 0.0) << "frame " << frame << ": the return stops at 0";
        }
    }

    EXPECT_NEAR (static_cast<double> (holdFrames), expectedHoldFrames, 1.0);
    ASSERT_GE (firstFrameAtZero, 0);
    EXPECT_NEAR (static_cast<double> (firstFrameAtZero - holdFrames + 1), expectedReturnFrames, 1.0);
    EXPECT_EQ (rampMismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P (
    ProfilesAndRates, AdaptiveLevelerHold,
    ::testing::Combine (::testing::Values (HoldCase { "SpeechHoldsOneLevelerTime", 1, 1.5, 1.5, 8.0 },
                                           HoldCase { "UniversalHoldsEightTenths", 4, 1.5, 1.2, 6.0 },
                                           HoldCase { "LiveCutReturnsUpward", 0, 2.0, 1.0, -7.0 },
                                           HoldCase { "BroadcastHoldsSevenTenths", 2, 1.0, 0.7, 3.0 },
                                           HoldCase { "MusicCutHoldsLonger", 3, 2.5, 3.0, -4.5 },
                                           HoldCase { "ZeroLevelerTimeReturnsAtOnce", 4, 0.0, 0.0, 2.0 }),
                        ::testing::Values (44100.0, 48000.0, 96000.0)),
    [] (const auto& testInfo) {
        return std::string (std::get<0> (testInfo.param).name) + "Rate"
               + std::to_string (static_cast<int> (std::get<1> (testInfo.param)));
    });

//==============================================================================
class AdaptiveLevelerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        leveler.prepare (48000.0);
        leveler.setParameters (levelerParameters (4, 1.5, kTargetLufs));
    }

    qvam::AdaptiveLeveler leveler;
};

// Switched off, the target gain is 0 dB and the gate and its hold are
// cleared at once, while the gain in use glides there with the attack time
// (0.18 s for "Universal" at 1.5 s) and the powers keep following the
// detector, so that switching back on resumes without a stale loudness.
TEST_F (AdaptiveLevelerTest, SwitchedOffGlidesToZeroAndClearsTheGate)
{
    for (int frame = 0; frame < 100; ++frame)
        leveler.processFrame (0.0);
    ASSERT_TRUE (leveler.gated);
    leveler.gainDb = 6.0;
    leveler.targetGainDb = 6.0;

    auto parameters = leveler.parameters;
    parameters.enabled = false;
    leveler.setParameters (parameters);
    const double energy = energyAt (-20.0);
    const double fastBefore = leveler.fastPower;
    const double slowBefore = leveler.slowPower;
    leveler.processFrame (energy);

    EXPECT_FALSE (leveler.gated);
    EXPECT_EQ (leveler.holdCounterSamples, 0);
    EXPECT_EQ (leveler.targetGainDb, 0.0);
    EXPECT_GT (leveler.fastPower, fastBefore);
    EXPECT_GT (leveler.slowPower, slowBefore);
    EXPECT_LT (leveler.gainDb, 6.0);
    EXPECT_GT (leveler.gainDb, 6.0 - 0.01);

    const auto frames = framesUntil (leveler, energy, 48000, [&] { return leveler.gainDb <= 6.0 / std::exp (1.0); });
    EXPECT_NEAR (static_cast<double> (frames + 1), 0.18 * 48000.0, qvtest::tolerance::kOnePoleCrossingSamples);
}

// New parameters never touch the running state: a new target, profile or
// leveler time only changes where the gain heads, not where it is.
TEST_F (AdaptiveLevelerTest, NewParametersKeepTheRunningState)
{
    for (int frame = 0; frame < 24000; ++frame)
        leveler.processFrame (energyAt (-30.0));
    for (int frame = 0; frame < 96000; ++frame)
        leveler.processFrame (0.0);
    ASSERT_TRUE (leveler.gated);
    ASSERT_GT (leveler.gainDb, 1.0);

    const auto before = leveler;
    for (const auto& changed : { levelerParameters (4, 1.5, -16.0), levelerParameters (1, 1.5, -16.0),
                                 levelerParameters (1, 4.0, -16.0, 3.0, 3.0) })
    {
        leveler.setParameters (changed);
        EXPECT_EQ (leveler.fastPower, before.fastPower);
        EXPECT_EQ (leveler.slowPower, before.slowPower);
        EXPECT_EQ (leveler.trimDb, before.trimDb);
        EXPECT_EQ (leveler.targetGainDb, before.targetGainDb);
        EXPECT_EQ (leveler.gainDb, before.gainDb);
        EXPECT_EQ (leveler.holdCounterSamples, before.holdCounterSamples);
        EXPECT_EQ (leveler.gated, before.gated);
    }
    // Only the target changed: the design stands. A new profile redesigns.
    leveler.setParameters (levelerParameters (4, 1.5, -16.0));
    EXPECT_EQ (leveler.attackCoeff, before.attackCoeff);
    EXPECT_EQ (leveler.holdLengthSamples, before.holdLengthSamples);
    leveler.setParameters (levelerParameters (1, 1.5, -16.0));
    EXPECT_GT (leveler.holdLengthSamples, before.holdLengthSamples);
    EXPECT_LT (leveler.attackCoeff, before.attackCoeff);
}

TEST_F (AdaptiveLevelerTest, ResetClearsTheRunningStateButKeepsTheDesign)
{
    for (int frame = 0; frame < 24000; ++frame)
        leveler.processFrame (energyAt (-30.0));
    for (int frame = 0; frame < 96000; ++frame)
        leveler.processFrame (0.0);
    const auto before = leveler;
    leveler.reset();

    EXPECT_EQ (leveler.fastPower, 0.0);
    EXPECT_EQ (leveler.slowPower, 0.0);
    EXPECT_EQ (leveler.trimDb, 0.0);
    EXPECT_EQ (leveler.targetGainDb, 0.0);
    EXPECT_EQ (leveler.gainDb, 0.0);
    EXPECT_EQ (leveler.holdCounterSamples, 0);
    EXPECT_FALSE (leveler.gated);
    EXPECT_EQ (leveler.parameters.targetLufs, before.parameters.targetLufs);
    EXPECT_EQ (leveler.releaseCoeff, before.releaseCoeff);
    EXPECT_EQ (leveler.holdLengthSamples, before.holdLengthSamples);
}

//==============================================================================
// Engine-level behaviour: the leveler alone in the chain, so the output is the
// input delayed by the latency times the leveler's gain.

/** The gain applied at each output sample, dB: the output over the input
    `latency` samples earlier, where that input is large enough to tell. */
template <typename Visit>
void forEachAppliedGain (const std::vector<float>& input, const std::vector<float>& output, size_t latency, Visit&& visit)
{
    for (size_t index = latency; index < output.size(); ++index)
    {
        const double dry = static_cast<double> (input[index - latency]);
        if (std::abs (dry) > 1.0e-4)
            visit (index, 20.0 * std::log10 (static_cast<double> (output[index]) / dry));
    }
}

/** Loudness of the last three seconds of a mono signal: its short-term
    loudness at the end (EBU Tech 3341). */
double lastShortTermLufs (const std::vector<float>& samples, double sampleRateHz)
{
    const size_t window = qvtest::secondsToSamples (3.0, sampleRateHz);
    const std::vector<float> tail (samples.end() - static_cast<std::ptrdiff_t> (window), samples.end());
    return qvtest::measureLoudness ({ tail }, sampleRateHz).integratedLufs;
}

size_t countDifferences (const std::vector<float>& expected, const std::vector<float>& actual)
{
    size_t differences = 0;
    for (size_t index = 0; index < std::min (expected.size(), actual.size()); ++index)
        differences += expected[index] != actual[index] ? 1u : 0u;
    return differences;
}

struct LevellingCase
{
    const char* name;
    double sampleRateHz;
    /** Programme loudness against the -23 LUFS target, LU. */
    double programmeOffsetLu;
    double maxBoostDb;
    double maxCutDb;
    double seconds;
    /** Leveler gain at the end. */
    double expectedGainDb;
    double gainToleranceDb;
    /** Short-term loudness of the output at the end against the programme
        moved by the expected gain, LU. */
    double outputToleranceLu;
    /** The gain never moves from 0 dB: the output is the delayed input. */
    bool unityThroughout;
};

class LevelerEngineLevelling : public ::testing::TestWithParam<LevellingCase>
{
};

// Pink noise at a steady loudness through the default leveler ("Universal",
// 1.5 s, -23 LUFS): the gain settles on the distance to the target, the
// output's short-term loudness on the target, within the boost and cut
// limits at every sample; with a limit at 0 the gain never leaves 0 dB.
TEST_P (LevelerEngineLevelling, RidesOntoTheTargetWithinTheLimits)
{
    const auto& row = GetParam();
    auto parameters = qvtest::levelerOnlyParameters();
    parameters.maxBoost = row.maxBoostDb;
    parameters.maxCut = row.maxCutDb;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, row.sampleRateHz, 1, parameters);

    const auto input = qvtest::scaledToLoudness (qvtest::pinkNoise (-20.0, row.seconds, row.sampleRateHz, 77),
                                                 kTargetLufs + row.programmeOffsetLu, row.sampleRateHz);
    ChannelBuffers channels { input };
    qvtest::runEngine (engine, channels, 512);
    const auto latency = static_cast<size_t> (engine.getLatencySamples());

    if (row.unityThroughout)
    {
        EXPECT_EQ (countDifferences (qvtest::delayed (input, latency), channels[0]), 0u);
        EXPECT_EQ (engine.leveler.gainDb, 0.0);
        return;
    }

    double lowestGainDb = std::numeric_limits<double>::max();
    double highestGainDb = std::numeric_limits<double>::lowest();
    forEachAppliedGain (input, channels[0], latency, [&] (size_t, double gainDb) {
        lowestGainDb = std::min (lowestGainDb, gainDb);
        highestGainDb = std::max (highestGainDb, gainDb);
    });
    EXPECT_GE (lowestGainDb, -row.maxCutDb - qvtest::tolerance::kAppliedGainDb);
    EXPECT_LE (highestGainDb, row.maxBoostDb + qvtest::tolerance::kAppliedGainDb);

    EXPECT_NEAR (engine.leveler.gainDb, row.expectedGainDb, row.gainToleranceDb);
    EXPECT_NEAR (lastShortTermLufs (channels[0], row.sampleRateHz), kTargetLufs + row.programmeOffsetLu + row.expectedGainDb,
                 row.outputToleranceLu);
}

INSTANTIATE_TEST_SUITE_P (
    Programmes, LevelerEngineLevelling,
    ::testing::Values (
        LevellingCase { "TenUnderSettlesOnTheTarget44k", 44100.0, -10.0, 12.0, 12.0, 30.0, 10.0, 0.25,
                        qvtest::tolerance::kLevelerSettledLu, false },
        LevellingCase { "TenUnderSettlesOnTheTarget48k", 48000.0, -10.0, 12.0, 12.0, 30.0, 10.0, 0.25,
                        qvtest::tolerance::kLevelerSettledLu, false },
        LevellingCase { "TenUnderSettlesOnTheTarget96k", 96000.0, -10.0, 12.0, 12.0, 30.0, 10.0, 0.25,
                        qvtest::tolerance::kLevelerSettledLu, false },
        // The loud start is in the output's integrated loudness, so the drift
        // offset has lowered the aim by about 0.5 LU after 20 s, while the
        // trim, still settling, holds it up by about 0.4 dB.
        LevellingCase { "EightOverIsCutOntoTheTarget", 48000.0, 8.0, 12.0, 12.0, 20.0, -8.0, 0.4,
                        qvtest::tolerance::kLevelerSettledLu, false },
        LevellingCase { "TwentyUnderStopsAtMaxBoost", 44100.0, -20.0, 12.0, 12.0, 15.0, 12.0, 0.005, 0.1, false },
        LevellingCase { "TenUnderStopsAtASixDbBoost", 48000.0, -10.0, 6.0, 12.0, 15.0, 6.0, 0.005, 0.1, false },
        LevellingCase { "TwentyOverStopsAtMaxCut", 44100.0, 20.0, 12.0, 12.0, 8.0, -12.0, 0.005, 0.1, false },
        LevellingCase { "MaxBoostZeroNeverLifts", 48000.0, -10.0, 0.0, 12.0, 10.0, 0.0, 0.0, 0.0, true },
        // While the 0.4 s loudness is still rising from silence the start
        // reads quiet, so the gain lifts a little before it returns to 0 dB.
        LevellingCase { "MaxCutZeroNeverCuts", 48000.0, 10.0, 12.0, 0.0, 10.0, 0.0, 1.0e-6, 0.1, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
class LevelerEngineSpeechPause : public ::testing::TestWithParam<double>
{
};

// Speech-like bursts 8 LU under the target, then a long pause, with
// "Speech" at 1.5 s: the gaps between the bursts never close the gate; in
// the pause, once the 0.4 s loudness has fallen below the gate (-43 LUFS),
// the target gain stays exactly where it was for 1.5 s (hold ratio 1.0 x
// 1.5 s), then returns to 0 dB at 1.5 dB/s and stops there, and the gain in
// use never rises above where it was headed when the pause began.
TEST_P (LevelerEngineSpeechPause, HoldsOneLevelerTimeThenReturnsAtOneAndAHalfDbPerSecond)
{
    const double sampleRateHz = GetParam();
    auto parameters = qvtest::levelerOnlyParameters();
    parameters.profile = 1;
    parameters.levelerTime = 1.5;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, sampleRateHz, 1, parameters);

    const auto bursts = qvtest::scaledToLoudness (qvtest::toneBursts (997.0, -20.0, 0.2, 0.05, 32, sampleRateHz),
                                                  kTargetLufs - 8.0, sampleRateHz);
    ChannelBuffers channels { qvtest::concatenate ({ bursts, qvtest::silence (14.0, sampleRateHz) }) };
    // The detector sees the working frame, which is the input delayed by the
    // de-clipper's look-ahead.
    const size_t pauseFrame = bursts.size() + static_cast<size_t> (qvam::LevelerEngine::kDeClipDelaySamples);

    struct BlockState
    {
        size_t end;
        bool gated;
        double targetGainDb;
        double gainDb;
    };
    std::vector<BlockState> blocks;
    qvtest::runEngine (engine, channels, 0, qvtest::numFrames (channels), 32, [&] (size_t blockEnd) {
        blocks.push_back ({ blockEnd, engine.leveler.gated, engine.leveler.targetGainDb, engine.leveler.gainDb });
    });

    const size_t oneSecond = qvtest::secondsToSamples (1.0, sampleRateHz);
    for (const auto& block : blocks)
    {
        if (block.end > oneSecond && block.end <= pauseFrame)
        {
            ASSERT_FALSE (block.gated) << "gated during the bursts at frame " << block.end;
        }
    }

    const auto onset = std::find_if (blocks.begin(), blocks.end(), [&] (const auto& block) { return block.end > pauseFrame && block.gated; });
    ASSERT_NE (onset, blocks.end());
    const size_t onsetBlockStart = (onset - 1)->end;
    EXPECT_GT (onsetBlockStart, pauseFrame + qvtest::secondsToSamples (0.3, sampleRateHz));
    EXPECT_LT (onset->end, pauseFrame + qvtest::secondsToSamples (2.0, sampleRateHz));
    const double heldGainDb = onset->targetGainDb;
    EXPECT_GT (heldGainDb, 6.0);
    const auto atPause = std::find_if (blocks.begin(), blocks.end(), [&] (const auto& block) { return block.end > pauseFrame; });
    const double highestAllowedDb = std::max (atPause->gainDb, heldGainDb);

    // The first frame below the gate, found from the first block with the
    // return under way, must lie in the onset block: then the hold was
    // exactly 1.5 s, and from then on the target gain is the held gain less
    // 1.5 dB/s, stopping at 0.
    const double stepDb = 1.5 / sampleRateHz;
    const auto holdFrames = static_cast<double> (std::llround (1.5 * sampleRateHz));
    const auto returning = std::find_if (onset, blocks.end(), [&] (const auto& block) { return block.targetGainDb < heldGainDb; });
    ASSERT_NE (returning, blocks.end());
    const double firstGatedFrame = static_cast<double> (returning->end) - holdFrames
                                   - std::round ((heldGainDb - returning->targetGainDb) / stepDb);
    EXPECT_GE (firstGatedFrame, static_cast<double> (onsetBlockStart));
    EXPECT_LT (firstGatedFrame, static_cast<double> (onset->end));

    size_t mismatches = 0;
    for (auto block = onset; block != blocks.end(); ++block)
    {
        const double returnFrames = std::max (static_cast<double> (block->end) - firstGatedFrame - holdFrames, 0.0);
        const double expectedDb = std::max (heldGainDb - returnFrames * stepDb, 0.0);
        if ((std::abs (block->targetGainDb - expectedDb) > 1.0e-7 || ! block->gated) && mismatches++ < 3)
            ADD_FAILURE() << "frame " << block->end << ": target gain " << block->targetGainDb << ", expected " << expectedDb;
        EXPECT_LE (block->gainDb, highestAllowedDb) << "frame " << block->end;
    }
    EXPECT_EQ (mismatches, 0u);
    EXPECT_EQ (blocks.back().targetGainDb, 0.0);
    EXPECT_NEAR (blocks.back().gainDb, 0.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Rates, LevelerEngineSpeechPause, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& testInfo) { return "Rate" + std::to_string (static_cast<int> (testInfo.param)); });

//==============================================================================
struct BelowGateCase
{
    const char* name;
    int32_t profile;
    double targetLufs;
    /** Loudness of the programme before the quiet passage, LUFS; NaN when
        the passage starts from silence. */
    double leadInLufs;
    double passageLufs;
    bool expectLifted;
};

class LevelerEngineBelowGate : public ::testing::TestWithParam<BelowGateCase>
{
};

// Programme quieter than the gate is never lifted: from a fresh start the
// gain stays at exactly 0 dB (the output is the delayed input); after
// louder programme the gain goes no higher than where it was headed when the
// programme fell below the gate, and then returns toward 0 dB. Programme a
// few LU above the gate is lifted, so the gate is where it should be.
TEST_P (LevelerEngineBelowGate, IsNeverLifted)
{
    const auto& row = GetParam();
    constexpr double kRate = 48000.0;
    auto parameters = qvtest::levelerOnlyParameters();
    parameters.profile = row.profile;
    parameters.targetLufs = row.targetLufs;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kRate, 1, parameters);

    const bool hasLeadIn = ! std::isnan (row.leadInLufs);
    const auto leadIn = hasLeadIn ? qvtest::scaledToLoudness (qvtest::pinkNoise (-20.0, 12.0, kRate, 5), row.leadInLufs, kRate)
                                  : std::vector<float> {};
    const auto passage = qvtest::scaledToLoudness (qvtest::pinkNoise (-20.0, 8.0, kRate, 6), row.passageLufs, kRate);
    const auto input = qvtest::concatenate ({ leadIn, passage });
    ChannelBuffers channels { input };

    const size_t passageFrame = leadIn.size() + static_cast<size_t> (qvam::LevelerEngine::kDeClipDelaySamples);
    bool sawGate = false;
    double highestAllowedDb = 0.0;
    double highestInPassageDb = std::numeric_limits<double>::lowest();
    double heldTargetDb = 0.0;
    qvtest::runEngine (engine, channels, 0, qvtest::numFrames (channels), 64, [&] (size_t blockEnd) {
        if (blockEnd <= passageFrame)
            return;
        if (! sawGate && engine.leveler.gated)
        {
            sawGate = true;
            heldTargetDb = engine.leveler.targetGainDb;
            highestAllowedDb = std::max (highestAllowedDb, heldTargetDb);
        }
        if (! sawGate)
            highestAllowedDb = std::max (highestAllowedDb, engine.leveler.gainDb);
        highestInPassageDb = std::max (highestInPassageDb, engine.leveler.gainDb);
    });

    if (row.expectLifted)
    {
        EXPECT_GT (engine.leveler.gainDb, 2.0);
        return;
    }
    EXPECT_TRUE (sawGate);
    EXPECT_LE (highestInPassageDb, highestAllowedDb);
    if (hasLeadIn)
    {
        EXPECT_GT (heldTargetDb, 5.0);
        EXPECT_LT (engine.leveler.targetGainDb, heldTargetDb - 3.0);
    }
    else
    {
        const auto latency = static_cast<size_t> (engine.getLatencySamples());
        EXPECT_EQ (countDifferences (qvtest::delayed (input, latency), channels[0]), 0u);
        EXPECT_EQ (engine.leveler.gainDb, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Passages, LevelerEngineBelowGate,
    ::testing::Values (BelowGateCase { "UniversalMinus55UnderTheGateAtMinus47", 4, -23.0, std::nan (""), -55.0, false },
                       BelowGateCase { "UniversalFourAboveTheGateIsLifted", 4, -23.0, std::nan (""), -43.0, true },
                       BelowGateCase { "UniversalAfterProgrammeKeepsItsGain", 4, -23.0, -30.0, -55.0, false },
                       BelowGateCase { "SpeechUnderItsFloorAtMinus50", 1, -40.0, std::nan (""), -53.0, false },
                       BelowGateCase { "SpeechFourAboveItsFloorIsLifted", 1, -40.0, std::nan (""), -46.0, true },
                       BelowGateCase { "MusicUnderTheGateAtMinus40", 3, -14.0, std::nan (""), -43.0, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
struct ContinuityCase
{
    const char* name;
    void (*change) (qvam::LevelerEngine&);
    /** The leveler is switched off, so the gain returns to 0 dB; otherwise
        it moves by as much as the leveler's aim moved. */
    bool switchedOff;
};

class LevelerEngineContinuity : public ::testing::TestWithParam<ContinuityCase>
{
};

// With the gain settled near +10 dB, switching the leveler off or moving its
// aim (the target, the guard's aim offset or the drift offset) makes the gain
// glide to its new value: from one sample to the next it moves by at most
// |target gain - gain| x the faster of the attack and release coefficients,
// and |target gain - gain| <= maxBoost + maxCut. For "Universal" at 1.5 s
// (attack 0.18 s) at 48 kHz that is 24 x (1 - exp(-1 / 8640)) = 0.0028 dB.
TEST_P (LevelerEngineContinuity, GainGlidesWhenTheAimMoves)
{
    const auto& row = GetParam();
    constexpr double kRate = 48000.0;
    const auto parameters = qvtest::levelerOnlyParameters();
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kRate, 1, parameters);

    const auto input = qvtest::scaledToLoudness (qvtest::pinkNoise (-20.0, 9.0, kRate, 9), kTargetLufs - 10.0, kRate);
    ChannelBuffers channels { input };
    const size_t changeFrame = qvtest::secondsToSamples (6.0, kRate);
    qvtest::runEngine (engine, channels, 0, changeFrame, 480, [] (size_t) {});
    // The slow trim, still settling, holds the gain up to about +0.8 dB here.
    ASSERT_NEAR (engine.leveler.gainDb, 10.5, 0.7);
    const double gainBeforeDb = engine.leveler.gainDb;
    const double aimBeforeLufs = engine.leveler.parameters.targetLufs;
    row.change (engine);
    double aimAfterLufs = aimBeforeLufs;
    qvtest::runEngine (engine, channels, changeFrame, qvtest::numFrames (channels) - changeFrame, 480,
                       [&] (size_t blockEnd) {
                           if (blockEnd == changeFrame + 480)
                               aimAfterLufs = engine.leveler.parameters.targetLufs;
                       });

    const double attackCoeff = 1.0 - std::exp (-1.0 / (0.18 * kRate));
    const double largestStepDb = (parameters.maxBoost + parameters.maxCut) * attackCoeff;
    const auto latency = static_cast<size_t> (engine.getLatencySamples());
    double largestMeasuredStepDb = 0.0;
    size_t previousIndex = 0;
    double previousGainDb = std::nan ("");
    forEachAppliedGain (input, channels[0], latency, [&] (size_t index, double gainDb) {
        if (! std::isnan (previousGainDb))
            largestMeasuredStepDb = std::max (largestMeasuredStepDb,
                                              std::abs (gainDb - previousGainDb) / static_cast<double> (index - previousIndex));
        previousIndex = index;
        previousGainDb = gainDb;
    });

    EXPECT_LE (largestMeasuredStepDb, largestStepDb + qvtest::tolerance::kAppliedGainDb * 0.1);
    EXPECT_GT (largestMeasuredStepDb, 0.0);
    if (row.switchedOff)
    {
        EXPECT_NEAR (engine.leveler.gainDb, 0.0, 0.001);
    }
    else
    {
        // The gain follows the aim. The trim moves too: its own aim shifts by
        // half the change and it follows with its 12 s time constant, so in
        // the 3 s it takes back at most 0.5 x (1 - exp(-3 / 12)) = 0.11 of the
        // change; it was also still settling by about 0.2 dB, plus the
        // noise's own loudness ripple.
        const double aimChangeDb = aimAfterLufs - aimBeforeLufs;
        EXPECT_GT (std::abs (aimChangeDb), 0.9);
        EXPECT_NEAR (engine.leveler.gainDb, gainBeforeDb + aimChangeDb, 0.15 * std::abs (aimChangeDb) + 0.3);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Changes, LevelerEngineContinuity,
    ::testing::Values (ContinuityCase { "LevelerOff",
                                        [] (qvam::LevelerEngine& engine) {
                                            auto parameters = engine.params;
                                            parameters.levelerOn = false;
                                            engine.setParameters (parameters);
                                        },
                                        true },
                       ContinuityCase { "TargetDownSix",
                                        [] (qvam::LevelerEngine& engine) {
                                            auto parameters = engine.params;
                                            parameters.targetLufs = kTargetLufs - 6.0;
                                            engine.setParameters (parameters);
                                        },
                                        false },
                       ContinuityCase { "TargetUpOne",
                                        [] (qvam::LevelerEngine& engine) {
                                            auto parameters = engine.params;
                                            parameters.targetLufs = kTargetLufs + 1.0;
                                            engine.setParameters (parameters);
                                        },
                                        false },
                       ContinuityCase { "GuardAimDownSix", [] (qvam::LevelerEngine& engine) {
                                            qvtest::freezeGuard (engine);
                                            engine.guard.aimOffsetDb = -6.0;
                                        },
                                        false },
                       ContinuityCase { "DriftOffsetToItsLowest",
                                        [] (qvam::LevelerEngine& engine) {
                                            engine.driftOffset = -1.5;
                                            engine.appliedDriftOffset = -1.5;
                                            engine.applyLevelerParameters();
                                        },
                                        false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
class LevelerEngineDriftWait : public ::testing::TestWithParam<double>
{
};

// The drift offset waits for eight seconds of valid output measurement: it
// stays at 0 until the blocks run since the output's integrated loudness
// became valid add up to 8 s, and moves in the first block that completes
// them. A meter reset later does not restart the wait: the offset holds
// while the new integration is not valid yet and moves again in the first
// block in which it is. The programme is 10 LU under the target with
// maxBoost 0, so the error stays large.
TEST_P (LevelerEngineDriftWait, WaitsForEightSecondsOfValidMeasurement)
{
    const double sampleRateHz = GetParam();
    constexpr int kBlock = 480;
    auto parameters = qvtest::levelerOnlyParameters();
    parameters.maxBoost = 0.0;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, sampleRateHz, 1, parameters);
    ChannelBuffers channels { qvtest::scaledToLoudness (qvtest::pinkNoise (-20.0, 12.0, sampleRateHz, 13), kTargetLufs - 10.0,
                                                        sampleRateHz) };

    const double eightSeconds = 8.0 * sampleRateHz;
    const size_t resetFrame = qvtest::secondsToSamples (10.0, sampleRateHz);
    int64_t firstValidBlockStart = -1;
    int64_t firstMoveEnd = -1;
    bool resetDone = false;
    bool validAgain = false;
    double offsetAtReset = 0.0;
    qvtest::runEngine (engine, channels, 0, qvtest::numFrames (channels), kBlock, [&] (size_t blockEnd) {
        const auto end = static_cast<int64_t> (blockEnd);
        ASSERT_LE (std::abs (engine.driftOffset), 1.5);
        if (! resetDone)
        {
            if (firstValidBlockStart < 0 && engine.outputMeter.integratedValid)
                firstValidBlockStart = end - kBlock;
            const bool waited = firstValidBlockStart >= 0 && static_cast<double> (end - firstValidBlockStart) >= eightSeconds;
            if (! waited)
                ASSERT_EQ (engine.driftOffset, 0.0) << "moved at frame " << end;
            else if (firstMoveEnd < 0)
            {
                firstMoveEnd = end;
                EXPECT_GT (engine.driftOffset, 0.0) << "did not move at frame " << end;
            }
            if (blockEnd >= resetFrame)
            {
                resetDone = true;
                offsetAtReset = engine.driftOffset;
                engine.resetMeters();
            }
            return;
        }
        if (validAgain)
            return;
        if (! engine.outputMeter.integratedValid)
        {
            ASSERT_EQ (engine.driftOffset, offsetAtReset) << "moved without a valid measurement at frame " << end;
            return;
        }
        validAgain = true;
        EXPECT_GT (engine.driftOffset, offsetAtReset) << "did not resume at frame " << end;
    });

    EXPECT_GT (firstValidBlockStart, 0);
    EXPECT_GT (firstMoveEnd, 0);
    EXPECT_TRUE (validAgain);
    EXPECT_GT (offsetAtReset, 0.0);
}

INSTANTIATE_TEST_SUITE_P (Rates, LevelerEngineDriftWait, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& testInfo) { return "Rate" + std::to_string (static_cast<int> (testInfo.param)); });

struct DriftLimitCase
{
    const char* name;
    double programmeOffsetLu;
    double maxBoostDb;
    double maxCutDb;
    /** Where the offset starts, as a running engine would have it, dB. */
    double initialOffsetDb;
    double seconds;
    double expectedOffsetDb;
};

class LevelerEngineDriftLimit : public ::testing::TestWithParam<DriftLimitCase>
{
};

// Programme the leveler may not move (its boost or cut at 0) keeps the
// output's integrated loudness 10 LU off the target: after its 8 s wait the
// drift offset runs at 1 LU per 20 s to +-1.5 dB and stops there, and the
// leveler aims at the target plus that offset. From 0 that takes 38 s.
TEST_P (LevelerEngineDriftLimit, NeverLeavesOneAndAHalfDb)
{
    const auto& row = GetParam();
    constexpr double kRate = 48000.0;
    auto parameters = qvtest::levelerOnlyParameters();
    parameters.maxBoost = row.maxBoostDb;
    parameters.maxCut = row.maxCutDb;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kRate, 1, parameters);
    engine.driftOffset = row.initialOffsetDb;
    engine.appliedDriftOffset = row.initialOffsetDb;
    ChannelBuffers channels { qvtest::scaledToLoudness (qvtest::pinkNoise (-20.0, row.seconds, kRate, 17),
                                                        kTargetLufs + row.programmeOffsetLu, kRate) };

    double farthestDb = 0.0;
    qvtest::runEngine (engine, channels, 0, qvtest::numFrames (channels), 960, [&] (size_t) {
        farthestDb = std::max (farthestDb, std::abs (engine.driftOffset));
    });

    EXPECT_LE (farthestDb, 1.5);
    EXPECT_EQ (engine.driftOffset, row.expectedOffsetDb);
    EXPECT_DOUBLE_EQ (engine.leveler.parameters.targetLufs, kTargetLufs + row.expectedOffsetDb);
    EXPECT_NEAR (engine.leveler.gainDb, 0.0, 1.0e-6);
}

INSTANTIATE_TEST_SUITE_P (Directions, LevelerEngineDriftLimit,
                          ::testing::Values (DriftLimitCase { "QuietRaisesTheAimToPlusOneAndAHalf", -10.0, 0.0, 12.0, 0.0, 42.0, 1.5 },
                                             DriftLimitCase { "LoudLowersTheAimToMinusOneAndAHalf", 10.0, 12.0, 0.0, -1.2, 16.0, -1.5 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
