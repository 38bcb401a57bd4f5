// The report: every key, nothing where nothing was measured, the meter's
// values read the way EBU practice reads them, and the settings that the
// processor held, preset logic included.

#include "AmbrelTestSupport.h"
#include "Tolerances.h"
#include "params/ParameterIds.h"
#include "params/ParameterLayout.h"
#include "params/PresetActions.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// The six figures that the JSON carries for each measured side. The tests look them up by these
// exact spellings, so renaming a key in the report has to be matched here.
const char* const kFigureKeys[] = { "integratedLufs", "lraLu", "truePeakDbtp", "samplePeakDbfs", "maxMomentaryLufs",
                                    "maxShortTermLufs" };

// GoogleTest builds a new fixture for each test, so each has its own folder. That is why the tests
// can reuse names such as in.wav and out.wav, and why the measure test can compare the whole
// folder listing.
class AmbrelReportTest : public ::testing::Test
{
protected:
    /** A stereo 997 Hz sine at levelDbfs on both channels: a stereo sine at
        L dBFS reads L LUFS (EBU Tech 3341 case 1 at -23). */
    juce::File writeStereoSine (const juce::String& name, double levelDbfs, double seconds)
    {
        const auto file = folder.file (name);
        qvtest::writeAudioFile (file, qvtest::FileKind::wav, 48000.0,
                                qvtest::replicate (qvtest::sineDbfs (997.0, levelDbfs, seconds, 48000.0), 2), 24);
        return file;
    }

    qvtest::TemporaryFolder folder;
};

TEST_F (AmbrelReportTest, JsonOnStandardOutputHasEveryKeyAndNothingElse)
{
    const auto input = writeStereoSine ("in.wav", -20.0, 4.0);
    // The "-" after --json asks for the report on standard output instead of in a file. --quiet is
    // left out here, so the run also covers a command that is free to print its usual messages:
    // they must not come before the JSON, or the parse below fails.
    const auto result = qvtest::runAmbrel ({ "render", input.getFullPathName().toStdString(),
                                             folder.path ("out.wav").toStdString(), "--preset", "Streaming -14",
                                             "--json", "-" });
    ASSERT_EQ (result.exitCode, 0) << result.standardError;

    // stdout is the JSON alone: it parses as one object.
    juce::var json;
    ASSERT_TRUE (juce::JSON::parse (juce::String (result.standardOutput), json).wasOk()) << result.standardOutput;
    ASSERT_TRUE (json.isObject());

    EXPECT_TRUE (json["file"].isString());
    EXPECT_EQ (json["file"].toString(), input.getFullPathName());
    EXPECT_EQ (static_cast<double> (json["sampleRate"]), 48000.0);
    EXPECT_EQ (static_cast<int> (json["channels"]), 2);
    EXPECT_EQ (json["layout"].toString(), juce::String ("stereo"));
    // 1 ms is 48 frames at this rate, out of 192000 in the file.
    EXPECT_NEAR (static_cast<double> (json["durationSeconds"]), 4.0, 1.0e-3);
    EXPECT_GT (static_cast<int> (json["latencySamples"]), 0);
    for (const char* side : { "input", "output" })
    {
        ASSERT_TRUE (json[side].isObject()) << side;
        for (const char* key : kFigureKeys)
        {
            // The presence check comes first because looking up a missing key gives a void value,
            // which would look the same as a figure written as null.
            ASSERT_TRUE (json[side].hasProperty (key)) << side << "." << key;
            // Either number type will do: JUCE's parser gives an integer for a value written
            // without a fraction, so a figure that happens to be whole does not come back as a
            // double.
            EXPECT_TRUE (json[side][key].isDouble() || json[side][key].isInt()) << side << "." << key << " is not a number";
        }
    }
    for (const char* key : { "min", "max", "final" })
        EXPECT_TRUE (json["gainDb"].hasProperty (key)) << key;
    EXPECT_TRUE (json.hasProperty ("limiterMaxCutDb"));
    // A stereo bus has no binaural guard, so no binaural figures.
    EXPECT_FALSE (json.hasProperty ("binaural"));
    EXPECT_GT (static_cast<double> (json["processingSeconds"]), 0.0);
    EXPECT_GT (static_cast<double> (json["realtimeFactor"]), 0.0);

    // The echo of the settings names the preset in force and its row.
    EXPECT_EQ (json["settings"]["preset"].toString(), juce::String ("Streaming -14"));
    // The two names agree here because no setting was changed after the preset. They are separate
    // keys because an assignment can move the processor off the requested preset, as the cases of
    // AmbrelSettingsTest that end in Custom show.
    EXPECT_EQ (json["settings"]["requestedPreset"].toString(), juce::String ("Streaming -14"));
    EXPECT_NEAR (static_cast<double> (json["settings"]["parameters"]["targetLufs"]), -14.0, 1.0e-6);
    for (const char* id : qvam::ids::all)
        EXPECT_TRUE (json["settings"]["parameters"].hasProperty (id)) << id;
}

