// Standard input and output: the renderer sits in a pipeline between two
// ffmpeg commands, reads the WAV of unknown length that ffmpeg writes into a
// pipe, writes a WAV into one (with the length in its header when the input
// gave one), copies a finished file into a pipe where the format must seek,
// and a delivery from a pipe keeps the programme in a temporary file that it
// removes. Each pipeline's output is sample for sample the file render's.

#include "AmbrelTestSupport.h"
#include "MalformedAudioFiles.h"
#include "SndfileTestFiles.h"

#include <gtest/gtest.h>

namespace
{
struct PipeCase
{
    const char* name;
    /** The pipeline, with {in.wav}, {in.flac} and {out} (the file it leaves)
        in it; the renderer is $AMBREL. */
    const char* pipeline;
    /** The file render it must equal: arguments after `render`, {ref} the
        file it writes. */
    const char* reference;
    /** The output file's name suffix (its format). */
    const char* extension;
    /** The WAV header in the pipe gives the exact length (the input's did). */
    bool exactLengthInHeader;
};

void PrintTo (const PipeCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

const PipeCase kPipeCases[] = {
    { "FfmpegOnBothSides",
      "ffmpeg -nostdin -loglevel error -i {in.flac} -f wav - | $AMBREL render - - | ffmpeg -loglevel error -f wav -i - {out}",
      "{in.flac} {ref}", ".flac", false },
    { "KnownLengthThroughBothPipes", "cat {in.wav} | $AMBREL render - - --quiet | cat > {out}", "{in.wav} {ref}", ".wav", true },
    { "FlacIntoAPipe", "$AMBREL render {in.wav} - --format flac --quiet | cat > {out}", "{in.wav} {ref} --format flac", ".flac", false },
    { "DeliveryFromAPipe", "cat {in.wav} | $AMBREL render - {out} --deliver --target -16 --quiet",
      "{in.wav} {ref} --deliver --target -16", ".wav", false },
};

std::string expand (std::string text, const qvtest::TemporaryFolder& folder, const juce::String& extension)
{
    const std::pair<const char*, juce::String> placeholders[] = {
        { "{in.wav}", folder.path ("in.wav") },
        { "{in.flac}", folder.path ("in.flac") },
        { "{out}", folder.path ("piped" + extension) },
        { "{ref}", folder.path ("reference" + extension) },
    };
    for (const auto& [placeholder, value] : placeholders)
        for (auto position = text.find (placeholder); position != std::string::npos; position = text.find (placeholder))
            text.replace (position, std::strlen (placeholder), value.toStdString());
    return text;
}

class AmbrelPipeTest : public ::testing::TestWithParam<PipeCase>
{
protected:
    qvtest::TemporaryFolder folder;
    qvtest::TemporaryFolder temporaries;
};

TEST_P (AmbrelPipeTest, GivesTheFileRendersSamplesAndLeavesNoTemporaryFile)
{
    const auto& pipe = GetParam();
    // Quiet speech-like bursts and a louder stretch, so the leveler and the
    // limiter both move.
    constexpr double kRateHz = 44100.0;
    const auto programme = qvtest::concatenate ({ qvtest::toneBursts (440.0, -30.0, 0.3, 0.2, 2.0, kRateHz),
                                                  qvtest::pinkNoise (-12.0, 2.0, kRateHz, 9) });
    qvtest::ChannelBuffers channels { programme, qvtest::withGainDb (programme, -3.0) };
    qvtest::writeAudioFile (folder.file ("in.wav"), qvtest::FileKind::wav, kRateHz, channels, 16);
    qvtest::writeAudioFile (folder.file ("in.flac"), qvtest::FileKind::flac, kRateHz, channels, 16);

    const auto piped = qvtest::runShell (expand (pipe.pipeline, folder, pipe.extension), temporaries.folder.getFullPathName());
    ASSERT_EQ (piped.exitCode, 0) << piped.standardError;
    std::vector<std::string> referenceArguments { "render" };
    for (const auto& argument : juce::StringArray::fromTokens (expand (pipe.reference, folder, pipe.extension), " ", {}))
        referenceArguments.push_back (argument.toStdString());
    referenceArguments.push_back ("--quiet");
    const auto reference = qvtest::runAmbrel (referenceArguments);
    ASSERT_EQ (reference.exitCode, 0) << reference.standardError;

    const auto pipedFile = qvtest::readWithSndfile (folder.file (juce::String ("piped") + pipe.extension));
    const auto referenceFile = qvtest::readWithSndfile (folder.file (juce::String ("reference") + pipe.extension));
    ASSERT_TRUE (pipedFile.opened);
    ASSERT_EQ (pipedFile.channels.size(), 2u);
    ASSERT_EQ (pipedFile.channels[0].size(), programme.size());
    EXPECT_EQ (pipedFile.channels, referenceFile.channels);
    EXPECT_GT (qvtest::peakOf (pipedFile.channels[0]), 0.1);

    if (pipe.exactLengthInHeader)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (folder.file ("piped.wav").loadFileAsData (bytes));
        const auto data = qvtest::chunkOffset (bytes, "data");
        ASSERT_GT (data, 0u);
        const auto* header = static_cast<const uint8_t*> (bytes.getData()) + data + 4;
        const uint32_t dataBytes = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t> (header[3]) << 24);
        EXPECT_EQ (dataBytes, programme.size() * 2 * 2);
    }
    // A delivery's copy of standard input and a spooled output are gone.
    EXPECT_TRUE (temporaries.entries().isEmpty()) << temporaries.entries().joinIntoString (", ");
}

