// The report's figures measure the files: the maximum momentary and
// short-term loudness over every window position (EBU Tech 3341 cases 13 and
// 10, every offset, three rates), the channel layout of a 5.0 WAV without a
// channel mask (case 6), and the output figures of the file that was written
// (the same as the input's with the bypass on; as libebur128 reads the
// written file when processing).

#include "AmbrelTestSupport.h"
#include "Ebur128Reference.h"
#include "MalformedAudioFiles.h"
#include "Tolerances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
/** The figures of one side of a report (input or output) that must be there. */
const qvam::ambrel::RenderReport::Figures& sideOf (const qvam::ambrel::RenderReport& report, bool output)
{
    return output ? report.output : report.input;
}

qvam::ambrel::RenderRequest measureRequest (const juce::File& input)
{
    qvam::ambrel::RenderRequest request;
    request.inputFile = input;
    request.measureOnly = true;
    request.quiet = true;
    return request;
}

/** A render with the plug-in's internal bypass on: the output is the input. */
qvam::ambrel::RenderRequest bypassedRenderRequest (const juce::File& input, const juce::File& output)
{
    auto request = qvtest::renderRequest (input, output);
    request.assignments.add ("bypass=on");
    request.force = true;
    return request;
}

struct MaximumCase
{
    const char* name;
    double sampleRateHz;
    /** Case 13: i x 20 ms of silence, 400 ms of sine, 1 s of silence, read
        as the maximum momentary loudness. Case 10: i x 150 ms of silence,
        3 s of sine, 1 s of silence, read as the maximum short-term. */
    bool shortTerm;
};

class AmbrelWindowMaximaTest : public ::testing::TestWithParam<MaximumCase>
{
protected:
    qvtest::TemporaryFolder folder;
};

// Every i of the case, through `measure` (the input's maximum) and through a
// bypassed `render` (the output's): each reads -23.0 +-0.1 LUFS wherever the
// burst falls against the meter's 100 ms updates.
TEST_P (AmbrelWindowMaximaTest, EveryOffsetReadsMinus23)
{
    const auto& row = GetParam();
    const double offsetSeconds = row.shortTerm ? 0.15 : 0.02;
    const double toneSeconds = row.shortTerm ? 3.0 : 0.4;
    for (int offset = 0; offset < 20; ++offset)
    {
        const auto tone = qvtest::concatenate ({ qvtest::silence (offset * offsetSeconds, row.sampleRateHz),
                                                 qvtest::sineDbfs (1000.0, -23.0, toneSeconds, row.sampleRateHz),
                                                 qvtest::silence (1.0, row.sampleRateHz) });
        const auto input = folder.file ("case-" + juce::String (offset) + ".wav");
        qvtest::writeAudioFile (input, qvtest::FileKind::wav, row.sampleRateHz, qvtest::replicate (tone, 2), 24);

        const auto measured = qvtest::renderInProcess (measureRequest (input));
        ASSERT_FALSE (measured.failure.has_value()) << measured.failure->message;
        const auto rendered = qvtest::renderInProcess (bypassedRenderRequest (input, folder.file ("out.wav")));
        ASSERT_FALSE (rendered.failure.has_value()) << rendered.failure->message;

        for (const auto* report : { &measured.report, &rendered.report })
            for (bool output : { false, true })
            {
                if (output && ! report->hasOutput)
                    continue;
                const auto& figures = sideOf (*report, output);
                const auto& maximum = row.shortTerm ? figures.maxShortTermLufs : figures.maxMomentaryLufs;
                ASSERT_TRUE (maximum.has_value()) << "i = " << offset;
                EXPECT_NEAR (*maximum, -23.0, qvtest::tolerance::kEbu3341Lu)
                    << "i = " << offset << (output ? ", output" : ", input") << (report->hasOutput ? " of render" : " of measure");
            }
    }
}