// A 7.1.4 render with the guard on: the same sine in every channel folds
// down coherently and reads several LU louder on headphones than on the
// speakers, so with the limit 1 LU under the target the guard pulls. The
// JSON carries the binaural figures under "binaural", the table a row.
TEST_F (AmbrelReportTest, SevenOneFourRenderWithTheGuardReportsTheBinauralFigures)
{
    const auto input = folder.file ("714.wav");
    qvtest::writeAudioFile (input, qvtest::FileKind::wav, 48000.0,
                            qvtest::replicate (qvtest::sineDbfs (997.0, -30.0, 8.0, 48000.0), 12), 24);
    // This goes through the command line, so the settings also pass through --set as text.
    // AmbrelBinauralReportTest makes the same three assignments on a request inside the process.
    const auto result = qvtest::runAmbrel ({ "render", input.getFullPathName().toStdString(), folder.path ("out.wav").toStdString(),
                                             "--set", "binauralGuard=1", "--set", "targetLufs=-23", "--set",
                                             "binauralLimitLufs=-24", "--json", "-" });
    ASSERT_EQ (result.exitCode, 0) << result.standardError;
    juce::var json;
    ASSERT_TRUE (juce::JSON::parse (juce::String (result.standardOutput), json).wasOk()) << result.standardOutput;

    const auto& binaural = json["binaural"];
    ASSERT_TRUE (binaural.isObject()) << result.standardOutput;
    // Pins the set at integratedLufs, gapLu, guardMaxDb and pulled. A figure added to the object
    // fails here until the count is raised.
    EXPECT_EQ (binaural.getDynamicObject()->getProperties().size(), 4);
    const double binauralLufs = binaural["integratedLufs"];
    const double gapLu = binaural["gapLu"];
    const double guardMaxDb = binaural["guardMaxDb"];
    // With a limit of -24 and a target of -23 the aim described below comes to -1.5 dB less the
    // gap. A gap of 0.3 LU puts it at -1.8 dB, which at 4 dB/s is reached in about half a second
    // of the 8 s tone, so a cut deeper than 1 dB must show.
    EXPECT_GT (gapLu, 0.3);
    // The gap has to agree with the two loudness figures printed beside it: binaural less output,
    // so it is positive when headphones read louder.
    EXPECT_NEAR (binauralLufs - static_cast<double> (json["output"]["integratedLufs"]), gapLu, 0.1);
    // The aim heads for limit - 0.5 - (target + gap), at most 4 dB/s.
    EXPECT_LT (guardMaxDb, -1.0);
    EXPECT_GE (guardMaxDb, -24.0 - 12.0);
    EXPECT_TRUE (static_cast<bool> (binaural["pulled"]));
}

// One bus width and guard setting with what the report should show for it. expectPulled counts
// only where expectFigures is true, because the test returns before looking at it otherwise.
struct BinauralReportCase
{
    // Becomes the last part of the test's name, so it must be unique in the list and keep to
    // letters and digits.
    const char* name;
    int channels;
    bool guardOn;
    bool expectFigures;
    bool expectPulled;
};

// Takes its parameter through WithParamInterface because AmbrelReportTest already derives from
// ::testing::Test. TestWithParam would bring in that base a second time.
class AmbrelBinauralReportTest : public AmbrelReportTest, public ::testing::WithParamInterface<BinauralReportCase>
{
};

