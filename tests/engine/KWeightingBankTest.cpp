#include "KWeightingBank.h"

#include "SignalGenerators.h"
#include "Tolerances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
using qvam::KWeightingBank;

/** The filter coefficients tabulated in ITU-R BS.1770-4 for 48 kHz. */
struct ReferenceCoefficients
{
    double shelfB0 = 1.53512485958697, shelfB1 = -2.69169618940638, shelfB2 = 1.19839281085285;
    double shelfA1 = -1.69065929318241, shelfA2 = 0.73248077421585;
    double highPassA1 = -1.99004745483398, highPassA2 = 0.99007225036621;
};

/** Power gain of the tabulated 48 kHz K-weighting at a frequency, evaluated
    from its transfer function: the curve every rate must reproduce. */
double referencePowerGain (double frequencyHz)
{
    const ReferenceCoefficients reference;
    const auto z = std::polar (1.0, -2.0 * std::numbers::pi * frequencyHz / 48000.0);
    const auto shelf = (reference.shelfB0 + reference.shelfB1 * z + reference.shelfB2 * z * z)
                       / (1.0 + reference.shelfA1 * z + reference.shelfA2 * z * z);
    const auto highPass = (1.0 - 2.0 * z + z * z) / (1.0 + reference.highPassA1 * z + reference.highPassA2 * z * z);
    return std::norm (shelf * highPass);
}

/** Power gain of a prepared bank at a frequency, measured by filtering a sine
    through processFrame and averaging the settled output energy. */
double measuredPowerGain (double frequencyHz, double sampleRateHz)
{
    KWeightingBank bank;
    bank.prepare (sampleRateHz, 1);
    const auto tone = qvtest::sine (frequencyHz, 1.0, 2.0, sampleRateHz);
    const size_t settled = tone.size() / 2;
    double energy = 0.0;
    for (size_t index = 0; index < tone.size(); ++index)
    {
        const double frameEnergy = bank.processFrame (&tone[index], 1);
        if (index >= settled)
            energy += frameEnergy;
    }
    // A unit sine has a mean square of 1/2.
    return 2.0 * energy / static_cast<double> (tone.size() - settled);
}

double toDb (double powerGain)
{
    return 10.0 * std::log10 (powerGain);
}

void expectReferenceCoefficients (const KWeightingBank& bank)
{
    const ReferenceCoefficients reference;
    const double tolerance = qvtest::tolerance::kBs1770Coefficient;
    EXPECT_NEAR (bank.shelfB0, reference.shelfB0, tolerance);
    EXPECT_NEAR (bank.shelfB1, reference.shelfB1, tolerance);
    EXPECT_NEAR (bank.shelfB2, reference.shelfB2, tolerance);
    EXPECT_NEAR (bank.shelfA1, reference.shelfA1, tolerance);
    EXPECT_NEAR (bank.shelfA2, reference.shelfA2, tolerance);
    EXPECT_NEAR (bank.highPassA1, reference.highPassA1, tolerance);
    EXPECT_NEAR (bank.highPassA2, reference.highPassA2, tolerance);
}

TEST (KWeightingBankTest, DesignAt48kHzMatchesTheBs1770Coefficients)
{
    KWeightingBank bank;
    bank.prepare (48000.0, 2);
    expectReferenceCoefficients (bank);
}

TEST (KWeightingBankTest, ConstructedAndUnusableRatesGetThe48kHzDesign)
{
    expectReferenceCoefficients (KWeightingBank {});

    KWeightingBank zeroRate;
    zeroRate.prepare (44100.0, 1);
    zeroRate.prepare (0.0, 1);
    expectReferenceCoefficients (zeroRate);

    KWeightingBank negativeRate;
    negativeRate.prepare (-96000.0, 1);
    expectReferenceCoefficients (negativeRate);
}

class KWeightingResponseTest : public ::testing::TestWithParam<double>
{
};

