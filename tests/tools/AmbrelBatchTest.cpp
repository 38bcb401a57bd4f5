// Batch rendering: many files into one folder, in parallel, each exactly as
// a render of its own; a failed file leaves the others alone and sets the
// exit status; a batch that would overwrite its own outputs is refused.

#include "AmbrelTestSupport.h"
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace
{
// Rate of all the audio made in these tests, so take0 with its 4.0 s holds 4.0 * 48000 = 192000
// samples.
constexpr double kRateHz = 48000.0;

// Absolute path as a std::string, so the tool's working directory does not matter. csvRowOf also
// counts on it, because it takes only rows that start with "/".
std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

/** Three programmes of different loudness and length, and a file that only
    claims to be a WAV. */
struct BatchInputs
{
    explicit BatchInputs (const qvtest::TemporaryFolder& folder)
    {
        // Both arrays are read by the same index: take1 is -18 dBFS and 3 s long. The unequal
        // lengths give parallel jobs a reason to finish out of order, and the seeds 7, 8 and 9
        // keep the noise different from file to file.
        const double levelsDbfs[] = { -32.0, -18.0, -26.0 };
        const double lengthsSeconds[] = { 4.0, 3.0, 5.0 };
        for (int index = 0; index < 3; ++index)
        {
            auto file = folder.file ("take" + juce::String (index) + ".wav");
            qvtest::writeAudioFile (file, qvtest::FileKind::wav, kRateHz,
                                    qvtest::replicate (qvtest::pinkNoise (levelsDbfs[index], lengthsSeconds[index], kRateHz, 7u + static_cast<uint64_t> (index)), 2),
                                    24);
            good.push_back (file);
        }
        broken = folder.file ("broken.wav");
        // The file exists and has a .wav name but no audio header, so it gets past the command
        // line and fails only when it is read.
        broken.replaceWithText ("not audio at all");
    }

    // Kept in the order take0, take1, take2. The tests index it directly and match it against the
    // order of the JSON entries.
    std::vector<juce::File> good;
    juce::File broken;
};

TEST (AmbrelBatch, ParallelRenderEqualsOneAtATimeAndEachFileAlone)
{
    qvtest::TemporaryFolder folder;
    const BatchInputs inputs (folder);
    // folder.file only names a path, so neither output folder exists yet and the tool has to
    // create it.
    const auto serial = folder.file ("serial");
    const auto parallel = folder.file ("parallel");

    std::vector<std::string> files;
    for (const auto& file : inputs.good)
        files.push_back (pathOf (file));
    // Builds both batch command lines, so that the two runs differ in nothing but the output
    // folder and the -j value.
    auto arguments = [&] (const juce::File& outDir, const char* jobs)
    {
        std::vector<std::string> list { "render", "--out-dir", pathOf (outDir), "-j", jobs, "--preset", "Streaming -14" };
        list.insert (list.end(), files.begin(), files.end());
        return list;
    };
    const auto serialRun = qvtest::runAmbrel (arguments (serial, "1"));
    ASSERT_EQ (serialRun.exitCode, 0) << serialRun.standardError;
    // Three jobs for three files, so all of them can be in progress at once.
    const auto parallelRun = qvtest::runAmbrel (arguments (parallel, "3"));
    ASSERT_EQ (parallelRun.exitCode, 0) << parallelRun.standardError;

    // The single render of the first file, as the reference.
    const auto alone = folder.file ("alone.wav");
    // Without --out-dir the second path is the output file. The preset must match the batches', or
    // the comparison with take0 below would mean nothing.
    const auto aloneRun = qvtest::runAmbrel ({ "render", pathOf (inputs.good[0]), pathOf (alone), "--preset", "Streaming -14", "--quiet" });
    ASSERT_EQ (aloneRun.exitCode, 0) << aloneRun.standardError;

    for (const auto& input : inputs.good)
    {
        SCOPED_TRACE (input.getFileName());
        // Read back from the 24-bit file rather than kept from the generator, so the comparison is
        // with the samples the tool was given.
        const auto original = qvtest::readAudioFile (input);
        const auto one = qvtest::readAudioFile (serial.getChildFile (input.getFileName()));
        const auto many = qvtest::readAudioFile (parallel.getChildFile (input.getFileName()));
        // Checked before the samples are compared, since two files that both failed to open could
        // otherwise count as equal.
        ASSERT_TRUE (one.opened && many.opened);
        EXPECT_EQ (one.lengthInSamples, original.lengthInSamples);
        // Exact equality, no tolerance: any state shared between jobs that reaches the audio would
        // show as a differing sample.
        EXPECT_EQ (one.channels, many.channels) << "a file rendered alongside others must come out the same";
        EXPECT_NE (one.channels, original.channels) << "the batch must level, not copy";
    }
    // Ties the batch to the single render. As the loop has found serial and parallel equal, this
    // covers take0 of the parallel run too.
    EXPECT_EQ (qvtest::readAudioFile (serial.getChildFile ("take0.wav")).channels, qvtest::readAudioFile (alone).channels);

    // A line per file and the summary table with every file's row.
    for (const auto& input : inputs.good)
        EXPECT_NE (parallelRun.standardOutput.find (input.getFileName().toStdString() + ": "), std::string::npos);
    EXPECT_NE (parallelRun.standardOutput.find ("3 rendered, 0 failed"), std::string::npos) << parallelRun.standardOutput;
    EXPECT_NE (parallelRun.standardOutput.find ("int in"), std::string::npos);
    EXPECT_NE (parallelRun.standardOutput.find ("LRA out"), std::string::npos);
}

TEST (AmbrelBatch, FailedFileLeavesTheOthersAndTheExitStatusSaysSo)
{
    qvtest::TemporaryFolder folder;
    const BatchInputs inputs (folder);
    const auto outDir = folder.file ("out");
    const auto plots = folder.file ("plots");
    const auto histories = folder.file ("histories");
    // The broken file sits between two good ones, so the run has to carry on after a failure. In a
    // batch --plot and --history name folders, and "--json -" sends the report to standard output.
    const auto run = qvtest::runAmbrel ({ "render", "--out-dir", pathOf (outDir), pathOf (inputs.good[0]), pathOf (inputs.broken),
                                          pathOf (inputs.good[1]), "--plot", pathOf (plots), "--history", pathOf (histories),
                                          "--json", "-" });
    // 1 means the batch ran and a file failed; a batch refused before it starts exits with 2, as
    // the refusal test expects.
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.standardError.find ("broken.wav: failed"), std::string::npos) << run.standardError;
    EXPECT_NE (run.standardError.find ("1 of 3 files failed"), std::string::npos) << run.standardError;

    for (const auto& input : { inputs.good[0], inputs.good[1] })
    {
        // Plots and histories take the input's stem with their own extension: take0.wav gives
        // take0.png and take0.csv.
        const auto stem = input.getFileNameWithoutExtension();
        EXPECT_TRUE (qvtest::readAudioFile (outDir.getChildFile (input.getFileName())).opened) << stem;
        EXPECT_TRUE (juce::ImageFileFormat::loadFrom (plots.getChildFile (stem + ".png")).isValid()) << stem;
        EXPECT_TRUE (histories.getChildFile (stem + ".csv").loadFileAsString().startsWith ("time_s,")) << stem;
    }
    // A failed input must not leave a partial or empty output behind that could pass for a result.
    EXPECT_FALSE (outDir.getChildFile ("broken.wav").exists());
    EXPECT_FALSE (plots.getChildFile ("broken.png").exists());

    // The whole of standard output has to parse, so a progress line or table mixed into it would
    // fail here.
    const auto json = juce::JSON::parse (juce::String (run.standardOutput));
    ASSERT_TRUE (json.isObject()) << run.standardOutput;
    EXPECT_EQ (static_cast<int> (json["rendered"]), 2);
    EXPECT_EQ (static_cast<int> (json["failed"]), 1);
    const auto* entries = json["files"].getArray();
    // getArray returns null when the value is not an array, so this has to stop the test before
    // the entries are dereferenced.
    ASSERT_NE (entries, nullptr);
    ASSERT_EQ (entries->size(), 3);
    // In the order given, whatever order they finished in.
    EXPECT_TRUE ((*entries)[0]["input"].toString().endsWith ("take0.wav"));
    // Entry 1 is the broken file: the order given was take0, broken, take1. It stays in the list
    // with its error instead of being dropped, so the indices still match the inputs.
    EXPECT_FALSE (static_cast<bool> ((*entries)[1]["ok"]));
    EXPECT_TRUE ((*entries)[1]["error"].toString().isNotEmpty());
    EXPECT_TRUE (static_cast<bool> ((*entries)[2]["ok"]));
    EXPECT_TRUE ((*entries)[2]["report"]["output"]["integratedLufs"].isDouble());
}

