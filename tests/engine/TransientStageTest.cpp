#include "AdaptiveLeveler.h"
#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "SignalGenerators.h"
#include "Tolerances.h"
#include "TransientStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using qvtest::ChannelBuffers;

constexpr int32_t kLive = 0, kSpeech = 1, kUniversal = 4;
/** The steady bed under the hits: a 220 Hz sine at 0.05 (-26 dBFS peak). */
constexpr double kBedAmplitude = 0.05;
/** The bed runs this long before the hit, so both envelopes have settled on
    it (ten times the slow envelope's 30 ms). */
constexpr double kBedLeadSeconds = 0.3;

struct Hit
{
    std::vector<float> samples;
    size_t onset;
};

/** A drum-like hit over the bed: a 1.8 kHz tone whose peak stands jumpDb
    above the bed's, starting at once and decaying with decaySeconds, cut off
    after burstSeconds; the bed goes on under it and after it. A tone keeps
    the hit the same programme at every sample rate. */
Hit hitOverBed (double sampleRateHz, double jumpDb, double decaySeconds, double burstSeconds, double totalSeconds = 0.6)
{
    auto samples = qvtest::sine (220.0, kBedAmplitude, totalSeconds, sampleRateHz);
    const auto tone = qvtest::sine (1800.0, kBedAmplitude * qvtest::dbToLinear (jumpDb), burstSeconds, sampleRateHz);
    const size_t onset = qvtest::secondsToSamples (kBedLeadSeconds, sampleRateHz);
    for (size_t index = 0; index < tone.size() && onset + index < samples.size(); ++index)
        samples[onset + index] += tone[index] * static_cast<float> (std::exp (-static_cast<double> (index) / sampleRateHz / decaySeconds));
    return { samples, onset };
}

qvam::TransientStage preparedStage (double sampleRateHz, double ratio, double depthDb)
{
    qvam::TransientStage stage;
    stage.prepare (sampleRateHz);
    stage.ratio = ratio;
    stage.depthDb = depthDb;
    stage.on = true;
    return stage;
}

/** The stage's gain in dB after each sample of a mono programme. */
std::vector<double> gainTrace (qvam::TransientStage& stage, const std::vector<float>& samples)
{
    std::vector<double> gains;
    gains.reserve (samples.size());
    for (const float sample : samples)
        gains.push_back (stage.processFrame (&sample, 1));
    return gains;
}

double millisecondsBetween (size_t from, size_t to, double sampleRateHz)
{
    return (static_cast<double> (to) - static_cast<double> (from)) * 1000.0 / sampleRateHz;
}

std::string rateName (double sampleRateHz)
{
    return std::to_string (static_cast<int> (sampleRateHz)) + "Hz";
}

//==============================================================================
class TransientSnare : public ::testing::TestWithParam<double>
{
};

