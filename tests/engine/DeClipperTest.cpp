#include "DeClipper.h"
#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using qvtest::ChannelBuffers;

constexpr size_t kDelay = static_cast<size_t> (qvam::DeClipper::kDelaySamples);
/** The level the test programmes are clipped at: above the 0.97 threshold,
    as a converter or a limiter-less master would flatten them. */
constexpr float kClipLevel = 0.98f;
/** A rebuilt sample against the same sample computed from the curve's
    formula in double: the stage works in float, with end tangents up to
    N times the outer slope. */
constexpr double kBridgeTolerance = 1.0e-5;
/** A rebuilt clipped sine against the sine before clipping: a cubic through
    the neighbours of a plateau cannot follow the sine exactly, but at 1 kHz
    and these rates it stays within about 1 % of full scale (0.013 measured
    at 44.1 kHz, 0.011 at 48 kHz, 0.003 at 96 kHz). */
constexpr double kSineRebuildTolerance = 0.02;

/** Runs the channels through the de-clipper, followed by 128 frames of
    silence, and returns the working frames lined up with the input:
    result[ch][i] is the working sample for input sample i. */
ChannelBuffers runAligned (qvam::DeClipper& deClipper, const ChannelBuffers& input)
{
    const size_t length = qvtest::numFrames (input);
    ChannelBuffers aligned (input.size(), std::vector<float> (length, 0.0f));
    std::vector<float> frame (input.size());
    for (size_t index = 0; index < length + kDelay; ++index)
    {
        for (size_t channel = 0; channel < input.size(); ++channel)
            frame[channel] = index < length ? input[channel][index] : 0.0f;
        deClipper.processFrame (frame.data(), static_cast<int> (frame.size()));
        if (index >= kDelay)
            for (size_t channel = 0; channel < input.size(); ++channel)
                aligned[channel][index - kDelay] = frame[channel];
    }
    return aligned;
}

std::vector<float> runAligned (qvam::DeClipper& deClipper, const std::vector<float>& input)
{
    return runAligned (deClipper, ChannelBuffers { input }).front();
}

std::vector<float> hardClipped (std::vector<float> samples, float clipLevel)
{
    for (auto& sample : samples)
        sample = std::clamp (sample, -clipLevel, clipLevel);
    return samples;
}

/** The input with samples first..last replaced by the cubic Hermite bridge
    from input[first - 1] to input[last + 1] with the slopes just outside the
    run as end tangents, clamped to +-2, and 0 where the bridge has the other
    polarity than the sample it replaces. Computed in double, straight from
    the curve's definition. */
std::vector<float> bridged (std::vector<float> input, size_t first, size_t last)
{
    const double beforeOuter = input[first - 2];
    const double before = input[first - 1];
    const double after = input[last + 1];
    const double afterOuter = input[last + 2];
    const auto span = static_cast<double> (last - first + 2);
    std::vector<float> output = input;
    for (size_t index = first; index <= last; ++index)
    {
        const double u = static_cast<double> (index - first + 1) / span;
        const double y = (2 * u * u * u - 3 * u * u + 1) * before + (u * u * u - 2 * u * u + u) * span * (before - beforeOuter)
                         + (-2 * u * u * u + 3 * u * u) * after + (u * u * u - u * u) * span * (afterOuter - after);
        double rebuilt = std::clamp (y, -2.0, 2.0);
        if ((input[index] > 0.0f && rebuilt < 0.0) || (input[index] < 0.0f && rebuilt > 0.0))
            rebuilt = 0.0;
        output[index] = static_cast<float> (rebuilt);
    }
    return output;
}

class DeClipperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        deClipper.prepare (1);
        deClipper.on = true;
    }

    qvam::DeClipper deClipper;
};

//==============================================================================
class DeClipperOff : public ::testing::TestWithParam<int>
{
};