// Figures on buses of six or more channels only, whether or not the guard is
// on; only a guard that is on pulls.
TEST_P (AmbrelBinauralReportTest, FiguresOnWideBusesPullOnlyWithTheGuardOn)
{
    const auto& row = GetParam();
    const auto input = folder.file ("in.wav");
    qvtest::writeAudioFile (input, qvtest::FileKind::wav, 48000.0,
                            qvtest::replicate (qvtest::sineDbfs (997.0, -30.0, 6.0, 48000.0), row.channels), 24);
    auto request = qvtest::renderRequest (input, folder.file ("out.wav"));
    // The guard is written out as 0 or 1 in both cases, so the result does not depend on the
    // parameter's default. The limit sits 1 LU under the target to give a guard that is on
    // something to pull.
    request.assignments = { juce::String ("binauralGuard=") + (row.guardOn ? "1" : "0"), "targetLufs=-23",
                            "binauralLimitLufs=-24" };
    const auto render = qvtest::renderInProcess (request);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;

    const auto& report = render.report;
    // An assertion and not an expectation, since the lines below dereference the optional when
    // figures are expected.
    ASSERT_EQ (report.binaural.has_value(), row.expectFigures);
    const auto table = report.toTable();
    EXPECT_EQ (table.contains ("  binaural"), row.expectFigures) << table;
    // On a narrow bus the optional is empty, so there is nothing further to read.
    if (! row.expectFigures)
        return;
    ASSERT_TRUE (report.binaural->integratedLufs.has_value());
    ASSERT_TRUE (report.binaural->gapLu.has_value());
    EXPECT_EQ (report.binaural->pulled, row.expectPulled);
    // A guard that pulls must show more than a trace of gain reduction, while one that is off must
    // report exactly 0.0, with no tolerance.
    if (row.expectPulled)
        EXPECT_LT (report.binaural->guardMaxDb, -0.05);
    else
        EXPECT_EQ (report.binaural->guardMaxDb, 0.0);
    EXPECT_TRUE (table.contains (row.expectPulled ? "(pulled)" : "(did not pull)")) << table;
}

// Five and six channels stand on either side of the width at which figures begin, both with the
// guard on. The 7.1 row turns the guard off to show that the figures follow the width and that the
// pull follows the guard.
INSTANTIATE_TEST_SUITE_P (Buses, AmbrelBinauralReportTest,
                          ::testing::Values (BinauralReportCase { "StereoGuardOn", 2, true, false, false },
                                             BinauralReportCase { "FiveChannelsGuardOn", 5, true, false, false },
                                             BinauralReportCase { "FivePointOneGuardOn", 6, true, true, true },
                                             BinauralReportCase { "SevenOneGuardOff", 8, false, true, false },
                                             BinauralReportCase { "SevenOneTwoGuardOn", 10, true, true, true }),
                          [] (const auto& rowInfo) { return std::string (rowInfo.param.name); });

TEST_F (AmbrelReportTest, MeasureReportsTheInputOnlyAndWritesNoFile)
{
    const auto input = writeStereoSine ("in.wav", -20.0, 4.0);
    // The command takes an input and no output path. The report goes to a file, so with --quiet
    // standard output must stay empty.
    const auto result = qvtest::runAmbrel ({ "measure", input.getFullPathName().toStdString(), "--json",
                                             folder.path ("report.json").toStdString(), "--quiet" });
    ASSERT_EQ (result.exitCode, 0) << result.standardError;
    EXPECT_TRUE (result.standardOutput.empty()) << result.standardOutput;
    // Compares the full listing, in order, so a stray audio or temporary file left in the folder
    // fails the test.
    EXPECT_EQ (folder.entries(), juce::StringArray ({ "in.wav", "report.json" }));

    // Parsing a file gives a void value when it is missing or malformed, and the object check on
    // the next line catches both.
    const auto json = juce::JSON::parse (folder.file ("report.json"));
    ASSERT_TRUE (json.isObject());
    for (const char* key : kFigureKeys)
        EXPECT_TRUE (json["input"].hasProperty (key)) << key;
    // The key must be absent, not present with null figures as it is for a silent render.
    EXPECT_FALSE (json.hasProperty ("output"));
    EXPECT_NEAR (static_cast<double> (json["input"]["integratedLufs"]), -20.0, qvtest::tolerance::kEbu3341Lu);
}