struct RefusalCase
{
    const char* name;
    // What follows "render --out-dir DIR" on the command line: the inputs and the option that
    // makes the batch impossible.
    std::vector<std::string> extraArguments;
    const char* messagePart;
};

TEST (AmbrelBatch, BatchesThatCannotRunAreRefusedBeforeAnythingIsWritten)
{
    qvtest::TemporaryFolder folder;
    const BatchInputs inputs (folder);
    const auto sameName = folder.file ("again");
    sameName.createDirectory();
    // A second take0.wav under another folder. The two input paths differ, but both outputs would
    // be take0.wav in the one output folder.
    inputs.good[0].copyFileTo (sameName.getChildFile ("take0.wav"));
    const auto outDir = folder.file ("out");

    const RefusalCase cases[] = {
        { "SameNameTwice", { pathOf (inputs.good[0]), pathOf (sameName.getChildFile ("take0.wav")) }, "would both write take0.wav" },
        { "UnknownPreset", { pathOf (inputs.good[0]), "--preset", "Loud" }, "preset" },
        { "UnknownParameter", { pathOf (inputs.good[0]), "--set", "volume=3" }, "volume" },
    };
    for (const auto& refusal : cases)
    {
        SCOPED_TRACE (refusal.name);
        std::vector<std::string> arguments { "render", "--out-dir", pathOf (outDir) };
        arguments.insert (arguments.end(), refusal.extraArguments.begin(), refusal.extraArguments.end());
        const auto run = qvtest::runAmbrel (arguments);
        EXPECT_EQ (run.exitCode, 2) << run.standardError;
        EXPECT_NE (run.standardError.find (refusal.messagePart), std::string::npos) << run.standardError;
        // take0.wav is a valid first input in all the cases, so its absence shows that rendering
        // had not begun. The cases share outDir, so a file written by one would also fail those
        // after it.
        EXPECT_FALSE (outDir.getChildFile ("take0.wav").exists());
    }
}

