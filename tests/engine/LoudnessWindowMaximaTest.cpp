// The loudest 400 ms and 3 s windows at every frame position, against a
// direct computation from exact prefix sums: random energies, a programme
// that starts after a lead-in and ends before the stream, any block split,
// and an hour of programme after which the running sums must still be exact.

#include "EngineMath.h"
#include "LoudnessWindowMaxima.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

/** The loudest full window of `length` frames inside energies[first, first +
    count), as LUFS, from long double prefix sums; -120 when there is none. */
double directMaximumLufs (const std::vector<double>& energies, size_t first, size_t count, size_t length)
{
    if (count < length)
        return qvam::kLoudnessFloorLufs;
    std::vector<long double> prefix (count + 1, 0.0L);
    for (size_t index = 0; index < count; ++index)
        prefix[index + 1] = prefix[index] + static_cast<long double> (energies[first + index]);
    long double largest = 0.0L;
    for (size_t end = length; end <= count; ++end)
        largest = std::max (largest, prefix[end] - prefix[end - length]);
    const double mean = static_cast<double> (largest / static_cast<long double> (length));
    return mean > 1.0e-20 ? 10.0 * std::log10 (mean) + qvam::kLoudnessOffsetDb : qvam::kLoudnessFloorLufs;
}

/** Energies of a programme whose loudness moves by tens of dB: bursts of
    random length and level, some silence. */
std::vector<double> movingEnergies (size_t count, uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> levelDb (-60.0, 0.0);
    std::uniform_int_distribution<size_t> runLength (100, 30000);
    std::uniform_real_distribution<double> jitter (0.5, 1.5);
    std::vector<double> energies;
    while (energies.size() < count)
    {
        const double level = random() % 5 == 0 ? 0.0 : std::pow (10.0, levelDb (random) / 10.0);
        for (size_t index = runLength (random); index > 0 && energies.size() < count; --index)
            energies.push_back (level * jitter (random));
    }
    return energies;
}

struct WindowCase
{
    const char* name;
    size_t streamFrames;
    int64_t firstProgrammeFrame;
    /** Negative: the programme runs to the end of the stream. */
    int64_t programmeFrames;
    int blockSize;
};

class LoudnessWindowMaximaTest : public ::testing::TestWithParam<WindowCase>
{
};

