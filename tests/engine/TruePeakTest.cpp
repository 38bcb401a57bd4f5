/*
 * Checks a four-times sinc interpolator and the true-peak detector that works alongside it. The
 * interpolator tests look at the coefficient table directly: Bessel values, gain at DC, mirror
 * symmetry and accuracy on sines. The detector tests push one frame at a time, let updateHold take
 * in the new peak, and then read lastPeak, hold and holdDbtp. Isolated samples surrounded by
 * silence make the expected delay and peak exact, and the last suite repeats a sine measurement at
 * several sample rates.
 */
#include "FrameDelayPeak.h"
#include "Sinc4xInterpolator.h"

#include "LoudnessProbe.h"
#include "SignalGenerators.h"
#include "Tolerances.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

namespace
{
using qvam::FrameDelayPeak;
using qvam::Sinc4xInterpolator;

constexpr int kTaps = Sinc4xInterpolator::kTaps;

std::vector<float> phase (const Sinc4xInterpolator& interpolator, int index)
{
    // Phases lie one after another in a flat table, so phase 2 starts at 2 * kTaps. The index is
    // not checked and must stay below kPhases.
    const auto begin = interpolator.coefficients.begin() + index * kTaps;
    return { begin, begin + kTaps };
}

TEST (Sinc4xInterpolatorTest, BesselFunctionMatchesKnownValues)
{
    // At zero every term of the Bessel series after the leading 1 vanishes, so exact equality can
    // be asked for.
    EXPECT_EQ (Sinc4xInterpolator::besselI0 (0.0), 1.0);
    EXPECT_NEAR (Sinc4xInterpolator::besselI0 (1.0), 1.2660658777520082, 1.0e-15);
    EXPECT_NEAR (Sinc4xInterpolator::besselI0 (6.0), 67.234406976477975, 1.0e-12);
    // The function is even, so -6 must give the same value as 6.
    EXPECT_NEAR (Sinc4xInterpolator::besselI0 (-6.0), 67.234406976477975, 1.0e-12);
}

TEST (Sinc4xInterpolatorTest, PhasesHaveUnityGainAtDc)
{
    const Sinc4xInterpolator interpolator;
    for (int index = 0; index < Sinc4xInterpolator::kPhases; ++index)
    {
        const auto taps = phase (interpolator, index);
        // The 0.0 start value makes accumulate add in double; a float start would round after
        // every tap. A sum of 1 means a constant input keeps its level.
        EXPECT_NEAR (std::accumulate (taps.begin(), taps.end(), 0.0), 1.0, 1.0e-6) << "phase " << index;
    }
}

TEST (Sinc4xInterpolatorTest, PhasesAreMirrorImages)
{
    const Sinc4xInterpolator interpolator;
    const auto quarter = phase (interpolator, 0);
    const auto half = phase (interpolator, 1);
    const auto threeQuarter = phase (interpolator, 2);
    for (int tap = 0; tap < kTaps; ++tap)
    {
        SCOPED_TRACE (tap);
        // A point a quarter of the way between two samples is three quarters of the way when time
        // runs backwards, so one phase is the other read from its end. The half phase must
        // therefore be its own mirror image.
        EXPECT_NEAR (threeQuarter[static_cast<size_t> (tap)], quarter[static_cast<size_t> (kTaps - 1 - tap)], 1.0e-7);
        EXPECT_NEAR (half[static_cast<size_t> (tap)], half[static_cast<size_t> (kTaps - 1 - tap)], 1.0e-7);
    }
    // The taps next to the interpolation point carry most of the weight.
    EXPECT_GT (quarter[11], 0.85f);
    // A plain sinc gives 0.900 at a distance of a quarter sample and 0.637 at half a sample, so
    // both limits sit slightly below those values.
    EXPECT_GT (half[11], 0.6f);
    EXPECT_NEAR (half[11], half[12], 1.0e-7);
}

// A phase delays a band-limited signal by 11 + offset samples: applied to a
// sine well inside the band it reproduces the sine at that fractional time.
TEST (Sinc4xInterpolatorTest, PhasesInterpolateBandLimitedSignals)
{
    const Sinc4xInterpolator interpolator;
    for (double cyclesPerSample : { 0.01, 0.1, 0.2, 0.25, 0.3 })
    {
        for (int index = 0; index < Sinc4xInterpolator::kPhases; ++index)
        {
            // Phases 0, 1 and 2 stand for 0.25, 0.5 and 0.75 of a sample; phase 1 is thus compared
            // with the cosine at time 11.5.
            const double offset = static_cast<double> (index + 1) / 4.0;
            const double radiansPerSample = 2.0 * std::numbers::pi * cyclesPerSample;
            double interpolated = 0.0;
            for (int tap = 0; tap < kTaps; ++tap)
                interpolated += static_cast<double> (interpolator.coefficients[static_cast<size_t> (index * kTaps + tap)])
                                * std::cos (radiansPerSample * static_cast<double> (tap) + 0.3);
            const double exact = std::cos (radiansPerSample * (11.0 + offset) + 0.3);
            EXPECT_NEAR (interpolated, exact, 2.0e-3) << cyclesPerSample << " cycles per sample, phase " << index;
        }
    }
}

/** A detector for a few channels with a helper that pushes one frame. */
class FrameDelayPeakTest : public ::testing::Test
{
protected:
    void SetUp() override { detector.setNumChannels (2); }

