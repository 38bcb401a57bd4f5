// Integrated loudness and loudness range of noise programmes, against
// libebur128 as an independent BS.1770-4 / EBU R128 implementation.
//
// libebur128 takes a short-term value for the loudness range once a second,
// the meter every 100 ms. Both follow Tech 3342, but where a programme spends
// much of its time in transitions between levels, the two samplings see
// different distributions. The programmes therefore hold each level for
// 6 s, twice the short-term window, so the comparison measures the
// arithmetic and not the sampling rate.

#include "Ebur128Reference.h"
#include "LoudnessProbe.h"
#include "SignalGenerators.h"
#include "Tolerances.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using qvtest::ChannelBuffers;
using qvtest::LevelStep;

constexpr double kSurroundWeight = 1.4125375446227544;

/** Pink noise stepping through levels, a different noise for every channel
    and every step. */
std::vector<float> noiseProgramme (const std::vector<LevelStep>& steps, double sampleRateHz, uint64_t seed)
{
    std::vector<std::vector<float>> parts;
    for (const auto& step : steps)
        parts.push_back (qvtest::pinkNoise (step.levelDbfs, step.seconds, sampleRateHz, seed++));
    return qvtest::concatenate (parts);
}

struct Layout
{
    std::string name;
    std::vector<double> weights;
    std::vector<int> ebur128Channels;
};

struct Programme
{
    std::string name;
    std::vector<LevelStep> steps;
};

void PrintTo (const Layout& layout, std::ostream* stream)
{
    *stream << layout.name;
}

void PrintTo (const Programme& programme, std::ostream* stream)
{
    *stream << programme.name;
}

const std::vector<Layout> layouts {
    { "Stereo", { 1.0, 1.0 }, { EBUR128_LEFT, EBUR128_RIGHT } },
    // The framework's 5.1 order: L R C LFE Ls Rs.
    { "FivePointOne",
      { 1.0, 1.0, 1.0, 0.0, kSurroundWeight, kSurroundWeight },
      { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND } },
};

const std::vector<Programme> programmes {
    { "FallingAndRising", { { 6.0, -30.0 }, { 6.0, -20.0 }, { 6.0, -26.0 }, { 6.0, -36.0 } } },
    { "Alternating", { { 6.0, -24.0 }, { 6.0, -32.0 }, { 6.0, -18.0 }, { 6.0, -27.0 } } },
};

class Ebur128ReferenceTest : public ::testing::TestWithParam<std::tuple<Layout, Programme, double>>
{
};

TEST_P (Ebur128ReferenceTest, IntegratedAndRangeAgreeWithLibebur128)
{
    const auto& [layout, programme, sampleRateHz] = GetParam();
    ChannelBuffers channels;
    for (size_t channel = 0; channel < layout.weights.size(); ++channel)
        channels.push_back (noiseProgramme (programme.steps, sampleRateHz, 1000 * channel + 7));

    const auto ours = qvtest::measureLoudness (channels, sampleRateHz, layout.weights);
    const auto reference = qvtest::measureWithEbur128 (channels, sampleRateHz, layout.ebur128Channels);

    ASSERT_TRUE (ours.integratedValid);
    ASSERT_GT (reference.loudnessRangeLu, 5.0) << "the programme should have a clear loudness range";
    EXPECT_NEAR (ours.integratedLufs, reference.integratedLufs, qvtest::tolerance::kReferenceIntegratedLu);
    EXPECT_NEAR (ours.loudnessRangeLu, reference.loudnessRangeLu, qvtest::tolerance::kReferenceRangeLu);
    RecordProperty ("integratedLufs", std::to_string (ours.integratedLufs));
    RecordProperty ("referenceIntegratedLufs", std::to_string (reference.integratedLufs));
    RecordProperty ("loudnessRangeLu", std::to_string (ours.loudnessRangeLu));
    RecordProperty ("referenceLoudnessRangeLu", std::to_string (reference.loudnessRangeLu));
}

INSTANTIATE_TEST_SUITE_P (Programmes, Ebur128ReferenceTest,
                          ::testing::Combine (::testing::ValuesIn (layouts), ::testing::ValuesIn (programmes),
                                              ::testing::Values (44100.0, 48000.0, 96000.0)),
                          [] (const auto& instance) {
                              return std::get<0> (instance.param).name + "_" + std::get<1> (instance.param).name + "_"
                                     + std::to_string (static_cast<int> (std::get<2> (instance.param))) + "Hz";
                          });
} // namespace
