// Outputs that are not ordinary files on a disk with room: a device is
// written into as it is and never replaced, and a disk that fills up mid-way
// leaves neither a partial output nor a temporary file behind. The same holds
// for the side files (report, plot, history, state, the demo's files) and for
// standard output.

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

bool isSymbolicLink (const char* path)
{
    struct stat status {};
    return ::lstat (path, &status) == 0 && S_ISLNK (status.st_mode);
}

int linesOf (const std::string& text)
{
    return static_cast<int> (std::count (text.begin(), text.end(), '\n'));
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

// Every side file goes into a device as it is (the JUCE way of writing a
// hidden file and renaming it over the target would replace the device node,
// or the /dev/stdout link, for root), and through a link into the file it
// names, leaving the link.
TEST (AmbrelOutputDevice, SideFilesGoIntoDevicesAndThroughLinksWithoutReplacingThem)
{
    qvtest::TemporaryFolder folder;
    writeInput (folder);
    const auto input = folder.path ("in.wav").toStdString();

    const auto intoNull = qvtest::runAmbrel ({ "render", input, folder.path ("out.wav").toStdString(), "--json", "/dev/null",
                                               "--plot", "/dev/null", "--history", "/dev/null", "--save-state", "/dev/null" });
    EXPECT_EQ (intoNull.exitCode, 0) << intoNull.standardError;
    EXPECT_TRUE (isCharacterDevice ("/dev/null"));
    EXPECT_EQ (folder.entries(), juce::StringArray ({ "in.wav", "out.wav" }));

    // /dev/stdout is a link to the process's own descriptor, here /dev/null.
    const auto intoStdout = qvtest::runAmbrel ({ "render", input, "/dev/null", "--json", "/dev/stdout", "--quiet" },
                                               qvtest::StandardOutputTarget::intoPath ("/dev/null"));
    EXPECT_EQ (intoStdout.exitCode, 0) << intoStdout.standardError;
    EXPECT_TRUE (isSymbolicLink ("/dev/stdout"));
    EXPECT_TRUE (isCharacterDevice ("/dev/null"));

    ASSERT_TRUE (folder.file ("real.json").replaceWithText ("an older report"));
    ASSERT_EQ (::symlink ("real.json", folder.path ("link.json").toRawUTF8()), 0);
    const auto throughLink = qvtest::runAmbrel ({ "render", input, "/dev/null", "--json", folder.path ("link.json").toStdString(),
                                                  "--force", "--quiet" });
    EXPECT_EQ (throughLink.exitCode, 0) << throughLink.standardError;
    EXPECT_TRUE (isSymbolicLink (folder.path ("link.json").toRawUTF8()));
    EXPECT_TRUE (juce::JSON::parse (folder.file ("real.json")).isObject()) << folder.file ("real.json").loadFileAsString();
    EXPECT_EQ (folder.entries(), juce::StringArray ({ "in.wav", "link.json", "out.wav", "real.json" }));

    // The rendered audio goes through a link the same way.
    ASSERT_TRUE (folder.file ("real.wav").replaceWithText ("an older render"));
    ASSERT_EQ (::symlink ("real.wav", folder.path ("link.wav").toRawUTF8()), 0);
    const auto audioThroughLink = qvtest::runAmbrel ({ "render", input, folder.path ("link.wav").toStdString(), "--force", "--quiet" });
    EXPECT_EQ (audioThroughLink.exitCode, 0) << audioThroughLink.standardError;
    EXPECT_TRUE (isSymbolicLink (folder.path ("link.wav").toRawUTF8()));
    EXPECT_TRUE (folder.file ("real.wav").loadFileAsString().startsWith ("RIFF")) << "the linked file holds the render";
    EXPECT_EQ (folder.entries(), juce::StringArray ({ "in.wav", "link.json", "link.wav", "out.wav", "real.json", "real.wav" }));
}

// Standard output that cannot be written is a failure like any other: one
// line, exit 1, and the output is not moved into place, since the report
// goes out first.
TEST (AmbrelOutputDevice, StandardOutputOnAFullDiskFailsTheRenderAndReplacesNothing)
{
    qvtest::TemporaryFolder folder;
    writeInput (folder);
    for (const auto& extra : { std::vector<std::string> {}, std::vector<std::string> { "--json", "-" } })
    {
        std::vector<std::string> arguments { "render", folder.path ("in.wav").toStdString(), folder.path ("out.wav").toStdString() };
        arguments.insert (arguments.end(), extra.begin(), extra.end());
        const auto result = qvtest::runAmbrel (arguments, qvtest::StandardOutputTarget::intoPath ("/dev/full"));
        EXPECT_EQ (result.exitCode, 1) << result.standardError;
        EXPECT_EQ (result.standardError, "ambrel: cannot write to standard output: No space left on device\n");
        EXPECT_EQ (folder.entries(), juce::StringArray ({ "in.wav" }));
    }

    const auto help = qvtest::runAmbrel ({ "--help" }, qvtest::StandardOutputTarget::intoPath ("/dev/full"));
    EXPECT_EQ (help.exitCode, 1);
    EXPECT_EQ (linesOf (help.standardError), 1) << help.standardError;
}

// `ambrel render --out-dir ... | head -c 10`: the reader goes away while the
// batch runs. SIGPIPE is ignored, so the program is not killed with its
// temporary files left in the output folder: the renders finish, and the
// failed writes make the exit status 1.
TEST (AmbrelOutputDevice, BatchIntoAClosedPipeLeavesNoTemporaryAndFails)
{
    qvtest::TemporaryFolder folder;
    const auto tone = qvtest::sineDbfs (997.0, -20.0, 2.0, 48000.0);
    std::vector<std::string> arguments { "render", "--out-dir", folder.path ("bo").toStdString(), "-j", "2" };
    for (int index = 0; index < 4; ++index)
    {
        const auto name = "take" + juce::String (index) + ".wav";
        qvtest::writeAudioFile (folder.file (name), qvtest::FileKind::wav, 48000.0, qvtest::replicate (tone, 2), 16);
        arguments.push_back (folder.path (name).toStdString());
    }

    const auto result = qvtest::runAmbrel (arguments, qvtest::StandardOutputTarget::closedPipe());

    EXPECT_EQ (result.exitCode, 1) << "128 + 13 is death by SIGPIPE; stderr: " << result.standardError;
    EXPECT_NE (result.standardError.find ("ambrel: cannot write to standard output: Broken pipe"), std::string::npos)
        << result.standardError;
    for (const auto& entry : folder.file ("bo").findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        EXPECT_FALSE (entry.getFileName().startsWithChar ('.')) << "a temporary is left: " << entry.getFullPathName();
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

struct SideFileFullDiskCase
{
    const char* name;
    /** {dir} is the test folder; the output goes to /dev/null, which no
        size limit stops, so the side file is what meets the full disk. */
    std::vector<std::string> arguments;
    /** The file the message names, relative to the folder. */
    const char* failingName;
    const char* what;
    rlim_t roomBytes;
};

class AmbrelSideFileFullDisk : public ::testing::TestWithParam<SideFileFullDiskCase>
{
};

// A side file that the disk cannot take: one line with the system's reason,
// exit 1, no partial file and no temporary, the input as it was.
TEST_P (AmbrelSideFileFullDisk, FailsWithTheReasonAndLeavesNothingBehind)
{
    const auto& testCase = GetParam();
    qvtest::TemporaryFolder folder;
    const auto tone = qvtest::sineDbfs (997.0, -20.0, 2.0, 48000.0);
    qvtest::writeAudioFile (folder.file ("in.wav"), qvtest::FileKind::wav, 48000.0, qvtest::replicate (tone, 2), 16);
    const auto entriesBefore = folder.entries();

    std::vector<std::string> arguments;
    for (auto argument : testCase.arguments)
    {
        if (const auto position = argument.find ("{dir}"); position != std::string::npos)
            argument.replace (position, 5, folder.folder.getFullPathName().toStdString());
        arguments.push_back (argument);
    }
    qvtest::ProcessResult result;
    {
        const ScopedFileSizeLimit limit (testCase.roomBytes);
        result = qvtest::runAmbrel (arguments);
    }

    EXPECT_EQ (result.exitCode, 1) << result.standardError;
    EXPECT_EQ (result.standardError, "ambrel: cannot write " + std::string (testCase.what) + " '"
                                         + folder.path (testCase.failingName).toStdString() + "': File too large\n");
    juce::StringArray expectedEntries (entriesBefore);
    if (std::string (testCase.name) == "DemoProgramme")
        expectedEntries.add ("demo");
    expectedEntries.sort (false);
    EXPECT_EQ (folder.entries(), expectedEntries);
    if (folder.file ("demo").isDirectory())
    {
        EXPECT_EQ (folder.file ("demo").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Renderer, AmbrelSideFileFullDisk,
    ::testing::Values (
        SideFileFullDiskCase { "Report", { "render", "{dir}/in.wav", "/dev/null", "--json", "{dir}/r.json" }, "r.json", "the report", 1024 },
        SideFileFullDiskCase { "MeasureReport", { "measure", "{dir}/in.wav", "--json", "{dir}/r.json" }, "r.json", "the report", 256 },
        SideFileFullDiskCase { "Plot", { "render", "{dir}/in.wav", "/dev/null", "--plot", "{dir}/p.png" }, "p.png", "the plot", 4096 },
        SideFileFullDiskCase { "History", { "render", "{dir}/in.wav", "/dev/null", "--history", "{dir}/h.csv" }, "h.csv", "the history",
                               1024 },
        SideFileFullDiskCase { "State", { "render", "{dir}/in.wav", "/dev/null", "--save-state", "{dir}/s.state" }, "s.state",
                               "the state", 1024 },
        SideFileFullDiskCase { "DemoProgramme", { "demo", "--out", "{dir}/demo", "--quiet" }, "demo/programme.wav",
                               "the demo programme", 1024 * 1024 }),
    [] (const ::testing::TestParamInfo<SideFileFullDiskCase>& caseInfo) { return std::string (caseInfo.param.name); });
} // namespace
