#include "EngineMath.h"
#include "FrameDelayPeak.h"
#include "LimiterStressSignals.h"
#include "LoudnessProbe.h"
#include "Tolerances.h"
#include "ScopedFlushDenormals.h"
#include "SignalGenerators.h"
#include "TruePeakLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using qvtest::ChannelBuffers;

constexpr int kTransparent = qvam::TruePeakLimiter::kModeTransparent;
constexpr int kPunch = qvam::TruePeakLimiter::kModePunch;
constexpr int kPeak = qvam::TruePeakLimiter::kDetectionPeak;
constexpr int kRms = qvam::TruePeakLimiter::kDetectionRms;

/** Parameters reach the limiter once per block, as from the engine. */
constexpr int kBlockSize = 64;

/** The gain path aims this far under the ceiling, and its soft knee starts
    this far under that target, dB. */
constexpr double kTargetMarginDb = 0.3;
constexpr double kKneeDb = 1.5;
/** A gain read from the limiter's ring or readout against its exact value:
    both hold float dB. */
constexpr double kFloatGainDb = 1.0e-4;
/** A settled gain or true peak on a steady tone: the 4x detector reads the
    tone's true peak to within this (ITU-R BS.1770-4 interpolation), and a
    second reading on the output may add as much again. */
constexpr double kSettledDb = qvtest::tolerance::kInterpolatedSinePeakDb;

using qvam::amplitudeToDb;
using qvam::dbToAmplitude;

/** Index of the first sample that is not zero, or the length. */
size_t firstNonZeroSample (const std::vector<float>& samples)
{
    return static_cast<size_t> (std::find_if (samples.begin(), samples.end(), [] (float sample) { return sample != 0.0f; })
                                - samples.begin());
}

/** What came out of the limiter, call by call. */
struct LimiterTrace
{
    ChannelBuffers output;
    /** The gain readout after each call, dB. */
    std::vector<float> gainDb;
    /** The smoothed ceiling in force during each call, dBTP. */
    std::vector<double> smoothedCeilingDbtp;
    /** The engine's 4x detector on the output, pushed once per call: entry e
        is the true peak of the output interval emitted at call e - 12. */
    std::vector<double> outputTruePeak;
};

/** Runs the channels through the limiter frame by frame, followed by enough
    silence to flush the delay and the output detector. Before every block of
    kBlockSize frames beforeBlock(frame) may hand the limiter new parameters. */
LimiterTrace runLimiter (qvam::TruePeakLimiter& limiter, const ChannelBuffers& input,
                         const std::function<void (size_t)>& beforeBlock = {})
{
    const qvam::ScopedFlushDenormals flushDenormals;
    const size_t numChannels = input.size();
    const size_t inputFrames = qvtest::numFrames (input);
    const size_t totalFrames = inputFrames + static_cast<size_t> (limiter.getDelaySamples()) + 2 * qvam::FrameDelayPeak::kDelayFrames;

    LimiterTrace trace;
    trace.output.assign (numChannels, std::vector<float> (totalFrames, 0.0f));
    trace.gainDb.reserve (totalFrames);
    trace.smoothedCeilingDbtp.reserve (totalFrames);
    trace.outputTruePeak.reserve (totalFrames);

    qvam::FrameDelayPeak outputDetector;
    outputDetector.setNumChannels (static_cast<int> (numChannels));
    std::vector<float> frame (numChannels);
    std::vector<const float*> framePointers (numChannels);
    for (size_t channel = 0; channel < numChannels; ++channel)
        framePointers[channel] = &frame[channel];

    for (size_t index = 0; index < totalFrames; ++index)
    {
        if (index % kBlockSize == 0 && beforeBlock)
            beforeBlock (index);
        for (size_t channel = 0; channel < numChannels; ++channel)
            frame[channel] = index < inputFrames ? input[channel][index] : 0.0f;
        limiter.process (frame.data(), static_cast<int> (numChannels));
        for (size_t channel = 0; channel < numChannels; ++channel)
            trace.output[channel][index] = frame[channel];
        trace.gainDb.push_back (limiter.gainDb);
        trace.smoothedCeilingDbtp.push_back (limiter.smoothedCeilingDbtp);
        trace.outputTruePeak.push_back (outputDetector.push (framePointers.data(), static_cast<int> (numChannels)));
    }
    return trace;
}

/** A limiter prepared for the rate and channel count, with its parameters
    set and its smoothed ceiling settled on the ceiling. */
void prepareLimiter (qvam::TruePeakLimiter& limiter, double sampleRateHz, int numChannels, bool on, int mode, int detection,
                     double ceilingDbtp)
{
    limiter.prepare (sampleRateHz, numChannels);
    limiter.setParameters (on, mode, detection, ceilingDbtp);
    limiter.reset();
}

/** Largest true peak the output detector saw, dBTP. */
double largestOutputTruePeakDbtp (const LimiterTrace& trace)
{
    return amplitudeToDb (*std::max_element (trace.outputTruePeak.begin(), trace.outputTruePeak.end()));
}

/** Every emitted sample against the smoothed ceiling of its call (as a float
    sample value, the resolution of the output), and every output true peak
    against the smoothed ceiling that was in force when the limiter took that
    peak in. The output detector reports the interval emitted at call e at
    call e + 12; the limiter's own detector reported the same input interval
    at call e + 12 - delay, under that call's smoothed ceiling. So the report
    of call r is held against the ceiling of call r - delay. Calls before
    firstCall are not checked. Returns the number of violations and reports
    the first few. */