// A snare hit 20 dB above a steady bed with "Speech" (ratio 0.4) and depth
// 4 dB: nothing is cut on the settled bed; the cut reaches about -4 dB within
// about a millisecond, never goes past the depth, and recovers over about
// 28 ms. The slow envelope starts to rise with the hit, so the excess over
// the threshold peaks a little under the 10 dB that would reach the full
// depth: about -3.3 to -3.7 dB is what a hit of exactly 20 dB can give.
TEST_P (TransientSnare, SpeechHitIsCutByAboutTheDepth)
{
    const double sampleRateHz = GetParam();
    const auto hit = hitOverBed (sampleRateHz, 20.0, 0.02, 0.2);
    auto stage = preparedStage (sampleRateHz, qvam::AdaptiveLeveler::profileFor (kSpeech).transientRatio, 4.0);
    const auto gains = gainTrace (stage, hit.samples);

    // The bed's own start out of silence is a transient too; 50 ms before
    // the hit its cut has long recovered.
    const auto settled = hit.onset - qvtest::secondsToSamples (0.05, sampleRateHz);
    const auto beforeHit = std::min_element (gains.begin() + static_cast<std::ptrdiff_t> (settled),
                                             gains.begin() + static_cast<std::ptrdiff_t> (hit.onset));
    EXPECT_GT (*beforeHit, -0.01) << "the settled bed is cut";

    const auto deepest = std::min_element (gains.begin() + static_cast<std::ptrdiff_t> (hit.onset), gains.end());
    const auto deepestIndex = static_cast<size_t> (deepest - gains.begin());
    EXPECT_GE (*deepest, -4.0);
    EXPECT_LE (*deepest, -3.2);
    EXPECT_LE (millisecondsBetween (hit.onset, deepestIndex, sampleRateHz), 2.0);

    const auto threeDb = std::find_if (gains.begin() + static_cast<std::ptrdiff_t> (hit.onset), gains.end(),
                                       [] (double gainDb) { return gainDb <= -3.0; });
    ASSERT_NE (threeDb, gains.end());
    EXPECT_LE (millisecondsBetween (hit.onset, static_cast<size_t> (threeDb - gains.begin()), sampleRateHz), 1.2);

    // Recovery: from the deepest point to 1/e of it. The hit is still
    // decaying then, so it takes a little longer than the 28 ms release.
    const auto recovered = std::find_if (deepest, gains.end(), [&] (double gainDb) { return gainDb > *deepest / std::exp (1.0); });
    ASSERT_NE (recovered, gains.end());
    const double recoveryMs = millisecondsBetween (deepestIndex, static_cast<size_t> (recovered - gains.begin()), sampleRateHz);
    EXPECT_GE (recoveryMs, 26.0);
    EXPECT_LE (recoveryMs, 36.0);
}

// Once the fast envelope is back under the slow one the target is 0 dB and
// the cut recovers with exactly the 28 ms release: over 28 ms it falls to
// 1/e of its value.
TEST_P (TransientSnare, CutRecoversWithThe28msRelease)
{
    const double sampleRateHz = GetParam();
    const auto hit = hitOverBed (sampleRateHz, 30.0, 1.0, 0.003);
    auto stage = preparedStage (sampleRateHz, qvam::AdaptiveLeveler::profileFor (kUniversal).transientRatio, 6.0);
    const auto gains = gainTrace (stage, hit.samples);

    const size_t recoveryStart = hit.onset + qvtest::secondsToSamples (0.005, sampleRateHz);
    const size_t recoveryEnd = recoveryStart + qvtest::secondsToSamples (qvam::TransientStage::kReleaseSeconds, sampleRateHz);
    ASSERT_LT (gains[recoveryStart], -1.0);
    EXPECT_NEAR (gains[recoveryEnd] / gains[recoveryStart], 1.0 / std::exp (1.0), 0.002);
}

INSTANTIATE_TEST_SUITE_P (SampleRates, TransientSnare, ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& testInfo) { return rateName (testInfo.param); });

//==============================================================================
struct DepthCase
{
    const char* name;
    double jumpDb;
    int32_t profile;
    double depthDb;
    /** The excess is large enough that the cut must reach the depth. */
    bool reachesDepth;
};

class TransientDepth : public ::testing::TestWithParam<DepthCase>
{
};

// The cut never goes past the depth, however large the jump; a jump whose
// excess times the ratio is far beyond the depth does reach it.
TEST_P (TransientDepth, CutNeverExceedsTheDepth)
{
    const auto& row = GetParam();
    constexpr double kRate = 48000.0;
    const auto hit = hitOverBed (kRate, row.jumpDb, 0.05, 0.2);
    auto stage = preparedStage (kRate, qvam::AdaptiveLeveler::profileFor (row.profile).transientRatio, row.depthDb);
    const auto gains = gainTrace (stage, hit.samples);

    const double deepest = *std::min_element (gains.begin(), gains.end());
    const double highest = *std::max_element (gains.begin(), gains.end());
    EXPECT_GE (deepest, -row.depthDb);
    EXPECT_LE (highest, 0.0);
    if (row.reachesDepth)
        EXPECT_LE (deepest, -0.97 * row.depthDb);
    else
        EXPECT_LT (deepest, -0.5);
}

