// The fast ways into the true-peak detector against a plain form of the same
// computation kept here: store()/settle() (the meters' batched interpolation)
// and pushAbove() (the limiter's bounded one) must give the detector's values
// bit for bit, on every channel count and batch length the engine can use.

#include "FrameDelayPeak.h"
#include "SignalGenerators.h"
#include "Sinc4xInterpolator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using qvam::FrameDelayPeak;
using qvtest::ChannelBuffers;

/** BS.1770-4 Annex 2 as written: per frame, for every channel, the last 24
    samples oldest first, each phase summed tap by tap from the oldest in
    float; the frame's peak is the largest of |x11| and the three values over
    the channels. */
std::vector<float> referencePeaks (const ChannelBuffers& channels)
{
    const qvam::Sinc4xInterpolator interpolator;
    constexpr int kTaps = qvam::Sinc4xInterpolator::kTaps;
    const size_t numFrames = qvtest::numFrames (channels);
    std::vector<float> peaks (numFrames, 0.0f);
    for (const auto& samples : channels)
    {
        std::vector<float> padded (kTaps - 1, 0.0f);
        padded.insert (padded.end(), samples.begin(), samples.end());
        for (size_t frame = 0; frame < numFrames; ++frame)
        {
            const float* window = padded.data() + frame;
            float values[3] {};
            for (int phase = 0; phase < 3; ++phase)
                for (int tap = 0; tap < kTaps; ++tap)
                    values[phase] += interpolator.coefficients[static_cast<size_t> (phase * kTaps + tap)] * window[tap];
            peaks[frame] = std::max ({ peaks[frame], std::abs (window[FrameDelayPeak::kDelayFrames - 1]), std::abs (values[0]),
                                       std::abs (values[1]), std::abs (values[2]) });
        }
    }
    return peaks;
}

std::vector<const float*> framePointers (const ChannelBuffers& channels, size_t frame)
{
    std::vector<const float*> pointers;
    for (const auto& samples : channels)
        pointers.push_back (&samples[frame]);
    return pointers;
}

struct SignalCase
{
    std::string name;
    int numChannels;
    ChannelBuffers channels;
};

/** Noise at several levels, a sine just under Nyquist / 4 whose peaks fall
    between the samples, isolated full-scale impulses and a hard-clipped
    square, each on 1, 2, 6 and 12 channels (every channel its own signal). */
std::vector<SignalCase> signalCases()
{
    constexpr double kRate = 48000.0;
    constexpr double kSeconds = 0.05;
    std::vector<SignalCase> cases;
    for (const int numChannels : { 1, 2, 6, 12 })
    {
        const std::string suffix = std::to_string (numChannels) + "ch";
        ChannelBuffers quiet, loud, interSample, impulses, square;
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto seed = 300u + static_cast<uint64_t> (channel);
            quiet.push_back (qvtest::pinkNoise (-40.0, kSeconds, kRate, seed));
            loud.push_back (qvtest::whiteNoise (-6.0, kSeconds, kRate, seed));
            interSample.push_back (qvtest::sine (11999.0, 0.9, kSeconds, kRate, 0.25 * channel));
            impulses.push_back (qvtest::impulse (qvtest::secondsToSamples (kSeconds, kRate), 100u + 37u * static_cast<size_t> (channel),
                                                 channel % 2 == 0 ? 1.0f : -1.0f));
            auto clipped = qvtest::sine (997.0, 3.0, kSeconds, kRate);
            for (auto& sample : clipped)
                sample = std::clamp (sample, -1.0f, 1.0f);
            square.push_back (std::move (clipped));
        }
        cases.push_back ({ "quietPink_" + suffix, numChannels, quiet });
        cases.push_back ({ "loudWhite_" + suffix, numChannels, loud });
        cases.push_back ({ "interSampleSine_" + suffix, numChannels, interSample });
        cases.push_back ({ "impulses_" + suffix, numChannels, impulses });
        cases.push_back ({ "clippedSquare_" + suffix, numChannels, square });
    }
    return cases;
}

class TruePeakFastPathTest : public ::testing::TestWithParam<SignalCase>
{
protected:
    void SetUp() override
    {
        detector.setNumChannels (GetParam().numChannels);
        expected = referencePeaks (GetParam().channels);
    }

    FrameDelayPeak detector;
    std::vector<float> expected;
};

TEST_P (TruePeakFastPathTest, PushMatchesTheReference)
{
    const auto& channels = GetParam().channels;
    for (size_t frame = 0; frame < expected.size(); ++frame)
        ASSERT_EQ (static_cast<float> (detector.push (framePointers (channels, frame).data(), GetParam().numChannels)), expected[frame])
            << "frame " << frame;
}

// Batches of every length the engine may leave pending at the end of a block
// (below, at and above the detector's own batch, and not a multiple of the
// interpolation tile): after each settle the hold and the last peak are the
// reference's, bit for bit.
TEST_P (TruePeakFastPathTest, StoredBatchesSettleToTheReferenceHold)
{
    const auto& channels = GetParam().channels;
    for (const size_t batchLength : { size_t { 1 }, size_t { 7 }, size_t { 32 }, size_t { 255 }, size_t { 256 }, size_t { 257 }, size_t { 1000 } })
    {
        SCOPED_TRACE ("batch of " + std::to_string (batchLength));
        detector.reset();
        float expectedHold = 0.0f;
        for (size_t frame = 0; frame < expected.size(); ++frame)
        {
            detector.store (framePointers (channels, frame).data(), GetParam().numChannels);
            expectedHold = std::max (expectedHold, expected[frame]);
            if ((frame + 1) % batchLength == 0 || frame + 1 == expected.size())
            {
                detector.settle();
                ASSERT_EQ (detector.hold, expectedHold) << "frame " << frame;
                ASSERT_EQ (detector.lastPeak, expected[frame]) << "frame " << frame;
            }
        }
    }
}

