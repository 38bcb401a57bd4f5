/*
 * Checks a loudness meter that collects weighted frame energy into 100 ms hops and derives
 * momentary, short-term, integrated and loudness range values when a hop closes. Most tests skip
 * the K-weighting filter and push known energies straight into the meter, or write its histograms
 * by hand and close one hop, so the expected readings follow from simple arithmetic. The last
 * tests send generated signals through the whole measuring chain at four sample rates. The tests
 * read and write the meter's internal state directly, so the hop length, the 30-hop ring and the
 * 1200 histogram bins are fixed here along with the readings.
 */
#include "KWeightingBank.h"
#include "LoudnessMeter.h"

#include "LoudnessProbe.h"
#include "SignalGenerators.h"
#include "Tolerances.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace
{
using qvam::LoudnessMeter;

// A power ratio of 10^(1.5 / 10), applied to energy rather than amplitude, so it raises a
// channel's loudness by 1.5 dB.
constexpr double kSurroundWeight = 1.4125375446227544;

/** The mean frame energy that reads as a loudness in LUFS. */
double energyForLufs (double loudnessLufs)
{
    return std::pow (10.0, (loudnessLufs + 0.691) / 10.0);
}

// Inverse of energyForLufs. The energy must be above zero, since the logarithm of zero is minus
// infinity and not the meter's -120 floor.
double lufsForEnergy (double meanEnergy)
{
    return 10.0 * std::log10 (meanEnergy) - 0.691;
}

/** A meter prepared at 48 kHz, fed with frame energies directly so each hop
    carries an exactly known loudness. */
class LoudnessMeterTest : public ::testing::Test
{
protected:
    void SetUp() override { meter.prepare (48000.0); }

    void feedHop (double loudnessLufs)
    {
        // Levels of -200 LUFS and below become exact zero energy, so a silent hop carries no tiny
        // remainder.
        const double energy = loudnessLufs <= -200.0 ? 0.0 : energyForLufs (loudnessLufs);
        // Closes exactly one hop provided the previous one is complete. After a partial hop, these
        // frames would straddle two hops and neither would carry the requested loudness alone.
        for (int32_t frame = 0; frame < meter.hopLength; ++frame)
            meter.addFrame (energy);
    }

    void feedSeconds (double seconds, double loudnessLufs)
    {
        // Ten hops make a second. Rounding keeps a product that lands just under a whole number
        // from losing a hop.
        const auto hops = static_cast<int> (std::lround (seconds * 10.0));
        for (int hop = 0; hop < hops; ++hop)
            feedHop (loudnessLufs);
    }

    /** Recomputes the five values from histograms set by hand: one hop adds
        no block and no short-term value while fewer than four hops exist. */
    void evaluateHistograms()
    {
        meter.hopsFilled = 0;
        meter.finishHop();
    }

    // Overwrites the bin instead of adding to it, so two levels in the same bin would leave just
    // the last count. The level must be at least -80 LUFS: below that the bin is -1, which the
    // cast turns into a huge index.
    void setShortTermCount (double loudnessLufs, int32_t count)
    {
        meter.shortTermCounts[static_cast<size_t> (LoudnessMeter::binForLoudness (loudnessLufs))] = count;
    }

    LoudnessMeter meter;
};

TEST (LoudnessMeterPrepareTest, HopIsATenthOfASecondAtEveryRate)
{
    struct Row
    {
        double sampleRateHz;
        int32_t hopLength;
    };
    // The odd rows cover rounding and fallbacks: 11025 Hz gives 1102.5 frames and rounds up to
    // 1103, zero and negative rates fall back to 48 kHz, and 4 Hz would round to no frames at all
    // but is held at 1. The 1200 bins span 120 LU in steps of 0.1.
    for (const auto& row : { Row { 44100.0, 4410 }, Row { 48000.0, 4800 }, Row { 96000.0, 9600 },
                             Row { 192000.0, 19200 }, Row { 11025.0, 1103 }, Row { 0.0, 4800 },
                             Row { -1.0, 4800 }, Row { 4.0, 1 } })
    {
        LoudnessMeter meter;
        meter.prepare (row.sampleRateHz);
        EXPECT_EQ (meter.hopLength, row.hopLength) << row.sampleRateHz;
        EXPECT_EQ (meter.sampleRate, row.sampleRateHz > 0.0 ? row.sampleRateHz : 48000.0);
        EXPECT_EQ (meter.blockEnergySums.size(), 1200u);
        EXPECT_EQ (meter.blockCounts.size(), 1200u);
        EXPECT_EQ (meter.shortTermCounts.size(), 1200u);
    }
}

TEST (LoudnessMeterBinTest, BinsAreTenthsOfALuFromMinus80)
{
    EXPECT_EQ (LoudnessMeter::binForLoudness (-80.0), 0);
    EXPECT_EQ (LoudnessMeter::binForLoudness (-80.01), -1);
    EXPECT_EQ (LoudnessMeter::binForLoudness (-120.0), -1);
    EXPECT_EQ (LoudnessMeter::binForLoudness (std::nan ("")), -1);
    // The absolute gate at -70 LUFS falls on a bin edge: -69.99 is 100.1 steps above -80 and lands
    // in bin 100, while -70.01 is 99.9 steps and lands in bin 99. Gating can therefore start at a
    // whole bin.
    EXPECT_EQ (LoudnessMeter::binForLoudness (-69.99), 100);
    EXPECT_EQ (LoudnessMeter::binForLoudness (-70.01), 99);
    EXPECT_EQ (LoudnessMeter::binForLoudness (-23.05), 569);
    EXPECT_EQ (LoudnessMeter::binForLoudness (39.99), 1199);
    // Levels at or above the top of the range are clamped into the last bin rather than dropped,
    // unlike levels below -80, which get -1.
    EXPECT_EQ (LoudnessMeter::binForLoudness (40.0), 1199);
    EXPECT_EQ (LoudnessMeter::binForLoudness (1000.0), 1199);
    EXPECT_NEAR (LoudnessMeter::binCentreLufs (0), -79.95, 1.0e-12);
    EXPECT_NEAR (LoudnessMeter::binCentreLufs (100), -69.95, 1.0e-12);
    EXPECT_NEAR (LoudnessMeter::binCentreLufs (1199), 39.95, 1.0e-12);
}

TEST_F (LoudnessMeterTest, SilenceMeasuresNothing)
{
    qvtest::LoudnessReading reading;
    qvam::KWeightingBank bank;
    bank.prepare (48000.0, 2);
    qvtest::feedLoudness (bank, meter, qvtest::replicate (qvtest::silence (10.0, 48000.0), 2), reading);

    // Ten seconds hold 100 hops, and each must sit exactly on the -120 floor.
    ASSERT_EQ (reading.momentaryPerHop.size(), 100u);
    for (size_t hop = 0; hop < reading.momentaryPerHop.size(); ++hop)
    {
        ASSERT_EQ (reading.momentaryPerHop[hop], -120.0) << hop;
        ASSERT_EQ (reading.shortTermPerHop[hop], -120.0) << hop;
    }
    EXPECT_EQ (reading.integratedLufs, -120.0);
    EXPECT_FALSE (reading.integratedValid);
    EXPECT_EQ (reading.loudnessRangeLu, 0.0);
}

TEST_F (LoudnessMeterTest, ValuesChangeOnlyWhenAHopCloses)
{
    // One frame short of a full hop: the energy is gathered but no reading may move yet.
    for (int32_t frame = 0; frame < meter.hopLength - 1; ++frame)
        meter.addFrame (energyForLufs (-20.0));
    EXPECT_EQ (meter.momentaryLufs, -120.0);
    EXPECT_EQ (meter.shortTermLufs, -120.0);
    EXPECT_EQ (meter.hopsFilled, 0);
    EXPECT_EQ (meter.hopSamples, meter.hopLength - 1);

    meter.addFrame (energyForLufs (-20.0));
    EXPECT_EQ (meter.hopsFilled, 1);
    EXPECT_EQ (meter.hopSamples, 0);
    EXPECT_EQ (meter.hopEnergy, 0.0);
    EXPECT_NEAR (meter.momentaryLufs, -20.0, 1.0e-9);
}

// Momentary averages the last four hops and short-term the last thirty; both
// average the hops there are before their window is full.
TEST_F (LoudnessMeterTest, MomentaryAndShortTermAverageTheRecentHops)
{
    std::vector<double> hopEnergies;
    for (int hop = 0; hop < 45; ++hop)
    {
        // A rising ramp with every second hop 6 LU lower makes neighbouring hops differ, so a
        // window that is one hop too long or too short gives a wrong mean. The 45 hops also run
        // past the 30-hop window, so old hops have to be replaced.
        const double loudness = -40.0 + 0.7 * static_cast<double> (hop % 17) + (hop % 2 == 0 ? 0.0 : -6.0);
        feedHop (loudness);
        hopEnergies.push_back (energyForLufs (loudness));

        // The reference mean is taken over energies, not over LUFS values, and shrinks to the hops
        // fed so far: after the second hop both windows average two.
        const auto windowMean = [&] (size_t hops) {
            const size_t count = std::min (hops, hopEnergies.size());
            return std::accumulate (hopEnergies.end() - static_cast<std::ptrdiff_t> (count), hopEnergies.end(), 0.0)
                   / static_cast<double> (count);
        };
        SCOPED_TRACE (hop);
        EXPECT_NEAR (meter.momentaryLufs, lufsForEnergy (windowMean (4)), 1.0e-9);
        EXPECT_NEAR (meter.shortTermLufs, lufsForEnergy (windowMean (30)), 1.0e-9);
        EXPECT_EQ (meter.hopsFilled, std::min (hop + 1, 30));
    }
}

TEST_F (LoudnessMeterTest, IntegratedStartsWithTheFirstFullBlock)
{
    // A gating block is four hops, or 400 ms. Three hops already move the momentary value, but
    // they complete no block.
    for (int hop = 0; hop < 3; ++hop)
    {
        feedHop (-30.0);
        EXPECT_NEAR (meter.momentaryLufs, -30.0, 1.0e-9);
        EXPECT_FALSE (meter.integratedValid) << "hop " << hop;
        EXPECT_EQ (meter.integratedLufs, -120.0);
    }
    feedHop (-30.0);
    EXPECT_TRUE (meter.integratedValid);
    EXPECT_NEAR (meter.integratedLufs, -30.0, 1.0e-9);
}

TEST_F (LoudnessMeterTest, BlocksBelowTheAbsoluteGateNeverCount)
{
    feedSeconds (20.0, -70.01);
    EXPECT_FALSE (meter.integratedValid);
    EXPECT_EQ (meter.integratedLufs, -120.0);
    EXPECT_NEAR (meter.momentaryLufs, -70.01, 1.0e-9);

    meter.reset();
    feedSeconds (1.0, -69.99);
    EXPECT_TRUE (meter.integratedValid);
    EXPECT_NEAR (meter.integratedLufs, -69.99, 1.0e-9);

    // Without the absolute gate, the -75 LUFS half would lower the relative
    // gate below itself and pull the result to about -67.4 LUFS.
    meter.reset();
    feedSeconds (20.0, -75.0);
    feedSeconds (20.0, -65.0);
    EXPECT_TRUE (meter.integratedValid);
    // The three blocks that straddle the level change read about -69.9, -67.6 and -66.1 LUFS, so
    // they pass the gate and pull the result down to about -65.03. The tolerance leaves room for
    // them.
    EXPECT_NEAR (meter.integratedLufs, -65.0, 0.05);
}

TEST_F (LoudnessMeterTest, RelativeGateDropsBlocksTenLuBelowTheProgramme)
{
    // Both halves together average about -22.9 LUFS, which puts the relative gate near -32.9 and
    // drops the -35 half.
    feedSeconds (20.0, -20.0);
    feedSeconds (20.0, -35.0);
    EXPECT_NEAR (meter.integratedLufs, -20.0, 0.05);

    meter.reset();
    // Here the mean is about -22.5 LUFS and the gate near -32.5, so the -29 half stays and the
    // result is the energy mean of both halves.
    feedSeconds (20.0, -20.0);
    feedSeconds (20.0, -29.0);
    EXPECT_NEAR (meter.integratedLufs, lufsForEnergy ((energyForLufs (-20.0) + energyForLufs (-29.0)) / 2.0), 0.05);
}

// The relative gate works on 0.1 LU bins: the bin holding the threshold is
// included whole, so blocks a few hundredths below the threshold still count.
TEST_F (LoudnessMeterTest, RelativeGateIncludesTheThresholdBinWhole)
{
    // Sum and count must grow together, as the mean is one divided by the other. The sum keeps the
    // exact energy rather than that of the bin centre, which is why the result can be checked to
    // 1e-9.
    const auto addBlocks = [this] (double loudnessLufs, int32_t count) {
        const auto bin = static_cast<size_t> (LoudnessMeter::binForLoudness (loudnessLufs));
        meter.blockEnergySums[bin] += static_cast<double> (count) * energyForLufs (loudnessLufs);
        meter.blockCounts[bin] += count;
    };
    addBlocks (-20.0, 1000);
    addBlocks (-30.08, 10);
    evaluateHistograms();

    // The mean of all 1010 blocks is about -20.04 LUFS, so the threshold is about -30.04. That
    // value and -30.08 both fall in bin 499, which covers -30.1 to -30.0. Leaving the quiet blocks
    // out would read -20.0 instead. The two assertions below guard this setup in case the levels
    // are changed.
    const double everyBlockLufs = lufsForEnergy ((1000.0 * energyForLufs (-20.0) + 10.0 * energyForLufs (-30.08)) / 1010.0);
    ASSERT_GT (-30.08, everyBlockLufs - 10.0 - 0.1) << "the quiet blocks lie in the threshold's bin";
    ASSERT_LT (-30.08, everyBlockLufs - 10.0) << "and below the threshold itself";
    EXPECT_TRUE (meter.integratedValid);
    EXPECT_NEAR (meter.integratedLufs, everyBlockLufs, 1.0e-9);
}

// Loudness range from short-term distributions set by hand, against the
// Tech 3342 definition: the 10th to 95th percentile of the values above the
// absolute gate and 20 LU below their energy mean, in bin centres.
struct RangeCase
{
    const char* name;
    // Pairs of loudness in LUFS and number of short-term values. Each level needs a bin of its
    // own, because setting a count replaces the earlier one.
    std::vector<std::pair<double, int32_t>> loudnessCounts;
    double expectedLu;
};

TEST_F (LoudnessMeterTest, LoudnessRangeWalksTheShortTermDistribution)
{
    // With 100 values, the low end is the first bin where the running count reaches 10 and the
    // high end the first where it reaches 95. Counts of 10, 80 and 10 give -30.05 and -20.05,
    // hence 10 LU. With 9 in the first bin the low end moves up to -25.05, hence 5 LU. In the last
    // case 60 LUFS is clamped to the top bin, whose centre 39.95 lies 9.9 above 30.05.
    const std::vector<RangeCase> cases {
        { "fewer than ten values", { { -30.05, 4 }, { -20.05, 5 } }, 0.0 },
        { "ten values", { { -30.05, 5 }, { -20.05, 5 } }, 10.0 },
        { "values below the absolute gate do not count", { { -75.05, 50 }, { -20.05, 9 } }, 0.0 },
        { "fewer than ten above the relative gate", { { -65.05, 5 }, { -20.05, 9 } }, 0.0 },
        { "relative gate drops a quiet tail", { { -45.05, 10 }, { -20.05, 90 } }, 0.0 },
        { "low percentile reached in the first bin", { { -30.05, 10 }, { -25.05, 80 }, { -20.05, 10 } }, 10.0 },
        { "low percentile just missed", { { -30.05, 9 }, { -25.05, 81 }, { -20.05, 10 } }, 5.0 },
        { "high percentile reached below the top bin", { { -30.05, 10 }, { -25.05, 85 }, { -20.05, 5 } }, 5.0 },
        { "single level", { { -23.05, 100 } }, 0.0 },
        { "top bin takes everything louder", { { 30.05, 10 }, { 60.0, 90 } }, 9.9 },
    };

    for (const auto& rangeCase : cases)
    {
        SCOPED_TRACE (rangeCase.name);
        // Clears the counts of the previous case, since a case writes just its own bins.
        meter.reset();
        for (const auto& [loudness, count] : rangeCase.loudnessCounts)
            setShortTermCount (loudness, count);
        evaluateHistograms();
        EXPECT_NEAR (meter.loudnessRangeLu, rangeCase.expectedLu, 1.0e-9);
    }
}

TEST_F (LoudnessMeterTest, LoudnessRangeNeedsTenShortTermValues)
{
    // The first short-term value is recorded at hop 30, so 38 hops yield nine values and the 39th
    // yields the tenth. The level climbs 1 LU per hop, so a range of zero here comes from the
    // missing values and not from a steady level.
    for (int hop = 0; hop < 30 + 8; ++hop)
    {
        feedHop (-40.0 + static_cast<double> (hop));
        EXPECT_EQ (meter.loudnessRangeLu, 0.0) << "hop " << hop;
    }
    feedHop (-2.0);
    EXPECT_GT (meter.loudnessRangeLu, 1.0);
}

TEST_F (LoudnessMeterTest, ResetIntegrationKeepsMomentaryAndShortTermGoing)
{
    // Two different levels give a loudness range above zero, without which the check for zero
    // after the reset would prove nothing.
    feedSeconds (10.0, -26.0);
    feedSeconds (2.0, -20.0);
    const double momentaryBefore = meter.momentaryLufs;
    const double shortTermBefore = meter.shortTermLufs;
    ASSERT_TRUE (meter.integratedValid);
    ASSERT_GT (meter.loudnessRangeLu, 0.0);

    meter.resetIntegration();
    EXPECT_EQ (meter.integratedLufs, -120.0);
    EXPECT_FALSE (meter.integratedValid);
    EXPECT_EQ (meter.loudnessRangeLu, 0.0);
    EXPECT_EQ (meter.momentaryLufs, momentaryBefore);
    EXPECT_EQ (meter.shortTermLufs, shortTermBefore);
    // Comparing the number of zeros with 1200 shows both that the bins are cleared and that the
    // histograms keep their size.
    EXPECT_EQ (std::count (meter.blockCounts.begin(), meter.blockCounts.end(), 0), 1200);
    EXPECT_EQ (std::count (meter.shortTermCounts.begin(), meter.shortTermCounts.end(), 0), 1200);
    EXPECT_EQ (std::count (meter.blockEnergySums.begin(), meter.blockEnergySums.end(), 0.0), 1200);

    // The hop ring survives: the next short-term value still holds the
    // ten seconds of -26 LUFS before the reset, and integration restarts at
    // once because full blocks are available.
    feedHop (-20.0);
    // The last four hops are all at -20 LUFS, so one new hop is enough to complete a block after
    // the reset.
    EXPECT_TRUE (meter.integratedValid);
    EXPECT_NEAR (meter.shortTermLufs, lufsForEnergy ((9.0 * energyForLufs (-26.0) + 21.0 * energyForLufs (-20.0)) / 30.0),
                 1.0e-9);

    // Only what follows the reset is integrated: -20 LUFS, not the -22 LUFS
    // of the whole programme.
    feedSeconds (10.0, -20.0);
    EXPECT_NEAR (meter.integratedLufs, -20.0, 0.05);
}

TEST_F (LoudnessMeterTest, ResetClearsEverythingButTheRate)
{
    feedSeconds (5.0, -18.0);
    // Leaves a hop open with 100 frames in it, so the reset has a partial sum and frame count to
    // clear.
    for (int32_t frame = 0; frame < 100; ++frame)
        meter.addFrame (1.0);
    meter.reset();

    EXPECT_EQ (meter.sampleRate, 48000.0);
    EXPECT_EQ (meter.hopLength, 4800);
    EXPECT_EQ (meter.hopSamples, 0);
    EXPECT_EQ (meter.hopEnergy, 0.0);
    EXPECT_EQ (meter.ringPosition, 0);
    EXPECT_EQ (meter.hopsFilled, 0);
    EXPECT_EQ (std::count (meter.hopMeans.begin(), meter.hopMeans.end(), 0.0), 30);
    EXPECT_EQ (meter.momentaryLufs, -120.0);
    EXPECT_EQ (meter.shortTermLufs, -120.0);
    EXPECT_EQ (meter.integratedLufs, -120.0);
    EXPECT_EQ (meter.loudnessRangeLu, 0.0);
    EXPECT_FALSE (meter.integratedValid);
    EXPECT_EQ (std::count (meter.blockCounts.begin(), meter.blockCounts.end(), 0), 1200);

    // A single hop must now read exactly its own level in both windows. A leftover from the
    // earlier -18 LUFS hops would raise the average.
    feedHop (-30.0);
    EXPECT_NEAR (meter.momentaryLufs, -30.0, 1.0e-9);
    EXPECT_NEAR (meter.shortTermLufs, -30.0, 1.0e-9);
}

TEST (LoudnessMeterUnpreparedTest, ClosingHopsWithoutHistogramsIsSafe)
{
    LoudnessMeter meter;
    // The meter is never prepared here, and 40 hops exceed both the four-hop block and the 30-hop
    // short-term window. No energy was added, so the readings stay at the floor.
    for (int hop = 0; hop < 40; ++hop)
        meter.finishHop();
    EXPECT_EQ (meter.momentaryLufs, -120.0);
    EXPECT_FALSE (meter.integratedValid);
}

// The parameter is the sample rate in Hz. The fixture holds no meter, as measureLoudness takes the
// signal and rate and returns the readings.
class LoudnessRateTest : public ::testing::TestWithParam<double>
{
};

// ITU-R BS.1770-4: a 0 dBFS 997 Hz sine in one channel reads -3.01 LUFS.
TEST_P (LoudnessRateTest, FullScaleSineInOneChannelReadsMinus3Point01)
{
    const double sampleRateHz = GetParam();
    // A full-scale sine has a mean square of 0.5, or -3.01 dB, and the K-weighting gain near 1 kHz
    // cancels the -0.691 offset. Five seconds are enough to fill the three-second short-term
    // window.
    const auto reading = qvtest::measureLoudness (qvtest::onlyOnChannel (qvtest::sine (997.0, 1.0, 5.0, sampleRateHz), 2, 0),
                                                  sampleRateHz);
    EXPECT_NEAR (reading.momentaryLufs, -3.01, qvtest::tolerance::kEbu3341Lu);
    EXPECT_NEAR (reading.shortTermLufs, -3.01, qvtest::tolerance::kEbu3341Lu);
    EXPECT_NEAR (reading.integratedLufs, -3.01, qvtest::tolerance::kEbu3341Lu);
    EXPECT_TRUE (reading.integratedValid);
}

// 5.1 in the framework's order L R C LFE Ls Rs: the LFE carries no weight,
// the surrounds +1.5 dB.
TEST_P (LoudnessRateTest, ChannelWeightsFollowBs1770)
{
    const double sampleRateHz = GetParam();
    const std::vector<double> weights { 1.0, 1.0, 1.0, 0.0, kSurroundWeight, kSurroundWeight };
    // The same noise goes to each channel under test, so a difference between two readings comes
    // from the channel weight alone.
    const auto noise = qvtest::pinkNoise (-20.0, 4.0, sampleRateHz, 5);

    // A weight of zero removes the energy completely, which is why the readings are compared with
    // the floor exactly and not within a tolerance.
    const auto lfe = qvtest::measureLoudness (qvtest::onlyOnChannel (noise, 6, 3), sampleRateHz, weights);
    EXPECT_EQ (lfe.momentaryLufs, -120.0);
    EXPECT_EQ (lfe.shortTermLufs, -120.0);
    EXPECT_EQ (lfe.integratedLufs, -120.0);
    EXPECT_FALSE (lfe.integratedValid);
    EXPECT_EQ (lfe.loudnessRangeLu, 0.0);

    const auto centre = qvtest::measureLoudness (qvtest::onlyOnChannel (noise, 6, 2), sampleRateHz, weights);
    const auto surround = qvtest::measureLoudness (qvtest::onlyOnChannel (noise, 6, 5), sampleRateHz, weights);
    ASSERT_TRUE (centre.integratedValid);
    // The expected gap is 10 * log10 (1.41254) = 1.5 LU. It can be held to 1e-6 because both runs
    // measure identical samples.
    EXPECT_NEAR (surround.integratedLufs - centre.integratedLufs, 1.5, 1.0e-6);
    EXPECT_NEAR (surround.momentaryLufs - centre.momentaryLufs, 1.5, 1.0e-6);
}

// Turns 44100.0 into the suffix 44100Hz. The cast to int drops the decimal point, which GoogleTest
// does not accept in a test name.
INSTANTIATE_TEST_SUITE_P (SampleRates, LoudnessRateTest, ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& instance) { return std::to_string (static_cast<int> (instance.param)) + "Hz"; });
} // namespace
