// The measurements a file renderer may take off the engine's thread (or
// leave out of a pass that only measures) never reach the audio: with them
// left out, the output, its loudness, the limiter's readout and every
// settling gain are the same bit for bit as with them, and what was left
// out reads as nothing measured.

#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kSurround = 1.4125375446227544;

struct MeteringCase
{
    const char* name;
    std::vector<double> weights;
    bool guardOn;
};

class LevelerEngineMeteringWork : public ::testing::TestWithParam<MeteringCase>
{
};

/** Quiet noise (the same loudness in every layout) with a clipped burst on
    the first channel every second: the leveler boosts, the tonal keep
    filters, the limiter and the transient stage cut, the de-clipper and the
    guard (where on) work. */
qvtest::ChannelBuffers busyProgramme (const std::vector<double>& weights)
{
    double weightSum = 0.0;
    for (const double weight : weights)
        weightSum += weight;
    const double levelDbfs = -42.0 - 10.0 * std::log10 (weightSum / 2.0);
    qvtest::ChannelBuffers channels;
    for (size_t channel = 0; channel < weights.size(); ++channel)
    {
        // Noise, and the same tone in every channel: the fold-down of a
        // coherent tone reads louder than the speakers, so an armed guard pulls.
        auto samples = qvtest::pinkNoise (levelDbfs - 6.0, 6.0, kRate, 17u + static_cast<uint64_t> (channel));
        const auto tone = qvtest::sineDbfs (997.0, levelDbfs, 6.0, kRate);
        for (size_t index = 0; index < samples.size(); ++index)
            samples[index] += tone[index];
        for (size_t start = 60000; channel == 0 && start + 200 < samples.size(); start += 48000)
            for (size_t offset = 0; offset < 200; ++offset)
                samples[start + offset] = std::clamp (static_cast<float> (1.2 * std::sin (0.3 * static_cast<double> (offset))), -1.0f, 1.0f);
        channels.push_back (std::move (samples));
    }
    return channels;
}

TEST_P (LevelerEngineMeteringWork, LeavingTheSideMeasurementsOutChangesNoBitOfTheAudio)
{
    const auto& row = GetParam();
    const int numChannels = static_cast<int> (row.weights.size());
    qvam::EngineParameters parameters;
    parameters.deClip = true;
    parameters.detectionMode = 1;
    parameters.binauralGuard = row.guardOn;
    parameters.binauralLimitLufs = -30.0;

    // Speakers in the usual order of each layout (L R C LFE Ls Rs ...),
    // the LFE not folded.
    const std::vector<double> azimuths { -30.0, 30.0, 0.0, 0.0, -110.0, 110.0, -150.0, 150.0, -45.0, 45.0, -135.0, 135.0 };
    std::vector<qvam::SpeakerPosition> positions;
    for (int channel = 0; channel < numChannels; ++channel)
        positions.push_back ({ azimuths[static_cast<size_t> (channel)], row.weights[static_cast<size_t> (channel)] > 0.0 });
    qvam::LevelerEngine full, lean;
    for (auto* engine : { &full, &lean })
    {
        engine->setSpeakerLayout (positions.data(), static_cast<int> (positions.size()));
        qvtest::prepareEngine (*engine, kRate, numChannels, parameters, row.weights);
    }
    lean.meteringWork = { false, false, false };

    auto fullChannels = busyProgramme (row.weights);
    auto leanChannels = fullChannels;
    float deepestLimiterDb = 0.0f;
    double highestLevelerDb = -100.0;
    bool guardPulled = false;
    qvtest::runEngine (full, fullChannels, 0, qvtest::numFrames (fullChannels), 480, [&] (size_t) {
        deepestLimiterDb = std::min (deepestLimiterDb, full.limiter.gainDb);
        highestLevelerDb = std::max (highestLevelerDb, full.leveler.gainDb);
        guardPulled = guardPulled || full.guard.pulling;
    });
    qvtest::runEngine (lean, leanChannels, 480);

    for (size_t channel = 0; channel < fullChannels.size(); ++channel)
        ASSERT_EQ (std::memcmp (fullChannels[channel].data(), leanChannels[channel].data(), fullChannels[channel].size() * sizeof (float)), 0)
            << "channel " << channel;
    const auto fullGains = full.captureGains();
    const auto leanGains = lean.captureGains();
    for (int index = 0; index < qvam::EngineGains::kCount; ++index)
    {
        // The binaural loudness itself is a measurement left out.
        if (index == qvam::EngineGains::binauralIntegratedLufs && ! row.guardOn)
            continue;
        EXPECT_EQ (fullGains.values[static_cast<size_t> (index)], leanGains.values[static_cast<size_t> (index)]) << "gain " << index;
    }
    EXPECT_EQ (full.outputMeter.integratedLufs, lean.outputMeter.integratedLufs);
    EXPECT_EQ (full.outputMeter.loudnessRangeLu, lean.outputMeter.loudnessRangeLu);
    EXPECT_EQ (full.limiter.gainDb, lean.limiter.gainDb);
    EXPECT_LT (deepestLimiterDb, -1.0f) << "the limiter must have worked";
    EXPECT_GT (highestLevelerDb, 1.0) << "the leveler must have boosted";
    if (row.guardOn)
    {
        EXPECT_TRUE (guardPulled) << "the guard must have worked (gap " << full.guard.gapLu << " LU)";
        EXPECT_EQ (full.guard.aimOffsetDb, lean.guard.aimOffsetDb);
        EXPECT_EQ (full.binauralMeter.integratedLufs, lean.binauralMeter.integratedLufs);
    }
    else
    {
        EXPECT_EQ (lean.binauralMeter.integratedLufs, qvam::kLoudnessFloorLufs);
    }

    // What was left out measured nothing.
    const auto meters = lean.readMeters();
    EXPECT_EQ (meters.inIntegrated, -120.0f);
    EXPECT_EQ (meters.inTruePeak, -240.0f);
    EXPECT_EQ (meters.outTruePeak, -240.0f);
    EXPECT_GT (full.readMeters().inIntegrated, -60.0f);
}

INSTANTIATE_TEST_SUITE_P (
    Layouts, LevelerEngineMeteringWork,
    ::testing::Values (MeteringCase { "Stereo", { 1.0, 1.0 }, false },
                       MeteringCase { "FivePointOneGuardOff", { 1.0, 1.0, 1.0, 0.0, kSurround, kSurround }, false },
                       MeteringCase { "FivePointOneGuardOn", { 1.0, 1.0, 1.0, 0.0, kSurround, kSurround }, true },
                       MeteringCase { "SevenOneFourGuardOff",
                                      { 1.0, 1.0, 1.0, 0.0, kSurround, kSurround, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 }, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