// The curve is designed per rate from the analogue prototype, so at every rate
// it follows the 48 kHz reference; a 48 kHz table reused at another rate
// would move the shelf and the corner by the ratio of the rates, several dB.
// At 48 kHz the match is exact. Elsewhere the high pass's numerator (1, -2, 1),
// which BS.1770 leaves un-normalised, gives a passband gain of 1 + K/Q + K^2
// that shrinks with the rate: about 0.02 dB less at 96 kHz, 0.03 dB at 192 kHz.
TEST_P (KWeightingResponseTest, FollowsTheReferenceCurveAtEveryRate)
{
    const double sampleRateHz = GetParam();
    const double toleranceDb = sampleRateHz == 48000.0 ? 1.0e-3 : 0.05;
    for (double frequencyHz : { 20.0, 40.0, 100.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 16000.0 })
    {
        SCOPED_TRACE (frequencyHz);
        EXPECT_NEAR (toDb (measuredPowerGain (frequencyHz, sampleRateHz)), toDb (referencePowerGain (frequencyHz)), toleranceDb);
    }
}

// What the -0.691 dB offset of BS.1770 compensates: the K-weighting lifts
// 997 Hz by about 0.69 dB, so a full-scale sine reads -3.01 LUFS.
TEST_P (KWeightingResponseTest, LiftsNear1kHzByTheLoudnessOffset)
{
    EXPECT_NEAR (toDb (measuredPowerGain (997.0, GetParam())), 0.691, 0.05);
}

INSTANTIATE_TEST_SUITE_P (SampleRates, KWeightingResponseTest, ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& instance) { return std::to_string (static_cast<int> (instance.param)) + "Hz"; });

TEST (KWeightingBankTest, PrepareKeepsExistingWeightsAndGivesNewChannelsUnity)
{
    KWeightingBank bank;
    bank.prepare (48000.0, 2);
    bank.setChannelWeight (0, 0.0);
    bank.setChannelWeight (1, 1.4125375446227544);

    bank.prepare (96000.0, 4);
    ASSERT_EQ (bank.getNumChannels(), 4);
    EXPECT_EQ (bank.channels[0].weight, 0.0);
    EXPECT_EQ (bank.channels[1].weight, 1.4125375446227544);
    EXPECT_EQ (bank.channels[2].weight, 1.0);
    EXPECT_EQ (bank.channels[3].weight, 1.0);

    bank.prepare (48000.0, 0);
    ASSERT_EQ (bank.getNumChannels(), 1);
    EXPECT_EQ (bank.channels[0].weight, 0.0);
}

TEST (KWeightingBankTest, PrepareAndResetZeroTheFiltersButKeepWeights)
{
    const auto noise = qvtest::whiteNoise (-10.0, 0.1, 48000.0, 11);

    KWeightingBank fresh;
    fresh.prepare (48000.0, 1);
    std::vector<double> freshEnergies;
    for (float sample : noise)
        freshEnergies.push_back (fresh.processFrame (&sample, 1));

    KWeightingBank used;
    used.prepare (48000.0, 1);
    for (float sample : noise)
        used.processFrame (&sample, 1);
    ASSERT_NE (used.channels[0].s1, 0.0);
    used.reset();
    EXPECT_EQ (used.channels[0].s1, 0.0);
    EXPECT_EQ (used.channels[0].s2, 0.0);
    EXPECT_EQ (used.channels[0].t1, 0.0);
    EXPECT_EQ (used.channels[0].t2, 0.0);
    EXPECT_EQ (used.channels[0].weight, 1.0);
    for (size_t index = 0; index < noise.size(); ++index)
        ASSERT_EQ (used.processFrame (&noise[index], 1), freshEnergies[index]) << "frame " << index;

    for (float sample : noise)
        used.processFrame (&sample, 1);
    used.prepare (48000.0, 1);
    EXPECT_EQ (used.channels[0].s1, 0.0);
    EXPECT_EQ (used.channels[0].t2, 0.0);
}