// Off, the stage is an exact 128-sample delay on every channel, whatever it
// is fed; the same programme with the stage on is changed, so the programme
// does hold runs the stage would rebuild.
TEST_P (DeClipperOff, IsAnExact128SampleDelay)
{
    const int numChannels = GetParam();
    ChannelBuffers input;
    for (int channel = 0; channel < numChannels; ++channel)
        input.push_back (hardClipped (qvtest::whiteNoise (-4.0, 0.05, 48000.0, 11u + static_cast<uint64_t> (channel)), kClipLevel));

    qvam::DeClipper deClipper;
    deClipper.prepare (numChannels);
    deClipper.on = false;
    ChannelBuffers emitted (input.size());
    std::vector<float> frame (input.size());
    const size_t length = qvtest::numFrames (input);
    for (size_t index = 0; index < length; ++index)
    {
        for (size_t channel = 0; channel < input.size(); ++channel)
            frame[channel] = input[channel][index];
        deClipper.processFrame (frame.data(), numChannels);
        for (size_t channel = 0; channel < input.size(); ++channel)
            emitted[channel].push_back (frame[channel]);
    }
    EXPECT_EQ (emitted, qvtest::delayedChannels (input, kDelay));

    deClipper.reset();
    deClipper.on = true;
    EXPECT_NE (runAligned (deClipper, input), input);
}

INSTANTIATE_TEST_SUITE_P (ChannelCounts, DeClipperOff, ::testing::Values (1, 2, 6, 12),
                          [] (const auto& testInfo) { return std::to_string (testInfo.param) + "Channels"; });

//==============================================================================
class DeClipperClippedSine : public ::testing::TestWithParam<double>
{
};

// A 1 kHz sine of amplitude 1.2 hard-clipped at +-0.98: every plateau sample
// is replaced by a cubic bridge that follows the sine over the plateau, with
// a top well above 0.98, positive and negative alike; samples under the
// threshold pass unchanged.
TEST_P (DeClipperClippedSine, PlateausAreRebuiltAndTheRestPasses)
{
    const double sampleRateHz = GetParam();
    constexpr double kAmplitude = 1.2;
    const auto unclipped = qvtest::sine (1000.0, kAmplitude, 0.05, sampleRateHz);
    const auto input = hardClipped (unclipped, kClipLevel);

    qvam::DeClipper deClipper;
    deClipper.prepare (1);
    deClipper.on = true;
    const auto output = runAligned (deClipper, input);

    size_t numPlateauSamples = 0;
    float positiveTop = 0.0f;
    float negativeTop = 0.0f;
    for (size_t index = 0; index < input.size(); ++index)
    {
        if (std::abs (input[index]) < deClipper.threshold)
        {
            ASSERT_EQ (output[index], input[index]) << "sample " << index;
            continue;
        }
        EXPECT_NEAR (output[index], unclipped[index], kSineRebuildTolerance) << "sample " << index;
        if (std::abs (input[index]) == kClipLevel)
        {
            ++numPlateauSamples;
            EXPECT_GT (std::abs (output[index]), kClipLevel) << "sample " << index;
            EXPECT_EQ (output[index] > 0.0f, input[index] > 0.0f) << "sample " << index;
        }
        positiveTop = std::max (positiveTop, output[index]);
        negativeTop = std::min (negativeTop, output[index]);
    }
    EXPECT_GT (numPlateauSamples, 50u);
    EXPECT_NEAR (positiveTop, kAmplitude, kSineRebuildTolerance);
    EXPECT_NEAR (negativeTop, -kAmplitude, kSineRebuildTolerance);
}

INSTANTIATE_TEST_SUITE_P (SampleRates, DeClipperClippedSine, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& testInfo) { return std::to_string (static_cast<int> (testInfo.param)) + "Hz"; });

//==============================================================================
struct RunCase
{
    const char* name;
    std::vector<float> input;
    std::vector<float> expected;
    double tolerance;
};

/** Silence around a short passage, so that the whole passage and its outer
    neighbours sit in the history when any of it leaves. */
std::vector<float> padded (const std::vector<float>& passage)
{
    return qvtest::concatenate ({ std::vector<float> (140, 0.0f), passage, std::vector<float> (140, 0.0f) });
}

RunCase unchanged (const char* name, const std::vector<float>& passage)
{
    const auto input = padded (passage);
    return { name, input, input, 0.0 };
}

/** A passage whose samples first..last (indices into the passage) form the
    clipped run that is rebuilt. */
RunCase rebuilt (const char* name, const std::vector<float>& passage, size_t first, size_t last)
{
    const auto input = padded (passage);
    return { name, input, bridged (input, first + 140, last + 140), kBridgeTolerance };
}

