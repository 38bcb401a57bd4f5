// EBU Tech 3342 (loudness range) compliance cases built from stepped 1 kHz
// sines.

#include "LoudnessProbe.h"
#include "SignalGenerators.h"
#include "Tolerances.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
using qvtest::LevelStep;

// One programme and the loudness range it must read. The steps are pairs of seconds and dBFS, the
// signal text only serves failure messages, and the name becomes part of the test name, so it must
// be unique and free of spaces.
struct RangeCase
{
    std::string name;
    std::string signal;
    std::vector<LevelStep> steps;
    double expectedLu;
    double toleranceLu;
};

void PrintTo (const RangeCase& rangeCase, std::ostream* stream)
{
    *stream << rangeCase.name << " (" << rangeCase.signal << ")";
}

// The expected range is the distance between the levels that survive gating. In Case4 the mean
// power of the five steps is near -26.7, so the gate 20 LU below it, near -46.7, drops the -50
// steps and leaves -35 to -20, which is 15 LU. In Case3 the gate lies near -43, so -40 still
// counts and the range is 20 LU.
std::vector<RangeCase> rangeCases()
{
    const double tolerance = qvtest::tolerance::kEbu3342Lu;
    return {
        { "Case1Minus20Minus30", "stereo 1 kHz sine, 20 s at -20 dBFS then 20 s at -30 dBFS",
          { { 20.0, -20.0 }, { 20.0, -30.0 } }, 10.0, tolerance },
        { "Case2Minus20Minus15", "stereo 1 kHz sine, 20 s at -20 dBFS then 20 s at -15 dBFS",
          { { 20.0, -20.0 }, { 20.0, -15.0 } }, 5.0, tolerance },
        { "Case3Minus40Minus20", "stereo 1 kHz sine, 20 s at -40 dBFS then 20 s at -20 dBFS",
          { { 20.0, -40.0 }, { 20.0, -20.0 } }, 20.0, tolerance },
        { "Case4FiveSteps", "stereo 1 kHz sine, 20 s each at -50, -35, -20, -35, -50 dBFS",
          { { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }, 15.0, tolerance },
    };
}

class Ebu3342RangeTest : public ::testing::TestWithParam<std::tuple<RangeCase, double>>
{
};

TEST_P (Ebu3342RangeTest, ReadsTheExpectedLoudnessRange)
{
    const auto& [rangeCase, sampleRateHz] = GetParam();
    const auto reading = qvtest::measureLoudness (
        qvtest::replicate (qvtest::steppedSine (1000.0, rangeCase.steps, sampleRateHz), 2), sampleRateHz);

    EXPECT_NEAR (reading.loudnessRangeLu, rangeCase.expectedLu, rangeCase.toleranceLu) << rangeCase.signal;
    // Recorded for passing runs too, so the margin to the tolerance can be read from the report.
    RecordProperty ("loudnessRangeLu", std::to_string (reading.loudnessRangeLu));
}

INSTANTIATE_TEST_SUITE_P (Cases, Ebu3342RangeTest,
                          ::testing::Combine (::testing::ValuesIn (rangeCases()),
                                              ::testing::Values (44100.0, 48000.0, 96000.0)),
                          [] (const auto& instance) {
                              // The rate is cast to int because the decimal point of a printed
                              // double is not allowed in a test name.
                              return std::get<0> (instance.param).name + "_"
                                     + std::to_string (static_cast<int> (std::get<1> (instance.param))) + "Hz";
                          });
} // namespace
