// The renderer streams: its memory does not grow with the file's length,
// and a render that stops early leaves the output as it was.

#include "AmbrelTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace
{
/** Writes seconds of a quiet, moving signal as a mono 16-bit WAV in small
    pieces, so the test itself never holds the file either. */
void writeLongFile (const juce::File& file, double seconds, double sampleRateHz)
{
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRateHz, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();

    constexpr int kPiece = 16000;
    juce::AudioBuffer<float> piece (1, kPiece);
    qvtest::Random random (3);
    const auto total = static_cast<int64_t> (seconds * sampleRateHz);
    for (int64_t written = 0; written < total; written += kPiece)
    {
        const int count = static_cast<int> (std::min<int64_t> (kPiece, total - written));
        for (int index = 0; index < count; ++index)
            piece.setSample (0, index, static_cast<float> (0.05 * random.nextBipolar()));
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (piece, 0, count));
    }
}

int64_t lengthOf (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

/** How a render of NAME.wav into NAME-out.wav is run. */
struct StreamingCase
{
    const char* name;
    qvtest::ProcessResult (*run) (const qvtest::TemporaryFolder& folder, const juce::String& name);
};

void PrintTo (const StreamingCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

const StreamingCase kStreamingCases[] = {
    { "FileToFile", [] (const qvtest::TemporaryFolder& folder, const juce::String& name)
      { return qvtest::runAmbrel ({ "render", folder.path (name + ".wav").toStdString(), folder.path (name + "-out.wav").toStdString(), "--quiet" }); } },
    // Standard input is streamed too; the largest process the shell waits
    // for is the renderer.
    { "PipeToPipe", [] (const qvtest::TemporaryFolder& folder, const juce::String& name)
      { return qvtest::runShell ("cat '" + folder.path (name + ".wav").toStdString() + "' | $AMBREL render - - --quiet | cat > '"
                                 + folder.path (name + "-out.wav").toStdString() + "'"); } },
};

class AmbrelStreamingMemoryTest : public ::testing::TestWithParam<StreamingCase>
{
};

TEST_P (AmbrelStreamingMemoryTest, PeakMemoryOfATenMinuteRenderMatchesAOneMinuteRender)
{
    // 16 kHz mono keeps the test quick; held in memory, the ten-minute file
    // would take 19 MB as 16-bit codes and 38 MB as floats, the one-minute
    // file a tenth of that.
    constexpr double kSampleRateHz = 16000.0;
    constexpr long kAllowedGrowthKb = 3 * 1024;

    qvtest::TemporaryFolder folder;
    writeLongFile (folder.file ("short.wav"), 60.0, kSampleRateHz);
    writeLongFile (folder.file ("long.wav"), 600.0, kSampleRateHz);

    const auto shortRun = GetParam().run (folder, "short");
    const auto longRun = GetParam().run (folder, "long");
    ASSERT_EQ (shortRun.exitCode, 0) << shortRun.standardError;
    ASSERT_EQ (longRun.exitCode, 0) << longRun.standardError;
    EXPECT_EQ (lengthOf (folder.file ("long-out.wav")), lengthOf (folder.file ("long.wav")));

    EXPECT_GT (shortRun.maxResidentKb, 0);
    EXPECT_LT (longRun.maxResidentKb - shortRun.maxResidentKb, kAllowedGrowthKb)
        << "one minute: " << shortRun.maxResidentKb << " kB, ten minutes: " << longRun.maxResidentKb << " kB";
}

INSTANTIATE_TEST_SUITE_P (AmbrelStreaming, AmbrelStreamingMemoryTest, ::testing::ValuesIn (kStreamingCases),
                          [] (const ::testing::TestParamInfo<StreamingCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (AmbrelStreaming, AStoppedRenderLeavesTheExistingOutputAndNoTemporaryFile)
{
    qvtest::TemporaryFolder folder;
    qvtest::writeAudioFile (folder.file ("in.wav"), qvtest::FileKind::wav, 48000.0,
                            qvtest::replicate (qvtest::sineDbfs (997.0, -20.0, 2.0, 48000.0), 2), 16);
    ASSERT_TRUE (folder.file ("out.wav").replaceWithText ("the good render from yesterday"));

    const std::atomic<bool> stopNow { true };
    auto request = qvtest::renderRequest (folder.file ("in.wav"), folder.file ("out.wav"));
    request.force = true;
    request.cancelRequested = &stopNow;
    const auto render = qvtest::renderInProcess (request);

    ASSERT_TRUE (render.failure.has_value());
    EXPECT_EQ (render.failure->exitCode, qvam::ambrel::kExitFailure);
    EXPECT_EQ (folder.file ("out.wav").loadFileAsString(), juce::String ("the good render from yesterday"));
    EXPECT_EQ (folder.entries(), juce::StringArray ({ "in.wav", "out.wav" }));
}
class AmbrelSignalTest : public ::testing::TestWithParam<int>
{
};

// Ctrl-C, a kill or a closed terminal (SIGHUP) in the middle of a render:
// the program stops at the next block, removes its temporary file, leaves
// the existing output as it was and exits 1 with one line.
TEST_P (AmbrelSignalTest, StopsTheRenderAndLeavesNoTemporaryFile)
{
    qvtest::TemporaryFolder folder;
    writeLongFile (folder.file ("long.wav"), 120.0, 48000.0);
    ASSERT_TRUE (folder.file ("out.wav").replaceWithText ("the good render from yesterday"));

    std::vector<std::string> arguments { QV_AMBREL_EXECUTABLE, "render", folder.path ("long.wav").toStdString(),
                                         folder.path ("out.wav").toStdString(), "--force", "--block", "32" };
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);
    const auto errPath = folder.path ("stderr.txt").toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    ASSERT_EQ (posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    // The signal goes once the temporary output exists, so the render is
    // under way (a bounded wait: the render takes seconds).
    const auto hasTemporary = [&folder]
    {
        for (const auto& name : folder.entries())
            if (name.startsWith (".out_temp"))
                return true;
        return false;
    };
    for (int attempt = 0; attempt < 20000 && ! hasTemporary(); ++attempt)
        ::usleep (1000);
    ASSERT_TRUE (hasTemporary());
    ASSERT_EQ (::kill (child, GetParam()), 0);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);

    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status);
    EXPECT_EQ (WEXITSTATUS (status), 1);
    const auto standardError = folder.file ("stderr.txt").loadFileAsString();
    EXPECT_TRUE (standardError.startsWith ("ambrel: interrupted; the output")) << standardError;
    EXPECT_EQ (folder.file ("out.wav").loadFileAsString(), juce::String ("the good render from yesterday"));
    EXPECT_EQ (folder.entries(), juce::StringArray ({ "long.wav", "out.wav", "stderr.txt" }));
}

INSTANTIATE_TEST_SUITE_P (Renderer, AmbrelSignalTest, ::testing::Values (SIGINT, SIGTERM, SIGHUP),
                          [] (const ::testing::TestParamInfo<int>& caseInfo)
                          {
                              switch (caseInfo.param)
                              {
                                  case SIGINT: return std::string ("Interrupt");
                                  case SIGTERM: return std::string ("Terminate");
                                  default: return std::string ("Hangup");
                              }
                          });
} // namespace