int countCeilingViolations (const LimiterTrace& trace, int32_t delaySamples, size_t firstCall = 0)
{
    int violations = 0;
    for (size_t call = firstCall; call < trace.gainDb.size(); ++call)
    {
        const auto ceilingSample = static_cast<float> (dbToAmplitude (trace.smoothedCeilingDbtp[call]));
        for (const auto& channel : trace.output)
        {
            if (std::abs (channel[call]) > ceilingSample && ++violations <= 5)
                ADD_FAILURE() << "sample " << channel[call] << " above the smoothed ceiling " << trace.smoothedCeilingDbtp[call]
                              << " dBTP at call " << call;
        }

        const size_t analysedCall = call >= static_cast<size_t> (delaySamples) ? call - static_cast<size_t> (delaySamples) : 0;
        const double aimedCeiling = dbToAmplitude (trace.smoothedCeilingDbtp[analysedCall]);
        if (trace.outputTruePeak[call] > aimedCeiling && ++violations <= 5)
            ADD_FAILURE() << "output true peak " << amplitudeToDb (trace.outputTruePeak[call]) << " dBTP above the ceiling "
                          << trace.smoothedCeilingDbtp[analysedCall] << " dBTP at call " << call;
    }
    return violations;
}

// ---------------------------------------------------------------------------
// The delay.

struct LimiterDelayCase
{
    const char* name;
    double sampleRateHz;
    int32_t expectedLookahead;
};

class TruePeakLimiterDelay : public ::testing::TestWithParam<LimiterDelayCase>
{
};

// Switched off, the limiter is a pure delay of L + 13 frames (2 ms of
// look-ahead, the detector's 12 frames and one): right after a reset the
// first L + 13 frames come out silent, then the input follows bit for bit.
// Channels beyond its own count are not touched.
TEST_P (TruePeakLimiterDelay, OffIsAnExactDelayOfLookaheadPlusThirteen)
{
    const auto& row = GetParam();
    qvam::TruePeakLimiter limiter;
    limiter.prepare (row.sampleRateHz, 2);
    limiter.setParameters (false, 0, 0, -1.0);
    ASSERT_EQ (limiter.getLookaheadSamples(), row.expectedLookahead);
    ASSERT_EQ (limiter.getDelaySamples(), row.expectedLookahead + 13);
    const auto delay = static_cast<size_t> (limiter.getDelaySamples());

    const auto left = qvtest::whiteNoise (-6.0, 0.05, row.sampleRateHz, 3);
    const auto right = qvtest::whiteNoise (-6.0, 0.05, row.sampleRateHz, 4);
    for (int pass = 0; pass < 2; ++pass)
    {
        for (size_t frame = 0; frame < left.size(); ++frame)
        {
            float samples[3] = { left[frame], right[frame], 0.125f };
            limiter.process (samples, 3);
            const float expectedLeft = frame < delay ? 0.0f : left[frame - delay];
            const float expectedRight = frame < delay ? 0.0f : right[frame - delay];
            ASSERT_EQ (samples[0], expectedLeft) << "pass " << pass << " frame " << frame;
            ASSERT_EQ (samples[1], expectedRight) << "pass " << pass << " frame " << frame;
            ASSERT_EQ (samples[2], 0.125f);
        }
        EXPECT_EQ (limiter.gainDb, 0.0f);
        limiter.reset();
    }
}

