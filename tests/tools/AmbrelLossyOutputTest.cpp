// Lossy outputs: an MP3 or Opus file is what its decoder makes of it, so
// the report's output figures are the decoded file's, an encoder's overshoot
// of the ceiling is reported, and a delivery holds the ceiling on the
// decoded file by rendering again with the limiter's ceiling lowered.

#include "AmbrelTestSupport.h"
#include "Ebur128Reference.h"
#include "SndfileTestFiles.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kRateHz = 48000.0;
constexpr double kCeilingDbtp = -1.0;

/** A dense, bright programme that the limiter holds at the ceiling: the
    kind whose encoded peaks overshoot it. */
void writeDenseProgramme (const juce::File& file)
{
    auto left = qvtest::pinkNoise (-14.0, 8.0, kRateHz, 21);
    auto right = qvtest::pinkNoise (-14.0, 8.0, kRateHz, 22);
    const auto tone = qvtest::sineDbfs (3000.0, -18.0, 8.0, kRateHz);
    for (size_t index = 0; index < left.size(); ++index)
    {
        left[index] = std::clamp (left[index] + tone[index], -0.99f, 0.99f);
        right[index] = std::clamp (right[index] + tone[index], -0.99f, 0.99f);
    }
    qvtest::writeAudioFile (file, qvtest::FileKind::wav, kRateHz, { left, right }, 24);
}

/** The decoded file's true peak by libebur128 (4x oversampled), dBTP. */
double truePeakDbtpOf (const qvtest::ChannelBuffers& channels)
{
    qvtest::Ebur128State state (ebur128_init (static_cast<unsigned int> (channels.size()), static_cast<unsigned long> (kRateHz),
                                              EBUR128_MODE_TRUE_PEAK));
    const auto interleaved = qvtest::interleave (channels);
    ebur128_add_frames_float (state.get(), interleaved.data(), qvtest::numFrames (channels));
    double peak = 0.0;
    for (unsigned int channel = 0; channel < channels.size(); ++channel)
    {
        double channelPeak = 0.0;
        ebur128_true_peak (state.get(), channel, &channelPeak);
        peak = std::max (peak, channelPeak);
    }
    return 20.0 * std::log10 (peak);
}

struct LossyCase
{
    const char* name;
    const char* format;
    const char* outputName;
    /** How far libebur128's true peak of the decoded file may stand over
        the ceiling after a delivery, dB: the two meters' interpolations. */
    double truePeakToleranceDb;
};

void PrintTo (const LossyCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

const LossyCase kCases[] = {
    { "Mp3", "mp3", "out.mp3", 0.15 },
    { "Opus", "opus", "out.opus", 0.15 },
};

class AmbrelLossyOutputTest : public ::testing::TestWithParam<LossyCase>
{
protected:
    /** The dense programme rendered into the case's format at a target
        under the -1 dBTP ceiling. */
    qvtest::InProcessRender renderDense (const char* targetLufs, bool deliver)
    {
        writeDenseProgramme (folder.file ("in.wav"));
        auto request = qvtest::renderRequest (folder.file ("in.wav"), folder.file (GetParam().outputName));
        request.formatName = GetParam().format;
        request.assignments = { juce::String ("targetLufs=") + targetLufs, "ceiling=-1" };
        request.deliver = deliver;
        return qvtest::renderInProcess (request);
    }

    qvtest::TemporaryFolder folder;
};

// A plain render at a loud target: the engine holds its output under the
// ceiling, the encoded file does not, and the report says by how much.
TEST_P (AmbrelLossyOutputTest, APlainRenderReportsTheDecodedOvershoot)
{
    const auto& lossy = GetParam();
    const auto render = renderDense ("-8", false);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;

    const auto decoded = qvtest::readWithSndfile (folder.file (lossy.outputName));
    ASSERT_TRUE (decoded.opened);
    const auto independent = qvtest::measureWithEbur128 (decoded.channels, kRateHz, { EBUR128_LEFT, EBUR128_RIGHT });
    EXPECT_TRUE (render.report.outputMeasuredDecoded);
    EXPECT_NEAR (*render.report.output.integratedLufs, independent.integratedLufs, 0.05);
    const double decodedPeakDbtp = truePeakDbtpOf (decoded.channels);
    ASSERT_GT (decodedPeakDbtp, kCeilingDbtp + 0.2) << "the programme no longer makes the encoder overshoot";
    const auto over = render.report.overCeilingDb();
    ASSERT_TRUE (over.has_value());
    EXPECT_NEAR (*over, decodedPeakDbtp - kCeilingDbtp, lossy.truePeakToleranceDb);
    EXPECT_TRUE (render.report.toTable().contains ("the decoded file's true peak stands"));
}

// A delivery lands the decoded file on the target with its true peak under
// the ceiling: the limiter's ceiling is lowered by what the encoder added.
TEST_P (AmbrelLossyOutputTest, ADeliveryHoldsTheCeilingOnTheDecodedFile)
{
    const auto& lossy = GetParam();
    const auto render = renderDense ("-10", true);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;
    ASSERT_TRUE (render.report.delivery.has_value());
    const auto& delivery = *render.report.delivery;
    EXPECT_TRUE (delivery.delivered);
    EXPECT_GT (delivery.ceilingDropDb, 0.0);

    const auto decoded = qvtest::readWithSndfile (folder.file (lossy.outputName));
    const auto independent = qvtest::measureWithEbur128 (decoded.channels, kRateHz, { EBUR128_LEFT, EBUR128_RIGHT });
    EXPECT_NEAR (independent.integratedLufs, -10.0, 0.06);
    EXPECT_LE (*render.report.output.truePeakDbtp, kCeilingDbtp + 1.0e-3);
    EXPECT_LE (truePeakDbtpOf (decoded.channels), kCeilingDbtp + lossy.truePeakToleranceDb);
    EXPECT_FALSE (render.report.overCeilingDb().has_value()) << render.report.toJson();
}

INSTANTIATE_TEST_SUITE_P (Codecs, AmbrelLossyOutputTest, ::testing::ValuesIn (kCases),
                          [] (const ::testing::TestParamInfo<LossyCase>& caseInfo) { return std::string (caseInfo.param.name); });
} // namespace