INSTANTIATE_TEST_SUITE_P (Ebu3341, AmbrelWindowMaximaTest,
                          ::testing::Values (MaximumCase { "Case13At44100", 44100.0, false },
                                             MaximumCase { "Case13At48000", 48000.0, false },
                                             MaximumCase { "Case13At96000", 96000.0, false },
                                             MaximumCase { "Case10At44100", 44100.0, true },
                                             MaximumCase { "Case10At48000", 48000.0, true },
                                             MaximumCase { "Case10At96000", 96000.0, true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

/** 24-bit little-endian PCM of channels, interleaved, for a hand-made WAV. */
juce::MemoryBlock pcm24 (const qvtest::ChannelBuffers& channels)
{
    juce::MemoryOutputStream out;
    for (size_t frame = 0; frame < qvtest::numFrames (channels); ++frame)
        for (const auto& channel : channels)
        {
            const auto code = static_cast<int32_t> (std::lround (std::clamp (static_cast<double> (channel[frame]), -1.0, 1.0) * 8388607.0));
            for (int byte = 0; byte < 3; ++byte)
                out.writeByte (static_cast<char> ((code >> (8 * byte)) & 0xff));
        }
    return out.getMemoryBlock();
}

// EBU Tech 3341 case 6 is published as a plain 5-channel PCM WAV with no
// channel mask: it is 5.0 (L R C Ls Rs) by its count, surrounds +1.5 dB, and
// reads -23.0 LUFS, as its 6-channel WAVE_FORMAT_EXTENSIBLE twin with the 5.1
// mask (LFE silent) does. --layout still decides over the count.
TEST (AmbrelLayoutWithoutMask, Ebu3341Case6ReadsMinus23AsFiveChannelsAndAsItsMaskedTwin)
{
    qvtest::TemporaryFolder folder;
    constexpr double kRate = 48000.0;
    const auto sineAt = [] (double levelDbfs) { return qvtest::sineDbfs (1000.0, levelDbfs, 20.0, kRate); };
    const auto left = sineAt (-28.0), centre = sineAt (-24.0), surround = sineAt (-30.0);
    const std::vector<float> lfe (left.size(), 0.0f);

    qvtest::HandMadeWav plain;
    plain.numChannels = 5;
    plain.bitsPerSample = 24;
    plain.blockAlign = 15;
    plain.data = pcm24 ({ left, left, centre, surround, surround });
    plain.writeTo (folder.file ("case6.wav"));

    qvtest::HandMadeWav masked;
    masked.numChannels = 6;
    masked.bitsPerSample = 24;
    masked.blockAlign = 18;
    masked.extensibleValidBits = 24;
    masked.channelMask = 0x3F;
    masked.data = pcm24 ({ left, left, centre, lfe, surround, surround });
    masked.writeTo (folder.file ("case6-masked.wav"));

    const auto five = qvtest::renderInProcess (measureRequest (folder.file ("case6.wav")));
    ASSERT_FALSE (five.failure.has_value()) << five.failure->message;
    const auto six = qvtest::renderInProcess (measureRequest (folder.file ("case6-masked.wav")));
    ASSERT_FALSE (six.failure.has_value()) << six.failure->message;
    EXPECT_EQ (five.report.layoutName, juce::String ("5.0"));
    EXPECT_EQ (six.report.layoutName, juce::String ("5.1"));
    ASSERT_TRUE (five.report.input.integratedLufs.has_value());
    ASSERT_TRUE (six.report.input.integratedLufs.has_value());
    EXPECT_NEAR (*five.report.input.integratedLufs, -23.0, qvtest::tolerance::kEbu3341Lu);
    EXPECT_NEAR (*six.report.input.integratedLufs, *five.report.input.integratedLufs, 1.0e-6);

    // Taken as discrete channels (all weights 1) the surrounds lose 1.5 dB:
    // -23.39 LUFS, outside the tolerance.
    auto discrete = measureRequest (folder.file ("case6.wav"));
    discrete.layoutName = "discrete";
    const auto asDiscrete = qvtest::renderInProcess (discrete);
    ASSERT_FALSE (asDiscrete.failure.has_value()) << asDiscrete.failure->message;
    EXPECT_EQ (asDiscrete.report.layoutName, juce::String ("discrete"));
    ASSERT_TRUE (asDiscrete.report.input.integratedLufs.has_value());
    EXPECT_NEAR (*asDiscrete.report.input.integratedLufs, -23.39, 0.02);
}

struct ProgrammeCase
{
    const char* name;
    double sampleRateHz;
    int numChannels;
    /** libebur128's role for each channel of the file (WAV order). */
    std::vector<int> ebur128Channels;
};

/** Twelve seconds that keep every stage busy: tone bursts that the leveler
    and limiter must catch, pink noise at three levels, a pause. */
qvtest::ChannelBuffers busyProgramme (const ProgrammeCase& row)
{
    qvtest::ChannelBuffers channels;
    for (int channel = 0; channel < row.numChannels; ++channel)
    {
        const auto seed = 300u + static_cast<uint64_t> (channel);
        channels.push_back (qvtest::concatenate ({ qvtest::pinkNoise (-30.0, 3.0, row.sampleRateHz, seed),
                                                   qvtest::toneBursts (997.0, -6.0 - channel, 0.25, 0.25, 4, row.sampleRateHz),
                                                   qvtest::silence (1.0, row.sampleRateHz),
                                                   qvtest::pinkNoise (-14.0, 3.0, row.sampleRateHz, seed + 50),
                                                   qvtest::pinkNoise (-38.0, 3.0, row.sampleRateHz, seed + 90) }));
    }
    return channels;
}

class AmbrelOutputFiguresTest : public ::testing::TestWithParam<ProgrammeCase>
{
protected:
    qvtest::TemporaryFolder folder;
};

// With the internal bypass on the written file is the input, and every
// output figure is the input's.
TEST_P (AmbrelOutputFiguresTest, BypassedOutputReadsAsTheInput)
{
    const auto& row = GetParam();
    const auto input = folder.file ("in.wav");
    qvtest::writeAudioFile (input, qvtest::FileKind::wav, row.sampleRateHz, busyProgramme (row), 24);
    const auto render = qvtest::renderInProcess (bypassedRenderRequest (input, folder.file ("out.wav")));
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;

    const auto& in = render.report.input;
    const auto& out = render.report.output;
    ASSERT_TRUE (in.integratedLufs && in.lraLu && in.maxMomentaryLufs && in.maxShortTermLufs && in.truePeakDbtp);
    ASSERT_TRUE (out.integratedLufs && out.lraLu && out.maxMomentaryLufs && out.maxShortTermLufs && out.truePeakDbtp);
    EXPECT_NEAR (*out.integratedLufs, *in.integratedLufs, 0.01);
    EXPECT_NEAR (*out.lraLu, *in.lraLu, 0.01);
    EXPECT_NEAR (*out.maxMomentaryLufs, *in.maxMomentaryLufs, 0.01);
    EXPECT_NEAR (*out.maxShortTermLufs, *in.maxShortTermLufs, 0.01);
    EXPECT_NEAR (*out.truePeakDbtp, *in.truePeakDbtp, 0.01);
    EXPECT_EQ (qvtest::readAudioFile (folder.file ("out.wav")).channels, qvtest::readAudioFile (input).channels);
}

// Processing (the default preset: leveler, limiter, tonal keep at work), the
// output figures are those of the written file: libebur128 reads the same
// integrated loudness and maxima within 0.02 LU, and measuring the written
// file gives the same loudness range. (libebur128 takes a short-term value
// for the loudness range once a second, the meter every 100 ms, so on a
// programme this short and this dynamic their ranges differ by several
// tenths; the engine's reference test compares the two where the sampling
// does not matter.)
TEST_P (AmbrelOutputFiguresTest, ProcessedOutputFiguresAreTheWrittenFiles)
{
    const auto& row = GetParam();
    const auto input = folder.file ("in.wav");
    qvtest::writeAudioFile (input, qvtest::FileKind::wav, row.sampleRateHz, busyProgramme (row), 24);
    const auto output = folder.file ("out.wav");
    const auto render = qvtest::renderInProcess (qvtest::renderRequest (input, output));
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;
    const auto& out = render.report.output;
    ASSERT_TRUE (out.integratedLufs && out.lraLu && out.maxMomentaryLufs && out.maxShortTermLufs);
    ASSERT_GT (std::abs (*out.integratedLufs - *render.report.input.integratedLufs), 1.0) << "the programme was not levelled";

    const auto written = qvtest::readAudioFile (output);
    ASSERT_TRUE (written.opened);
    const auto reference = qvtest::measureWithEbur128 (written.channels, row.sampleRateHz, row.ebur128Channels, true);
    EXPECT_NEAR (*out.integratedLufs, reference.integratedLufs, 0.02);
    EXPECT_NEAR (*out.maxMomentaryLufs, reference.maxMomentaryLufs, 0.02);
    EXPECT_NEAR (*out.maxShortTermLufs, reference.maxShortTermLufs, 0.02);

    const auto remeasured = qvtest::renderInProcess (measureRequest (output));
    ASSERT_FALSE (remeasured.failure.has_value()) << remeasured.failure->message;
    ASSERT_TRUE (remeasured.report.input.lraLu && remeasured.report.input.integratedLufs);
    EXPECT_NEAR (*out.lraLu, *remeasured.report.input.lraLu, 0.02);
    EXPECT_NEAR (*out.integratedLufs, *remeasured.report.input.integratedLufs, 0.02);
}

INSTANTIATE_TEST_SUITE_P (
    Layouts, AmbrelOutputFiguresTest,
    ::testing::Values (ProgrammeCase { "StereoAt48000", 48000.0, 2, { EBUR128_LEFT, EBUR128_RIGHT } },
                       ProgrammeCase { "MonoAt44100", 44100.0, 1, { EBUR128_CENTER } },
                       // WAV order: L R C LFE Ls Rs.
                       ProgrammeCase { "FivePointOneAt96000", 96000.0, 6,
                                       { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
                                         EBUR128_RIGHT_SURROUND } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