struct ParseCase
{
    const char* name;
    juce::StringArray arguments;
    /** Empty when the line must parse. */
    const char* refusalPart;
    // Compared only for rows that must parse; the zeros in refused rows are fillers.
    int expectedInputs;
    // 0 stands for no -j on the line, as in ManyInputs. A typed 0 is refused, so the two cannot be
    // confused.
    int expectedJobs;
};

TEST (AmbrelBatch, CommandLineOfABatch)
{
    const ParseCase cases[] = {
        { "ManyInputs", { "render", "--out-dir", "d", "a.wav", "b.wav", "c.flac" }, "", 3, 0 },
        { "JobsShort", { "render", "--out-dir", "d", "-j", "4", "a.wav" }, "", 1, 4 },
        { "JobsLong", { "render", "--out-dir=d", "--jobs=2", "a.wav", "b.wav" }, "", 2, 2 },
        { "NoInputs", { "render", "--out-dir", "d" }, "at least one input", 0, 0 },
        { "JobsWithoutBatch", { "render", "a.wav", "b.wav", "-j", "2" }, "-j needs --out-dir", 0, 0 },
        { "ZeroJobs", { "render", "--out-dir", "d", "-j", "0", "a.wav" }, "whole number of files", 0, 0 },
        { "JobsNotANumber", { "render", "--out-dir", "d", "-j", "many", "a.wav" }, "whole number of files", 0, 0 },
        { "MeasureTakesNoOutDir", { "measure", "a.wav", "--out-dir", "d" }, "does not take --out-dir", 0, 0 },
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        // Gives either a CommandLine or a Failure. No files are made for these paths, so the rows
        // test the syntax alone.
        const auto parsed = qvam::ambrel::CommandLine::parse (row.arguments);
        if (juce::String (row.refusalPart).isEmpty())
        {
            // The streamed message is evaluated only when the assertion fails, which is when the
            // variant holds a Failure. Calling std::get for it on a successful parse would throw.
            ASSERT_TRUE (std::holds_alternative<qvam::ambrel::CommandLine> (parsed)) << std::get<qvam::ambrel::Failure> (parsed).message;
            const auto& commandLine = std::get<qvam::ambrel::CommandLine> (parsed);
            EXPECT_EQ (commandLine.inputPaths.size(), row.expectedInputs);
            EXPECT_EQ (commandLine.jobs, row.expectedJobs);
            EXPECT_EQ (commandLine.outputFolder, "d");
        }
        else
        {
            ASSERT_TRUE (std::holds_alternative<qvam::ambrel::Failure> (parsed));
            const auto& failure = std::get<qvam::ambrel::Failure> (parsed);
            EXPECT_EQ (failure.exitCode, qvam::ambrel::kExitUsage);
            EXPECT_TRUE (failure.message.contains (row.refusalPart)) << failure.message;
        }
    }
}
} // namespace

