// The output is aligned with the input: the processor's latency is taken out
// and the tail flushed, so sample n of the output belongs to sample n of the
// input and both are equally long, for every channel count, rate and block.

#include "AmbrelTestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct AlignmentCase
{
    const char* name;
    int numChannels;
    double sampleRateHz;
    int blockSize;
};

/** Failure messages name the case instead of dumping its bytes. */
void PrintTo (const AlignmentCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

const AlignmentCase kAlignmentCases[] = {
    { "Mono44k1Block512", 1, 44100.0, 512 },
    { "Stereo48kBlock512", 2, 48000.0, 512 },
    { "Stereo48kOddBlock97", 2, 48000.0, 97 },
    { "FiveOne48kBlock4096", 6, 48000.0, 4096 },
    { "SevenOneFour96kBlock512", 12, 96000.0, 512 },
    { "SevenOneFour44k1Block333", 12, 44100.0, 333 },
    { "Mono192kBlock1000", 1, 192000.0, 1000 },
    { "Stereo192kBlock1", 2, 192000.0, 1 },
};

class AmbrelAlignmentTest : public ::testing::TestWithParam<AlignmentCase>
{
protected:
    /** 0.6 s and an odd number of samples, so the end never falls on a block
        or meter boundary. */
    size_t lengthInSamples() const
    {
        return qvtest::secondsToSamples (0.6, GetParam().sampleRateHz) + 17;
    }

    /** Click positions of a channel: the first sample, one inside, the last
        sample (which only the flushed tail can deliver), all distinct per
        channel. */
    std::vector<size_t> clickPositions (int channel) const
    {
        const auto length = lengthInSamples();
        const auto offset = static_cast<size_t> (channel);
        return { offset * 3, length / 2 + offset * 11, length - 1 - offset };
    }

    qvtest::TemporaryFolder folder;
};

TEST_P (AmbrelAlignmentTest, InternalBypassGivesTheInputBackSampleForSample)
{
    const auto& alignment = GetParam();
    const auto length = lengthInSamples();
    // Quiet noise on every sample plus the clicks: any shift, any lost or
    // repeated sample and any channel swap shows.
    qvtest::ChannelBuffers input;
    for (int channel = 0; channel < alignment.numChannels; ++channel)
    {
        auto samples = qvtest::whiteNoise (-40.0, static_cast<double> (length) / alignment.sampleRateHz,
                                           alignment.sampleRateHz, static_cast<uint64_t> (100 + channel));
        samples.resize (length, 0.0f);
        for (auto position : clickPositions (channel))
            samples[position] = 0.5f;
        input.push_back (std::move (samples));
    }
    qvtest::writeAudioFile (folder.file ("in.wav"), qvtest::FileKind::wav, alignment.sampleRateHz, input, 32);

    auto request = qvtest::renderRequest (folder.file ("in.wav"), folder.file ("out.wav"));
    request.assignments = { "bypass=1" };
    request.blockSize = alignment.blockSize;
    const auto render = qvtest::renderInProcess (request);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;

    EXPECT_GT (render.report.latencySamples, 0);
    EXPECT_EQ (render.report.latencySamples, render.processor->getLatencySamples());

    const auto output = qvtest::readAudioFile (folder.file ("out.wav"));
    ASSERT_TRUE (output.opened);
    ASSERT_EQ (output.numChannels, alignment.numChannels);
    ASSERT_EQ (output.lengthInSamples, static_cast<int64_t> (length));
    for (int channel = 0; channel < alignment.numChannels; ++channel)
    {
        const auto& written = output.channels[static_cast<size_t> (channel)];
        const auto& original = input[static_cast<size_t> (channel)];
        size_t mismatches = 0;
        size_t firstMismatch = 0;
        for (size_t index = 0; index < length; ++index)
            if (written[index] != original[index] && mismatches++ == 0)
                firstMismatch = index;
        EXPECT_EQ (mismatches, 0u) << "channel " << channel << ", first at sample " << firstMismatch;
    }
}

TEST_P (AmbrelAlignmentTest, ClickLandsOnItsOwnSampleThroughTheFullChain)
{
    const auto& alignment = GetParam();
    const auto length = lengthInSamples();
    // One quiet click per channel (-30 dBFS): far from any ceiling, so every
    // stage keeps it where it is, whatever gain it applies.
    qvtest::ChannelBuffers input;
    std::vector<size_t> positions;
    for (int channel = 0; channel < alignment.numChannels; ++channel)
    {
        positions.push_back (clickPositions (channel)[1]);
        input.push_back (qvtest::impulse (length, positions.back(), static_cast<float> (qvtest::dbToLinear (-30.0))));
    }
    qvtest::writeAudioFile (folder.file ("in.wav"), qvtest::FileKind::wav, alignment.sampleRateHz, input, 24);

    auto request = qvtest::renderRequest (folder.file ("in.wav"), folder.file ("out.wav"));
    request.blockSize = alignment.blockSize;
    const auto render = qvtest::renderInProcess (request);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;

    const auto output = qvtest::readAudioFile (folder.file ("out.wav"));
    ASSERT_EQ (output.lengthInSamples, static_cast<int64_t> (length));
    ASSERT_EQ (output.numChannels, alignment.numChannels);
    for (int channel = 0; channel < alignment.numChannels; ++channel)
    {
        const auto& written = output.channels[static_cast<size_t> (channel)];
        ASSERT_GT (qvtest::peakOf (written), 0.0) << "channel " << channel << " came out silent";
        EXPECT_EQ (qvtest::indexOfPeak (written), positions[static_cast<size_t> (channel)]) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P (ChannelsRatesBlocks, AmbrelAlignmentTest, ::testing::ValuesIn (kAlignmentCases),
                          [] (const ::testing::TestParamInfo<AlignmentCase>& caseInfo) { return std::string (caseInfo.param.name); });
} // namespace