// A hold reset between stored frames counts only what follows it, and a
// push after stored frames sees the same windows as if every frame had been
// pushed.
TEST_P (TruePeakFastPathTest, StoreMixesWithPushAndHoldResets)
{
    const auto& channels = GetParam().channels;
    const size_t resetFrame = expected.size() / 3;
    float expectedHold = 0.0f;
    for (size_t frame = 0; frame < expected.size(); ++frame)
    {
        if (frame == resetFrame)
        {
            detector.resetHold();
            expectedHold = 0.0f;
        }
        const auto pointers = framePointers (channels, frame);
        if (frame % 5 == 4)
        {
            ASSERT_EQ (static_cast<float> (detector.push (pointers.data(), GetParam().numChannels)), expected[frame]) << "frame " << frame;
            detector.updateHold();
        }
        else
        {
            detector.store (pointers.data(), GetParam().numChannels);
        }
        expectedHold = std::max (expectedHold, expected[frame]);
    }
    detector.settle();
    EXPECT_EQ (detector.hold, expectedHold);
}

// Floors across the range the limiter uses (its knee starts between about
// -30 and -2.8 dBTP) and beyond: every peak above the floor is returned
// exactly, nothing at or below it is made larger than the floor.
TEST_P (TruePeakFastPathTest, PushAboveGivesEveryPeakOverTheFloorExactly)
{
    const auto& channels = GetParam().channels;
    for (const double floor : { 1.0e-9, 0.01, 0.1, 0.5, 0.72, 0.95, 1.2 })
    {
        SCOPED_TRACE ("floor " + std::to_string (floor));
        detector.reset();
        for (size_t frame = 0; frame < expected.size(); ++frame)
        {
            const double peak = detector.pushAbove (framePointers (channels, frame).data(), GetParam().numChannels, floor);
            if (static_cast<double> (expected[frame]) > floor)
            {
                ASSERT_EQ (static_cast<float> (peak), expected[frame]) << "frame " << frame;
            }
            else
            {
                ASSERT_LE (peak, floor) << "frame " << frame;
            }
        }
        // The skipped frames still entered the windows: a plain push goes on
        // from the same history.
        detector.push (framePointers (channels, 0).data(), GetParam().numChannels);
        for (int channel = 0; channel < GetParam().numChannels; ++channel)
            EXPECT_EQ (detector.windows[static_cast<size_t> (channel)][static_cast<size_t> ((detector.writePosition + FrameDelayPeak::kWindowLength - 2) % FrameDelayPeak::kWindowLength)],
                       channels[static_cast<size_t> (channel)].back());
    }
}

// The bounds computed a run of frames ahead: each is at least the frame's
// true peak, and pushAboveBound() with them returns what pushAbove() does,
// whatever the length of the runs.
TEST_P (TruePeakFastPathTest, BoundsAheadCoverEveryPeakAndGiveTheBoundedPush)
{
    const auto& channels = GetParam().channels;
    const int numChannels = GetParam().numChannels;
    for (const int runLength : { 1, 37, FrameDelayPeak::kBatchFrames })
    {
        for (const double floor : { 1.0e-9, 0.1, 0.72, 1.2 })
        {
            SCOPED_TRACE ("run " + std::to_string (runLength) + ", floor " + std::to_string (floor));
            detector.reset();
            FrameDelayPeak frameByFrame;
            frameByFrame.setNumChannels (numChannels);
            std::vector<float> bounds (static_cast<size_t> (runLength));
            for (size_t runStart = 0; runStart < expected.size(); runStart += static_cast<size_t> (runLength))
            {
                const int numInRun = static_cast<int> (std::min (static_cast<size_t> (runLength), expected.size() - runStart));
                std::vector<const float*> runs;
                for (const auto& channel : channels)
                    runs.push_back (channel.data() + runStart);
                detector.boundsAhead (runs.data(), numChannels, numInRun, bounds.data());
                for (int offset = 0; offset < numInRun; ++offset)
                {
                    const size_t frame = runStart + static_cast<size_t> (offset);
                    ASSERT_GE (bounds[static_cast<size_t> (offset)] * 1.0001f, expected[frame]) << "frame " << frame;
                    const auto pointers = framePointers (channels, frame);
                    const double peak = detector.pushAboveBound (pointers.data(), numChannels, floor, bounds[static_cast<size_t> (offset)]);
                    const double plainPeak = frameByFrame.pushAbove (pointers.data(), numChannels, floor);
                    if (static_cast<double> (expected[frame]) > floor)
                        ASSERT_EQ (static_cast<float> (peak), expected[frame]) << "frame " << frame;
                    else
                        ASSERT_LE (peak, floor) << "frame " << frame;
                    ASSERT_EQ (peak > floor, plainPeak > floor) << "frame " << frame;
                }
            }
            EXPECT_EQ (detector.writePosition, frameByFrame.writePosition);
            EXPECT_EQ (detector.windows, frameByFrame.windows);
            EXPECT_EQ (detector.magnitudeRings, frameByFrame.magnitudeRings);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Signals, TruePeakFastPathTest, ::testing::ValuesIn (signalCases()),
                          [] (const ::testing::TestParamInfo<SignalCase>& paramInfo) { return paramInfo.param.name; });
} // namespace
