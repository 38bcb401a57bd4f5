// The output keeps the input's format, sample rate, channel count and bit
// depth (or is a 32-bit float WAV with --float), and a bypassed render gives
// back the very codes that were read.

#include "AmbrelTestSupport.h"
#include "MalformedAudioFiles.h"

#include <gtest/gtest.h>

namespace
{
struct FormatCase
{
    const char* name;
    qvtest::FileKind kind;
    int inputBits;
    double sampleRateHz;
    int numChannels;
    bool writeFloat;
    const char* outputName;
    const char* expectedFormatName;
    int expectedBits;
    bool expectedFloat;
};

/** Failure messages name the case instead of dumping its bytes. */
void PrintTo (const FormatCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

const FormatCase kFormatCases[] = {
    { "Wav16Stereo48k", qvtest::FileKind::wav, 16, 48000.0, 2, false, "out.wav", "WAV file", 16, false },
    { "Wav24Mono44k1", qvtest::FileKind::wav, 24, 44100.0, 1, false, "out.wav", "WAV file", 24, false },
    { "WavFloatFiveOne96k", qvtest::FileKind::wav, 32, 96000.0, 6, false, "out.wav", "WAV file", 32, true },
    { "Wav24ToFloatWav", qvtest::FileKind::wav, 24, 48000.0, 2, true, "out.wav", "WAV file", 32, true },
    { "Aiff16Stereo48k", qvtest::FileKind::aiff, 16, 48000.0, 2, false, "out.aiff", "AIFF file", 16, false },
    { "Aiff24Mono96kAifName", qvtest::FileKind::aiff, 24, 96000.0, 1, false, "out.aif", "AIFF file", 24, false },
    { "Flac16Stereo48k", qvtest::FileKind::flac, 16, 48000.0, 2, false, "out.flac", "FLAC file", 16, false },
    { "Flac24FiveOne44k1", qvtest::FileKind::flac, 24, 44100.0, 6, false, "out.flac", "FLAC file", 24, false },
    { "Flac16ToFloatWav", qvtest::FileKind::flac, 16, 48000.0, 2, true, "out.wav", "WAV file", 32, true },
};

const char* extensionOf (qvtest::FileKind kind)
{
    switch (kind)
    {
        case qvtest::FileKind::wav: return "in.wav";
        case qvtest::FileKind::aiff: return "in.aiff";
        case qvtest::FileKind::flac: return "in.flac";
    }
    return "in";
}

class AmbrelFormatTest : public ::testing::TestWithParam<FormatCase>
{
protected:
    qvtest::TemporaryFolder folder;
};

TEST_P (AmbrelFormatTest, KeepsRateChannelsFormatDepthAndEverySample)
{
    const auto& format = GetParam();
    // Pink noise with a tone on top, different per channel, reaching -3 dBFS.
    qvtest::ChannelBuffers signal;
    for (int channel = 0; channel < format.numChannels; ++channel)
    {
        auto noise = qvtest::pinkNoise (-24.0, 0.7, format.sampleRateHz, static_cast<uint64_t> (11 + channel));
        const auto tone = qvtest::sineDbfs (220.0 * (channel + 1), -6.0, 0.7, format.sampleRateHz);
        for (size_t index = 0; index < noise.size(); ++index)
            noise[index] = juce::jlimit (-0.7f, 0.7f, noise[index] + tone[index]);
        signal.push_back (std::move (noise));
    }
    const auto inputFile = folder.file (extensionOf (format.kind));
    qvtest::writeAudioFile (inputFile, format.kind, format.sampleRateHz, signal, format.inputBits);
    const auto input = qvtest::readAudioFile (inputFile);
    ASSERT_TRUE (input.opened);

    auto request = qvtest::renderRequest (inputFile, folder.file (format.outputName));
    request.assignments = { "bypass=on" };
    request.writeFloat = format.writeFloat;
    const auto render = qvtest::renderInProcess (request);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;

    const auto output = qvtest::readAudioFile (folder.file (format.outputName));
    ASSERT_TRUE (output.opened);
    EXPECT_EQ (output.formatName, juce::String (format.expectedFormatName));
    EXPECT_EQ (output.sampleRateHz, format.sampleRateHz);
    EXPECT_EQ (output.numChannels, format.numChannels);
    EXPECT_EQ (output.bitsPerSample, format.expectedBits);
    EXPECT_EQ (output.isFloat, format.expectedFloat);
    ASSERT_EQ (output.lengthInSamples, input.lengthInSamples);
    EXPECT_EQ (output.metadata.getValue ("ChannelMask", "none"), input.metadata.getValue ("ChannelMask", "none"));
    EXPECT_EQ (render.report.outputBitsPerSample, format.expectedBits);

    for (int channel = 0; channel < format.numChannels; ++channel)
    {
        size_t mismatches = 0;
        for (size_t index = 0; index < input.channels[static_cast<size_t> (channel)].size(); ++index)
            if (output.channels[static_cast<size_t> (channel)][index] != input.channels[static_cast<size_t> (channel)][index])
                ++mismatches;
        EXPECT_EQ (mismatches, 0u) << "channel " << channel;
    }
    // Only the output beside the input: the temporary file has been renamed.
    EXPECT_EQ (folder.entries().size(), 2);
}

INSTANTIATE_TEST_SUITE_P (Formats, AmbrelFormatTest, ::testing::ValuesIn (kFormatCases),
                          [] (const ::testing::TestParamInfo<FormatCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (AmbrelFormat, FloatFilesKeepSamplesBeyondFullScale)
{
    qvtest::TemporaryFolder folder;
    // A float WAV may hold overs; a float output must not clip them, and the
    // sample peak is the exact largest magnitude, above 0 dBFS.
    const std::vector<float> overs { 0.0f, 1.5f, -1.5f, 0.25f, 1.0f, -1.0f, 0.0f, 0.0f };
    qvtest::ChannelBuffers channels { overs, overs };
    qvtest::writeAudioFile (folder.file ("in.wav"), qvtest::FileKind::wav, 48000.0, channels, 32);

    auto request = qvtest::renderRequest (folder.file ("in.wav"), folder.file ("out.wav"));
    request.assignments = { "bypass=1" };
    const auto render = qvtest::renderInProcess (request);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;
    const auto output = qvtest::readAudioFile (folder.file ("out.wav"));
    ASSERT_EQ (output.lengthInSamples, 8);
    EXPECT_EQ (output.channels[0][1], 1.5f);
    EXPECT_EQ (output.channels[1][2], -1.5f);
    EXPECT_NEAR (*render.report.output.samplePeakDbfs, 20.0 * std::log10 (1.5), 1.0e-4);
}
// An extensible WAV may say that fewer bits are valid than its container
// holds: 24 valid bits in 32, the low byte zero. The reader reads the
// container, so every sample comes through; a bypassed render gives each one
// back exactly (as a float WAV: the output's 32 bits).
TEST (AmbrelFormat, ExtensibleWavOfTwentyFourValidBitsInThirtyTwoRendersEverySample)
{
    qvtest::TemporaryFolder folder;
    const auto tone = qvtest::sineDbfs (997.0, -20.0, 0.5, 48000.0);
    qvtest::HandMadeWav wav;
    wav.bitsPerSample = 32;
    wav.blockAlign = 8;
    wav.extensibleValidBits = 24;
    juce::MemoryOutputStream data;
    std::vector<int32_t> codes;
    for (const float sample : tone)
    {
        const auto code24 = static_cast<int32_t> (std::lround (static_cast<double> (sample) * 8388608.0));
        codes.push_back (code24);
        for (int channel = 0; channel < 2; ++channel)
            data.writeInt (static_cast<int> (static_cast<uint32_t> (code24) << 8));
    }
    wav.data = data.getMemoryBlock();
    wav.writeTo (folder.file ("in.wav"));

    auto request = qvtest::renderRequest (folder.file ("in.wav"), folder.file ("out.wav"));
    request.assignments = { "bypass=1" };
    const auto render = qvtest::renderInProcess (request);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;
    const auto output = qvtest::readAudioFile (folder.file ("out.wav"));
    ASSERT_EQ (output.lengthInSamples, static_cast<int64_t> (codes.size()));
    ASSERT_EQ (output.numChannels, 2);
    size_t mismatches = 0;
    for (size_t index = 0; index < codes.size(); ++index)
        for (int channel = 0; channel < 2; ++channel)
            if (output.channels[static_cast<size_t> (channel)][index] != static_cast<float> (codes[index]) / 8388608.0f)
                ++mismatches;
    EXPECT_EQ (mismatches, 0u);
    EXPECT_NEAR (qvtest::peakOf (output.channels[0]), 0.1, 0.001);
}
} // namespace