INSTANTIATE_TEST_SUITE_P (Pipes, AmbrelPipeTest, ::testing::ValuesIn (kPipeCases),
                          [] (const ::testing::TestParamInfo<PipeCase>& caseInfo) { return std::string (caseInfo.param.name); });

struct StandardInputRefusal
{
    const char* name;
    /** The malformed file: "badalign", "validover", "float24" or "truncated". */
    const char* file;
    /** Through a pipe (cat FILE |) or as a redirected file (< FILE). */
    bool throughPipe;
    const char* stderrFragment;
};

void PrintTo (const StandardInputRefusal& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

const StandardInputRefusal kStandardInputRefusals[] = {
    { "BlockAlignOfAnotherSizeThroughAPipe", "badalign", true, "its header gives 6 bytes per sample frame, but 2 channels of 16 bits take 4" },
    { "BlockAlignOfAnotherSizeRedirected", "badalign", false, "its header gives 6 bytes per sample frame, but 2 channels of 16 bits take 4" },
    { "MoreValidBitsThanTheContainerThroughAPipe", "validover", true, "32 valid bits in a 24-bit sample" },
    { "FloatOfTwentyFourBitsRedirected", "float24", false, "24 bits per floating-point sample (readable: 32 or 64)" },
    // Through a pipe the length shows only at the stream's end; a
    // redirected file is checked whole before a sample is read.
    { "TruncatedThroughAPipe", "truncated", true, "the file is truncated or its header lies about its length" },
    { "TruncatedRedirected", "truncated", false, "its header announces 24000 sample frames, the file holds 14" },
};

class AmbrelStandardInputRefusalTest : public ::testing::TestWithParam<StandardInputRefusal>
{
};

// Standard input gets the container check a file gets: a pipe's header is
// read from the start of its stream without taking it from the pipe.
TEST_P (AmbrelStandardInputRefusalTest, RefusesWithOneLineAndLeavesNothing)
{
    const auto& refusal = GetParam();
    qvtest::TemporaryFolder folder;
    qvtest::TemporaryFolder output;
    qvtest::writeAudioFile (folder.file ("whole.wav"), qvtest::FileKind::wav, 48000.0,
                            qvtest::replicate (qvtest::sineDbfs (997.0, -20.0, 0.5, 48000.0), 2), 16);
    qvtest::writeTruncatedCopy (folder.file ("whole.wav"), folder.file ("truncated.wav"), 0.6);
    const auto handMade = [&folder] (int formatTag, int bits, int blockAlign, int validBits, const juce::String& name)
    {
        qvtest::HandMadeWav made;
        made.formatTag = formatTag;
        made.bitsPerSample = bits;
        made.blockAlign = blockAlign;
        made.extensibleValidBits = validBits;
        made.data.setSize (static_cast<size_t> (4800 * blockAlign), true);
        made.writeTo (folder.file (name));
    };
    handMade (1, 16, 6, 0, "badalign.wav");
    handMade (1, 24, 6, 32, "validover.wav");
    handMade (3, 24, 6, 0, "float24.wav");

    const auto input = folder.path (juce::String (refusal.file) + ".wav").toStdString();
    const auto target = output.path ("out.wav").toStdString();
    const auto refused = qvtest::runShell (refusal.throughPipe ? "cat " + input + " | $AMBREL render - " + target
                                                               : "$AMBREL render - " + target + " < " + input);
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_EQ (refused.standardError.rfind ("ambrel: cannot read standard input: ", 0), 0u) << refused.standardError;
    EXPECT_NE (refused.standardError.find (refusal.stderrFragment), std::string::npos) << refused.standardError;
    EXPECT_EQ (std::count (refused.standardError.begin(), refused.standardError.end(), '\n'), 1) << refused.standardError;
    EXPECT_TRUE (output.entries().isEmpty()) << output.entries().joinIntoString (", ");
}

INSTANTIATE_TEST_SUITE_P (Pipes, AmbrelStandardInputRefusalTest, ::testing::ValuesIn (kStandardInputRefusals),
                          [] (const ::testing::TestParamInfo<StandardInputRefusal>& caseInfo) { return std::string (caseInfo.param.name); });

// libsndfile must seek in a FLAC file, so one through a pipe is refused
// with one line that says what to do instead, and nothing is written.
TEST (AmbrelPipe, AFlacThroughAPipeIsRefusedWithWhatToDoInstead)
{
    qvtest::TemporaryFolder folder;
    qvtest::writeAudioFile (folder.file ("in.flac"), qvtest::FileKind::flac, 48000.0,
                            qvtest::replicate (qvtest::sineDbfs (997.0, -20.0, 1.0, 48000.0), 2), 16);
    const auto refused = qvtest::runShell ("cat " + folder.path ("in.flac").toStdString() + " | $AMBREL render - "
                                           + folder.path ("out.wav").toStdString());
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_EQ (refused.standardError.rfind ("ambrel: cannot read standard input: ", 0), 0u) << refused.standardError;
    EXPECT_NE (refused.standardError.find ("give other formats as a file, or as a WAV: ffmpeg -i FILE -f wav -"), std::string::npos)
        << refused.standardError;
    EXPECT_EQ (std::count (refused.standardError.begin(), refused.standardError.end(), '\n'), 1) << refused.standardError;
    EXPECT_EQ (folder.entries(), juce::StringArray ({ "in.flac" }));
}

// With the audio on standard output the table goes to standard error, whole,
// and a refused write into the pipe fails the render with one line.
TEST (AmbrelPipe, TheTableGoesToStandardErrorWhenTheAudioTakesStandardOutput)
{
    qvtest::TemporaryFolder folder;
    qvtest::writeAudioFile (folder.file ("in.wav"), qvtest::FileKind::wav, 48000.0,
                            qvtest::replicate (qvtest::sineDbfs (997.0, -20.0, 1.0, 48000.0), 2), 16);
    const auto rendered = qvtest::runShell ("$AMBREL render " + folder.path ("in.wav").toStdString() + " - > "
                                            + folder.path ("out.wav").toStdString());
    ASSERT_EQ (rendered.exitCode, 0) << rendered.standardError;
    EXPECT_NE (rendered.standardError.find ("integrated"), std::string::npos) << rendered.standardError;
    EXPECT_NE (rendered.standardError.find ("-> standard output"), std::string::npos) << rendered.standardError;
    EXPECT_EQ (qvtest::readWithSndfile (folder.file ("out.wav")).channels[0].size(), 48000u);

    const auto closed = qvtest::runAmbrel ({ "render", folder.path ("in.wav").toStdString(), "-" },
                                           qvtest::StandardOutputTarget::closedPipe());
    EXPECT_EQ (closed.exitCode, 1);
    EXPECT_EQ (closed.standardError.rfind ("ambrel: cannot write standard output: Broken pipe", 0), 0u) << closed.standardError;
    EXPECT_EQ (std::count (closed.standardError.begin(), closed.standardError.end(), '\n'), 1) << closed.standardError;
}
} // namespace
