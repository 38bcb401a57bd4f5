// The landing search of a delivery against outputs of known shape: linear
// (the chain without the limiter), bent down by a limiter that takes a
// growing share, held flat by a ceiling, too loud, or out of the offset's
// reach. It must land in few passes where landing is possible and give up
// where it is not.

#include "Delivery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{
using qvam::ambrel::LandingSearch;

constexpr double kTarget = -16.0;
constexpr double kTolerance = 0.05;

struct LandingCase
{
    const char* name;
    /** The output's integrated loudness for a landing offset, LUFS. */
    std::function<double (double)> output;
    double highestOffsetDb;
    bool lands;
    int mostPasses;
    /** When it cannot land: the closest output it finds, LUFS. */
    double closestLufs;
};

void PrintTo (const LandingCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class DeliveryLanding : public ::testing::TestWithParam<LandingCase>
{
};

TEST_P (DeliveryLanding, LandsInFewPassesOrGivesUp)
{
    const auto& row = GetParam();
    LandingSearch search (kTarget, kTolerance, -40.0, row.highestOffsetDb);
    int passes = 0;
    while (const auto offset = search.nextOffset())
    {
        ASSERT_LE (*offset, row.highestOffsetDb);
        search.add (*offset, row.output (*offset));
        ASSERT_LE (++passes, 8) << "the search must end";
    }
    EXPECT_EQ (search.landed(), row.lands);
    EXPECT_LE (passes, row.mostPasses);
    if (row.lands)
        EXPECT_NEAR (search.closest().outputLufs, kTarget, kTolerance);
    else
        EXPECT_NEAR (search.closest().outputLufs, row.closestLufs, 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P (
    Shapes, DeliveryLanding,
    ::testing::Values (
        LandingCase { "OnTargetAtOnce", [] (double x) { return kTarget + 0.02 + x; }, 40.0, true, 1, 0.0 },
        LandingCase { "LinearShort", [] (double x) { return kTarget - 0.8 + x; }, 40.0, true, 2, 0.0 },
        LandingCase { "LinearLoud", [] (double x) { return kTarget + 2.3 + x; }, 40.0, true, 2, 0.0 },
        // A limiter that takes a quarter of the first dB and more of each next.
        LandingCase { "LimiterBendsItDown", [] (double x) { return kTarget - 1.2 + 0.75 * x - 0.06 * x * x; }, 40.0, true, 3, 0.0 },
        LandingCase { "LimiterTakesMostOfIt", [] (double x) { return kTarget - 1.25 + 0.5 * x - 0.05 * x * x; }, 40.0, true, 4, 0.0 },
        // The ceiling holds the output 2.5 LU short whatever the gain.
        LandingCase { "HeldUnderTheCeiling", [] (double x) { return std::min (kTarget - 3.0 + x, kTarget - 2.5); }, 40.0, false, 3,
                      kTarget - 2.5 },
        // 6 dB short with only 3 dB of gain left.
        LandingCase { "BeyondTheGainBound", [] (double x) { return kTarget - 6.0 + x; }, 3.0, false, 3, kTarget - 3.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