TEST_F (AmbrelReportTest, DigitalSilenceMeasuresAsNothing)
{
    const auto file = folder.file ("silence.wav");
    // 5 s has room for full 400 ms and 3 s windows, so the empty maxima below come from the
    // silence and not from a file too short to fill a window.
    qvtest::writeAudioFile (file, qvtest::FileKind::wav, 48000.0, qvtest::replicate (qvtest::silence (5.0, 48000.0), 2), 16);
    const auto render = qvtest::renderInProcess (qvtest::renderRequest (file, folder.file ("out.wav")));
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;

    // The output is held to the same rule as the input: processing silence must not yield a
    // reading, nor a very low number in place of none.
    for (const auto* figures : { &render.report.input, &render.report.output })
    {
        EXPECT_FALSE (figures->integratedLufs.has_value());
        EXPECT_FALSE (figures->lraLu.has_value());
        EXPECT_FALSE (figures->truePeakDbtp.has_value());
        EXPECT_FALSE (figures->samplePeakDbfs.has_value());
        EXPECT_FALSE (figures->maxMomentaryLufs.has_value());
        EXPECT_FALSE (figures->maxShortTermLufs.has_value());
    }
    const auto json = juce::JSON::parse (render.report.toJson());
    for (const char* key : kFigureKeys)
    {
        // Reading an absent key also gives void, so the next line alone could not tell a null from
        // a key that was dropped.
        EXPECT_TRUE (json["input"].hasProperty (key)) << key;
        EXPECT_TRUE (json["input"][key].isVoid()) << key << " should be null";
        EXPECT_TRUE (json["output"][key].isVoid()) << key << " should be null";
    }
    // The table shows the dash for each.
    EXPECT_NE (render.report.toTable().indexOf (juce::String::fromUTF8 ("\xe2\x80\x94")), -1);
}

TEST_F (AmbrelReportTest, SteadySineReadsItsLevelOnEveryMeter)
{
    // 6 s is twice the short-term window, so full windows of steady tone exist for each maximum.
    const auto file = writeStereoSine ("in.wav", -20.0, 6.0);
    const auto render = qvtest::renderInProcess (qvtest::renderRequest (file, folder.file ("out.wav")));
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;
    const auto& input = render.report.input;

    // Tests that each optional holds a value, not that the value is nonzero, so a loudness range
    // of 0.0 LU passes. It also guards the dereferences below.
    ASSERT_TRUE (input.integratedLufs && input.maxMomentaryLufs && input.maxShortTermLufs && input.truePeakDbtp
                 && input.samplePeakDbfs && input.lraLu);
    EXPECT_NEAR (*input.integratedLufs, -20.0, qvtest::tolerance::kEbu3341Lu);
    EXPECT_NEAR (*input.maxMomentaryLufs, -20.0, qvtest::tolerance::kEbu3341Lu);
    EXPECT_NEAR (*input.maxShortTermLufs, -20.0, qvtest::tolerance::kEbu3341Lu);
    EXPECT_TRUE (qvtest::tolerance::kEbu3341TruePeakDb.contains (-20.0, *input.truePeakDbtp)) << *input.truePeakDbtp;
    EXPECT_NEAR (*input.lraLu, 0.0, qvtest::tolerance::kEbu3342Lu);

    // The sample peak is the exact largest magnitude of the file.
    const auto contents = qvtest::readAudioFile (file);
    // The reference is the file read back, with its 24-bit rounding, and not the nominal -20 dBFS.
    // The louder channel counts.
    const double peak = std::max (qvtest::peakOf (contents.channels[0]), qvtest::peakOf (contents.channels[1]));
    EXPECT_NEAR (*input.samplePeakDbfs, 20.0 * std::log10 (peak), 1.0e-4);
    // Tight enough to exclude the processing latency: a single extra frame would add about 2.1e-5
    // s.
    EXPECT_NEAR (render.report.durationSeconds, 6.0, 1.0e-9);
}

