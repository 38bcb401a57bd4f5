/*
 * Renders or measures files on several threads and turns the results into progress lines, a table,
 * CSV and JSON. BatchRenderer::run refuses bad settings, clashing names and unusable targets
 * first, creates the folders, then lets workers take file indices from a shared atomic counter.
 * Each worker fills its own slot of result.files through renderOne, which adds plot and history
 * callbacks to the request and calls FileRenderer::run. Counts, the progress line and the caller's
 * callback are shared, so they are touched under finishMutex. BatchResult's reports count on a
 * file without a failure having a report.
 */
#include "BatchRenderer.h"

#include "AudioFileFormat.h"
#include "JsonWriter.h"
#include "MeterHistory.h"
#include "ParameterSetup.h"
#include "PluginProcessor.h"
#include "ProcessorLifetime.h"
#include "RenderPlot.h"
#include "SideFile.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace qvam::ambrel
{
namespace
{
/** How often the batch's progress line is redrawn, milliseconds. */
constexpr int kProgressIntervalMs = 200;
const juce::String kMissingText = juce::String::fromUTF8 ("\xe2\x80\x94");

// One decimal for the table and the file lines. A small negative value such as -0.04 rounds to
// "-0.0", which is shown as "0.0".
juce::String figure (const std::optional<double>& value)
{
    if (! value.has_value())
        return kMissingText;
    const auto text = juce::String (*value, 1);
    return text == "-0.0" ? juce::String ("0.0") : text;
}

// Text longer than the width comes back whole, so a long entry pushes its row to the right instead
// of losing characters.
juce::String padRight (const juce::String& text, int width)
{
    return text + juce::String::repeatedString (" ", juce::jmax (0, width - text.length()));
}

juce::String padLeft (const juce::String& text, int width)
{
    return juce::String::repeatedString (" ", juce::jmax (0, width - text.length())) + text;
}

/** The whole batch's progress on stderr, redrawn in place; only on a terminal. */
class BatchProgressLine
{
public:
    explicit BatchProgressLine (bool shown) noexcept : isShown (shown) {}

    void draw (double fraction, int finished, int failed, int total)
    {
        if (! isShown)
            return;
        // The percentage is cut, not rounded: 0.999 shows as 99 %. The temporary string behind
        // toRawUTF8() lives until fprintf returns, so its pointer holds for the call.
        std::fprintf (stderr, "\rambrel: %3d %%  %d of %d files done%s ", static_cast<int> (fraction * 100.0), finished, total,
                      failed > 0 ? (", " + juce::String (failed) + " failed").toRawUTF8() : "");
        std::fflush (stderr);
        drawn = true;
    }

    // Blanks the line and puts the cursor back at its start, so that whatever is printed next does
    // not land behind old progress text. The drawn flag has no lock of its own; run() calls draw
    // and clear with finishMutex held.
    void clear()
    {
        if (! isShown || ! drawn)
            return;
        std::fprintf (stderr, "\r%70s\r", "");
        std::fflush (stderr);
        drawn = false;
    }

private:
    bool isShown = false;
    bool drawn = false;
};
} // namespace

// Relative paths are taken from the working folder. Files and folders that were not asked for stay
// an empty juce::File, which run() reads as "none".
BatchRequest BatchRequest::fromCommandLine (const CommandLine& commandLine)
{
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    BatchRequest request;
    for (const auto& path : commandLine.inputPaths)
        request.inputFiles.add (workingFolder.getChildFile (path));
    request.measureOnly = commandLine.measureBatch;
    if (! request.measureOnly)
        request.outputFolder = workingFolder.getChildFile (commandLine.outputFolder);
    request.settings = RenderRequest::fromCommandLine (commandLine);
    // Silences the render of each single file; the user's own choice goes into request.quiet and
    // governs the batch's progress line.
    request.settings.quiet = true;
    request.jobs = commandLine.jobs;
    if (commandLine.plotPath.isNotEmpty())
        request.plotFolder = workingFolder.getChildFile (commandLine.plotPath);
    if (commandLine.historyPath.isNotEmpty())
        request.historyFolder = workingFolder.getChildFile (commandLine.historyPath);
    // A path of "-" names no file, so jsonFile stays empty and run() has no target to check; the
    // CSV path below is treated alike.
    if (commandLine.jsonPath.isNotEmpty() && commandLine.jsonPath != "-")
        request.jsonFile = workingFolder.getChildFile (commandLine.jsonPath);
    if (commandLine.csvPath.isNotEmpty() && commandLine.csvPath != "-")
        request.csvFile = workingFolder.getChildFile (commandLine.csvPath);
    request.quiet = commandLine.quiet;
    return request;
}

int BatchResult::failedCount() const noexcept
{
    return static_cast<int> (std::count_if (files.begin(), files.end(), [] (const FileResult& file) { return file.failure.has_value(); }));
}

// finishedCount is the file's place in the order of finishing, not its index in the batch: the
// third of twelve to finish gets "[3/12]". The failure is tested first because a failed file may
// have no report to dereference.
juce::String BatchResult::fileLine (const FileResult& file, int finishedCount, int fileCount)
{
    const auto counter = "[" + juce::String (finishedCount) + "/" + juce::String (fileCount) + "] ";
    if (file.failure.has_value())
        return counter + file.inputFile.getFileName() + ": failed: " + file.failure->message;
    const auto& report = *file.report;
    if (! report.hasOutput)
        return counter + file.inputFile.getFileName() + ": " + figure (report.input.integratedLufs) + " LUFS, LRA "
               + figure (report.input.lraLu) + " LU, true peak " + figure (report.input.truePeakDbtp) + " dBTP, "
               + juce::String (file.seconds, 1) + " s";
    return counter + file.inputFile.getFileName() + ": " + figure (report.input.integratedLufs) + " -> "
           + figure (report.output.integratedLufs) + " LUFS, true peak " + figure (report.output.truePeakDbtp) + " dBTP, "
           + juce::String (file.seconds, 1) + " s -> " + file.outputFile.getFullPathName();
}

namespace
{
/** A column of the summary table (and of its CSV): its heading, unit, CSV
    name and figure. */
struct SummaryColumn
{
    const char* heading;
    const char* unit;
    const char* csvName;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // It is called only for files that did not fail, and gives nullopt when the report lacks the
    // figure.
    std::optional<double> (*value) (const RenderReport&);
};

// The table and the CSV both walk this list, so its order is the column order of both. The lists
// are static, which keeps the returned reference valid after the call.
const std::vector<SummaryColumn>& columnsOf (bool measureOnly)
{
    static const std::vector<SummaryColumn> rendered {
        { "int in", "LUFS", "in_integrated_lufs", [] (const RenderReport& r) { return r.input.integratedLufs; } },
        { "int out", "LUFS", "out_integrated_lufs", [] (const RenderReport& r) { return r.output.integratedLufs; } },
        { "TP out", "dBTP", "out_true_peak_dbtp", [] (const RenderReport& r) { return r.output.truePeakDbtp; } },
        { "LRA in", "LU", "in_lra_lu", [] (const RenderReport& r) { return r.input.lraLu; } },
        { "LRA out", "LU", "out_lra_lu", [] (const RenderReport& r) { return r.output.lraLu; } },
    };
    static const std::vector<SummaryColumn> measured {
        { "integrated", "LUFS", "integrated_lufs", [] (const RenderReport& r) { return r.input.integratedLufs; } },
        { "LRA", "LU", "lra_lu", [] (const RenderReport& r) { return r.input.lraLu; } },
        { "TP", "dBTP", "true_peak_dbtp", [] (const RenderReport& r) { return r.input.truePeakDbtp; } },
        { "peak", "dBFS", "sample_peak_dbfs", [] (const RenderReport& r) { return r.input.samplePeakDbfs; } },
        { "max M", "LUFS", "max_momentary_lufs", [] (const RenderReport& r) { return r.input.maxMomentaryLufs; } },
        { "max S", "LUFS", "max_short_term_lufs", [] (const RenderReport& r) { return r.input.maxShortTermLufs; } },
    };
    return measureOnly ? measured : rendered;
}

/** A CSV field: quoted when it holds a comma, a quote or a line break. */
juce::String csvField (const juce::String& text)
{
    if (! text.containsAnyOf (",\"\r\n"))
        return text;
    // Quotes inside the text are doubled: take "2".wav becomes "take ""2"".wav".
    return "\"" + text.replace ("\"", "\"\"") + "\"";
}
} // namespace

juce::String BatchResult::summaryTable() const
{
    int nameWidth = 4;
    for (const auto& file : files)
        nameWidth = std::max (nameWidth, file.inputFile.getFileName().length());
    // The name column is as wide as the longest name, from 4 (the heading "file") to 40, plus a
    // gap of 2. A longest name of 12 gives 14; one of 55 gives 42, and that name, printed whole,
    // shifts its own row by 13.
    nameWidth = std::min (nameWidth, 40) + 2;
    constexpr int kColumn = 10;
    const auto& columns = columnsOf (measureOnly);

    juce::String table;
    table << padRight ("file", nameWidth);
    for (const auto& column : columns)
        table << padLeft (column.heading, kColumn);
    table << padLeft ("time", kColumn) << "\n" << padRight ("", nameWidth);
    for (const auto& column : columns)
        table << padLeft (column.unit, kColumn);
    table << padLeft ("s", kColumn) << "\n";
    for (const auto& file : files)
    {
        table << padRight (file.inputFile.getFileName(), nameWidth);
        // The message takes the place of the figures and the time, and the report, which may be
        // absent, is not touched.
        if (file.failure.has_value())
        {
            table << "  failed: " << file.failure->message << "\n";
            continue;
        }
        for (const auto& column : columns)
            table << padLeft (figure (column.value (*file.report)), kColumn);
        table << padLeft (juce::String (file.seconds, 1), kColumn) << "\n";
    }
    const int failed = failedCount();
    table << juce::String (static_cast<int> (files.size()) - failed) << (measureOnly ? " measured, " : " rendered, ") << failed
          << " failed, " << juce::String (seconds, 1) << " s with " << jobs << (jobs == 1 ? " job" : " jobs") << "\n";
    return table;
}

// Keeps the same number of fields in each row, failed or not, so that the columns line up. A
// failed render gives its path, five empty fields, the seconds and the message:
// path,,,,,,1.234,message. A missing figure is an empty field here, not the table's placeholder.
juce::String BatchResult::toCsv() const
{
    const auto& columns = columnsOf (measureOnly);
    juce::StringArray header { "file" };
    for (const auto& column : columns)
        header.add (column.csvName);
    header.addArray ({ "seconds", "error" });
    juce::String csv = header.joinIntoString (",") + "\n";
    for (const auto& file : files)
    {
        juce::StringArray fields { csvField (file.inputFile.getFullPathName()) };
        for (const auto& column : columns)
        {
            // Only the chosen branch is evaluated, so a failed file's report is never
            // dereferenced. The figures of a failed delivery are left out as well, although its
            // report is kept.
            const auto value = file.failure.has_value() ? std::nullopt : column.value (*file.report);
            fields.add (value.has_value() ? juce::String (*value, 2) : juce::String());
        }
        fields.add (juce::String (file.seconds, 3));
        fields.add (file.failure.has_value() ? csvField (file.failure->message) : juce::String());
        csv << fields.joinIntoString (",") << "\n";
    }
    return csv;
}

// Each file is written by a JsonWriter of its own and put into the outer object as literal text.
// trimEnd drops trailing white space, so the comma between two entries follows the closing brace
// directly.
juce::String BatchResult::toJson() const
{
    juce::StringArray entries;
    for (const auto& file : files)
    {
        JsonWriter entry;
        entry.beginObject();
        entry.string ("input", file.inputFile.getFullPathName());
        if (! measureOnly)
            entry.string ("output", file.outputFile.getFullPathName());
        entry.boolean ("ok", ! file.failure.has_value());
        entry.number ("seconds", file.seconds, 3);
        if (file.failure.has_value())
            entry.string ("error", file.failure->message);
        // Three cases: a failed file whose delivery got far enough to be recorded shows that
        // delivery beside the error, any other failed file shows the error alone, and a finished
        // one shows its full report.
        if (file.failure.has_value() && file.report.has_value() && file.report->delivery.has_value())
            entry.literal ("delivery", file.report->deliveryJson().trimEnd());
        else if (! file.failure.has_value())
            entry.literal ("report", file.report->toJson().trimEnd());
        entry.endObject();
        entries.add (entry.toString().trimEnd());
    }
    JsonWriter json;
    json.beginObject();
    json.integer (measureOnly ? "measured" : "rendered", static_cast<int64_t> (files.size()) - failedCount());
    json.integer ("failed", failedCount());
    json.integer ("jobs", jobs);
    json.number ("seconds", seconds, 3);
    json.literal ("files", entries.isEmpty() ? juce::String ("[]") : "[\n" + entries.joinIntoString (",\n") + "\n]");
    json.endObject();
    return json.toString();
}

// The name depends only on the input's file name and the settings, because run() works it out
// again for the clash check, the report check and the render, and the three must agree. Float
// output comes first and overrides the format option: take.aif becomes take.wav. Without a format
// that forOption knows, the input's name is kept.
juce::String BatchRenderer::outputNameFor (const juce::File& inputFile, const RenderRequest& settings)
{
    if (settings.writeFloat)
        return inputFile.getFileNameWithoutExtension() + ".wav";
    // A format of its own: the name its extension gives, unless the input's
    // name already ends as that format's do.
    if (const auto format = AudioFileFormat::forOption (settings.formatName); format.has_value() && ! format->fitsFileName (inputFile.getFileName()))
        return inputFile.getFileNameWithoutExtension() + format->extensions[0];
    return inputFile.getFileName();
}

// Takes the request by value because it replaces callbacks in it. Each replaced callback calls the
// one it found, so the caller's progress and side files still work. With neither a plot nor a
// history asked for, the request goes to FileRenderer::run unchanged.
Outcome BatchRenderer::renderOne (RenderRequest request, const juce::File& plotFile, const juce::File& historyFile,
                                  RenderReport& report)
{
    const bool keepsHistory = plotFile != juce::File() || historyFile != juce::File();
    // The callbacks below hold the history and its flag by reference, so both must stay in this
    // scope until FileRenderer::run has returned.
    MeterHistory history;
    bool historyPrepared = false;
    if (keepsHistory)
    {
        // A delivery renders several passes; the history is the kept one's.
        auto chainedStart = request.passStarted;
        request.passStarted = [&historyPrepared, chainedStart]
        {
            historyPrepared = false;
            if (chainedStart)
                chainedStart();
        };
        auto chained = request.afterBlock;
        request.afterBlock = [&history, &historyPrepared, chained] (const QuorvelAmbrelProcessor& processor, int64_t done, int64_t total)
        {
            // The preparation waits for a pass's first block, where the sample rate and the total
            // are at hand. A new pass clears the flag, so its first block prepares the history
            // again, perhaps with another total.
            if (! historyPrepared)
            {
                history.prepare (processor.getSampleRate(), total);
                historyPrepared = true;
            }
            history.afterBlock (processor, done);
            if (chained)
                chained (processor, done, total);
        };
    }

    // The plot and the history are side files of the render: refused before
    // it, written before the output is moved into place, ahead of whatever
    // the caller writes beside them.
    std::vector<RenderRequest::SideTarget> ownTargets;
    if (plotFile != juce::File())
        ownTargets.push_back ({ plotFile, "the plot", {} });
    if (historyFile != juce::File())
        ownTargets.push_back ({ historyFile, "the history", {} });
    // Put at the front so that the targets stand in the order in which writeSideFiles writes them:
    // plot, history, then the caller's own.
    request.sideTargets.insert (request.sideTargets.begin(), ownTargets.begin(), ownTargets.end());
    if (keepsHistory)
    {
        auto chained = request.writeSideFiles;
        const auto inputName = request.inputFile.getFileName();
        // The two files are held by reference: run() passes temporaries, which live until
        // renderOne returns. The input's name is copied.
        request.writeSideFiles = [&history, &plotFile, &historyFile, chained, inputName] (const QuorvelAmbrelProcessor& processor,
                                                                                        const RenderReport& finished,
                                                                                        PendingSideFiles& pending) -> Outcome
        {
            // Hands a written side file over to pending, or passes its failure on. The first
            // failure ends the callback, so later side files and the chained callback are skipped.
            const auto add = [&pending] (std::variant<std::unique_ptr<SideFile>, Failure> written) -> Outcome
            {
                if (auto* failure = std::get_if<Failure> (&written))
                    return *failure;
                pending.push_back (std::move (std::get<std::unique_ptr<SideFile>> (written)));
                return std::nullopt;
            };
            if (plotFile != juce::File())
            {
                const auto title = inputName + juce::String::fromUTF8 ("  \xe2\x80\x94  ") + finished.presetInForce
                                   + ", target " + juce::String (history.targetLufs, 1) + " LUFS, ceiling "
                                   + juce::String (history.ceilingDbtp, 1) + " dBTP";
                if (auto failure = add (SideFile::write (plotFile, "the plot", RenderPlot::pngProducer (history, title))))
                    return failure;
            }
            if (historyFile != juce::File())
                if (auto failure = add (SideFile::write (historyFile, "the history", SideFile::textProducer (history.toCsv()))))
                    return failure;
            return chained ? chained (processor, finished, pending) : std::nullopt;
        };
    }

    auto processor = makeProcessor();
    return FileRenderer::run (request, *processor, report);
}

// Returns a Failure only before the first render starts. From then on a file that fails is
// recorded in its own slot and the others go on, so a BatchResult may hold failures.
// onFileFinished is called on the worker threads, one call at a time with finishMutex held; a slow
// callback holds up the other workers and the progress line.
std::variant<BatchResult, Failure> BatchRenderer::run (const BatchRequest& request, const FileFinished& onFileFinished)
{
    const auto& settings = request.settings;
    // Settings are the same for every file: a typo is refused once, up front.
    if (settings.presetText.isNotEmpty())
        if (auto resolved = ParameterSetup::resolvePreset (settings.presetText); std::holds_alternative<Failure> (resolved))
            return std::get<Failure> (resolved);
    {
        // The probe is declared after the lock and so is destroyed before it, also on the early
        // return: the mutex covers the processor's whole life. The braces end both before the
        // workers start.
        const std::lock_guard<std::mutex> lock (processorLifetimeMutex());
        QuorvelAmbrelProcessor probe;
        for (const auto& text : settings.assignments)
            if (auto resolved = ParameterSetup::resolveAssignment (probe.apvts, text); std::holds_alternative<Failure> (resolved))
                return std::get<Failure> (resolved);
    }

    // Every file's outputs must have names of their own.
    std::map<juce::String, juce::File> outputOwners;
    for (const auto& input : request.inputFiles)
    {
        // A measuring batch writes no audio, so its inputs may share a name or be listed twice.
        if (request.measureOnly)
            break;
        const auto name = outputNameFor (input, settings);
        // A plot or history takes its name from the output without the extension, so then the stem
        // must be unique: a.wav and a.flac can share an output folder, but both would write a.png.
        // Folders do not count, so x/a.wav and y/a.wav clash with or without plots.
        const auto key = (request.plotFolder != juce::File() || request.historyFolder != juce::File())
                             ? juce::File (name).getFileNameWithoutExtension()
                             : name;
        if (const auto owner = outputOwners.find (key); owner != outputOwners.end())
            return Failure::usage ("'" + owner->second.getFullPathName() + "' and '" + input.getFullPathName()
                                   + "' would both write " + name + " in the output folder; rename one");
        outputOwners.emplace (key, input);
    }

    // The plot and history folders hold a file per input; the JSON report is
    // one file, and none of the audio files or their plots and histories.
    for (const auto& [folder, what] : { std::pair { request.plotFolder, "plot" }, std::pair { request.historyFolder, "history" } })
        if (folder != juce::File() && folder.exists() && ! folder.isDirectory())
            return Failure::usage (juce::String ("the ") + what + " folder '" + folder.getFullPathName() + "' is not a folder");
    // The JSON report and the CSV are checked alike, the CSV against the
    // JSON report too.
    juce::Array<juce::File> reportFiles;
    for (const auto& [reportFile, what] : { std::pair { request.jsonFile, "the report" }, std::pair { request.csvFile, "the table" } })
    {
        if (reportFile == juce::File())
            continue;
        juce::Array<juce::File> audioFiles, sideFiles (reportFiles);
        for (const auto& input : request.inputFiles)
        {
            audioFiles.add (input);
            if (request.measureOnly)
                continue;
            // These paths must be built as the worker builds them below, or a report could pass
            // the check and still meet a batch file. For in.wav with its name kept they are
            // in.wav, in.png and in.csv, each in its own folder.
            const auto output = request.outputFolder.getChildFile (outputNameFor (input, settings));
            audioFiles.add (output);
            if (request.plotFolder != juce::File())
                sideFiles.add (request.plotFolder.getChildFile (output.getFileNameWithoutExtension() + ".png"));
            if (request.historyFolder != juce::File())
                sideFiles.add (request.historyFolder.getChildFile (output.getFileNameWithoutExtension() + ".csv"));
        }
        for (const auto& folder : { request.outputFolder, request.plotFolder, request.historyFolder })
            if (folder != juce::File() && isSameFile (reportFile, folder))
                return Failure::usage (juce::String (what) + " '" + reportFile.getFullPathName() + "' is a folder of the batch");
        const auto reportFolder = reportFile.getParentDirectory();
        // This has to be worked out before the loop below creates the folders; after it, exists()
        // would be true and the exception would no longer apply.
        const bool folderComesWithTheBatch = ! reportFolder.exists()
                                             && (reportFolder == request.outputFolder || reportFolder == request.plotFolder
                                                 || reportFolder == request.historyFolder);
        // A report inside a folder the batch is about to create is new.
        if (! folderComesWithTheBatch)
            if (auto failure = SideFile::checkTarget (reportFile, what, audioFiles, sideFiles, settings.force))
                return *failure;
        reportFiles.add (reportFile);
    }

    // Comes after the refusals above, so a batch turned down for its settings, names or targets
    // creates no folder. Unset folders are skipped.
    for (const auto& folder : { request.outputFolder, request.plotFolder, request.historyFolder })
        if (folder != juce::File() && ! folder.isDirectory() && ! folder.createDirectory().wasOk())
            return Failure::io ("cannot create the folder '" + folder.getFullPathName() + "'");

    BatchResult result;
    result.measureOnly = request.measureOnly;
    const int fileCount = request.inputFiles.size();
    // Sized before the threads start and not resized later, so the slots stay in place and each
    // worker can write its own without a lock.
    result.files.resize (static_cast<size_t> (fileCount));
    const int cores = static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));
    // No more workers than files, and at least one. With 8 cores and 3 files, a request of 0 takes
    // the cores and gives 3, as does a request of 16. An empty batch gives 1, and that worker ends
    // at once.
    result.jobs = std::clamp (request.jobs > 0 ? request.jobs : cores, 1, std::max (1, fileCount));

    // Progress of each file, in thousandths, and the finished count.
    std::vector<std::atomic<int>> progressPerMille (static_cast<size_t> (fileCount));
    std::atomic<int> nextFile { 0 };
    std::mutex finishMutex;
    std::condition_variable finished;
    int finishedCount = 0;
    int failedCount = 0;
    BatchProgressLine progress (! request.quiet && isatty (STDERR_FILENO) == 1);

    const double startMs = juce::Time::getMillisecondCounterHiRes();
    const auto work = [&]
    {
        // The atomic increment gives each index to one worker only. Each worker stops at its first
        // index past the end, so 3 files and 2 jobs leave the counter at 5.
        for (int index = nextFile++; index < fileCount; index = nextFile++)
        {
            auto& file = result.files[static_cast<size_t> (index)];
            file.inputFile = request.inputFiles[index];
            if (! request.measureOnly)
                file.outputFile = request.outputFolder.getChildFile (outputNameFor (file.inputFile, settings));
            const auto stem = file.outputFile.getFileNameWithoutExtension();

            RenderRequest single = settings;
            single.inputFile = file.inputFile;
            single.outputFile = file.outputFile;
            single.measureOnly = request.measureOnly;
            single.quiet = true;
            auto& perMille = progressPerMille[static_cast<size_t> (index)];
            // Multiplied before dividing, in 64 bits, to keep the fraction: 441000 of 1764000
            // samples gives 250. A total of 0 counts as done, which avoids a division by zero.
            // renderOne calls this after its history callback.
            single.afterBlock = [&perMille] (const QuorvelAmbrelProcessor&, int64_t done, int64_t total)
            { perMille.store (total > 0 ? static_cast<int> ((done * 1000) / total) : 1000); };

            const auto fileStartMs = juce::Time::getMillisecondCounterHiRes();
            RenderReport report;
            auto failure = renderOne (single,
                                      request.plotFolder != juce::File() ? request.plotFolder.getChildFile (stem + ".png") : juce::File(),
                                      request.historyFolder != juce::File() ? request.historyFolder.getChildFile (stem + ".csv") : juce::File(),
                                      report);
            file.seconds = (juce::Time::getMillisecondCounterHiRes() - fileStartMs) / 1000.0;
            if (failure.has_value())
                file.failure = *failure;
            // A delivery that failed still says how close it got.
            if (! failure.has_value() || report.delivery.has_value())
                file.report = std::move (report);
            // Set for a failed file too, which may have stopped halfway; otherwise the batch's
            // percentage would stay short of 100.
            perMille.store (1000);

            // Taken after the render, so the files run in parallel and only their reporting takes
            // turns. The progress line is cleared before the callback, which may print.
            const std::lock_guard<std::mutex> lock (finishMutex);
            ++finishedCount;
            failedCount += failure.has_value() ? 1 : 0;
            progress.clear();
            if (onFileFinished)
                onFileFinished (file, finishedCount, fileCount);
            finished.notify_all();
        }
    };

    std::vector<std::thread> workers;
    for (int job = 0; job < result.jobs; ++job)
        workers.emplace_back (work);

    {
        // The calling thread holds the mutex except while it waits, so its drawing never mixes
        // with a worker's clear or callback. An empty batch skips the loop, and with it the
        // division by fileCount.
        std::unique_lock<std::mutex> lock (finishMutex);
        while (finishedCount < fileCount)
        {
            double fraction = 0.0;
            // Every file weighs the same, whatever its length: of 4 files, one done and one
            // halfway give 1.5 / 4, shown as 37 %.
            for (const auto& perMille : progressPerMille)
                fraction += perMille.load() / 1000.0;
            progress.draw (fraction / fileCount, finishedCount, failedCount, fileCount);
            // Wakes when a file finishes or when the interval has passed. A wake without cause
            // only redraws the line, since the loop tests the count again.
            finished.wait_for (lock, std::chrono::milliseconds (kProgressIntervalMs));
        }
        progress.clear();
    }
    // A worker may still be leaving its loop after the last file is counted, and it uses this
    // function's locals by reference, so all must be joined before the result is returned.
    for (auto& worker : workers)
        worker.join();
    result.seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    return result;
}
} // namespace qvam::ambrel
