// The demo: a deterministic programme with real dynamics, written, rendered
// and reported by one command that needs no input.

#include "AmbrelTestSupport.h"
#include "DemoProgramme.h"

#include <gtest/gtest.h>

namespace
{
/** RMS in dBFS of the left channel of the programme between two times. */
double rmsDbBetween (const std::vector<float>& left, double startSeconds, double endSeconds)
{
    const auto start = qvtest::secondsToSamples (startSeconds, qvam::ambrel::DemoProgramme::kSampleRateHz);
    const auto end = qvtest::secondsToSamples (endSeconds, qvam::ambrel::DemoProgramme::kSampleRateHz);
    const std::vector<float> part (left.begin() + static_cast<std::ptrdiff_t> (start), left.begin() + static_cast<std::ptrdiff_t> (end));
    return 20.0 * std::log10 (std::max (qvtest::rms (part), 1.0e-12));
}

std::vector<float> renderLeft (double seconds)
{
    qvam::ambrel::DemoProgramme programme;
    const auto length = qvtest::secondsToSamples (seconds, qvam::ambrel::DemoProgramme::kSampleRateHz);
    std::vector<float> left (length), right (length);
    // In uneven pieces, as a writer would ask for them.
    for (size_t done = 0; done < length;)
    {
        const auto count = std::min<size_t> (length - done, 1000 + done % 777);
        programme.render (left.data() + done, right.data() + done, static_cast<int> (count));
        done += count;
    }
    return left;
}

TEST (AmbrelDemo, ProgrammeIsDeterministicAndHasSpeechPausesAndLouderMusic)
{
    EXPECT_EQ (renderLeft (5.0), renderLeft (5.0));

    const auto first = renderLeft (52.0);

    EXPECT_LT (qvtest::peakOf (first), 1.0);
    const double quietSpeech = rmsDbBetween (first, 1.0, 9.5);
    const double pause = rmsDbBetween (first, 10.2, 11.3);
    const double loudMusic = rmsDbBetween (first, 47.5, 51.5);
    const double breakdown = rmsDbBetween (first, 44.5, 46.5);
    EXPECT_GT (quietSpeech, -45.0);
    EXPECT_LT (pause, -55.0);
    EXPECT_GT (loudMusic - quietSpeech, 10.0);
    EXPECT_GT (loudMusic - breakdown, 10.0);
}

TEST (AmbrelDemo, OneCommandWritesTheProgrammeTheRenderAndTheReport)
{
    qvtest::TemporaryFolder folder;
    const auto demoFolder = folder.file ("demo");
    const auto result = qvtest::runAmbrel ({ "demo", "--out", demoFolder.getFullPathName().toStdString(), "--json", "-" });
    ASSERT_EQ (result.exitCode, 0) << result.standardError;

    const auto programme = qvtest::readAudioFile (demoFolder.getChildFile ("programme.wav"));
    const auto levelled = qvtest::readAudioFile (demoFolder.getChildFile ("programme-levelled.wav"));
    ASSERT_TRUE (programme.opened && levelled.opened);
    EXPECT_EQ (programme.numChannels, 2);
    EXPECT_EQ (programme.sampleRateHz, 48000.0);
    EXPECT_NEAR (static_cast<double> (programme.lengthInSamples) / programme.sampleRateHz, 64.0, 1.0e-9);
    EXPECT_EQ (levelled.lengthInSamples, programme.lengthInSamples);

    juce::var json;
    ASSERT_TRUE (juce::JSON::parse (juce::String (result.standardOutput), json).wasOk()) << result.standardOutput;
    const auto fromFile = juce::JSON::parse (demoFolder.getChildFile ("report.json"));
    EXPECT_EQ (juce::JSON::toString (fromFile["input"]), juce::JSON::toString (json["input"]));

    // A programme with work for a leveler: louder than the default target
    // overall, and a wide loudness range.
    const double integrated = json["input"]["integratedLufs"];
    const double range = json["input"]["lraLu"];
    EXPECT_GT (integrated, -20.0);
    EXPECT_LT (integrated, -15.0);
    EXPECT_GT (range, 10.0);

    // Run again into the same folder, the demo replaces its own files (and
    // leaves no temporary); a --json file elsewhere follows --force.
    const auto again = qvtest::runAmbrel ({ "demo", "--out", demoFolder.getFullPathName().toStdString(), "--quiet" });
    EXPECT_EQ (again.exitCode, 0) << again.standardError;
    const juce::StringArray demoFiles { "history.csv", "plot.png", "programme-levelled.wav", "programme.wav", "report.json" };
    juce::StringArray names;
    for (const auto& entry : demoFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (entry.getFileName());
    names.sort (false);
    EXPECT_EQ (names, demoFiles);
    ASSERT_TRUE (folder.file ("mine.json").replaceWithText ("kept"));
    const auto programmeWritten = demoFolder.getChildFile ("programme.wav").getLastModificationTime();
    const auto refused = qvtest::runAmbrel ({ "demo", "--out", demoFolder.getFullPathName().toStdString(), "--quiet", "--json",
                                              folder.path ("mine.json").toStdString() });
    EXPECT_EQ (refused.exitCode, 2);
    EXPECT_NE (refused.standardError.find ("exists; add --force"), std::string::npos) << refused.standardError;
    EXPECT_EQ (folder.file ("mine.json").loadFileAsString(), "kept");
    // Refused before the demo wrote anything: its programme is the one before.
    EXPECT_EQ (demoFolder.getChildFile ("programme.wav").getLastModificationTime(), programmeWritten);
}
} // namespace
