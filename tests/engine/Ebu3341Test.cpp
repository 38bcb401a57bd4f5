// EBU Tech 3341 (loudness metering, "EBU mode") compliance cases that can be
// synthesised: the 1 kHz sine programmes for momentary, short-term and
// integrated loudness, the 5-channel case and the true-peak sines. The
// authentic-programme cases need the EBU's files and are left to the
// reference comparison.

#include "LoudnessProbe.h"
#include "SignalGenerators.h"
#include "Tolerances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using qvtest::ChannelBuffers;
using qvtest::LevelStep;

constexpr double kToneHz = 1000.0;
constexpr double kSurroundWeight = 1.4125375446227544;

/** Which readings a case checks. A reading is checked on every hop from the
    given time on (after its window is full); a negative time skips it. */
struct LoudnessCase
{
    std::string name;
    std::string signal;
    std::function<ChannelBuffers (double sampleRateHz)> render;
    std::vector<double> channelWeights;
    double expectedLufs;
    double toleranceLu;
    bool checksIntegrated;
    double momentaryFromSeconds;
    double shortTermFromSeconds;
};

ChannelBuffers stereoSteps (const std::vector<LevelStep>& steps, double sampleRateHz)
{
    return qvtest::replicate (qvtest::steppedSine (kToneHz, steps, sampleRateHz), 2);
}

/** The same steps repeated. */
std::vector<LevelStep> repeated (const std::vector<LevelStep>& steps, int times)
{
    std::vector<LevelStep> all;
    for (int index = 0; index < times; ++index)
        all.insert (all.end(), steps.begin(), steps.end());
    return all;
}

void PrintTo (const LoudnessCase& loudnessCase, std::ostream* stream)
{
    *stream << loudnessCase.name << " (" << loudnessCase.signal << ")";
}

