#include "SignalGenerators.h"
#include "TruePeakLimiter.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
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

INSTANTIATE_TEST_SUITE_P (Rates, TruePeakLimiterDelay,
                          ::testing::Values (LimiterDelayCase { "Rate44100", 44100.0, 88 }, LimiterDelayCase { "Rate48000", 48000.0, 96 },
                                             LimiterDelayCase { "Rate96000", 96000.0, 192 },
                                             LimiterDelayCase { "Rate192000", 192000.0, 384 },
                                             LimiterDelayCase { "Rate250", 250.0, 1 }, LimiterDelayCase { "RateZero", 0.0, 96 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