/** A plateau at 0.985 of the given length between ramps in steps of 0.05. */
std::vector<float> plateau (size_t length)
{
    std::vector<float> passage;
    for (int step = 0; step < 20; ++step)
        passage.push_back (0.05f * static_cast<float> (step));
    passage.insert (passage.end(), length, 0.985f);
    for (int step = 0; step < 20; ++step)
        passage.push_back (0.95f - 0.05f * static_cast<float> (step));
    return passage;
}

std::vector<float> negated (std::vector<float> samples)
{
    for (auto& sample : samples)
        sample = -sample;
    return samples;
}

std::vector<RunCase> runCases()
{
    return {
        // u = 0.5, N = 2: 0.5 B + 0.25 (B - A) + 0.5 C - 0.25 (D - C) = 0.6.
        { "SingleSampleAtFullScale", padded ({ 0.3f, 0.5f, 0.9995f, 0.5f, 0.3f }), padded ({ 0.3f, 0.5f, 0.6f, 0.5f, 0.3f }), 1.0e-6 },
        { "SingleSampleBetweenLevelNeighbours", padded ({ 0.5f, 0.5f, 0.9995f, 0.5f, 0.5f }),
          padded ({ 0.5f, 0.5f, 0.5f, 0.5f, 0.5f }), 1.0e-6 },
        rebuilt ("SingleSampleAt0999", { 0.3f, 0.5f, 0.999f, 0.5f, 0.3f }, 2, 2),
        unchanged ("SingleSampleAt098IsLeft", { 0.3f, 0.5f, 0.98f, 0.5f, 0.3f }),
        rebuilt ("NegativeSingleSample", { -0.3f, -0.5f, -0.9995f, -0.5f, -0.3f }, 2, 2),
        unchanged ("SteadyRiseWithoutFlatStepIsLeft", { 0.5f, 0.9f, 0.970f, 0.973f, 0.976f, 0.979f, 0.982f, 0.9f, 0.5f }),
        rebuilt ("RiseWithOneFlatStep", { 0.5f, 0.9f, 0.970f, 0.973f, 0.9745f, 0.978f, 0.9f, 0.5f }, 2, 5),
        rebuilt ("NegativePlateau", { -0.6f, -0.8f, -0.99f, -0.99f, -0.99f, -0.99f, -0.8f, -0.6f }, 2, 5),
        // The outer slopes point away from the run, so the bridge dips
        // through zero: a rebuilt value of the other polarity becomes 0.
        { "PositiveBridgeCrossingZeroBecomesZero", padded ({ 0.96f, -0.9f, 0.98f, 0.98f, 0.98f, -0.9f, 0.96f }),
          padded ({ 0.96f, -0.9f, 0.0f, 0.0f, 0.0f, -0.9f, 0.96f }), 0.0 },
        { "NegativeBridgeCrossingZeroBecomesZero", padded ({ -0.96f, 0.9f, -0.98f, -0.98f, -0.98f, 0.9f, -0.96f }),
          padded ({ -0.96f, 0.9f, 0.0f, 0.0f, 0.0f, 0.9f, -0.96f }), 0.0 },
        rebuilt ("SteepEdgesClampAtTwo", { -0.9f, 0.5f, 0.98f, 0.98f, 0.98f, 0.98f, 0.98f, 0.98f, 0.98f, 0.98f, 0.5f, -0.9f }, 2, 9),
        // A clipped sample of the other polarity ends the run and is judged on
        // its own (a single sample under 0.999 stays).
        rebuilt ("OtherPolarityEndsTheRun", { 0.3f, 0.5f, 0.98f, 0.98f, -0.99f, -0.5f, -0.3f }, 2, 3),
        rebuilt ("PlateauOf121IsRebuiltWhole", plateau (121), 20, 140),
        unchanged ("PlateauOf122IsLeftWhole", plateau (122)),
        unchanged ("PlateauOf200IsLeft", plateau (200)),
        unchanged ("NegativePlateauOf200IsLeft", negated (plateau (200))),
        unchanged ("PlateauOf300IsLeft", plateau (300)),
    };
}

class DeClipperRuns : public ::testing::TestWithParam<RunCase>
{
};