// Switched on with material that never reaches the knee (true peaks more
// than 1.8 dB under the ceiling), the limiter is the same exact delay: silent
// for the first L + 13 frames after a reset, then the input bit for bit at
// unity gain. Full-scale noise in between (after which the limiter is reset)
// must leave no trace.
TEST_P (TruePeakLimiterDelay, OnUnderTheKneeIsTheSameExactDelay)
{
    const auto& row = GetParam();
    qvam::TruePeakLimiter limiter;
    prepareLimiter (limiter, row.sampleRateHz, 2, true, kTransparent, kRms, -1.0);
    const auto delay = static_cast<size_t> (limiter.getDelaySamples());

    // -20 dBFS RMS keeps the noise's true peaks under the knee (-2.8 dBTP)
    // and its RMS far under the RMS path's threshold (7 dB under the ceiling).
    const ChannelBuffers quiet { qvtest::whiteNoise (-20.0, 0.05, row.sampleRateHz, 11),
                                 qvtest::whiteNoise (-20.0, 0.05, row.sampleRateHz, 12) };
    ASSERT_LT (qvtest::measureTruePeakDbtp (quiet), -1.0 - kTargetMarginDb - kKneeDb);
    const auto loud = qvtest::limiterStressSignal (qvtest::LimiterStress::FullScaleNoise, row.sampleRateHz, 0.05);

    for (int pass = 0; pass < 2; ++pass)
    {
        const auto trace = runLimiter (limiter, quiet);
        for (size_t channel = 0; channel < quiet.size(); ++channel)
            for (size_t frame = 0; frame < quiet[channel].size() + delay; ++frame)
            {
                const float expected = frame < delay ? 0.0f : quiet[channel][frame - delay];
                ASSERT_EQ (trace.output[channel][frame], expected) << "pass " << pass << " channel " << channel << " frame " << frame;
            }
        for (float gainDb : trace.gainDb)
            ASSERT_EQ (gainDb, 0.0f);

        runLimiter (limiter, loud);
        limiter.reset();
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, TruePeakLimiterDelay,
                          ::testing::Values (LimiterDelayCase { "Rate44100", 44100.0, 88 }, LimiterDelayCase { "Rate48000", 48000.0, 96 },
                                             LimiterDelayCase { "Rate96000", 96000.0, 192 },
                                             LimiterDelayCase { "Rate192000", 192000.0, 384 },
                                             LimiterDelayCase { "Rate250", 250.0, 1 }, LimiterDelayCase { "RateZero", 0.0, 96 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// ---------------------------------------------------------------------------
// The knee.

struct KneeCase
{
    const char* name;
    double overshootDb;
    double kneeDb;
    double expectedRequirementDb;
};

class TruePeakLimiterKnee : public ::testing::TestWithParam<KneeCase>
{
};

// The requirement of a true peak overshootDb over the target: nothing below
// the knee, the full overshoot above it, a quadratic that meets both with the
// same slope in between, and a hard knee at 1e-6 dB or less.
TEST_P (TruePeakLimiterKnee, RequirementFollowsTheSoftKnee)
{
    const auto& row = GetParam();
    EXPECT_NEAR (qvam::TruePeakLimiter::kneeRequirementDb (row.overshootDb, row.kneeDb), row.expectedRequirementDb, 1.0e-12);
}

INSTANTIATE_TEST_SUITE_P (
    Curve, TruePeakLimiterKnee,
    ::testing::Values (KneeCase { "FarBelow", -10.0, 1.5, 0.0 }, KneeCase { "KneeBottom", -1.5, 1.5, 0.0 },
                       KneeCase { "QuarterIntoKnee", -0.75, 1.5, -0.09375 }, KneeCase { "AtTarget", 0.0, 1.5, -0.375 },
                       KneeCase { "KneeTop", 1.5, 1.5, -1.5 }, KneeCase { "Above", 4.0, 1.5, -4.0 },
                       KneeCase { "FullScaleClickUnderMinusOne", 1.3, 1.5, -7.84 / 6.0 },
                       KneeCase { "HardKneeBelow", -0.1, 1.0e-6, 0.0 }, KneeCase { "HardKneeAbove", 0.1, 1.0e-6, -0.1 },
                       KneeCase { "NotFinite", std::nan (""), 1.5, 0.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// ---------------------------------------------------------------------------
// The stress set: no sample above the ceiling, no true peak above it.

using StressCase = std::tuple<qvtest::LimiterStress, double, int, int, double>;

class TruePeakLimiterStress : public ::testing::TestWithParam<StressCase>
{
};

std::string stressCaseName (const ::testing::TestParamInfo<StressCase>& info)
{
    const auto [stress, rate, mode, detection, ceiling] = info.param;
    return qvtest::limiterStressCaseName (stress, rate, mode, detection, ceiling);
}

// Every emitted sample stays at or under the ceiling, and so does the
// output's true peak as the engine's own 4x detector (ITU-R BS.1770-4) reads
// it. In Peak detection the limiter also has to leave the peaks of
// overloaded material within 2 dB of the ceiling: muting is no answer.
TEST_P (TruePeakLimiterStress, NoSampleAndNoTruePeakAboveTheCeiling)
{
    const auto [stress, rate, mode, detection, ceiling] = GetParam();
    qvam::TruePeakLimiter limiter;
    prepareLimiter (limiter, rate, 2, true, mode, detection, ceiling);

    const auto input = qvtest::limiterStressSignal (stress, rate, 0.1);
    const auto trace = runLimiter (limiter, input);

    // Nothing comes out before the delay has passed, whatever comes in.
    const auto delay = static_cast<size_t> (limiter.getDelaySamples());
    for (size_t channel = 0; channel < input.size(); ++channel)
        EXPECT_EQ (firstNonZeroSample (trace.output[channel]), delay + firstNonZeroSample (input[channel])) << "channel " << channel;

    EXPECT_EQ (countCeilingViolations (trace, limiter.getDelaySamples()), 0);
    const double outputPeakDbtp = largestOutputTruePeakDbtp (trace);
    EXPECT_LE (outputPeakDbtp, ceiling);
    if (detection == kPeak)
    {
        EXPECT_GT (outputPeakDbtp, ceiling - 2.0);
    }
    EXPECT_LT (*std::min_element (trace.gainDb.begin(), trace.gainDb.end()), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Set, TruePeakLimiterStress,
                          ::testing::Combine (::testing::ValuesIn (qvtest::kAllLimiterStresses), ::testing::Values (44100.0, 48000.0, 96000.0),
                                              ::testing::Values (kTransparent, kPunch), ::testing::Values (kPeak, kRms),
                                              ::testing::Values (-0.1, -1.0, -6.0)),
                          stressCaseName);

// ---------------------------------------------------------------------------
// Deep overloads.

struct DeepOverloadCase
{
    const char* name;
    int mode;
    double ceilingDbtp;
};

class TruePeakLimiterDeepOverload : public ::testing::TestWithParam<DeepOverloadCase>
{
};

// Noise 12 and 24 dB over full scale (full-scale material after the
// leveler's largest boosts) needs 20 to 30 dB of reduction, where the release
// moves the gain by about 0.3 dB per frame. Every reconstructed interval has
// to stay covered on both its ends, or the interval just before a releasing
// frame passes the ceiling by a few hundredths of a dB.
TEST_P (TruePeakLimiterDeepOverload, SamplesAndTheTruePeakStayUnderTheCeiling)
{
    const auto& row = GetParam();
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const double overloadDb : { 12.0, 24.0 })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, +" + std::to_string (overloadDb) + " dB");
            qvam::TruePeakLimiter limiter;
            prepareLimiter (limiter, rate, 2, true, row.mode, kPeak, row.ceilingDbtp);
            ChannelBuffers input { qvtest::whiteNoise (0.0, 0.1, rate, 21), qvtest::whiteNoise (0.0, 0.1, rate, 22) };
            for (auto& channel : input)
                for (auto& sample : channel)
                    sample = std::clamp (sample, -1.0f, 1.0f) * static_cast<float> (qvtest::dbToLinear (overloadDb));
            const auto trace = runLimiter (limiter, input);

            const auto ceilingSample = static_cast<float> (dbToAmplitude (row.ceilingDbtp));
            for (const auto& channel : trace.output)
                for (float sample : channel)
                    ASSERT_LE (std::abs (sample), ceilingSample);
            EXPECT_LE (largestOutputTruePeakDbtp (trace), row.ceilingDbtp);
            EXPECT_LT (*std::min_element (trace.gainDb.begin(), trace.gainDb.end()), row.ceilingDbtp - overloadDb);
        }
}

INSTANTIATE_TEST_SUITE_P (Modes, TruePeakLimiterDeepOverload,
                          ::testing::Values (DeepOverloadCase { "TransparentMinusOne", kTransparent, -1.0 },
                                             DeepOverloadCase { "TransparentMinusSix", kTransparent, -6.0 },
                                             DeepOverloadCase { "PunchMinusOne", kPunch, -1.0 },
                                             DeepOverloadCase { "PunchMinusSix", kPunch, -6.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A click 80 dB over full scale (a float stream can carry one): the ring
// never asks for more than 60 dB, so the frames ahead of the click carry
// exactly -60 dB, and the sample clamp alone takes the click itself down to
// the ceiling, 81 dB under it.
TEST (TruePeakLimiterExtremeOver, SampleClampGoesBeyondTheRingsSixtyDb)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        qvam::TruePeakLimiter limiter;
        prepareLimiter (limiter, rate, 1, true, kTransparent, kPeak, -1.0);
        const auto lookahead = static_cast<size_t> (limiter.getLookaheadSamples());
        const auto delay = static_cast<size_t> (limiter.getDelaySamples());
        const size_t clickFrame = qvtest::secondsToSamples (0.01, rate);
        const auto trace = runLimiter (limiter, { qvtest::impulse (2 * clickFrame, clickFrame, 1.0e4f) });

        for (size_t frame = clickFrame - lookahead; frame < clickFrame; ++frame)
            ASSERT_EQ (trace.gainDb[frame + delay], -60.0f) << rate << " Hz, frame " << frame;
        EXPECT_NEAR (trace.gainDb[clickFrame + delay], -81.0, 1.0e-3) << rate << " Hz";
        EXPECT_NEAR (trace.output[0][clickFrame + delay], static_cast<float> (dbToAmplitude (-1.0)), 1.0e-7) << rate << " Hz";
    }
}

// ---------------------------------------------------------------------------
// A single click.

struct ClickCase
{
    const char* name;
    double sampleRateHz;
    double ceilingDbtp;
    /** The click's true peak is 0 dBTP, its overshoot over the target
        0.3 dB - ceiling: inside the knee at -0.1 and -1 dBTP
        (-(x + 1.5)^2 / 6), the full overshoot at -6 dBTP. */
    double expectedClickGainDb;
};

class TruePeakLimiterClick : public ::testing::TestWithParam<ClickCase>
{
};

// A full-scale click on the left and a small DC level on the right. The gain
// of an emitted frame is the smallest requirement among its own frame and the
// L frames ahead of it: unity until the interval before the click (whose
// reconstruction already reaches 0.9 of the click) enters the look-ahead,
// one frame of that smaller reduction, and from exactly L frames before the
// click the click's own reduction, held until the interval after the click
// has left; then the
// fast release brings it back within 0.1 dB of unity inside 10 ms. One gain
// serves both channels: the DC level on the right dips with it.
TEST_P (TruePeakLimiterClick, GainDropsExactlyLookaheadFramesAheadAndRecovers)
{
    const auto& row = GetParam();
    qvam::TruePeakLimiter limiter;
    prepareLimiter (limiter, row.sampleRateHz, 2, true, kTransparent, kPeak, row.ceilingDbtp);
    const auto lookahead = static_cast<size_t> (limiter.getLookaheadSamples());
    const auto delay = static_cast<size_t> (limiter.getDelaySamples());

    const size_t length = qvtest::secondsToSamples (0.05, row.sampleRateHz);
    const size_t clickFrame = qvtest::secondsToSamples (0.02, row.sampleRateHz);
    constexpr float kRightLevel = 0.01f;
    const ChannelBuffers input { qvtest::impulse (length, clickFrame), qvtest::constantLevel (length, kRightLevel) };
    const auto trace = runLimiter (limiter, input);
    const auto gainOfFrame = [&] (size_t frame) { return static_cast<double> (trace.gainDb[frame + delay]); };

    for (size_t frame = 0; frame + lookahead + 2 <= clickFrame; ++frame)
        ASSERT_EQ (gainOfFrame (frame), 0.0) << "frame " << frame;

    const double beforeClickGainDb = gainOfFrame (clickFrame - lookahead - 1);
    EXPECT_LT (beforeClickGainDb, -0.1);
    EXPECT_GT (beforeClickGainDb, row.expectedClickGainDb + 0.1);

    // The click's reduction holds through the frame after it, which the
    // reconstructed interval from the click onward also reaches.
    for (size_t frame = clickFrame - lookahead; frame <= clickFrame + 1; ++frame)
        ASSERT_NEAR (gainOfFrame (frame), row.expectedClickGainDb, kFloatGainDb) << "frame " << frame;
    EXPECT_NEAR (amplitudeToDb (trace.output[0][clickFrame + delay]), row.expectedClickGainDb, kFloatGainDb);
    EXPECT_GT (gainOfFrame (clickFrame + 2), row.expectedClickGainDb);

    size_t recoveredFrame = clickFrame;
    while (recoveredFrame < length && gainOfFrame (recoveredFrame) < -0.1)
        ++recoveredFrame;
    EXPECT_LE (recoveredFrame, clickFrame + qvtest::secondsToSamples (0.01, row.sampleRateHz));

    for (size_t frame = 0; frame < length; ++frame)
    {
        const double expectedRight = kRightLevel * dbToAmplitude (gainOfFrame (frame));
        ASSERT_NEAR (trace.output[1][frame + delay], expectedRight, 1.0e-6 * kRightLevel) << "frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P (
    RatesAndCeilings, TruePeakLimiterClick,
    ::testing::Values (ClickCase { "Rate44100MinusATenth", 44100.0, -0.1, -1.9 * 1.9 / 6.0 },
                       ClickCase { "Rate44100MinusOne", 44100.0, -1.0, -2.8 * 2.8 / 6.0 },
                       ClickCase { "Rate44100MinusSix", 44100.0, -6.0, -6.3 },
                       ClickCase { "Rate48000MinusATenth", 48000.0, -0.1, -1.9 * 1.9 / 6.0 },
                       ClickCase { "Rate48000MinusOne", 48000.0, -1.0, -2.8 * 2.8 / 6.0 },
                       ClickCase { "Rate48000MinusSix", 48000.0, -6.0, -6.3 },
                       ClickCase { "Rate96000MinusOne", 96000.0, -1.0, -2.8 * 2.8 / 6.0 },
                       ClickCase { "Rate192000MinusOne", 192000.0, -1.0, -2.8 * 2.8 / 6.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// ---------------------------------------------------------------------------
// The quarter-rate sine.

struct QuarterRateCase
{
    const char* name;
    double sampleRateHz;
    double ceilingDbtp;
    /** Its true peak is 0 dBTP: the settled gain is the knee's answer to an
        overshoot of 0.3 dB - ceiling, and the output's true peak the same. */
    double expectedSettledDb;
};

class TruePeakLimiterQuarterRateSine : public ::testing::TestWithParam<QuarterRateCase>
{
};

// A full-scale sine at fs/4 sampled at +-45 degrees has sample peaks of
// -3 dBFS but a true peak of 0 dBTP: a sample-peak limiter would not touch
// it. Once settled, the output's true peak and the gain readout sit at the
// knee's answer (-1.31 dBTP under a -1 dBTP ceiling).
TEST_P (TruePeakLimiterQuarterRateSine, SettlesAtTheKneeTarget)
{
    const auto& row = GetParam();
    for (const int mode : { kTransparent, kPunch })
    {
        qvam::TruePeakLimiter limiter;
        prepareLimiter (limiter, row.sampleRateHz, 1, true, mode, kPeak, row.ceilingDbtp);
        ChannelBuffers input { qvtest::sine (row.sampleRateHz / 4.0, 1.0, 0.06, row.sampleRateHz, std::numbers::pi / 4.0) };
        qvtest::applyFades (input[0], 0.005, row.sampleRateHz);
        const auto trace = runLimiter (limiter, input);

        const size_t settledFrom = static_cast<size_t> (limiter.getDelaySamples()) + qvtest::secondsToSamples (0.02, row.sampleRateHz);
        const size_t settledTo = static_cast<size_t> (limiter.getDelaySamples()) + qvtest::secondsToSamples (0.04, row.sampleRateHz);
        double largestPeak = 0.0;
        for (size_t call = settledFrom; call < settledTo; ++call)
        {
            ASSERT_NEAR (trace.gainDb[call], row.expectedSettledDb, kSettledDb) << "call " << call;
            largestPeak = std::max (largestPeak, trace.outputTruePeak[call + qvam::FrameDelayPeak::kDelayFrames]);
        }
        EXPECT_NEAR (amplitudeToDb (largestPeak), row.expectedSettledDb, 2.0 * kSettledDb);
        EXPECT_LE (amplitudeToDb (largestPeak), row.ceilingDbtp - kTargetMarginDb + kSettledDb);
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndCeilings, TruePeakLimiterQuarterRateSine,
                          ::testing::Values (QuarterRateCase { "Rate44100MinusOne", 44100.0, -1.0, -2.8 * 2.8 / 6.0 },
                                             QuarterRateCase { "Rate48000MinusATenth", 48000.0, -0.1, -1.9 * 1.9 / 6.0 },
                                             QuarterRateCase { "Rate48000MinusOne", 48000.0, -1.0, -2.8 * 2.8 / 6.0 },
                                             QuarterRateCase { "Rate48000MinusSix", 48000.0, -6.0, -6.3 },
                                             QuarterRateCase { "Rate96000MinusOne", 96000.0, -1.0, -2.8 * 2.8 / 6.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// ---------------------------------------------------------------------------
// A moving ceiling.

struct CeilingMoveCase
{
    const char* name;
    double sampleRateHz;
    int mode;
    int detection;
};

class TruePeakLimiterCeilingMove : public ::testing::TestWithParam<CeilingMoveCase>
{
};

// Full-scale noise while the ceiling steps from -1 to -6 dBTP and back. The
// limit ramps with a 10 ms time constant (after 10 ms it has gone 1 - 1/e of
// the way), no sample ever passes the smoothed ceiling and no true peak
// passes the ceiling the limiter aimed at when it took that peak in. 50 ms
// after each step the output's true peaks sit under the new ceiling, and in
// Peak detection within 2 dB of it.
TEST_P (TruePeakLimiterCeilingMove, RampsOverTenMillisecondsWithNothingAboveTheSmoothedCeiling)
{
    const auto& row = GetParam();
    qvam::TruePeakLimiter limiter;
    prepareLimiter (limiter, row.sampleRateHz, 2, true, row.mode, row.detection, -1.0);
    const auto input = qvtest::limiterStressSignal (qvtest::LimiterStress::FullScaleNoise, row.sampleRateHz, 0.3);
    const auto blockAligned = [&] (double seconds) { return qvtest::secondsToSamples (seconds, row.sampleRateHz) / kBlockSize * kBlockSize; };
    const size_t downFrame = blockAligned (0.1);
    const size_t upFrame = blockAligned (0.2);
    const auto trace = runLimiter (limiter, input, [&] (size_t frame) {
        limiter.setParameters (true, row.mode, row.detection, frame >= downFrame && frame < upFrame ? -6.0 : -1.0);
    });

    EXPECT_EQ (countCeilingViolations (trace, limiter.getDelaySamples()), 0);

    const size_t tenMilliseconds = qvtest::secondsToSamples (0.01, row.sampleRateHz);
    // One time constant after each step the glide has gone 1 - 1/e of the way.
    const auto expectedAfterTenMilliseconds = [&] (size_t stepFrame, double targetDbtp) {
        return targetDbtp + (trace.smoothedCeilingDbtp[stepFrame - 1] - targetDbtp) / std::numbers::e;
    };
    EXPECT_NEAR (trace.smoothedCeilingDbtp[downFrame + tenMilliseconds - 1], expectedAfterTenMilliseconds (downFrame, -6.0), 1.0e-9);
    EXPECT_NEAR (trace.smoothedCeilingDbtp[upFrame + tenMilliseconds - 1], expectedAfterTenMilliseconds (upFrame, -1.0), 1.0e-9);

    // The step reaches the smoothed ceiling one share of the step per frame.
    EXPECT_NEAR (trace.smoothedCeilingDbtp[downFrame], -1.0 - 5.0 * limiter.ceilingCoefficient, 1.0e-9);

    const auto largestPeakDbtp = [&] (size_t fromCall, size_t toCall) {
        double largest = 0.0;
        for (size_t call = fromCall; call < toCall; ++call)
            largest = std::max (largest, trace.outputTruePeak[call]);
        return amplitudeToDb (largest);
    };
    const double lowPeakDbtp = largestPeakDbtp (downFrame + 5 * tenMilliseconds, upFrame);
    const double highPeakDbtp = largestPeakDbtp (upFrame + 5 * tenMilliseconds, qvtest::numFrames (input));
    EXPECT_LE (lowPeakDbtp, -6.0 + 0.05);
    EXPECT_LE (highPeakDbtp, -1.0);
    if (row.detection == kPeak)
    {
        EXPECT_GT (lowPeakDbtp, -8.0);
        EXPECT_GT (highPeakDbtp, -3.0);
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndModes, TruePeakLimiterCeilingMove,
                          ::testing::Values (CeilingMoveCase { "Rate44100Transparent", 44100.0, kTransparent, kPeak },
                                             CeilingMoveCase { "Rate44100PunchRms", 44100.0, kPunch, kRms },
                                             CeilingMoveCase { "Rate48000Transparent", 48000.0, kTransparent, kPeak },
                                             CeilingMoveCase { "Rate48000Punch", 48000.0, kPunch, kPeak },
                                             CeilingMoveCase { "Rate48000TransparentRms", 48000.0, kTransparent, kRms },
                                             CeilingMoveCase { "Rate96000Transparent", 96000.0, kTransparent, kPeak },
                                             CeilingMoveCase { "Rate96000Punch", 96000.0, kPunch, kPeak }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// ---------------------------------------------------------------------------
// The RMS path.

/** Output RMS over input RMS in dB over the frames [fromFrame, toFrame) of
    the input, aligned by the limiter's delay. */
double levelChangeDb (const ChannelBuffers& input, const LimiterTrace& trace, size_t delay, size_t fromFrame, size_t toFrame)
{
    double inputEnergy = 0.0;
    double outputEnergy = 0.0;
    for (size_t channel = 0; channel < input.size(); ++channel)
        for (size_t frame = fromFrame; frame < toFrame; ++frame)
        {
            inputEnergy += static_cast<double> (input[channel][frame]) * input[channel][frame];
            outputEnergy += static_cast<double> (trace.output[channel][frame + delay]) * trace.output[channel][frame + delay];
        }
    return 10.0 * std::log10 (outputEnergy / inputEnergy);
}

struct RmsCase
{
    const char* name;
    int mode;
    int detection;
    double expectedChangeDb;
};

class TruePeakLimiterRmsSteadyPower : public ::testing::TestWithParam<RmsCase>
{
};

// A sine on the left and the same sine shifted by 90 degrees on the right:
// the frame's mean square is constant, so the RMS envelope equals the
// signal's RMS exactly. With that RMS 3 dB under a -1 dBTP ceiling, RMS
// detection holds it 6 dB ("Transparent") or 4 dB ("Punch") under the
// ceiling: 3 dB or 1 dB off. The peak path alone only answers the sines'
// peaks at -0.99 dBTP, inside the knee: -(1.81)^2 / 6 = -0.55 dB.
TEST_P (TruePeakLimiterRmsSteadyPower, HoldsTheRmsTheModesHeadroomUnderTheCeiling)
{
    const auto& row = GetParam();
    constexpr double kRate = 48000.0;
    constexpr double kCeilingDbtp = -1.0;
    const double amplitude = std::sqrt (2.0) * qvtest::dbToLinear (kCeilingDbtp - 3.0);
    ChannelBuffers input { qvtest::sine (997.0, amplitude, 1.2, kRate), qvtest::sine (997.0, amplitude, 1.2, kRate, std::numbers::pi / 2.0) };

    qvam::TruePeakLimiter limiter;
    prepareLimiter (limiter, kRate, 2, true, row.mode, row.detection, kCeilingDbtp);
    const auto trace = runLimiter (limiter, input);
    const double changeDb = levelChangeDb (input, trace, static_cast<size_t> (limiter.getDelaySamples()),
                                           qvtest::secondsToSamples (0.8, kRate), qvtest::secondsToSamples (1.2, kRate));
    EXPECT_NEAR (changeDb, row.expectedChangeDb, 3.0 * kSettledDb);
}

INSTANTIATE_TEST_SUITE_P (Modes, TruePeakLimiterRmsSteadyPower,
                          ::testing::Values (RmsCase { "TransparentRms", kTransparent, kRms, -3.0 },
                                             RmsCase { "PunchRms", kPunch, kRms, -1.0 },
                                             RmsCase { "TransparentPeak", kTransparent, kPeak, -1.81 * 1.81 / 6.0 },
                                             RmsCase { "PunchPeak", kPunch, kPeak, -1.81 * 1.81 / 6.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

class TruePeakLimiterRmsPinkNoise : public ::testing::TestWithParam<int>
{
};

// Stereo pink noise (independent channels) with its RMS 3 dB under a -1 dBTP
// ceiling. The RMS envelope follows the frame's mean square with a 20 ms
// attack and a 350 ms release, so on noise it rides the bursts and reads
// about 3.7 dB above the true mean square; RMS detection holds that envelope
// the mode's headroom under the ceiling (checked as the settled average of
// envelope plus RMS gain). Against the true RMS that is more than 6 dB off
// (about 7.3 dB in "Transparent"), not 3. The peak path alone already takes
// more than 3 dB: a pink noise 3 dB under the ceiling has peaks some 9 dB
// over it. RMS detection never takes less than Peak detection.
TEST_P (TruePeakLimiterRmsPinkNoise, HoldsTheEnvelopeTheHeadroomUnderTheCeiling)
{
    const int mode = GetParam();
    constexpr double kCeilingDbtp = -1.0;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const ChannelBuffers input { qvtest::pinkNoise (kCeilingDbtp - 3.0, 2.0, rate, 31), qvtest::pinkNoise (kCeilingDbtp - 3.0, 2.0, rate, 32) };
        const size_t settledFrom = qvtest::secondsToSamples (0.8, rate);
        const size_t settledTo = qvtest::secondsToSamples (2.0, rate);

        qvam::TruePeakLimiter rmsLimiter;
        prepareLimiter (rmsLimiter, rate, 2, true, mode, kRms, kCeilingDbtp);
        double envelopeUnderCeilingDb = 0.0;
        size_t numSettled = 0;
        const auto rmsTrace = runLimiter (rmsLimiter, input, [&] (size_t frame) {
            if (frame < settledFrom || frame >= settledTo)
                return;
            envelopeUnderCeilingDb += 10.0 * std::log10 (rmsLimiter.rmsPower) + rmsLimiter.rmsGainDb;
            ++numSettled;
        });
        ASSERT_GT (numSettled, 0u);
        EXPECT_NEAR (envelopeUnderCeilingDb / static_cast<double> (numSettled), kCeilingDbtp - rmsLimiter.rmsHeadroomDb, 0.5) << rate << " Hz";

        qvam::TruePeakLimiter peakLimiter;
        prepareLimiter (peakLimiter, rate, 2, true, mode, kPeak, kCeilingDbtp);
        const auto peakTrace = runLimiter (peakLimiter, input);

        const auto delay = static_cast<size_t> (rmsLimiter.getDelaySamples());
        const double rmsChangeDb = levelChangeDb (input, rmsTrace, delay, settledFrom, settledTo);
        const double peakChangeDb = levelChangeDb (input, peakTrace, delay, settledFrom, settledTo);
        EXPECT_LT (peakChangeDb, -3.0) << rate << " Hz";
        EXPECT_LE (rmsChangeDb, peakChangeDb) << rate << " Hz";
        EXPECT_LT (rmsChangeDb, -6.0) << rate << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, TruePeakLimiterRmsPinkNoise, ::testing::Values (kTransparent, kPunch),
                          [] (const auto& testInfo) { return std::string (testInfo.param == kPunch ? "Punch" : "Transparent"); });

// ---------------------------------------------------------------------------
// The requirement window.

// A DC level 13 dB over the target that decays by 0.05 dB per frame asks for
// a little less every frame, so no entry of the sliding-minimum queue is ever
// dropped from the back: the queue fills to exactly L + 2 entries (the
// look-ahead, the frame itself and the interval just before it) and no
// further, on the storage reserved in prepare.
TEST (TruePeakLimiterWindow, NeverHoldsMoreThanLookaheadPlusTwo)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        qvam::TruePeakLimiter limiter;
        prepareLimiter (limiter, rate, 1, true, kTransparent, kPeak, -1.0);
        const auto lookahead = limiter.getLookaheadSamples();
        const auto* const storage = limiter.requirementWindow.entries.data();
        ASSERT_EQ (limiter.requirementWindow.capacity(), lookahead + 2);

        std::vector<float> decayingLevel (static_cast<size_t> (4 * lookahead));
        for (size_t frame = 0; frame < decayingLevel.size(); ++frame)
            decayingLevel[frame] = static_cast<float> (qvtest::dbToLinear (12.0 - 0.05 * static_cast<double> (frame)));

        int32_t largestSize = 0;
        runLimiter (limiter, { decayingLevel },
                    [&] (size_t) { largestSize = std::max (largestSize, limiter.requirementWindow.size()); });
        EXPECT_EQ (largestSize, lookahead + 2) << rate << " Hz";
        EXPECT_EQ (limiter.requirementWindow.entries.data(), storage);
        EXPECT_EQ (limiter.requirementWindow.capacity(), lookahead + 2);
    }
}

// ---------------------------------------------------------------------------
// The release.

struct ReleaseCase
{
    const char* name;
    double sampleRateHz;
    int mode;
    double burstSeconds;
    double expectedReleaseSeconds;
};

class TruePeakLimiterRelease : public ::testing::TestWithParam<ReleaseCase>
{
};

// After a burst of full-scale noise the gain returns toward 0 dB by a fixed
// share of its distance per frame, 1 - exp(-1 / (fs * release)). A 1 ms
// burst (about 3 ms of limiting with the look-ahead) releases at the fast
// time; 60 ms of limiting saturate the sustain and the release takes the
// slow time, until the sustain has decayed under 30 ms.
TEST_P (TruePeakLimiterRelease, ReleaseTimeFollowsTheSustain)
{
    const auto& row = GetParam();
    qvam::TruePeakLimiter limiter;
    prepareLimiter (limiter, row.sampleRateHz, 1, true, row.mode, kPeak, -1.0);
    const size_t burstLength = qvtest::secondsToSamples (row.burstSeconds, row.sampleRateHz);
    auto burst = qvtest::limiterStressSignal (qvtest::LimiterStress::FullScaleNoise, row.sampleRateHz, row.burstSeconds)[0];
    burst.resize (burstLength + qvtest::secondsToSamples (0.02, row.sampleRateHz), 0.0f);
    const auto trace = runLimiter (limiter, { burst });

    // Past the burst and its reconstruction tail nothing asks for reduction.
    const size_t firstReleaseCall = static_cast<size_t> (limiter.getDelaySamples()) + burstLength + 24;
    constexpr size_t kFramesMeasured = 20;
    const double startDistanceDb = -static_cast<double> (trace.gainDb[firstReleaseCall]);
    const double endDistanceDb = -static_cast<double> (trace.gainDb[firstReleaseCall + kFramesMeasured]);
    ASSERT_GT (startDistanceDb, 0.5);
    EXPECT_NEAR (endDistanceDb / startDistanceDb,
                 std::exp (-static_cast<double> (kFramesMeasured) / (row.sampleRateHz * row.expectedReleaseSeconds)), 1.0e-5);
}

INSTANTIATE_TEST_SUITE_P (
    RatesAndModes, TruePeakLimiterRelease,
    ::testing::Values (ReleaseCase { "Rate44100TransparentShort", 44100.0, kTransparent, 0.001, 0.0018 },
                       ReleaseCase { "Rate44100TransparentSustained", 44100.0, kTransparent, 0.06, 0.03 },
                       ReleaseCase { "Rate48000TransparentShort", 48000.0, kTransparent, 0.001, 0.0018 },
                       ReleaseCase { "Rate48000TransparentSustained", 48000.0, kTransparent, 0.06, 0.03 },
                       ReleaseCase { "Rate48000PunchShort", 48000.0, kPunch, 0.001, 0.0016 },
                       ReleaseCase { "Rate48000PunchSustained", 48000.0, kPunch, 0.06, 0.02 },
                       ReleaseCase { "Rate96000PunchShort", 96000.0, kPunch, 0.001, 0.0016 },
                       ReleaseCase { "Rate96000PunchSustained", 96000.0, kPunch, 0.06, 0.02 },
                       ReleaseCase { "Rate192000TransparentShort", 192000.0, kTransparent, 0.001, 0.0018 },
                       ReleaseCase { "Rate192000TransparentSustained", 192000.0, kTransparent, 0.06, 0.03 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// ---------------------------------------------------------------------------
// Switching on.

class TruePeakLimiterSwitchOn : public ::testing::TestWithParam<int>
{
};

// While off, the limiter lets full-scale noise through at unity gain, yet its
// detector, window, ring and RMS envelope keep running: switched on, the very
// first frame it emits is under the ceiling, its true peaks are as soon as
// the reconstruction window holds only limited frames, and in RMS detection
// the RMS gain applies at once.
TEST_P (TruePeakLimiterSwitchOn, ActsAtOnce)
{
    const int detection = GetParam();
    constexpr double kRate = 48000.0;
    constexpr double kCeilingDbtp = -1.0;
    qvam::TruePeakLimiter limiter;
    prepareLimiter (limiter, kRate, 2, false, kTransparent, detection, kCeilingDbtp);
    const auto input = qvtest::limiterStressSignal (qvtest::LimiterStress::FullScaleNoise, kRate, 0.15);
    const size_t switchFrame = 40 * kBlockSize;
    double rmsGainAtSwitchDb = 0.0;
    const auto trace = runLimiter (limiter, input, [&] (size_t frame) {
        limiter.setParameters (frame >= switchFrame, kTransparent, detection, kCeilingDbtp);
        if (frame == switchFrame)
            rmsGainAtSwitchDb = limiter.rmsGainDb;
    });

    const auto ceilingSample = static_cast<float> (dbToAmplitude (kCeilingDbtp));
    float largestBeforeSwitch = 0.0f;
    for (size_t call = 0; call < switchFrame; ++call)
        largestBeforeSwitch = std::max (largestBeforeSwitch, std::abs (trace.output[0][call]));
    EXPECT_GT (largestBeforeSwitch, ceilingSample);
    EXPECT_EQ (trace.gainDb[switchFrame - 1], 0.0f);

    EXPECT_LT (trace.gainDb[switchFrame], 0.0f);
    EXPECT_EQ (countCeilingViolations (trace, limiter.getDelaySamples(), switchFrame + 2 * qvam::FrameDelayPeak::kDelayFrames), 0);
    for (size_t call = switchFrame; call < switchFrame + 2 * qvam::FrameDelayPeak::kDelayFrames; ++call)
        for (const auto& channel : trace.output)
            ASSERT_LE (std::abs (channel[call]), ceilingSample) << "call " << call;

    if (detection == kRms)
    {
        EXPECT_LT (rmsGainAtSwitchDb, -1.0);
        EXPECT_LE (trace.gainDb[switchFrame], rmsGainAtSwitchDb + kFloatGainDb);
    }
}

INSTANTIATE_TEST_SUITE_P (Detections, TruePeakLimiterSwitchOn, ::testing::Values (kPeak, kRms),
                          [] (const auto& testInfo) { return std::string (testInfo.param == kRms ? "Rms" : "Peak"); });
} // namespace
