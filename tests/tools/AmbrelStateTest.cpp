// Keeping a setting on the command line: --save-state writes the plug-in's
// state as a host saves it, --state starts a render from it.

#include "AmbrelTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// GoogleTest builds a new fixture for each test, so each has its own folder and its own quiet.wav,
// and state files of the same name never meet.
class AmbrelStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A steady programme near -35 LUFS: with a target of -16 and 18 dB
        // of boost the leveler ends the first render high.
        qvtest::writeAudioFile (folder.file ("quiet.wav"), qvtest::FileKind::wav, 48000.0,
                                qvtest::replicate (qvtest::sineDbfs (997.0, -35.0, 8.0, 48000.0), 2), 24);
    }

    // Runs the built program as a child process and waits for it. The report goes to standard
    // output through "--json -", which is where jsonOf reads it; the caller's options follow the
    // fixed arguments.
    qvtest::ProcessResult render (const char* outputName, std::vector<std::string> options)
    {
        std::vector<std::string> arguments { "render", folder.path ("quiet.wav").toStdString(),
                                             folder.path (outputName).toStdString(), "--json", "-" };
        arguments.insert (arguments.end(), options.begin(), options.end());
        return qvtest::runAmbrel (arguments);
    }

    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // The test therefore carries on after a parse error.
    static juce::var jsonOf (const qvtest::ProcessResult& result)
    {
        juce::var json;
        EXPECT_TRUE (juce::JSON::parse (juce::String (result.standardOutput), json).wasOk()) << result.standardOutput;
        return json;
    }

    qvtest::TemporaryFolder folder;
};

TEST_F (AmbrelStateTest, ASavedStateCarriesTheSettingsAndTheSettledGainIntoTheNextRender)
{
    const auto statePath = folder.path ("setting.state").toStdString();
    // No transient stage: the sine's onset would dip the gain it reports.
    const std::vector<std::string> setting { "--set", "targetLufs=-16", "--set", "maxBoost=18", "--set", "deClip=on",
                                             "--set", "transientDepth=0" };
    // A copy, so that the plain setting stays free of --save-state and can serve again for the
    // fresh render at the end.
    auto firstOptions = setting;
    firstOptions.insert (firstOptions.end(), { "--save-state", statePath });
    const auto first = render ("first.wav", firstOptions);
    ASSERT_EQ (first.exitCode, 0) << first.standardError;
    juce::MemoryBlock saved;
    ASSERT_TRUE (folder.file ("setting.state").loadFileAsData (saved));
    // Stops the test on a file too short for the four-byte read below.
    ASSERT_GT (saved.getSize(), 9u);
    EXPECT_EQ (juce::String (static_cast<const char*> (saved.getData()), 4), "VC2!") << "the host's own blob form";
    const double firstFinalGainDb = static_cast<double> (jsonOf (first)["gainDb"]["final"]);
    // Makes the later comparison meaningful. Going from -35 to -16 asks for 19 dB, more than the
    // 18 allowed, so a high final gain is expected; if it were 15 dB, the resumed render would
    // have to stay above 14 throughout, while a fresh one starts below 1.
    ASSERT_GT (firstFinalGainDb, 12.0) << "the programme should have been lifted";

    // No --set here, so the values checked below can only have come from the state file.
    const auto resumed = render ("resumed.wav", { "--state", statePath });
    ASSERT_EQ (resumed.exitCode, 0) << resumed.standardError;
    // Held in a named variable because parameters below is a reference into it.
    const auto resumedJson = jsonOf (resumed);
    const auto& parameters = resumedJson["settings"]["parameters"];
    EXPECT_NEAR (static_cast<double> (parameters["targetLufs"]), -16.0, 1.0e-6);
    EXPECT_NEAR (static_cast<double> (parameters["maxBoost"]), 18.0, 1.0e-6);
    EXPECT_TRUE (static_cast<bool> (parameters["deClip"]));
    // The leveler goes on from where the first render left it instead of
    // rising from 0 dB again.
    EXPECT_GT (static_cast<double> (resumedJson["gainDb"]["min"]), firstFinalGainDb - 1.0);

    // The control run: the same settings without the state must start near 0 dB, which shows that
    // the high start above came from the saved gain and not from the settings.
    const auto fresh = render ("fresh.wav", setting);
    ASSERT_EQ (fresh.exitCode, 0) << fresh.standardError;
    EXPECT_LT (static_cast<double> (jsonOf (fresh)["gainDb"]["min"]), 1.0);
}

TEST_F (AmbrelStateTest, PresetAndSettingsGivenWithAStateChangeIt)
{
    const auto statePath = folder.path ("setting.state").toStdString();
    // Saves two settings so that one can be overridden and the other watched.
    ASSERT_EQ (render ("first.wav", { "--set", "targetLufs=-16", "--set", "maxCut=6", "--save-state", statePath }).exitCode, 0);

    // Only targetLufs is given again: it must move from -16 to -20, while maxCut keeps the saved
    // 6.
    const auto changed = render ("changed.wav", { "--state", statePath, "--set", "targetLufs=-20" });
    ASSERT_EQ (changed.exitCode, 0) << changed.standardError;
    const auto changedJson = jsonOf (changed);
    const auto& parameters = changedJson["settings"]["parameters"];
    EXPECT_NEAR (static_cast<double> (parameters["targetLufs"]), -20.0, 1.0e-6);
    EXPECT_NEAR (static_cast<double> (parameters["maxCut"]), 6.0, 1.0e-6) << "the rest of the state stays";
}

TEST_F (AmbrelStateTest, AFailedRenderSavesNoState)
{
    // The target of -50 is what makes this run fail; --save-state is given as in a good run.
    const auto result = render ("out.wav", { "--set", "targetLufs=-50", "--save-state", folder.path ("s.state").toStdString() });
    // Differs from the 1 with which an interrupted render ends in the signal test.
    EXPECT_EQ (result.exitCode, 2);
    EXPECT_FALSE (folder.file ("s.state").exists());
}
} // namespace