TEST_P (DeClipperRuns, RunIsRebuiltOrLeftAsTheRulesSay)
{
    const auto& row = GetParam();
    ASSERT_EQ (row.input.size(), row.expected.size());
    qvam::DeClipper deClipper;
    deClipper.prepare (1);
    deClipper.on = true;
    const auto output = runAligned (deClipper, row.input);
    for (size_t index = 0; index < row.input.size(); ++index)
    {
        if (row.tolerance == 0.0)
            EXPECT_EQ (output[index], row.expected[index]) << "sample " << index;
        else
            EXPECT_NEAR (output[index], row.expected[index], row.tolerance) << "sample " << index;
    }
}

INSTANTIATE_TEST_SUITE_P (Runs, DeClipperRuns, ::testing::ValuesIn (runCases()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// Each channel is judged on its own history: a clipped channel next to a
// clean one leaves the clean one an exact delay, and the rebuilt channel is
// what it would be alone.
TEST_F (DeClipperTest, ChannelsAreRebuiltIndependently)
{
    const auto clipped = hardClipped (qvtest::sine (1000.0, 1.2, 0.02, 48000.0), kClipLevel);
    const auto clean = qvtest::sine (1000.0, 0.5, 0.02, 48000.0);
    const auto alone = runAligned (deClipper, clipped);

    qvam::DeClipper stereo;
    stereo.prepare (2);
    stereo.on = true;
    const auto output = runAligned (stereo, ChannelBuffers { clean, clipped });
    EXPECT_EQ (output[0], clean);
    EXPECT_EQ (output[1], alone);
    EXPECT_NE (output[1], clipped);
}

// reset() empties the history: what follows is processed as by a freshly
// prepared stage, without the old samples leaking into the first 128 out.
TEST_F (DeClipperTest, ResetForgetsTheHistory)
{
    const auto programme = hardClipped (qvtest::sine (1000.0, 1.2, 0.02, 48000.0), kClipLevel);
    runAligned (deClipper, qvtest::constantLevel (100, 0.99f));
    std::vector<float> frame { 0.99f };
    deClipper.processFrame (frame.data(), 1);
    deClipper.reset();
    EXPECT_EQ (deClipper.writePosition, 0);

    qvam::DeClipper fresh;
    fresh.prepare (1);
    fresh.on = true;
    EXPECT_EQ (runAligned (deClipper, programme), runAligned (fresh, programme));
}

//==============================================================================
// In the engine the de-clipper makes the working frame: with every other
// stage at unity the output is the rebuilt programme delayed by the limiter,
// and the input meters see the rounded peaks (above full scale) instead of
// the plateaus. Off, the output is the programme delayed by the latency.
TEST (DeClipperInEngine, WorkingFrameIsTheRebuiltProgramme)
{
    constexpr double kRate = 48000.0;
    const auto clipped = hardClipped (qvtest::sine (1000.0, 1.2, 0.1, kRate), kClipLevel);
    qvam::DeClipper reference;
    reference.prepare (1);
    reference.on = true;
    const auto rebuiltProgramme = runAligned (reference, clipped);

    for (const bool deClipOn : { true, false })
    {
        auto parameters = qvtest::unityParameters();
        parameters.deClip = deClipOn;
        qvam::LevelerEngine engine;
        qvtest::prepareEngine (engine, kRate, 2, parameters);
        ChannelBuffers channels { clipped, clipped };
        qvtest::runEngine (engine, channels, 64);

        const auto latency = static_cast<size_t> (engine.getLatencySamples());
        const auto& expected = deClipOn ? rebuiltProgramme : clipped;
        const auto expectedOutput = qvtest::delayed (expected, latency);
        EXPECT_EQ (channels[0], expectedOutput) << (deClipOn ? "on" : "off");
        EXPECT_EQ (channels[1], expectedOutput) << (deClipOn ? "on" : "off");

        const auto meters = engine.readMeters();
        EXPECT_EQ (meters.deClipOn, deClipOn);
        if (deClipOn)
            EXPECT_GT (meters.inPeakDbfs, 1.0f);
        else
            EXPECT_NEAR (meters.inPeakDbfs, 20.0 * std::log10 (kClipLevel), 1.0e-4);
    }
}
} // namespace