std::vector<LoudnessCase> loudnessCases()
{
    const double tolerance = qvtest::tolerance::kEbu3341Lu;
    return {
        { "Case1SineMinus23", "stereo 1 kHz sine, -23 dBFS, 20 s",
          [] (double fs) { return stereoSteps ({ { 20.0, -23.0 } }, fs); }, {}, -23.0, tolerance, true, 0.4, 3.0 },
        { "Case2SineMinus33", "stereo 1 kHz sine, -33 dBFS, 20 s",
          [] (double fs) { return stereoSteps ({ { 20.0, -33.0 } }, fs); }, {}, -33.0, tolerance, true, 0.4, 3.0 },
        { "Case3RelativeGate", "stereo 1 kHz sine, -36 / -23 / -36 dBFS for 10 / 60 / 10 s",
          [] (double fs) { return stereoSteps ({ { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, fs); }, {}, -23.0,
          tolerance, true, -1.0, -1.0 },
        { "Case4AbsoluteAndRelativeGate",
          "stereo 1 kHz sine, -72 / -36 / -23 / -36 / -72 dBFS for 10 / 10 / 20 / 10 / 10 s",
          [] (double fs) {
              return stereoSteps ({ { 10.0, -72.0 }, { 10.0, -36.0 }, { 20.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }, fs);
          },
          {}, -23.0, tolerance, true, -1.0, -1.0 },
        { "Case5Steps", "stereo 1 kHz sine, -26 / -20 / -26 dBFS for 20 / 20.1 / 20 s",
          [] (double fs) { return stereoSteps ({ { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }, fs); }, {}, -23.0,
          tolerance, true, -1.0, -1.0 },
        { "Case6FiveChannel", "1 kHz sine, 20 s: L, R -28 dBFS, C -24 dBFS, Ls, Rs -30 dBFS",
          [] (double fs) {
              return ChannelBuffers { qvtest::sineDbfs (kToneHz, -28.0, 20.0, fs), qvtest::sineDbfs (kToneHz, -28.0, 20.0, fs),
                                      qvtest::sineDbfs (kToneHz, -24.0, 20.0, fs), qvtest::sineDbfs (kToneHz, -30.0, 20.0, fs),
                                      qvtest::sineDbfs (kToneHz, -30.0, 20.0, fs) };
          },
          { 1.0, 1.0, 1.0, kSurroundWeight, kSurroundWeight }, -23.0, tolerance, true, -1.0, -1.0 },
        { "Case9ShortTermPeriodic", "stereo 1 kHz sine, -20 dBFS 1.34 s then -30 dBFS 1.66 s, five times",
          [] (double fs) { return stereoSteps (repeated ({ { 1.34, -20.0 }, { 1.66, -30.0 } }, 5), fs); }, {}, -23.0,
          tolerance, false, -1.0, 3.0 },
        { "Case12MomentaryPeriodic", "stereo 1 kHz sine, -20 dBFS 0.18 s then -30 dBFS 0.22 s, 25 times",
          [] (double fs) { return stereoSteps (repeated ({ { 0.18, -20.0 }, { 0.22, -30.0 } }, 25), fs); }, {}, -23.0,
          tolerance, false, 0.4, -1.0 },
    };
}

/** The readings of every hop from a time on lie within the tolerance; the
    worst one is reported. */
void expectSettledReadings (const std::vector<double>& perHop, double fromSeconds, const LoudnessCase& loudnessCase,
                            const char* what)
{
    const auto firstHop = static_cast<size_t> (std::lround (fromSeconds * 10.0)) - 1;
    ASSERT_LT (firstHop, perHop.size());
    double worst = perHop[firstHop];
    for (size_t hop = firstHop; hop < perHop.size(); ++hop)
        if (std::abs (perHop[hop] - loudnessCase.expectedLufs) > std::abs (worst - loudnessCase.expectedLufs))
            worst = perHop[hop];
    EXPECT_NEAR (worst, loudnessCase.expectedLufs, loudnessCase.toleranceLu) << what << " of " << loudnessCase.signal;
    ::testing::Test::RecordProperty (std::string ("worst") + what, std::to_string (worst));
}

class Ebu3341LoudnessTest : public ::testing::TestWithParam<std::tuple<LoudnessCase, double>>
{
};

TEST_P (Ebu3341LoudnessTest, ReadsTheExpectedLoudness)
{
    const auto& [loudnessCase, sampleRateHz] = GetParam();
    const auto reading = qvtest::measureLoudness (loudnessCase.render (sampleRateHz), sampleRateHz, loudnessCase.channelWeights);

    if (loudnessCase.checksIntegrated)
    {
        EXPECT_TRUE (reading.integratedValid);
        EXPECT_NEAR (reading.integratedLufs, loudnessCase.expectedLufs, loudnessCase.toleranceLu)
            << "integrated of " << loudnessCase.signal;
        RecordProperty ("integratedLufs", std::to_string (reading.integratedLufs));
    }
    if (loudnessCase.momentaryFromSeconds >= 0.0)
        expectSettledReadings (reading.momentaryPerHop, loudnessCase.momentaryFromSeconds, loudnessCase, "Momentary");
    if (loudnessCase.shortTermFromSeconds >= 0.0)
        expectSettledReadings (reading.shortTermPerHop, loudnessCase.shortTermFromSeconds, loudnessCase, "ShortTerm");
}

std::string rateName (double sampleRateHz)
{
    return std::to_string (static_cast<int> (sampleRateHz)) + "Hz";
}

INSTANTIATE_TEST_SUITE_P (Cases, Ebu3341LoudnessTest,
                          ::testing::Combine (::testing::ValuesIn (loudnessCases()),
                                              ::testing::Values (44100.0, 48000.0, 96000.0)),
                          [] (const auto& instance) {
                              return std::get<0> (instance.param).name + "_" + rateName (std::get<1> (instance.param));
                          });

/** A true-peak case: a stereo sine at fs / divisor whose true peak is
    levelDbtp, starting at the given phase so that the samples fall where the
    case wants them relative to the peak. The tone is faded in and out over
    100 ms so that only the sine's own peak is measured, not the ringing of a
    switched-on tone. */
struct TruePeakCase
{
    std::string name;
    double divisor;
    double phaseDegrees;
    double levelDbtp;
};

void PrintTo (const TruePeakCase& truePeakCase, std::ostream* stream)
{
    *stream << truePeakCase.name;
}

std::vector<TruePeakCase> truePeakCases()
{
    return {
        { "QuarterRateOnThePeakMinus6", 4.0, 0.0, -6.0 },     // samples land on the peaks
        { "QuarterRate45DegreesMinus6", 4.0, 45.0, -6.0 },    // peak midway between samples
        { "SixthRate60DegreesMinus6", 6.0, 60.0, -6.0 },
        { "EighthRate67Point5DegreesMinus6", 8.0, 67.5, -6.0 },
        { "QuarterRate45DegreesPlus3", 4.0, 45.0, 3.0 },      // over full scale between samples
        { "QuarterRate45Degrees0", 4.0, 45.0, 0.0 },
        { "SixthRate60Degrees0", 6.0, 60.0, 0.0 },
        { "EighthRate67Point5Degrees0", 8.0, 67.5, 0.0 },
    };
}

class Ebu3341TruePeakTest : public ::testing::TestWithParam<std::tuple<TruePeakCase, double>>
{
};

TEST_P (Ebu3341TruePeakTest, ReadsTheTruePeakWithinTolerance)
{
    const auto& [truePeakCase, sampleRateHz] = GetParam();
    const double phaseRadians = truePeakCase.phaseDegrees * std::numbers::pi / 180.0;
    auto tone = qvtest::sine (sampleRateHz / truePeakCase.divisor, qvtest::dbToLinear (truePeakCase.levelDbtp), 1.0,
                              sampleRateHz, phaseRadians);
    qvtest::applyFades (tone, 0.1, sampleRateHz);
    const double truePeakDbtp = qvtest::measureTruePeakDbtp (qvtest::replicate (tone, 2));

    EXPECT_TRUE (qvtest::tolerance::kEbu3341TruePeakDb.contains (truePeakCase.levelDbtp, truePeakDbtp))
        << truePeakCase.name << ": expected " << truePeakCase.levelDbtp << " dBTP (+0.2 / -0.4), read " << truePeakDbtp;
    RecordProperty ("truePeakDbtp", std::to_string (truePeakDbtp));
}

INSTANTIATE_TEST_SUITE_P (Cases, Ebu3341TruePeakTest,
                          ::testing::Combine (::testing::ValuesIn (truePeakCases()),
                                              ::testing::Values (44100.0, 48000.0, 96000.0)),
                          [] (const auto& instance) {
                              return std::get<0> (instance.param).name + "_" + rateName (std::get<1> (instance.param));
                          });
} // namespace