    // Returns the peak reported for this frame. updateHold runs after the push so that hold
    // already includes this frame when a test reads it.
    double push (float left, float right)
    {
        frame[0] = left;
        frame[1] = right;
        const float* pointers[] = { &frame[0], &frame[1] };
        const double peak = detector.push (pointers, 2);
        detector.updateHold();
        return peak;
    }

    FrameDelayPeak detector;
    float frame[2] {};
};

TEST_F (FrameDelayPeakTest, FullScaleSampleReadsZeroDbtpTwelveFramesLater)
{
    for (int frameIndex = 0; frameIndex < 30; ++frameIndex)
        push (0.0f, 0.0f);
    ASSERT_EQ (detector.hold, 0.0f);

    // This push counts as number 0. The loop makes pushes 1 to kDelayFrames - 1, and the one after
    // the loop is number kDelayFrames, where the sample itself must appear at exactly 1.0. Until
    // then the interpolated values around it stay below full scale.
    double peak = push (0.0f, 1.0f);
    for (int pushesAfter = 1; pushesAfter < FrameDelayPeak::kDelayFrames; ++pushesAfter)
    {
        peak = push (0.0f, 0.0f);
        EXPECT_LT (detector.hold, 1.0f) << pushesAfter << " pushes after the sample";
    }
    peak = push (0.0f, 0.0f);
    EXPECT_EQ (peak, 1.0);
    EXPECT_EQ (detector.lastPeak, 1.0f);
    EXPECT_EQ (detector.hold, 1.0f);
    EXPECT_EQ (detector.holdDbtp(), 0.0);

    // The interval after the sample is lower, and the hold keeps the peak.
    EXPECT_LT (push (0.0f, 0.0f), 1.0);
    for (int frameIndex = 0; frameIndex < 40; ++frameIndex)
        push (0.0f, 0.0f);
    EXPECT_EQ (detector.lastPeak, 0.0f);
    EXPECT_EQ (detector.holdDbtp(), 0.0);
}

TEST_F (FrameDelayPeakTest, PeakIsTheLargestOverChannels)
{
    // The two samples are negative and on different channels, so 0.8 results only if magnitudes
    // are compared and the larger is kept, without adding channels.
    push (-0.5f, 0.0f);
    for (int frameIndex = 0; frameIndex < 5; ++frameIndex)
        push (0.0f, 0.0f);
    push (0.0f, -0.8f);
    for (int frameIndex = 0; frameIndex < 30; ++frameIndex)
        push (0.0f, 0.0f);
    EXPECT_FLOAT_EQ (detector.hold, 0.8f);
}

TEST_F (FrameDelayPeakTest, QuarterRateSineBetweenSamplesReadsItsTruePeak)
{
    // Samples at 45 degrees either side of the peaks: the sample peak is
    // -3.01 dBFS, the sine's peak 0 dBFS, exactly midway between samples.
    // The hold is cleared once the switch-on of the tone (which is not band
    // limited and rings in any interpolator) has left the window.
    const auto tone = qvtest::sine (12000.0, 1.0, 0.02, 48000.0, std::numbers::pi / 4.0);
    // At 12 kHz and 48 kHz each sample advances 90 degrees from a start of 45, so every sample has
    // magnitude 0.7071, which is -3.01 dB.
    const double samplePeakDb = 20.0 * std::log10 (std::abs (tone[0]));
    ASSERT_NEAR (samplePeakDb, -3.0103, 1.0e-3);

    for (size_t index = 0; index < tone.size(); ++index)
    {
        if (index == 2 * FrameDelayPeak::kWindowLength)
            detector.resetHold();
        push (tone[index], -tone[index]);
    }
    EXPECT_NEAR (detector.holdDbtp(), 0.0, qvtest::tolerance::kInterpolatedSinePeakDb);
}

TEST_F (FrameDelayPeakTest, HoldOnlyRisesUntilReset)
{
    for (float level : { 0.3f, 0.9f, 0.2f })
    {
        push (level, 0.0f);
        // Silence flushes the window before the next level, so the samples do not overlap. The
        // hold goes 0.3, 0.9, 0.9.
        for (int frameIndex = 0; frameIndex < 30; ++frameIndex)
            push (0.0f, 0.0f);
    }
    EXPECT_FLOAT_EQ (detector.hold, 0.9f);
    EXPECT_EQ (detector.lastPeak, 0.0f);

    detector.resetHold();
    EXPECT_EQ (detector.hold, 0.0f);
    // The logarithm of zero is minus infinity, so an empty hold reads as a finite floor of -240.
    EXPECT_EQ (detector.holdDbtp(), -240.0);
    push (0.25f, 0.0f);
    for (int frameIndex = 0; frameIndex < 30; ++frameIndex)
        push (0.0f, 0.0f);
    EXPECT_FLOAT_EQ (detector.hold, 0.25f);
}

TEST_F (FrameDelayPeakTest, ResetForgetsTheWindows)
{
    for (int frameIndex = 0; frameIndex < 10; ++frameIndex)
        push (0.7f, -0.7f);
    detector.reset();
    EXPECT_EQ (detector.writePosition, 0);
    EXPECT_EQ (detector.lastPeak, 0.0f);
    EXPECT_EQ (detector.hold, 0.0f);
    // A full window of silent pushes gives any sample left over from before the reset the chance
    // to show up.
    for (int frameIndex = 0; frameIndex < FrameDelayPeak::kWindowLength; ++frameIndex)
        EXPECT_EQ (push (0.0f, 0.0f), 0.0) << frameIndex;
}

TEST_F (FrameDelayPeakTest, OnlyStoredChannelsCount)
{
    // The detector has two channels, so the full-scale sample on the third must be ignored.
    float samples[3] = { 0.0f, 0.0f, 1.0f };
    const float* pointers[] = { &samples[0], &samples[1], &samples[2] };
    for (int frameIndex = 0; frameIndex < 30; ++frameIndex)
    {
        detector.push (pointers, 3);
        detector.updateHold();
        samples[2] = 0.0f;
    }
    EXPECT_EQ (detector.hold, 0.0f);

    samples[0] = 1.0f;
    const int positionBefore = detector.writePosition;
    // A push with no channels reports zero but still moves the write position on by one. The 1.0
    // now in samples[0] must not turn up in later frames either.
    EXPECT_EQ (detector.push (pointers, 0), 0.0);
    EXPECT_EQ (detector.lastPeak, 0.0f);
    EXPECT_EQ (detector.writePosition, (positionBefore + 1) % FrameDelayPeak::kWindowLength);
    for (int frameIndex = 0; frameIndex < 30; ++frameIndex)
        EXPECT_EQ (push (0.0f, 0.0f), 0.0);
}

TEST (FrameDelayPeakChannelsTest, WindowsAreReplacedOnlyWhenTheCountChanges)
{
    FrameDelayPeak detector;
    detector.setNumChannels (0);
    // A count of zero still leaves one window.
    ASSERT_EQ (detector.windows.size(), 1u);

    detector.setNumChannels (3);
    ASSERT_EQ (detector.windows.size(), 3u);
    for (const auto& window : detector.windows)
        EXPECT_EQ (window, std::vector<float> (FrameDelayPeak::kWindowLength, 0.0f));
    EXPECT_EQ (detector.scratch.size(), static_cast<size_t> (FrameDelayPeak::kWindowLength));

    float samples[3] = { 0.5f, 0.5f, 0.5f };
    const float* pointers[] = { &samples[0], &samples[1], &samples[2] };
    for (int frameIndex = 0; frameIndex < 5; ++frameIndex)
        detector.push (pointers, 3);

    const float* storageBefore = detector.windows[0].data();
    detector.setNumChannels (3);
    // An unchanged address and the five stored 0.5 values show that the same count keeps the
    // windows, while the write position and scratch go back to zero.
    EXPECT_EQ (detector.windows[0].data(), storageBefore);
    EXPECT_EQ (std::count (detector.windows[2].begin(), detector.windows[2].end(), 0.5f), 5) << "same count keeps the windows";
    EXPECT_EQ (detector.writePosition, 0);
    EXPECT_EQ (std::count (detector.scratch.begin(), detector.scratch.end(), 0.0f), FrameDelayPeak::kWindowLength);

    // A different count discards the stored samples: all twelve windows start silent, including
    // the first three.
    detector.setNumChannels (12);
    EXPECT_EQ (detector.windows.size(), 12u);
    for (const auto& window : detector.windows)
        EXPECT_EQ (std::count (window.begin(), window.end(), 0.0f), FrameDelayPeak::kWindowLength);
}

class TruePeakRateTest : public ::testing::TestWithParam<double>
{
};

// The detector works in samples, so fs/4, fs/6 and fs/8 sines read the same
// at every rate; a sine well below the band reads its sample peak.
TEST_P (TruePeakRateTest, LowFrequencySineReadsItsAmplitude)
{
    const double sampleRateHz = GetParam();
    // At 44100 Hz a cycle spans about 44 samples, so some sample lands very close to the crest and
    // the reading should match the -1 dB amplitude.
    const auto tone = qvtest::sine (997.0, qvtest::dbToLinear (-1.0), 0.5, sampleRateHz, 0.1);
    EXPECT_NEAR (qvtest::measureTruePeakDbtp (qvtest::replicate (tone, 2)), -1.0, 0.01);
}

// Test names may not contain a dot, so the rate is cast to int first, giving 44100Hz.
INSTANTIATE_TEST_SUITE_P (SampleRates, TruePeakRateTest, ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& instance) { return std::to_string (static_cast<int> (instance.param)) + "Hz"; });
} // namespace