TEST_F (AmbrelReportTest, MaximaCountOnlyFullWindows)
{
    // 200 ms of a -20 LUFS sine, then silence. The meter averages a partial
    // window over the hops it has, so its first readings show -20; a full
    // 400 ms window holds the burst at half its length (-23.01 LUFS), a full
    // 3 s window at a fifteenth (-31.76 LUFS).
    const auto burst = qvtest::sineDbfs (997.0, -20.0, 0.2, 48000.0);
    // 3.5 s in all. The first full 400 ms window and the first full 3 s window both start at 0 and
    // hold the whole burst, so both maxima are known exactly.
    const auto programme = qvtest::concatenate ({ burst, qvtest::silence (3.3, 48000.0) });
    const auto file = folder.file ("burst.wav");
    qvtest::writeAudioFile (file, qvtest::FileKind::wav, 48000.0, qvtest::replicate (programme, 2), 24);

    // The maxima must not depend on how the file is cut into blocks. 65536 frames last about 1.37
    // s, so a meter read once per block would first be read when its 400 ms window is already past
    // the burst, and at the end of the file its 3 s window covers 0.5 to 3.5 s, which is silence.
    for (int blockSize : { 512, 4800, 65536 })
    {
        // Built by hand because a measurement has no output file to name.
        qvam::ambrel::RenderRequest request;
        request.inputFile = file;
        request.measureOnly = true;
        request.quiet = true;
        request.blockSize = blockSize;
        const auto render = qvtest::renderInProcess (request);
        ASSERT_FALSE (render.failure.has_value()) << render.failure->message;
        ASSERT_TRUE (render.report.input.maxMomentaryLufs && render.report.input.maxShortTermLufs);
        EXPECT_NEAR (*render.report.input.maxMomentaryLufs, -20.0 + 10.0 * std::log10 (0.2 / 0.4),
                     qvtest::tolerance::kEbu3341Lu) << "block " << blockSize;
        EXPECT_NEAR (*render.report.input.maxShortTermLufs, -20.0 + 10.0 * std::log10 (0.2 / 3.0),
                     qvtest::tolerance::kEbu3341Lu) << "block " << blockSize;
    }
}

// One sequence of edits and the state it must leave behind. Parameters missing from expectedValues
// are not checked.
struct SettingsCase
{
    const char* name;
    // A preset's name or its index as text; null requests none.
    const char* preset;
    std::vector<juce::String> assignments;
    const char* expectedPreset;
    // Keyed by pointer, so the map orders and finds its keys by address and not by spelling. That
    // is enough for the loop that walks it, but a lookup with another string of the same text
    // could miss.
    std::map<const char*, float> expectedValues;
};