TEST (KWeightingBankTest, OutOfRangeWeightsAreIgnored)
{
    KWeightingBank bank;
    bank.prepare (48000.0, 2);
    bank.setChannelWeight (-1, 5.0);
    bank.setChannelWeight (2, 5.0);
    EXPECT_EQ (bank.channels[0].weight, 1.0);
    EXPECT_EQ (bank.channels[1].weight, 1.0);
}

class KWeightingFrameTest : public ::testing::Test
{
protected:
    void SetUp() override { bank.prepare (48000.0, 3); }

    /** Runs a few hundred frames of independent noise on numChannels channels
        through the bank; returns the summed energy. */
    double run (int numFrameChannels, int numChannelsWithSignal)
    {
        double total = 0.0;
        std::vector<float> frame (static_cast<size_t> (std::max (numFrameChannels, 1)), 0.0f);
        for (size_t index = 0; index < channelNoise[0].size(); ++index)
        {
            for (int channel = 0; channel < numChannelsWithSignal; ++channel)
                frame[static_cast<size_t> (channel)] = channelNoise[static_cast<size_t> (channel)][index];
            total += bank.processFrame (frame.data(), numFrameChannels);
        }
        return total;
    }

    KWeightingBank bank;
    qvtest::ChannelBuffers channelNoise { qvtest::whiteNoise (-12.0, 0.05, 48000.0, 1),
                                          qvtest::whiteNoise (-12.0, 0.05, 48000.0, 2),
                                          qvtest::whiteNoise (-12.0, 0.05, 48000.0, 3),
                                          qvtest::whiteNoise (-12.0, 0.05, 48000.0, 4) };
};

TEST_F (KWeightingFrameTest, EnergyIsTheWeightedSumOfTheChannels)
{
    KWeightingBank single;
    single.prepare (48000.0, 1);
    std::vector<double> channelEnergies;
    for (int channel = 0; channel < 3; ++channel)
    {
        single.reset();
        double energy = 0.0;
        for (float sample : channelNoise[static_cast<size_t> (channel)])
            energy += single.processFrame (&sample, 1);
        channelEnergies.push_back (energy);
    }

    bank.setChannelWeight (0, 1.0);
    bank.setChannelWeight (1, 1.4125375446227544);
    bank.setChannelWeight (2, 0.5);
    const double expected = channelEnergies[0] + 1.4125375446227544 * channelEnergies[1] + 0.5 * channelEnergies[2];
    EXPECT_NEAR (run (3, 3), expected, 1.0e-12 * expected);
}

TEST_F (KWeightingFrameTest, ZeroWeightChannelIsFilteredButAddsNothing)
{
    bank.setChannelWeight (1, 0.0);
    const double withSilentWeight = run (3, 3);
    EXPECT_NE (bank.channels[1].s1, 0.0);
    EXPECT_NE (bank.channels[1].t1, 0.0);

    KWeightingBank withoutChannel;
    withoutChannel.prepare (48000.0, 3);
    double expected = 0.0;
    std::vector<float> frame (3, 0.0f);
    for (size_t index = 0; index < channelNoise[0].size(); ++index)
    {
        frame[0] = channelNoise[0][index];
        frame[2] = channelNoise[2][index];
        expected += withoutChannel.processFrame (frame.data(), 3);
    }
    EXPECT_EQ (withSilentWeight, expected);
}

TEST_F (KWeightingFrameTest, OnlyChannelsPresentInBothFrameAndBankAreFiltered)
{
    const double threeOfThree = run (3, 3);
    bank.reset();
    const double fourIntoThree = run (4, 4);
    EXPECT_EQ (fourIntoThree, threeOfThree);

    bank.reset();
    run (1, 1);
    EXPECT_NE (bank.channels[0].s1, 0.0);
    EXPECT_EQ (bank.channels[1].s1, 0.0);
    EXPECT_EQ (bank.channels[2].s1, 0.0);

    bank.reset();
    EXPECT_EQ (run (0, 0), 0.0);
    EXPECT_EQ (bank.channels[0].s1, 0.0);
}
} // namespace
