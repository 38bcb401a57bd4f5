// Outputs that are not ordinary files on a disk with room: a device is
// written into as it is and never replaced, and a disk that fills up mid-way
// leaves neither a partial output nor a temporary file behind.

#include "AmbrelTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
bool isCharacterDevice (const char* path)
{
    struct stat status {};
    return ::stat (path, &status) == 0 && S_ISCHR (status.st_mode);
}

/** A stereo 16-bit WAV of half a second: 96 kB of audio. */
void writeInput (const qvtest::TemporaryFolder& folder)
{
    const auto tone = qvtest::sineDbfs (997.0, -20.0, 0.5, 48000.0);
    qvtest::writeAudioFile (folder.file ("in.wav"), qvtest::FileKind::wav, 48000.0, qvtest::replicate (tone, 2), 16);
}

/** Limits the size of any file this process and its children write, and
    ignores the signal the kernel sends at the limit, so a write past it
    fails with EFBIG as one on a full disk fails with ENOSPC. */
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &previousLimit);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limited = previousLimit;
        limited.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previousLimit);
        std::signal (SIGXFSZ, previousHandler);
    }
    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

private:
    rlimit previousLimit {};
    void (*previousHandler) (int) = SIG_DFL;
};

TEST (AmbrelOutputDevice, RendersIntoDevNullAndLeavesTheDevicesInPlace)
{
    qvtest::TemporaryFolder folder;
    writeInput (folder);
    const auto input = folder.path ("in.wav").toStdString();

    const auto intoNull = qvtest::runAmbrel ({ "render", input, "/dev/null" });
    EXPECT_EQ (intoNull.exitCode, 0) << intoNull.standardError;
    EXPECT_NE (intoNull.standardOutput.find ("integrated"), std::string::npos);

    // --force asks to replace a file; a device is never replaced, full or not.
    const auto intoFull = qvtest::runAmbrel ({ "render", input, "/dev/full", "--force" });
    EXPECT_EQ (intoFull.exitCode, 1);
    EXPECT_TRUE (isCharacterDevice ("/dev/null"));
    EXPECT_TRUE (isCharacterDevice ("/dev/full"));
    EXPECT_EQ (folder.entries(), juce::StringArray ({ "in.wav" }));
}

struct FullDiskCase
{
    const char* name;
    rlim_t roomBytes;
    std::vector<std::string> extraArguments;
};

class AmbrelFullDisk : public ::testing::TestWithParam<FullDiskCase>
{
};

// The disk fills up after the header, in the middle of the audio, or only
// with the last block and the final header, which the writer writes while
// it closes: every time one line, exit 1, no output, no temporary file. (The
// limit also holds for the captured stderr, so the room is never below a
// line of it.)
TEST_P (AmbrelFullDisk, LeavesNothingBehind)
{
    const auto& testCase = GetParam();
    qvtest::TemporaryFolder folder;
    writeInput (folder);
    juce::MemoryBlock inputBefore;
    ASSERT_TRUE (folder.file ("in.wav").loadFileAsData (inputBefore));

    std::vector<std::string> arguments { "render", folder.path ("in.wav").toStdString(), folder.path ("out.wav").toStdString() };
    arguments.insert (arguments.end(), testCase.extraArguments.begin(), testCase.extraArguments.end());
    qvtest::ProcessResult result;
    {
        const ScopedFileSizeLimit limit (testCase.roomBytes);
        result = qvtest::runAmbrel (arguments);
    }

    EXPECT_EQ (result.exitCode, 1) << result.standardError;
    EXPECT_EQ (result.standardError.rfind ("ambrel: cannot write '" + folder.path ("out.wav").toStdString() + "': ", 0), 0u)
        << result.standardError;
    EXPECT_NE (result.standardError.find ("nothing was replaced"), std::string::npos) << result.standardError;
    EXPECT_EQ (std::count (result.standardError.begin(), result.standardError.end(), '\n'), 1) << result.standardError;
    EXPECT_EQ (folder.entries(), juce::StringArray ({ "in.wav" }));
    juce::MemoryBlock inputAfter;
    ASSERT_TRUE (folder.file ("in.wav").loadFileAsData (inputAfter));
    EXPECT_EQ (inputAfter, inputBefore);
}

INSTANTIATE_TEST_SUITE_P (Renderer, AmbrelFullDisk,
                          ::testing::Values (FullDiskCase { "RoomForTheHeaderOnly", 1024, {} },
                                             FullDiskCase { "RoomForHalfTheAudio", 48 * 1024, {} },
                                             FullDiskCase { "RoomForAllButTheLastBlock", 90 * 1024, { "--block", "4096" } },
                                             FullDiskCase { "FloatOutputRoomForHalf", 96 * 1024, { "--float" } }),
                          [] (const ::testing::TestParamInfo<FullDiskCase>& caseInfo) { return std::string (caseInfo.param.name); });
} // namespace