/** Failure messages name the case instead of dumping its bytes. */
void PrintTo (const SettingsCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

// Holds the table in a function so that it is built on first use and does not depend on the order
// in which namespace-level objects are initialised.
const std::vector<SettingsCase>& settingsCases()
{
    // The two EBU time cases bracket the tolerance around that row's 1.5: 1.55 is 0.05 away and
    // keeps the preset, 1.56 is 0.06 away and gives Custom. Falling back changes the name and not
    // the values, so Classic with another limiter mode still holds its target of -20. Likewise a
    // profile brings its own target of -14 unless the user has set one, as with -20, while its
    // leveler time and transient depth still move.
    static const std::vector<SettingsCase> cases = {
        { "StreamingRowApplied", "Streaming -14", {}, "Streaming -14",
          { { "targetLufs", -14.0f }, { "levelerTime", 1.5f }, { "ceiling", -1.0f }, { "profile", 4.0f } } },
        { "KPopByIndex", "8", {}, "K-Pop",
          { { "targetLufs", -9.0f }, { "levelerTime", 0.8f }, { "maxBoost", 15.0f }, { "maxCut", 15.0f },
            { "limiterMode", 1.0f }, { "detectionMode", 0.0f }, { "ceiling", -0.8f } } },
        { "MovedTargetFallsBackToCustom", "EBU R128 -23", { "targetLufs=-22.9" }, "Custom",
          { { "targetLufs", -22.9f }, { "levelerTime", 1.5f } } },
        { "TimeWithinToleranceKeepsPreset", "EBU R128 -23", { "levelerTime=1.55" }, "EBU R128 -23",
          { { "levelerTime", 1.55f } } },
        { "TimeBeyondToleranceFallsBack", "EBU R128 -23", { "levelerTime=1.56" }, "Custom", { { "levelerTime", 1.56f } } },
        { "ModeByNameFallsBack", "Classic", { "limiterMode=punch" }, "Custom",
          { { "limiterMode", 1.0f }, { "targetLufs", -20.0f }, { "detectionMode", 1.0f } } },
        { "UnrelatedValuesKeepPreset", "Jazz", { "deClip=on", "bypass=off", "transientDepth=6" }, "Jazz",
          { { "deClip", 1.0f }, { "transientDepth", 6.0f }, { "targetLufs", -18.0f } } },
        { "ProfileMovesItsDefaults", nullptr, { "profile=Music" }, "Custom",
          { { "profile", 3.0f }, { "targetLufs", -14.0f }, { "levelerTime", 3.0f }, { "detectionMode", 1.0f },
            { "transientDepth", 5.0f } } },
        { "ProfileKeepsAUsersTarget", nullptr, { "targetLufs=-20", "profile=3" }, "Custom",
          { { "targetLufs", -20.0f }, { "levelerTime", 3.0f }, { "transientDepth", 5.0f } } },
        { "PresetSetAsParameter", nullptr, { "preset=J-Pop" }, "J-Pop",
          { { "targetLufs", -12.0f }, { "limiterMode", 1.0f } } },
        { "TogglesAndChoicesInAllSpellings", nullptr, { "tonalKeepOff=yes", "levelerOn=0", "detectionMode=1", "limiterOn=false" },
          "Custom", { { "tonalKeepOff", 1.0f }, { "levelerOn", 0.0f }, { "detectionMode", 1.0f }, { "limiterOn", 0.0f } } },
    };
    return cases;
}

// Shares one folder and one input among the cases, unlike AmbrelReportTest, because they differ in
// settings and not in audio.
class AmbrelSettingsTest : public ::testing::TestWithParam<SettingsCase>
{
protected:
    // Runs once, before the first case. The tone lasts just 0.3 s since the cases look at
    // parameters and not at loudness.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<qvtest::TemporaryFolder>();
        qvtest::writeAudioFile (folder->file ("in.wav"), qvtest::FileKind::wav, 48000.0,
                                qvtest::replicate (qvtest::sineDbfs (997.0, -30.0, 0.3, 48000.0), 2), 16);
    }
    static void TearDownTestSuite() { folder.reset(); }
    // A pointer, so that the folder is made and released with the suite instead of with the
    // program's static objects.
    static inline std::unique_ptr<qvtest::TemporaryFolder> folder;
};

TEST_P (AmbrelSettingsTest, TheProcessorHoldsWhatAHostWouldAfterTheSameEdits)
{
    const auto& settings = GetParam();
    auto request = qvtest::renderRequest (folder->file ("in.wav"), folder->file ("out.wav"));
    // The cases write the same out.wav in the shared folder, so from the second one on the output
    // already exists.
    request.force = true;
    if (settings.preset != nullptr)
        request.presetText = settings.preset;
    // Added in the order listed, after the preset has been named separately, so a case reads as a
    // preset followed by edits to it.
    for (const auto& assignment : settings.assignments)
        request.assignments.add (assignment);
    const auto render = qvtest::renderInProcess (request);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;

    auto& processor = *render.processor;
    // The name is checked twice: worked out from the processor's live parameters here, and as the
    // report recorded it on the next line.
    EXPECT_EQ (qvam::presetNames()[qvam::presetIndexOf (processor.apvts)], juce::String (settings.expectedPreset));
    EXPECT_EQ (render.report.presetInForce, juce::String (settings.expectedPreset));
    // 1e-4 absorbs float rounding in values such as -22.9 and is still far finer than the 0.01
    // between the two time cases.
    for (const auto& [id, expected] : settings.expectedValues)
        EXPECT_NEAR (qvtest::parameterValue (processor, id), expected, 1.0e-4) << id;

    // The engine snapshot follows: while a preset is selected its row's
    // target is in force.
    EXPECT_NEAR (processor.readParameters().targetLufs, qvtest::parameterValue (processor, qvam::ids::targetLufs), 1.0e-4);
}

INSTANTIATE_TEST_SUITE_P (PresetsAndSettings, AmbrelSettingsTest, ::testing::ValuesIn (settingsCases()),
                          [] (const ::testing::TestParamInfo<SettingsCase>& caseInfo) { return std::string (caseInfo.param.name); });
} // namespace