namespace
{
/** A row of the batch measure's CSV by the file's name. */
juce::StringArray csvRowOf (const juce::String& csv, const juce::String& fileName)
{
    // The leading "/" skips the header, which starts with "file,". The path is cut at the first
    // comma and must end in "/" plus the name, so "/tmp/x/retake0.wav" does not match take0.wav.
    // The folder's own path must therefore hold no comma.
    for (const auto& line : juce::StringArray::fromLines (csv))
        if (line.startsWith ("/") && line.upToFirstOccurrenceOf (",", false, false).endsWith ("/" + fileName))
            return juce::StringArray::fromTokens (line, ",", "\"");
    // No match gives an empty array, which the callers catch by asserting nine fields before they
    // index the row.
    return {};
}

// measure FILE... measures every file in parallel, each as `measure FILE`
// alone reads it: a line per file as it finishes, the summary table, the
// JSON and the CSV; the broken file fails on its own and sets the status.
TEST (AmbrelBatch, MeasureOfManyFilesEqualsEachFileMeasuredAlone)
{
    qvtest::TemporaryFolder folder;
    const BatchInputs inputs (folder);
    // JSON and CSV both go to files here, which leaves standard output to the per-file lines and
    // the table.
    std::vector<std::string> arguments { "measure", "-j", "2", "--json", pathOf (folder.file ("m.json")), "--csv",
                                         pathOf (folder.file ("m.csv")) };
    for (const auto& file : inputs.good)
        arguments.push_back (pathOf (file));
    // The broken file goes last, so index n of inputs.good is also index n of the JSON's files.
    arguments.push_back (pathOf (inputs.broken));
    const auto run = qvtest::runAmbrel (arguments);

    EXPECT_EQ (run.exitCode, 1) << run.standardError;
    EXPECT_NE (run.standardError.find ("broken.wav: failed: cannot read"), std::string::npos) << run.standardError;
    EXPECT_NE (run.standardError.find ("ambrel: 1 of 4 files failed"), std::string::npos) << run.standardError;
    EXPECT_NE (run.standardOutput.find ("3 measured, 1 failed"), std::string::npos) << run.standardOutput;
    EXPECT_NE (run.standardOutput.find ("integrated       LRA"), std::string::npos) << run.standardOutput;

    const auto json = juce::JSON::parse (folder.file ("m.json"));
    EXPECT_EQ (static_cast<int> (json["measured"]), 3);
    EXPECT_EQ (static_cast<int> (json["failed"]), 1);
    EXPECT_EQ (static_cast<int> (json["jobs"]), 2);
    const auto csv = folder.file ("m.csv").loadFileAsString();
    // Fixes the column order the row checks rely on: 1 is integrated loudness, 3 true peak and 8
    // the error, nine columns in all.
    EXPECT_TRUE (csv.startsWith ("file,integrated_lufs,lra_lu,true_peak_dbtp,sample_peak_dbfs,max_momentary_lufs,"
                                 "max_short_term_lufs,seconds,error\n"))
        << csv;
    for (size_t index = 0; index < inputs.good.size(); ++index)
    {
        const auto& file = inputs.good[index];
        const auto alone = qvtest::runAmbrel ({ "measure", pathOf (file), "--json", "-" });
        ASSERT_EQ (alone.exitCode, 0) << alone.standardError;
        const auto single = juce::JSON::parse (juce::String (alone.standardOutput));
        const auto entry = json["files"][static_cast<int> (index)];
        EXPECT_EQ (entry["input"].toString(), file.getFullPathName());
        EXPECT_TRUE (static_cast<bool> (entry["ok"]));
        // Exact, because both figures pass through the same kind of JSON. The batch nests them
        // under each entry's "report", while a single measure has "input" at the top.
        for (const auto* figure : { "integratedLufs", "lraLu", "truePeakDbtp", "maxMomentaryLufs", "maxShortTermLufs" })
            EXPECT_EQ (static_cast<double> (entry["report"]["input"][figure]), static_cast<double> (single["input"][figure]))
                << file.getFileName() << " " << figure;
        // The CSV holds the same figures, to hundredths.
        const auto row = csvRowOf (csv, file.getFileName());
        ASSERT_EQ (row.size(), 9) << csv;
        // Rounding to hundredths moves a value by at most 0.005, and the rest is margin: -31.876
        // written as -31.88 is off by 0.004.
        EXPECT_NEAR (row[1].getDoubleValue(), static_cast<double> (single["input"]["integratedLufs"]), 0.006);
        EXPECT_NEAR (row[3].getDoubleValue(), static_cast<double> (single["input"]["truePeakDbtp"]), 0.006);
    }
    const auto brokenRow = csvRowOf (csv, "broken.wav");
    // A failed file still fills all nine columns, with empty figures and its reason in the last,
    // so the columns stay aligned for whoever reads the CSV.
    ASSERT_EQ (brokenRow.size(), 9) << csv;
    EXPECT_TRUE (brokenRow[1].isEmpty());
    EXPECT_TRUE (brokenRow[8].contains ("not an audio file")) << brokenRow[8];
}
} // namespace

