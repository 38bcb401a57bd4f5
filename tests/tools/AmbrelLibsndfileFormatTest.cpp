// The formats libsndfile reads and writes: a bypassed render gives back every
// sample of a lossless file (in its own format, or in the one --format
// chooses), a lossy file comes out as long as its input with its figures
// measured on the file as it decodes, and the sample sizes libsndfile
// decodes where the framework's reader did not are read.

#include "AmbrelTestSupport.h"
#include "Ebur128Reference.h"
#include "MalformedAudioFiles.h"
#include "SndfileTestFiles.h"

#include <gtest/gtest.h>

namespace
{
struct LibsndfileCase
{
    const char* name;
    int inputFormat;
    const char* inputName;
    const char* outputName;
    /** --format's value; empty to keep the input's. */
    const char* formatOption;
    int expectedFormat;
    /** Lossless: every output sample within this of the input's (0 for the
        very same value; half a step of a depth the output rounds to). */
    bool lossless;
    double sampleTolerance;
    /** Lossy: the output's integrated loudness within this of the input's, LU. */
    double lossyToleranceLu;
};

void PrintTo (const LibsndfileCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

const LibsndfileCase kCases[] = {
    { "Rf64Pcm24", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, "in.rf64", "out.rf64", "", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, true, 0.0, 0.0 },
    { "W64Float", SF_FORMAT_W64 | SF_FORMAT_FLOAT, "in.w64", "out.w64", "", SF_FORMAT_W64 | SF_FORMAT_FLOAT, true, 0.0, 0.0 },
    // An extensible WAV's mask (stereo's, here) has no place in a W64
    // header: the samples come through without it.
    { "ExtensibleWavToW64", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, "in.wav", "out.w64", "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, true, 0.0, 0.0 },
    { "CafPcm16", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "in.caf", "out.caf", "", SF_FORMAT_CAF | SF_FORMAT_PCM_16, true, 0.0, 0.0 },
    { "WavDouble", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "in.wav", "out.wav", "", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, true, 0.0, 0.0 },
    { "WavToFlac", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "in.wav", "out.flac", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true, 0.0, 0.0 },
    { "FlacToAiff", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "in.flac", "out.aiff", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true, 0.0, 0.0 },
    { "CafToRf64", SF_FORMAT_CAF | SF_FORMAT_PCM_24, "in.caf", "out.wav", "rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, true, 0.0, 0.0 },
    { "WavToMp3", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", "out.mp3", "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false, 0.0, 0.3 },
    { "WavToOpus", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", "out.opus", "opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false, 0.0, 0.3 },
    { "WavToVorbis", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", "out.ogg", "vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, 0.0, 0.3 },
    { "Mp3StaysMp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "in.mp3", "out.mp3", "", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false, 0.0, 0.3 },
    // What a lossy file decodes to is written at 24 bits, each sample
    // rounded to the nearest step.
    { "OpusToWav", SF_FORMAT_OGG | SF_FORMAT_OPUS, "in.opus", "out.wav", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true,
      0.5 / 8388608.0, 0.0 },
};

std::vector<int> stereoRoles()
{
    return { EBUR128_LEFT, EBUR128_RIGHT };
}

class AmbrelLibsndfileFormatTest : public ::testing::TestWithParam<LibsndfileCase>
{
protected:
    qvtest::TemporaryFolder folder;
};

TEST_P (AmbrelLibsndfileFormatTest, KeepsEverySampleOrMeasuresTheDecodedFile)
{
    const auto& format = GetParam();
    constexpr double kRateHz = 48000.0;
    qvtest::ChannelBuffers signal;
    for (int channel = 0; channel < 2; ++channel)
    {
        auto noise = qvtest::pinkNoise (-24.0, 1.0, kRateHz, static_cast<uint64_t> (5 + channel));
        const auto tone = qvtest::sineDbfs (330.0 * (channel + 1), -12.0, 1.0, kRateHz);
        for (size_t index = 0; index < noise.size(); ++index)
            noise[index] += tone[index];
        signal.push_back (std::move (noise));
    }
    const auto inputFile = folder.file (format.inputName);
    qvtest::writeWithSndfile (inputFile, format.inputFormat, kRateHz, signal);
    const auto input = qvtest::readWithSndfile (inputFile);
    ASSERT_TRUE (input.opened);

    auto request = qvtest::renderRequest (inputFile, folder.file (format.outputName));
    request.assignments = { "bypass=on" };
    request.formatName = format.formatOption;
    const auto render = qvtest::renderInProcess (request);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;

    const auto output = qvtest::readWithSndfile (folder.file (format.outputName));
    ASSERT_TRUE (output.opened);
    // libsndfile names a WAV with an extensible header apart.
    const int major = output.sndfileFormat & SF_FORMAT_TYPEMASK;
    EXPECT_EQ ((major == SF_FORMAT_WAVEX ? SF_FORMAT_WAV : major) | (output.sndfileFormat & SF_FORMAT_SUBMASK), format.expectedFormat);
    EXPECT_EQ (output.sampleRateHz, kRateHz);
    ASSERT_EQ (output.channels.size(), 2u);
    ASSERT_EQ (output.channels[0].size(), input.channels[0].size());
    EXPECT_EQ (render.report.outputMeasuredDecoded, ! format.lossless);

    if (format.lossless)
    {
        for (size_t channel = 0; channel < 2; ++channel)
        {
            size_t mismatches = 0;
            for (size_t index = 0; index < input.channels[channel].size(); ++index)
                if (std::abs (output.channels[channel][index] - input.channels[channel][index]) > format.sampleTolerance)
                    ++mismatches;
            EXPECT_EQ (mismatches, 0u) << "channel " << channel;
        }
        return;
    }
    // The report's output figures are the decoded file's, by libebur128 as
    // well, and the codec keeps the programme's loudness.
    const auto decoded = qvtest::measureWithEbur128 (output.channels, kRateHz, stereoRoles());
    const auto original = qvtest::measureWithEbur128 (input.channels, kRateHz, stereoRoles());
    ASSERT_TRUE (render.report.output.integratedLufs.has_value());
    EXPECT_NEAR (*render.report.output.integratedLufs, decoded.integratedLufs, 0.05);
    EXPECT_NEAR (decoded.integratedLufs, original.integratedLufs, format.lossyToleranceLu);
}

INSTANTIATE_TEST_SUITE_P (Libsndfile, AmbrelLibsndfileFormatTest, ::testing::ValuesIn (kCases),
                          [] (const ::testing::TestParamInfo<LibsndfileCase>& caseInfo) { return std::string (caseInfo.param.name); });

// A WAV of 12 bits in 16 (the bits left-justified, as the format has them)
// and one of 64-bit floats: libsndfile decodes both, so they render, every
// sample coming back from a bypassed render (the framework's reader took the
// first for silence and could not read the second).
TEST (AmbrelLibsndfileFormat, TwelveBitAndSixtyFourBitFloatWavsRenderEverySample)
{
    qvtest::TemporaryFolder folder;
    qvtest::HandMadeWav twelve;
    twelve.bitsPerSample = 12;
    twelve.blockAlign = 4;
    juce::MemoryOutputStream codes;
    for (int frame = 0; frame < 4800; ++frame)
        for (int channel = 0; channel < 2; ++channel)
            codes.writeShort (static_cast<short> (((frame / 24) % 2 == 0 ? 1000 : -1000) * 16));
    twelve.data = codes.getMemoryBlock();
    twelve.writeTo (folder.file ("twelve.wav"));
    qvtest::writeWithSndfile (folder.file ("double.wav"), SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 48000.0,
                              qvtest::replicate (qvtest::sineDbfs (997.0, -3.0, 0.1, 48000.0), 2));

    for (const auto* name : { "twelve.wav", "double.wav" })
    {
        auto request = qvtest::renderRequest (folder.file (name), folder.file (juce::String ("out-") + name));
        request.assignments = { "bypass=on" };
        const auto render = qvtest::renderInProcess (request);
        ASSERT_FALSE (render.failure.has_value()) << name << ": " << render.failure->message;
        const auto input = qvtest::readWithSndfile (folder.file (name));
        const auto output = qvtest::readWithSndfile (folder.file (juce::String ("out-") + name));
        ASSERT_EQ (output.channels.size(), 2u) << name;
        EXPECT_EQ (output.channels[0], input.channels[0]) << name;
        EXPECT_EQ (output.channels[1], input.channels[1]) << name;
        EXPECT_GT (qvtest::peakOf (output.channels[0]), 0.4) << name << " read as silence";
    }
}

// A 5.1 FLAC names no speakers; written as a WAV (--format wav) it gets the
// mask of the layout its channel count stands for, so the next reader takes
// the LFE and the surrounds for what they are.
TEST (AmbrelLibsndfileFormat, AFiveOneFlacWrittenAsWavCarriesTheFiveOneMask)
{
    qvtest::TemporaryFolder folder;
    qvtest::writeWithSndfile (folder.file ("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000.0,
                              qvtest::replicate (qvtest::sineDbfs (997.0, -20.0, 0.2, 48000.0), 6));
    auto request = qvtest::renderRequest (folder.file ("in.flac"), folder.file ("out.wav"));
    request.formatName = "wav";
    const auto render = qvtest::renderInProcess (request);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;
    EXPECT_EQ (render.report.layoutName, juce::String ("5.1"));
    const auto output = qvtest::readWithSndfile (folder.file ("out.wav"));
    const std::vector<int> fiveOne { SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                     SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT };
    EXPECT_EQ (output.channelMap, fiveOne);
    EXPECT_EQ (qvtest::readAudioFile (folder.file ("out.wav")).metadata.getValue ("ChannelMask", "none"), juce::String ("63"));
}
} // namespace

namespace
{
// An MP3 without the encoder's length tag announces only the decoder's
// estimate of its length: it is read to its end, so the output holds what
// the file decodes to, neither refused as truncated nor padded.
TEST (AmbrelLibsndfileFormat, AnMp3WithoutALengthTagRendersWhatItDecodes)
{
    qvtest::TemporaryFolder folder;
    const auto made = qvtest::runShell ("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=997:sample_rate=44100:duration=1.3 "
                                        "-c:a libmp3lame -b:a 64k -write_xing 0 '"
                                        + folder.path ("untagged.mp3").toStdString() + "'");
    ASSERT_EQ (made.exitCode, 0) << made.standardError;
    auto request = qvtest::renderRequest (folder.file ("untagged.mp3"), folder.file ("out.wav"));
    request.formatName = "wav";
    request.assignments = { "bypass=on" };
    const auto render = qvtest::renderInProcess (request);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;
    const auto input = qvtest::readWithSndfile (folder.file ("untagged.mp3"));
    const auto output = qvtest::readWithSndfile (folder.file ("out.wav"));
    ASSERT_EQ (output.channels.size(), 1u);
    EXPECT_EQ (output.channels[0].size(), input.channels[0].size());
    EXPECT_GT (output.channels[0].size(), 44100u);
    EXPECT_EQ (render.report.lengthInSamples, static_cast<int64_t> (input.channels[0].size()));
}
} // namespace