TEST_P (LoudnessWindowMaximaTest, EqualsTheLoudestWindowAtEveryFramePosition)
{
    const auto& row = GetParam();
    const auto energies = movingEnergies (row.streamFrames, 17);
    qvam::LoudnessWindowMaxima maxima;
    maxima.prepare (kRate, row.firstProgrammeFrame, row.programmeFrames);
    ASSERT_EQ (maxima.momentaryFrames, 19200);
    ASSERT_EQ (maxima.shortTermFrames, 144000);
    for (size_t start = 0; start < energies.size(); start += static_cast<size_t> (row.blockSize))
        maxima.addFrames (energies.data() + start,
                          static_cast<int> (std::min<size_t> (static_cast<size_t> (row.blockSize), energies.size() - start)));

    const auto first = static_cast<size_t> (row.firstProgrammeFrame);
    const size_t count = row.programmeFrames < 0 ? energies.size() - first
                                                 : std::min (static_cast<size_t> (row.programmeFrames), energies.size() - first);
    const double expectedMomentary = directMaximumLufs (energies, first, count, 19200);
    const double expectedShortTerm = directMaximumLufs (energies, first, count, 144000);
    EXPECT_NEAR (maxima.maxMomentaryLufs(), expectedMomentary, 1.0e-9);
    EXPECT_NEAR (maxima.maxShortTermLufs(), expectedShortTerm, 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P (
    Streams, LoudnessWindowMaximaTest,
    ::testing::Values (WindowCase { "WholeStreamOneFrameAtATime", 400000, 0, -1, 1 },
                       WindowCase { "WholeStreamOddBlocks", 700000, 0, -1, 333 },
                       WindowCase { "LeadInAndTail", 700000, 237, 600000, 512 },
                       WindowCase { "LeadInLongerThanABlock", 500000, 4000, -1, 480 },
                       WindowCase { "ShorterThanShortTerm", 150000, 128, 100000, 4096 },
                       WindowCase { "ShorterThanMomentary", 30000, 128, 19000, 64 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A burst exactly one window long reads its own level only where the window
// holds it whole: between two 100 ms grid points that is a single frame
// position.
TEST (LoudnessWindowMaxima, FindsABurstBetweenGridPoints)
{
    const double burstEnergy = std::pow (10.0, (-23.0 - qvam::kLoudnessOffsetDb) / 10.0);
    std::vector<double> energies (200000, 0.0);
    std::fill_n (energies.begin() + 2345, 19200, burstEnergy);
    qvam::LoudnessWindowMaxima maxima;
    maxima.prepare (kRate, 0, -1);
    maxima.addFrames (energies.data(), static_cast<int> (energies.size()));
    EXPECT_NEAR (maxima.maxMomentaryLufs(), -23.0, 1.0e-9);
    EXPECT_NEAR (maxima.maxShortTermLufs(), -23.0 + 10.0 * std::log10 (0.4 / 3.0), 1.0e-9);
}

// Ten minutes of programme whose loudness moves by tens of dB, against
// sliding sums kept in long double: the double running sums, summed afresh
// every 3 s, give the same maxima. reset() then starts over.
TEST (LoudnessWindowMaxima, LongProgrammeMatchesExtendedPrecisionSumsAndResetStartsOver)
{
    qvam::LoudnessWindowMaxima maxima;
    maxima.prepare (kRate, 0, -1);
    constexpr size_t kMomentary = 19200, kShortTerm = 144000;
    std::vector<double> ring (kShortTerm, 0.0);
    long double momentarySum = 0.0L, shortTermSum = 0.0L, largestMomentary = 0.0L, largestShortTerm = 0.0L;
    size_t position = 0, entered = 0;
    for (uint32_t minuteSeed = 0; minuteSeed < 10; ++minuteSeed)
    {
        const auto energies = movingEnergies (static_cast<size_t> (60.0 * kRate), 100 + minuteSeed);
        maxima.addFrames (energies.data(), static_cast<int> (energies.size()));
        for (const double energy : energies)
        {
            momentarySum += static_cast<long double> (energy) - ring[(position + kShortTerm - kMomentary) % kShortTerm];
            shortTermSum += static_cast<long double> (energy) - ring[position];
            ring[position] = energy;
            position = (position + 1) % kShortTerm;
            ++entered;
            if (entered >= kMomentary)
                largestMomentary = std::max (largestMomentary, momentarySum);
            if (entered >= kShortTerm)
                largestShortTerm = std::max (largestShortTerm, shortTermSum);
        }
    }
    const auto lufs = [] (long double sum, size_t length)
    { return 10.0 * std::log10 (static_cast<double> (sum / static_cast<long double> (length))) + qvam::kLoudnessOffsetDb; };
    EXPECT_NEAR (maxima.maxMomentaryLufs(), lufs (largestMomentary, kMomentary), 1.0e-9);
    EXPECT_NEAR (maxima.maxShortTermLufs(), lufs (largestShortTerm, kShortTerm), 1.0e-9);

    maxima.reset();
    EXPECT_EQ (maxima.maxMomentaryLufs(), qvam::kLoudnessFloorLufs);
    EXPECT_EQ (maxima.maxShortTermLufs(), qvam::kLoudnessFloorLufs);
    const std::vector<double> quiet (200000, 1.0e-9);
    maxima.addFrames (quiet.data(), static_cast<int> (quiet.size()));
    EXPECT_NEAR (maxima.maxMomentaryLufs(), -90.0 + qvam::kLoudnessOffsetDb, 1.0e-9);
    EXPECT_NEAR (maxima.maxShortTermLufs(), -90.0 + qvam::kLoudnessOffsetDb, 1.0e-9);
}

// Not prepared, nothing is kept; released, nothing more is taken in and the
// maxima found stay readable.
TEST (LoudnessWindowMaxima, InactiveUntilPreparedAndAfterRelease)
{
    qvam::LoudnessWindowMaxima maxima;
    const std::vector<double> energies (200000, 0.1);
    EXPECT_FALSE (maxima.isActive());
    maxima.addFrames (energies.data(), static_cast<int> (energies.size()));
    EXPECT_EQ (maxima.maxMomentaryLufs(), qvam::kLoudnessFloorLufs);

    maxima.prepare (44100.0, 0, -1);
    EXPECT_EQ (maxima.momentaryFrames, 17640);
    EXPECT_EQ (maxima.shortTermFrames, 132300);
    maxima.addFrames (energies.data(), static_cast<int> (energies.size()));
    EXPECT_NEAR (maxima.maxShortTermLufs(), -10.0 + qvam::kLoudnessOffsetDb, 1.0e-9);
    maxima.release();
    EXPECT_FALSE (maxima.isActive());
    maxima.addFrames (energies.data(), static_cast<int> (energies.size()));
    EXPECT_NEAR (maxima.maxShortTermLufs(), -10.0 + qvam::kLoudnessOffsetDb, 1.0e-9);
}
} // namespace
