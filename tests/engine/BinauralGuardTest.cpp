#include "BinauralFoldDown.h"
#include "BinauralGuard.h"
#include "EngineRunner.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace
{
using qvtest::ChannelBuffers;

constexpr double kPi = 3.14159265358979323846;
/** 10^0.15: the BS.1770-4 weight of the surround channels at +-110 degrees. */
constexpr double kSurroundWeight = 1.4125375446227544;
constexpr double kSampleRate = 48000.0;

/** 5.1 in the framework's order: L, R, C, LFE, Ls, Rs. */
const std::vector<qvam::SpeakerPosition> kFivePointOnePositions { { -30.0, true }, { 30.0, true }, { 0.0, true },
                                                                  { 0.0, false },  { -110.0, true }, { 110.0, true } };
const std::vector<double> kFivePointOneWeights { 1.0, 1.0, 1.0, 0.0, kSurroundWeight, kSurroundWeight };
/** 5.0: L, R, C, Ls, Rs. */
const std::vector<qvam::SpeakerPosition> kFivePointZeroPositions { { -30.0, true }, { 30.0, true }, { 0.0, true },
                                                                   { -110.0, true }, { 110.0, true } };
const std::vector<double> kFivePointZeroWeights { 1.0, 1.0, 1.0, kSurroundWeight, kSurroundWeight };

void prepareWithLayout (qvam::LevelerEngine& engine, double sampleRateHz, const std::vector<qvam::SpeakerPosition>& positions,
                        const std::vector<double>& weights, const qvam::EngineParameters& parameters)
{
    engine.setSpeakerLayout (positions.data(), static_cast<int> (positions.size()));
    qvtest::prepareEngine (engine, sampleRateHz, static_cast<int> (weights.size()), parameters, weights);
}

qvam::EngineParameters guardParameters (bool guardOn, double targetLufs, double limitLufs)
{
    auto parameters = qvtest::unityParameters();
    parameters.binauralGuard = guardOn;
    parameters.targetLufs = targetLufs;
    parameters.binauralLimitLufs = limitLufs;
    return parameters;
}

/** The loudness gap a steady sine of frequency f, the same in every channel,
    must show between the fold-down and the speakers: each ear signal is the
    phasor sum of its gains and delays, the speakers sum the weighted powers.
    The K-weighting gain at f is common to both and cancels. */
double expectedSineGapLu (const std::vector<qvam::SpeakerPosition>& positions, const std::vector<double>& weights,
                          double frequencyHz, double sampleRateHz)
{
    const double largestDelay = std::max (1.0, std::round (0.00045 * sampleRateHz));
    const double radiansPerSample = 2.0 * kPi * frequencyHz / sampleRateHz;
    std::complex<double> sumA, sumB;
    double speakerPower = 0.0;
    for (size_t channel = 0; channel < weights.size(); ++channel)
    {
        speakerPower += weights[channel];
        if (! positions[channel].folded || weights[channel] <= 0.0)
            continue;
        const double lateral = std::sin (positions[channel].azimuthDegrees * kPi / 180.0);
        const double delayA = std::round (largestDelay * (1.0 + lateral) / 2.0);
        const double delayB = std::round (largestDelay * (1.0 - lateral) / 2.0);
        sumA += std::sqrt (weights[channel] * (1.0 + lateral) / 2.0) * std::polar (1.0, -radiansPerSample * delayA);
        sumB += std::sqrt (weights[channel] * (1.0 - lateral) / 2.0) * std::polar (1.0, -radiansPerSample * delayB);
    }
    return 10.0 * std::log10 ((std::norm (sumA) + std::norm (sumB)) / speakerPower);
}

/** A meter holding a steady integrated and short-term reading, for driving
    the guard's control directly. */
qvam::LoudnessMeter steadyMeter (double integratedLufs, double shortTermLufs)
{
    qvam::LoudnessMeter meter;
    meter.prepare (kSampleRate);
    meter.integratedLufs = integratedLufs;
    meter.shortTermLufs = shortTermLufs;
    meter.integratedValid = true;
    return meter;
}

//==============================================================================
// The fold-down's design: per channel, the power split by sin(azimuth) with
// the BS.1770 weight carried in, and delays in proportion to the split; LFE
// and weight-0 channels take no part; two and one channels pass straight.
TEST (BinauralFoldDownDesign, GainsAndDelaysFollowTheLateralSplit)
{
    qvam::BinauralFoldDown foldDown;
    foldDown.setSpeakerLayout (kFivePointOnePositions.data(), static_cast<int> (kFivePointOnePositions.size()));
    foldDown.prepare (kSampleRate, 6, kFivePointOneWeights.data(), 6);

    EXPECT_EQ (foldDown.ringLength, 24); // 0.45 ms at 48 kHz is 21.6, so D = 22
    EXPECT_EQ (foldDown.hopLength, 4800);

    struct Expected
    {
        double gainA, gainB;
        int32_t delayA, delayB;
    };
    const double surroundLateral = std::sin (-110.0 * kPi / 180.0);
    const Expected expected[] = {
        { 0.5, std::sqrt (0.75), 6, 17 },
        { std::sqrt (0.75), 0.5, 17, 6 },
        { std::sqrt (0.5), std::sqrt (0.5), 11, 11 },
        { 0.0, 0.0, 0, 0 },
        { std::sqrt (kSurroundWeight * (1.0 + surroundLateral) / 2.0), std::sqrt (kSurroundWeight * (1.0 - surroundLateral) / 2.0), 1, 21 },
        { std::sqrt (kSurroundWeight * (1.0 - surroundLateral) / 2.0), std::sqrt (kSurroundWeight * (1.0 + surroundLateral) / 2.0), 21, 1 },
    };
    for (size_t channel = 0; channel < 6; ++channel)
    {
        SCOPED_TRACE ("channel " + std::to_string (channel));
        EXPECT_NEAR (foldDown.gainA[channel], expected[channel].gainA, 1.0e-12);
        EXPECT_NEAR (foldDown.gainB[channel], expected[channel].gainB, 1.0e-12);
        EXPECT_EQ (foldDown.delayA[channel], expected[channel].delayA);
        EXPECT_EQ (foldDown.delayB[channel], expected[channel].delayB);
        // The channel's weighted power is kept whole across the two signals.
        EXPECT_NEAR (foldDown.gainA[channel] * foldDown.gainA[channel] + foldDown.gainB[channel] * foldDown.gainB[channel],
                     kFivePointOneWeights[channel], 1.0e-12);
    }

    const std::vector<double> stereoWeights { 1.0, 1.0 };
    foldDown.prepare (kSampleRate, 2, stereoWeights.data(), 2);
    EXPECT_EQ (foldDown.gainA, (std::vector<double> { 1.0, 0.0 }));
    EXPECT_EQ (foldDown.gainB, (std::vector<double> { 0.0, 1.0 }));
    EXPECT_EQ (foldDown.delayA, (std::vector<int32_t> { 0, 0 }));

    foldDown.prepare (kSampleRate, 1, nullptr, 0);
    EXPECT_NEAR (foldDown.gainA[0], std::sqrt (0.5), 1.0e-15);
    EXPECT_NEAR (foldDown.gainB[0], std::sqrt (0.5), 1.0e-15);
}

struct RateCase
{
    double sampleRateHz;
    int32_t ringLength;
    int32_t hopLength;
};

class BinauralRates : public ::testing::TestWithParam<RateCase>
{
};

// The ring holds the largest delay (0.45 ms, at least one sample) plus two, the
// hop is 100 ms, and the aim moves at 4 dB per second at every rate.
TEST_P (BinauralRates, LengthsAndStepsFollowTheSampleRate)
{
    const auto& row = GetParam();
    qvam::LevelerEngine engine;
    prepareWithLayout (engine, row.sampleRateHz, kFivePointOnePositions, kFivePointOneWeights, qvtest::unityParameters());
    EXPECT_EQ (engine.binauralFoldDown.ringLength, row.ringLength);
    EXPECT_EQ (engine.binauralFoldDown.hopLength, row.hopLength);
    EXPECT_NEAR (engine.guard.aimStepDb, 0.4, 1.0e-4);
    EXPECT_NEAR (engine.guard.trimAttackCoeff, 1.0 - std::exp (-1.0 / (0.5 * row.hopLength)), 1.0e-15);
    EXPECT_NEAR (engine.guard.trimReleaseCoeff, 1.0 - std::exp (-1.0 / (3.0 * row.hopLength)), 1.0e-15);
    for (const auto delay : engine.binauralFoldDown.delayB)
        EXPECT_LE (delay, row.ringLength - 2);
}

INSTANTIATE_TEST_SUITE_P (Rates, BinauralRates,
                          ::testing::Values (RateCase { 44100.0, 22, 4410 }, RateCase { 48000.0, 24, 4800 },
                                             RateCase { 96000.0, 45, 9600 }, RateCase { 192000.0, 88, 19200 }),
                          [] (const auto& rowInfo) { return "Rate" + std::to_string (static_cast<int> (rowInfo.param.sampleRateHz)); });

//==============================================================================
struct SingleChannelCase
{
    const char* name;
    int channel;
    /** Fold-down loudness minus that of the same signal alone at weight 1. */
    double expectedOffsetLu;
    bool expectValid;
};

class BinauralFivePointOne : public ::testing::TestWithParam<SingleChannelCase>
{
};

// One 5.1 channel alone: the fold-down keeps its weighted power, so a front
// channel reads as the signal itself, a surround 1.5 dB louder, the LFE
// nothing at all (no valid measurement). The delays only shift the signal.
TEST_P (BinauralFivePointOne, OneChannelCarriesItsWeight)
{
    const auto& row = GetParam();
    qvam::LevelerEngine engine;
    prepareWithLayout (engine, kSampleRate, kFivePointOnePositions, kFivePointOneWeights, qvtest::unityParameters());
    const auto signal = qvtest::pinkNoise (-26.0, 6.0, kSampleRate, 501);
    auto channels = qvtest::onlyOnChannel (signal, 6, row.channel);
    qvtest::runEngine (engine, channels);

    qvam::LevelerEngine reference;
    qvtest::prepareEngine (reference, kSampleRate, 1, qvtest::unityParameters());
    ChannelBuffers mono { signal };
    qvtest::runEngine (reference, mono);

    const auto meters = engine.readMeters();
    if (row.expectValid)
    {
        EXPECT_NEAR (meters.binauralIntegrated - reference.readMeters().inIntegrated, row.expectedOffsetLu, 0.02);
        // The speakers read the same weighted power: no gap.
        EXPECT_NEAR (meters.binauralGapLu, 0.0, 0.02);
        EXPECT_TRUE (meters.binauralValid);
    }
    else
    {
        EXPECT_EQ (engine.binauralMeter.momentaryLufs, -120.0);
        EXPECT_FALSE (meters.binauralValid);
        EXPECT_EQ (meters.binauralGapLu, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Channels, BinauralFivePointOne,
                          ::testing::Values (SingleChannelCase { "Left", 0, 0.0, true }, SingleChannelCase { "Centre", 2, 0.0, true },
                                             SingleChannelCase { "Lfe", 3, 0.0, false },
                                             SingleChannelCase { "LeftSurround", 4, 10.0 * std::log10 (kSurroundWeight), true },
                                             SingleChannelCase { "RightSurround", 5, 10.0 * std::log10 (kSurroundWeight), true }),
                          [] (const auto& rowInfo) { return std::string (rowInfo.param.name); });

// The same sine in all six channels: the fold-down sums the channels
// coherently, each through its gain and delay, with the LFE left out and the
// surrounds at their +1.5 dB weight. The gap equals the phasor sum's, and a
// silent LFE changes nothing.
TEST (BinauralFivePointOneSameSignal, GapIsTheCoherentFoldDownsAndTheLfeAddsNothing)
{
    for (const double frequencyHz : { 100.0, 997.0, 3000.0 })
    {
        SCOPED_TRACE (frequencyHz);
        const auto signal = qvtest::sineDbfs (frequencyHz, -30.0, 8.0, kSampleRate);
        double gapWithLfe = 0.0;
        double binauralWithLfe = 0.0;
        for (const bool lfeSilent : { false, true })
        {
            qvam::LevelerEngine engine;
            prepareWithLayout (engine, kSampleRate, kFivePointOnePositions, kFivePointOneWeights, qvtest::unityParameters());
            auto channels = qvtest::replicate (signal, 6);
            if (lfeSilent)
                std::fill (channels[3].begin(), channels[3].end(), 0.0f);
            qvtest::runEngine (engine, channels);
            const auto meters = engine.readMeters();
            ASSERT_TRUE (meters.binauralValid);
            if (! lfeSilent)
            {
                gapWithLfe = meters.binauralGapLu;
                binauralWithLfe = meters.binauralIntegrated;
                EXPECT_NEAR (gapWithLfe, expectedSineGapLu (kFivePointOnePositions, kFivePointOneWeights, frequencyHz, kSampleRate), 0.02);
            }
            else
            {
                EXPECT_EQ (meters.binauralIntegrated, binauralWithLfe);
                EXPECT_EQ (meters.binauralGapLu, gapWithLfe);
            }
        }
    }
}

//==============================================================================
struct NarrowBusCase
{
    const char* name;
    std::vector<qvam::SpeakerPosition> positions;
    std::vector<double> weights;
};

class BinauralNarrowBus : public ::testing::TestWithParam<NarrowBusCase>
{
};

// Below six channels the switch reaches the engine as off: whatever the
// fold-down reads (5.0 reads several LU over the speakers), nothing pulls,
// the level is untouched, and the measurement still runs and is published.
TEST_P (BinauralNarrowBus, MeasuresButNeverPulls)
{
    const auto& row = GetParam();
    qvam::LevelerEngine engine;
    prepareWithLayout (engine, kSampleRate, row.positions, row.weights, guardParameters (false, -23.0, -40.0));
    const int numChannels = static_cast<int> (row.weights.size());
    auto channels = qvtest::replicate (qvtest::pinkNoise (-20.0, 10.0, kSampleRate, 77), numChannels);
    const auto input = channels;

    qvtest::runEngine (engine, channels, 0, qvtest::numFrames (channels), 512, [&] (size_t) {
        ASSERT_FALSE (engine.readMeters().guardPulling);
        ASSERT_EQ (engine.guard.aimOffsetDb, 0.0);
        ASSERT_EQ (engine.guard.trimDb, 0.0);
    });

    const auto meters = engine.readMeters();
    EXPECT_TRUE (meters.binauralValid);
    EXPECT_GT (meters.binauralIntegrated, -30.0f);
    EXPECT_EQ (meters.guardDb, 0.0f);
    const auto latency = static_cast<size_t> (engine.getLatencySamples());
    for (size_t frame = latency; frame < qvtest::numFrames (channels); frame += 4999)
        ASSERT_EQ (channels[0][frame], input[0][frame - latency]) << frame;
}

INSTANTIATE_TEST_SUITE_P (Buses, BinauralNarrowBus,
                          ::testing::Values (NarrowBusCase { "Stereo", { { -30.0, true }, { 30.0, true } }, { 1.0, 1.0 } },
                                             NarrowBusCase { "FivePointZero", kFivePointZeroPositions, kFivePointZeroWeights }),
                          [] (const auto& rowInfo) { return std::string (rowInfo.param.name); });

//==============================================================================
// The guard's control, driven with a steady reading: target -23, limit -24,
// a render 2 LU above the speakers.
class BinauralGuardControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        guard.prepare (kSampleRate, 4800);
        guard.on = true;
        guard.targetLufs = -23.0;
        guard.limitLufs = -24.0;
        guard.speakerIntegratedLufs = -23.0;
    }

    /** Runs the guard n times on a render reading binauralLufs (integrated and
        short-term alike). */
    void runGuard (int numRuns, double binauralLufs)
    {
        const auto meter = steadyMeter (binauralLufs, binauralLufs);
        for (int run = 0; run < numRuns; ++run)
            guard.run (meter);
    }

    qvam::BinauralGuard guard;
};

// A worked example: desired aim -24 - 0.5 - (-23 + 2) = -3.5 dB, reached
// at 0.4 dB per 100 ms run, so on the ninth run (0.9 s).
TEST_F (BinauralGuardControl, AimsMinusThreePointFiveInNineRuns)
{
    for (int run = 1; run <= 9; ++run)
    {
        runGuard (1, -21.0);
        EXPECT_NEAR (guard.aimOffsetDb, std::max (-0.4 * run, -3.5), 1.0e-12) << "run " << run;
    }
    runGuard (20, -21.0);
    EXPECT_NEAR (guard.aimOffsetDb, -3.5, 1.0e-12);
    EXPECT_TRUE (guard.measurementValid);
    EXPECT_TRUE (guard.pulling);
    EXPECT_NEAR (guard.gapLu, 2.0, 1.0e-12);
    EXPECT_EQ (guard.publishedAimDb, guard.aimOffsetDb);
    EXPECT_EQ (guard.publishedSpeakerIntegratedLufs, -23.0);
}

struct EngagementCase
{
    const char* name;
    double gapLu;
    bool engages;
};

class BinauralGuardEngagement : public BinauralGuardControl, public ::testing::WithParamInterface<EngagementCase>
{
};

// A gap of 0.3 LU or less never engages, however far over the limit the
// render is; just above it the aim and the trim both move.
TEST_P (BinauralGuardEngagement, EngagesOnlyAboveThreeTenthsOfALu)
{
    const auto& row = GetParam();
    // At -40 LUFS the difference of the two readings is the row's gap to the
    // nearest double (at -23 it would come out 0.3000000000000007).
    guard.limitLufs = -60.0;
    guard.speakerIntegratedLufs = -40.0;
    runGuard (3000, -40.0 + row.gapLu);
    EXPECT_EQ (guard.pulling, row.engages);
    if (row.engages)
    {
        EXPECT_LT (guard.aimOffsetDb, -16.0);
        EXPECT_LT (guard.trimDb, -1.0);
    }
    else
    {
        EXPECT_EQ (guard.aimOffsetDb, 0.0);
        EXPECT_EQ (guard.trimDb, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P (Gaps, BinauralGuardEngagement,
                          ::testing::Values (EngagementCase { "NoGap", 0.0, false }, EngagementCase { "ZeroPointTwo", 0.2, false },
                                             EngagementCase { "ZeroPointThree", 0.3, false },
                                             EngagementCase { "ZeroPointThreeOne", 0.31, true }, EngagementCase { "Two", 2.0, true }),
                          [] (const auto& rowInfo) { return std::string (rowInfo.param.name); });

// However far over the limit: the aim stops at -24 dB, the trim's target at
// -12 dB, and the trim approaches it from above without passing it.
TEST_F (BinauralGuardControl, AimAndTrimKeepTheirBounds)
{
    guard.limitLufs = -60.0;
    double lowestTrim = 0.0;
    const auto meter = steadyMeter (-18.0, -5.0);
    for (int run = 0; run < 40000; ++run)
    {
        guard.run (meter);
        ASSERT_GE (guard.aimOffsetDb, -24.0);
        ASSERT_GE (guard.trimDb, -12.0);
        ASSERT_LE (guard.trimDb, lowestTrim);
        lowestTrim = guard.trimDb;
    }
    EXPECT_EQ (guard.aimOffsetDb, -24.0);
    // 40000 runs are 16.7 attack time constants of 2400 runs.
    EXPECT_NEAR (guard.trimDb, -12.0, 1.0e-6);
}

// The trim: over the limit by more than 0.05 LU it heads for 0.3 LU under,
// with the 0.5 s-per-hop attack fraction per run; within 1 LU under the
// limit it holds; further under it releases with the slower fraction.
TEST_F (BinauralGuardControl, TrimAttacksHoldsAndReleases)
{
    guard.limitLufs = -21.0;
    guard.targetLufs = -23.0;
    guard.speakerIntegratedLufs = -22.0;
    // Gap 2 (target + gap = -21 is not above the limit + 0.05): the aim stays.
    runGuard (1, -20.0);
    const double firstTarget = (-21.0 - -20.0) - 0.3;
    EXPECT_NEAR (guard.trimDb, firstTarget * guard.trimAttackCoeff, 1.0e-15);

    runGuard (999, -20.0);
    const double trimAfterAttack = guard.trimDb;
    EXPECT_NEAR (trimAfterAttack, firstTarget * (1.0 - std::pow (1.0 - guard.trimAttackCoeff, 1000)), 1.0e-9);

    // 0.5 LU under the limit: hold.
    const auto holdMeter = steadyMeter (-20.0, -21.5);
    for (int run = 0; run < 100; ++run)
        guard.run (holdMeter);
    EXPECT_EQ (guard.trimDb, trimAfterAttack);

    // 2 LU under: release toward 0.
    const auto releaseMeter = steadyMeter (-20.0, -23.0);
    guard.run (releaseMeter);
    EXPECT_NEAR (guard.trimDb, trimAfterAttack * (1.0 - guard.trimReleaseCoeff), 1.0e-15);
    EXPECT_EQ (guard.aimOffsetDb, 0.0);
    EXPECT_TRUE (guard.pulling);
}

// Switched off, the desired aim and the trim target are 0: the aim returns at
// 0.4 dB per run (4 dB per second), the trim with its release, and the guard
// no longer reports pulling although the measurement goes on.
TEST_F (BinauralGuardControl, SwitchingOffReturnsAtFourDbPerSecond)
{
    runGuard (20, -21.0);
    ASSERT_NEAR (guard.aimOffsetDb, -3.5, 1.0e-12);
    guard.on = false;
    const double expectedAims[] = { -3.1, -2.7, -2.3, -1.9, -1.5, -1.1, -0.7, -0.3, 0.0, 0.0 };
    for (const double expectedAim : expectedAims)
    {
        runGuard (1, -21.0);
        EXPECT_NEAR (guard.aimOffsetDb, expectedAim, 1.0e-12);
        EXPECT_FALSE (guard.pulling);
        EXPECT_TRUE (guard.measurementValid);
    }
}

// No comparison without both readings above -70 LUFS: the gap is 0 and the
// guard stays armed.
TEST_F (BinauralGuardControl, NeedsBothReadingsAboveTheAbsoluteGate)
{
    guard.speakerIntegratedLufs = -75.0;
    runGuard (10, -21.0);
    EXPECT_FALSE (guard.measurementValid);
    EXPECT_EQ (guard.gapLu, 0.0);
    EXPECT_EQ (guard.aimOffsetDb, 0.0);

    guard.speakerIntegratedLufs = -23.0;
    auto notYet = steadyMeter (-21.0, -21.0);
    notYet.integratedValid = false;
    guard.run (notYet);
    EXPECT_FALSE (guard.measurementValid);
    EXPECT_EQ (guard.publishedBinauralIntegratedLufs, -21.0);
}

//==============================================================================
// Through the engine: a 5.1 mix with the same sine everywhere reads a gap g
// (the coherent fold-down); with the limit at target + g - 3 the aim settles
// at -3.5 dB, is sent to the leveler (target -26.5 for -23), and while it is
// held down the drift trim of the leveler's target is paused.
TEST (BinauralGuardEngine, PullsTheLevelersAimAndPublishes)
{
    const double gap = expectedSineGapLu (kFivePointOnePositions, kFivePointOneWeights, 997.0, kSampleRate);
    auto parameters = guardParameters (true, -23.0, -23.0 + gap - 3.0);
    parameters.levelerOn = true;
    qvam::LevelerEngine engine;
    prepareWithLayout (engine, kSampleRate, kFivePointOnePositions, kFivePointOneWeights, parameters);

    auto channels = qvtest::replicate (qvtest::sineDbfs (997.0, -28.0, 20.0, kSampleRate), 6);
    double firstValidSeconds = -1.0;
    double reachedSeconds = -1.0;
    qvtest::runEngine (engine, channels, 0, qvtest::numFrames (channels), 480, [&] (size_t end) {
        const double seconds = static_cast<double> (end) / kSampleRate;
        if (firstValidSeconds < 0.0 && engine.guard.measurementValid)
            firstValidSeconds = seconds;
        if (reachedSeconds < 0.0 && engine.guard.aimOffsetDb <= -3.5 + 1.0e-9)
            reachedSeconds = seconds;
    });

    ASSERT_GT (firstValidSeconds, 0.0);
    EXPECT_NEAR (reachedSeconds - firstValidSeconds, 0.8, 0.11);
    EXPECT_NEAR (engine.guard.aimOffsetDb, -3.5, 0.05);
    // Re-aimed whenever the aim moved by more than 0.02 dB.
    EXPECT_NEAR (engine.appliedAimOffset, engine.guard.aimOffsetDb, 0.02);
    EXPECT_NEAR (engine.leveler.parameters.targetLufs, -23.0 + engine.appliedAimOffset, 1.0e-12);
    EXPECT_NEAR (engine.leveler.parameters.targetLufs, -26.5, 0.05);
    EXPECT_EQ (engine.driftOffset, 0.0);

    const auto meters = engine.readMeters();
    EXPECT_TRUE (meters.guardPulling);
    EXPECT_TRUE (meters.binauralValid);
    EXPECT_NEAR (meters.binauralGapLu, gap, 0.05);
    EXPECT_NEAR (meters.guardDb, engine.guard.aimOffsetDb + engine.guard.trimDb, 1.0e-5);
}

// resetMeters clears the binaural integration and the comparison but leaves
// the pulling flag and the aim; reset clears everything.
TEST (BinauralGuardEngine, ResetMetersAndReset)
{
    qvam::LevelerEngine engine;
    prepareWithLayout (engine, kSampleRate, kFivePointOnePositions, kFivePointOneWeights, guardParameters (true, -23.0, -30.0));
    auto channels = qvtest::replicate (qvtest::sineDbfs (997.0, -20.0, 6.0, kSampleRate), 6);
    qvtest::runEngine (engine, channels);
    ASSERT_TRUE (engine.guard.pulling);
    const double aim = engine.guard.aimOffsetDb;

    engine.resetMeters();
    auto meters = engine.readMeters();
    EXPECT_EQ (meters.binauralIntegrated, -120.0f);
    EXPECT_EQ (meters.binauralShortTerm, -120.0f);
    EXPECT_EQ (meters.binauralGapLu, 0.0f);
    EXPECT_FALSE (meters.binauralValid);
    EXPECT_TRUE (meters.guardPulling);
    EXPECT_FALSE (engine.binauralMeter.integratedValid);
    EXPECT_GT (engine.binauralMeter.shortTermLufs, -30.0);
    EXPECT_EQ (engine.guard.aimOffsetDb, aim);

    engine.reset();
    meters = engine.readMeters();
    EXPECT_FALSE (meters.guardPulling);
    EXPECT_EQ (meters.guardDb, 0.0f);
    EXPECT_EQ (engine.guard.speakerIntegratedLufs, -120.0);
    EXPECT_EQ (engine.binauralMeter.shortTermLufs, -120.0);
    EXPECT_EQ (engine.binauralFoldDown.hopCounter, 0);
    for (const auto& ring : engine.binauralFoldDown.rings)
        for (const float sample : ring)
            ASSERT_EQ (sample, 0.0f);
}

// The trim multiplies the output after the limiter and enters the output
// meter: with the trim pinned at -6.02 dB the output is half the delayed input.
TEST (BinauralGuardEngine, TrimScalesTheOutputAndItsMeter)
{
    qvam::LevelerEngine engine;
    prepareWithLayout (engine, kSampleRate, kFivePointOnePositions, kFivePointOneWeights, qvtest::unityParameters());
    qvtest::freezeGuard (engine);
    engine.guard.trimDb = 20.0 * std::log10 (0.5);
    auto channels = qvtest::replicate (qvtest::pinkNoise (-20.0, 4.0, kSampleRate, 9), 6);
    const auto input = channels;
    qvtest::runEngine (engine, channels);
    const auto latency = static_cast<size_t> (engine.getLatencySamples());
    for (size_t frame = latency; frame < qvtest::numFrames (channels); frame += 2999)
        ASSERT_EQ (channels[4][frame], input[4][frame - latency] * 0.5f) << frame;
    const auto meters = engine.readMeters();
    EXPECT_NEAR (meters.outShortTerm - meters.inShortTerm, 20.0 * std::log10 (0.5), 1.0e-3);
}
} // namespace