namespace
{
// With --format every output takes that format's name, and two inputs that
// would both become the same name are refused before anything is written.
TEST (AmbrelBatch, FormatNamesEveryOutputAfterItsFormat)
{
    qvtest::TemporaryFolder folder;
    const BatchInputs inputs (folder);
    const auto rendered = qvtest::runAmbrel ({ "render", "--out-dir", pathOf (folder.file ("flac")), "--format", "flac", "--quiet",
                                               pathOf (inputs.good[0]), pathOf (inputs.good[1]) });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.standardError;
    // Exactly two files: nothing temporary and no copy under the old .wav name may remain.
    EXPECT_EQ (folder.file ("flac").findChildFiles (juce::File::findFiles, false, "*").size(), 2);
    const auto written = qvtest::readAudioFile (folder.file ("flac/take0.flac"));
    ASSERT_TRUE (written.opened);
    // Checks the format found on reading, since a WAV merely renamed to .flac would have the right
    // name.
    EXPECT_EQ (written.formatName, juce::String ("FLAC file"));
    EXPECT_EQ (written.bitsPerSample, 24);

    // take0.aiff and take0.wav are distinct names that collide only once --format turns both into
    // take0.flac.
    qvtest::writeAudioFile (folder.file ("take0.aiff"), qvtest::FileKind::aiff, kRateHz, qvtest::replicate (qvtest::silence (0.5, kRateHz), 2), 16);
    const auto clash = qvtest::runAmbrel ({ "render", "--out-dir", pathOf (folder.file ("clash")), "--format", "flac",
                                            pathOf (inputs.good[0]), pathOf (folder.file ("take0.aiff")) });
    EXPECT_EQ (clash.exitCode, 2);
    EXPECT_NE (clash.standardError.find ("would both write take0.flac"), std::string::npos) << clash.standardError;
    // Not even the folder may exist, so the clash has to be found before the output folder is
    // created.
    EXPECT_FALSE (folder.file ("clash").exists());
}
} // namespace