INSTANTIATE_TEST_SUITE_P (Depths, TransientDepth,
                          ::testing::Values (DepthCase { "Speech20dBDepth4", 20.0, kSpeech, 4.0, false },
                                             DepthCase { "Speech40dBDepth4", 40.0, kSpeech, 4.0, true },
                                             DepthCase { "Live40dBDepth1", 40.0, kLive, 1.0, true },
                                             DepthCase { "Universal30dBDepth12", 30.0, kUniversal, 12.0, false },
                                             DepthCase { "Live60dBDepth6", 60.0, kLive, 6.0, true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Below the depth the cut is the excess times the profile's ratio, and the
// gain smoothing is linear in its target: "Live" (0.55) cuts exactly 0.55 /
// 0.4 as much as "Speech" (0.4) at every sample.
TEST (TransientStage, CutScalesWithTheProfileRatio)
{
    constexpr double kRate = 48000.0;
    const auto hit = hitOverBed (kRate, 20.0, 0.02, 0.2);
    const double speechRatio = qvam::AdaptiveLeveler::profileFor (kSpeech).transientRatio;
    const double liveRatio = qvam::AdaptiveLeveler::profileFor (kLive).transientRatio;
    auto speech = preparedStage (kRate, speechRatio, 40.0);
    auto live = preparedStage (kRate, liveRatio, 40.0);
    const auto speechGains = gainTrace (speech, hit.samples);
    const auto liveGains = gainTrace (live, hit.samples);

    EXPECT_LT (*std::min_element (speechGains.begin(), speechGains.end()), -3.0);
    for (size_t index = 0; index < speechGains.size(); ++index)
        ASSERT_NEAR (liveGains[index], speechGains[index] * liveRatio / speechRatio, 1.0e-9) << "sample " << index;
}

// Depth 0 or the stage off (the leveler off): the gain stays exactly 0 dB
// through the hit, while the envelopes keep following the programme.
TEST (TransientStage, DepthZeroOrOffLeavesTheGainAtZero)
{
    constexpr double kRate = 48000.0;
    const auto hit = hitOverBed (kRate, 40.0, 0.05, 0.2);
    auto depthZero = preparedStage (kRate, 0.5, 0.0);
    auto off = preparedStage (kRate, 0.5, 4.0);
    off.on = false;
    for (auto* stage : { &depthZero, &off })
    {
        const auto gains = gainTrace (*stage, hit.samples);
        EXPECT_TRUE (std::all_of (gains.begin(), gains.end(), [] (double gainDb) { return gainDb == 0.0; }));
        EXPECT_GT (stage->slowEnvelope, 0.0);
    }
}

// reset() clears the envelopes and the gain but keeps the design: the stage
// then answers a hit exactly as a freshly prepared one.
TEST (TransientStage, ResetBehavesAsFreshlyPrepared)
{
    constexpr double kRate = 44100.0;
    const auto hit = hitOverBed (kRate, 30.0, 0.02, 0.2);
    auto used = preparedStage (kRate, 0.5, 4.0);
    gainTrace (used, std::vector<float> (hit.samples.begin(), hit.samples.begin() + static_cast<std::ptrdiff_t> (hit.onset + 40)));
    ASSERT_LT (used.gainDb, -0.5);
    used.reset();
    EXPECT_EQ (used.gainDb, 0.0);
    EXPECT_EQ (used.fastEnvelope, 0.0);
    EXPECT_EQ (used.slowEnvelope, 0.0);

    auto fresh = preparedStage (kRate, 0.5, 4.0);
    EXPECT_EQ (gainTrace (used, hit.samples), gainTrace (fresh, hit.samples));
}

//==============================================================================
// In the engine the stage follows the working frame (the input 128 samples
// late) and its gain multiplies the leveler's: with the leveler on, "Speech"
// and depth 4, the output is the depth-0 output times the stage's gain frame
// by frame, and the meter shows the cut.
TEST (TransientStageInEngine, GainMultipliesTheLevelersGain)
{
    constexpr double kRate = 48000.0;
    const auto hit = hitOverBed (kRate, 20.0, 0.02, 0.2);
    const ChannelBuffers input { hit.samples, qvtest::withGainDb (hit.samples, -6.0) };

    auto parameters = qvtest::levelerOnlyParameters();
    parameters.profile = kSpeech;
    parameters.transientDepth = 4.0;
    auto withoutStageParameters = parameters;
    withoutStageParameters.transientDepth = 0.0;

    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kRate, 2, parameters);
    qvam::LevelerEngine withoutStage;
    qvtest::prepareEngine (withoutStage, kRate, 2, withoutStageParameters);
    auto output = input;
    auto outputWithoutStage = input;
    float deepestMeter = 0.0f;
    qvtest::runEngine (engine, output, 0, qvtest::numFrames (output), 32,
                       [&] (size_t) { deepestMeter = std::min (deepestMeter, engine.readMeters().transientCutDb); });
    float meterWithoutStage = 0.0f;
    qvtest::runEngine (withoutStage, outputWithoutStage, 0, qvtest::numFrames (output), 32,
                       [&] (size_t) { meterWithoutStage = std::min (meterWithoutStage, withoutStage.readMeters().transientCutDb); });

    // The stage alone, on the louder channel as the frame's largest magnitude.
    auto reference = preparedStage (kRate, qvam::AdaptiveLeveler::profileFor (kSpeech).transientRatio, 4.0);
    const auto referenceGains = gainTrace (reference, hit.samples);

    const auto latency = static_cast<size_t> (engine.getLatencySamples());
    size_t numCompared = 0;
    double deepestApplied = 0.0;
    for (size_t index = 0; index + latency < output[0].size(); ++index)
    {
        const float withStage = output[0][index + latency];
        const float plain = outputWithoutStage[0][index + latency];
        if (std::abs (plain) < 1.0e-3f)
            continue;
        const double appliedDb = 20.0 * std::log10 (static_cast<double> (withStage) / static_cast<double> (plain));
        ASSERT_NEAR (appliedDb, referenceGains[index], qvtest::tolerance::kAppliedGainDb) << "frame " << index;
        deepestApplied = std::min (deepestApplied, appliedDb);
        ++numCompared;
    }
    EXPECT_GT (numCompared, output[0].size() / 2);
    EXPECT_LT (deepestApplied, -3.2);
    EXPECT_GE (deepestApplied, -4.0 - qvtest::tolerance::kAppliedGainDb);
    EXPECT_LT (deepestMeter, -2.0f);
    EXPECT_GE (deepestMeter, -4.0f);
    EXPECT_EQ (meterWithoutStage, 0.0f);
}

// With the leveler off the stage is off whatever its depth: the chain stays
// an exact delay through the hit and the meter stays at 0 dB.
TEST (TransientStageInEngine, LevelerOffLeavesTheChainAnExactDelay)
{
    constexpr double kRate = 96000.0;
    const auto hit = hitOverBed (kRate, 40.0, 0.02, 0.2);
    auto parameters = qvtest::unityParameters();
    parameters.transientDepth = 4.0;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kRate, 1, parameters);
    ChannelBuffers channels { hit.samples };
    bool meterStayedAtZero = true;
    qvtest::runEngine (engine, channels, 0, qvtest::numFrames (channels), 128,
                       [&] (size_t) { meterStayedAtZero = meterStayedAtZero && engine.readMeters().transientCutDb == 0.0f; });

    EXPECT_FALSE (engine.transient.on);
    EXPECT_TRUE (meterStayedAtZero);
    EXPECT_EQ (channels[0], qvtest::delayed (hit.samples, static_cast<size_t> (engine.getLatencySamples())));
}
} // namespace
