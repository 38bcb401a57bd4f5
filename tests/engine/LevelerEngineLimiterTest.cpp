#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "LimiterStressSignals.h"
#include "SignalGenerators.h"
#include "Tolerances.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <tuple>

namespace
{
using qvtest::ChannelBuffers;

/** A settled limiter gain on a steady tone: the 4x detector reads the tone's
    true peak to within this (ITU-R BS.1770-4 interpolation). */
constexpr double kSettledDb = qvtest::tolerance::kInterpolatedSinePeakDb;

constexpr int kTransparent = qvam::TruePeakLimiter::kModeTransparent;
constexpr int kPunch = qvam::TruePeakLimiter::kModePunch;
constexpr int kPeak = qvam::TruePeakLimiter::kDetectionPeak;
constexpr int kRms = qvam::TruePeakLimiter::kDetectionRms;

/** Every stage that could change the level off except the limiter. */
qvam::EngineParameters limiterOnlyParameters (int mode, int detection, double ceilingDbtp)
{
    auto parameters = qvtest::unityParameters();
    parameters.limiterOn = true;
    parameters.limiterMode = mode;
    parameters.detectionMode = detection;
    parameters.ceiling = ceilingDbtp;
    return parameters;
}

/** Prepares the engine exactly as the processor does (prepare, then the
    snapshot): the limiter must take the new ceiling at once, before any
    audio, rather than glide to it from the ceiling it had before. */
void prepareLimitingEngine (qvam::LevelerEngine& engine, double sampleRateHz, int numChannels, const qvam::EngineParameters& parameters)
{
    qvtest::prepareEngine (engine, sampleRateHz, numChannels, parameters);
}

/** The signal followed by enough silence to bring all of it out through the
    engine's latency and into the output true-peak detector. */
ChannelBuffers withFlush (ChannelBuffers channels, const qvam::LevelerEngine& engine)
{
    for (auto& channel : channels)
        channel.resize (channel.size() + static_cast<size_t> (engine.getLatencySamples()) + 2 * qvam::FrameDelayPeak::kDelayFrames, 0.0f);
    return channels;
}

using EngineStressCase = std::tuple<qvtest::LimiterStress, double, int, int, double>;

class LevelerEngineLimiter : public ::testing::TestWithParam<EngineStressCase>
{
};

std::string engineStressCaseName (const ::testing::TestParamInfo<EngineStressCase>& info)
{
    const auto [stress, rate, mode, detection, ceiling] = info.param;
    return qvtest::limiterStressCaseName (stress, rate, mode, detection, ceiling);
}

// Through the whole chain (every other stage off): the engine's own output
// true-peak hold stays at or under the ceiling for the whole stress set, no
// output sample passes it, and the limiter readout of every block is the
// gain of the last frame the limiter emitted, below 0 dB while it works.
TEST_P (LevelerEngineLimiter, OutputTruePeakHoldStaysUnderTheCeiling)
{
    const auto [stress, rate, mode, detection, ceiling] = GetParam();
    qvam::LevelerEngine engine;
    prepareLimitingEngine (engine, rate, 2, limiterOnlyParameters (mode, detection, ceiling));
    auto buffers = withFlush (qvtest::limiterStressSignal (stress, rate, 0.1), engine);

    float lowestReadoutDb = 0.0f;
    qvtest::runEngine (engine, buffers, 0, qvtest::numFrames (buffers), 256, [&] (size_t) {
        const auto meters = engine.readMeters();
        ASSERT_EQ (meters.limiterCutDb, engine.limiter.gainDb);
        lowestReadoutDb = std::min (lowestReadoutDb, meters.limiterCutDb);
    });

    EXPECT_LE (engine.readMeters().outTruePeak, ceiling);
    EXPECT_GT (engine.readMeters().inTruePeak, ceiling);
    const auto ceilingSample = static_cast<float> (qvtest::dbToLinear (ceiling));
    for (const auto& channel : buffers)
        for (float sample : channel)
            ASSERT_LE (std::abs (sample), ceilingSample);
    EXPECT_LT (lowestReadoutDb, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (StressSet, LevelerEngineLimiter,
                          ::testing::Combine (::testing::ValuesIn (qvtest::kAllLimiterStresses), ::testing::Values (44100.0, 48000.0, 96000.0),
                                              ::testing::Values (kTransparent, kPunch), ::testing::Values (kPeak, kRms),
                                              ::testing::Values (-0.1, -1.0, -6.0)),
                          engineStressCaseName);

struct ReadoutCase
{
    const char* name;
    double levelDbfs;
    double ceilingDbtp;
    /** The quarter-rate sine's true peak sits 3 dB over its sample peaks;
        at 0 dBTP the settled gain is the knee's answer to an overshoot of
        0.3 dB - ceiling. Quiet material reads exactly 0. */
    double expectedReadoutDb;
};

class LevelerEngineLimiterReadout : public ::testing::TestWithParam<ReadoutCase>
{
};

// A full-scale quarter-rate sine sampled at +-45 degrees (true peak 0 dBTP,
// sample peaks -3 dBFS): once settled, readMeters().limiterCutDb reports the
// limiter's gain, and the output loudness reads the input loudness plus that
// gain. A meter reset clears the readout until the next frame leaves the
// limiter.
TEST_P (LevelerEngineLimiterReadout, ReportsTheLimiterGain)
{
    const auto& row = GetParam();
    constexpr double kRate = 48000.0;
    qvam::LevelerEngine engine;
    prepareLimitingEngine (engine, kRate, 2, limiterOnlyParameters (kTransparent, kPeak, row.ceilingDbtp));
    const double amplitude = qvtest::dbToLinear (row.levelDbfs);
    ChannelBuffers buffers { qvtest::sine (kRate / 4.0, amplitude, 1.0, kRate, std::numbers::pi / 4.0),
                             qvtest::sine (kRate / 4.0, amplitude, 1.0, kRate, -std::numbers::pi / 4.0) };
    for (auto& channel : buffers)
        qvtest::applyFades (channel, 0.01, kRate);

    const size_t settledEnd = qvtest::secondsToSamples (0.9, kRate);
    qvtest::runEngine (engine, buffers, 0, settledEnd, 480, [] (size_t) {});
    const auto meters = engine.readMeters();
    EXPECT_NEAR (meters.limiterCutDb, row.expectedReadoutDb, kSettledDb);
    EXPECT_NEAR (meters.outMomentary - meters.inMomentary, row.expectedReadoutDb, 2.0 * kSettledDb);
    if (row.expectedReadoutDb == 0.0)
    {
        EXPECT_EQ (meters.limiterCutDb, 0.0f);
    }

    engine.resetMeters();
    EXPECT_EQ (engine.readMeters().limiterCutDb, 0.0f);
    qvtest::runEngine (engine, buffers, settledEnd, 1, 1, [] (size_t) {});
    EXPECT_NEAR (engine.readMeters().limiterCutDb, row.expectedReadoutDb, kSettledDb);
}

INSTANTIATE_TEST_SUITE_P (Ceilings, LevelerEngineLimiterReadout,
                          ::testing::Values (ReadoutCase { "FullScaleUnderMinusATenth", 0.0, -0.1, -1.9 * 1.9 / 6.0 },
                                             ReadoutCase { "FullScaleUnderMinusOne", 0.0, -1.0, -2.8 * 2.8 / 6.0 },
                                             ReadoutCase { "FullScaleUnderMinusSix", 0.0, -6.0, -6.3 },
                                             ReadoutCase { "QuietUnderMinusOne", -12.0, -1.0, 0.0 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
