/*
 * Turns a command line into an exit code: run() passes the arguments to runCommand(), which parses
 * them and carries out the chosen command, with failures printed to standard error. Rendering and
 * measuring are done by BatchRenderer; for a single file the report is written from a callback,
 * while the render can still be called off. Ordinary output goes through printOut(), which returns
 * nothing and records the first refused write in state shared by the whole process. A path that
 * prints therefore relies on a later look at standardOutputOutcome(), and run() takes the last one
 * before success is returned.
 */
#include "AmbrelApp.h"

#include "BatchRenderer.h"
#include "AudioFileFormat.h"
#include "ChannelLayoutMap.h"
#include "CommandLine.h"
#include "DemoProgramme.h"
#include "EditorScreenshot.h"
#include "FileRenderer.h"
#include "ParameterSetup.h"
#include "SideFile.h"
#include "PluginProcessor.h"
#include "params/ParameterIds.h"
#include "params/PresetTable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace qvam::ambrel
{
namespace
{
/** Samples per block while the demo writes its programme. */
constexpr int kDemoWriteBlock = 4096;
/** Bit depth of the demo's programme file. */
constexpr int kDemoBits = 24;

/** Text broken into lines of at most 88 columns at spaces, each ending in a newline. */
juce::String wrapped (const juce::String& text)
{
    constexpr int kColumns = 88;
    juce::String lines;
    juce::String line;
    // The empty third argument means no quote characters, so quotation marks in the text do not
    // hold words together.
    for (const auto& word : juce::StringArray::fromTokens (text, " ", {}))
    {
        // The 1 is the space that would join the word on. With 80 columns in the line, a word of 7
        // gives 80 + 1 + 7 = 88 and stays; a word of 8 gives 89 and starts a new line. A word
        // longer than 88 is never cut: the test for an empty line lets it through, and it stands
        // alone on an overlong line.
        if (line.isNotEmpty() && line.length() + 1 + word.length() > kColumns)
        {
            lines << line << "\n";
            line.clear();
        }
        line << (line.isEmpty() ? juce::String() : juce::String (" ")) << word;
    }
    // The loop stores a line only when the next word does not fit, so the last one is still
    // unstored here. Empty text comes out as a single newline.
    return lines + line + "\n";
}

// Error text goes to standard error so that it never mixes with a report, JSON, CSV or audio on
// standard output. It only prints: callers return the failure's exit code themselves.
void printError (const Failure& failure)
{
    std::cerr << "ambrel: " << failure.message.toStdString() << std::endl;
}

/** Why standard output first refused a write; empty while it takes them. */
juce::String& standardOutputFailure()
{
    // Created on first use and kept until the process ends. Nothing here clears it, so a second
    // run() in the same process would still see a refusal from the first.
    static juce::String reason;
    return reason;
}

/** Writes to standard output, flushed; a write it refuses (a closed pipe, a
    full disk) is remembered and reported by standardOutputOutcome(). */
void printOut (const juce::String& text)
{
    // After one refusal nothing more is tried, which also keeps the first reason from being
    // overwritten by a later one.
    if (standardOutputFailure().isNotEmpty())
        return;
    // Successful calls need not reset errno, so a leftover value from earlier work could otherwise
    // be reported as the reason for this write.
    errno = 0;
    // The flush forces the write to happen now. Without it a short text could sit in the buffer
    // and its refusal would show only after the outcome had been checked.
    std::cout << text.toStdString() << std::flush;
    // The stream can fail without errno being set; the general wording then keeps the reason
    // non-empty, which matters because an empty reason means success.
    if (! std::cout)
        standardOutputFailure() = errno != 0 ? juce::String::fromUTF8 (std::strerror (errno)) : juce::String ("the write failed");
}

// Turns the remembered reason into a Failure, or into an empty Outcome when every write so far was
// taken. It does not reset anything, so it may be asked repeatedly.
Outcome standardOutputOutcome()
{
    if (standardOutputFailure().isEmpty())
        return std::nullopt;
    return Failure::io ("cannot write to standard output: " + standardOutputFailure());
}

/** The --json file of a render or measure, refused before the render as
    the output is; none for standard output. */
void addJsonTarget (RenderRequest& request, const CommandLine& commandLine, std::optional<bool> force = {})
{
    // Relative paths are resolved against the working folder, as emitReport() does when it writes
    // the file, so the target checked and the file written are the same. An absolute path is used
    // as it is.
    if (commandLine.jsonPath.isNotEmpty() && commandLine.jsonPath != "-")
        request.sideTargets.push_back (
            { juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.jsonPath), "the report", force });
}

/** The table on stdout (unless quiet, or stdout carries the JSON; on
    stderr when stdout carries the audio) and the JSON where --json asks for
    it, written before the output is moved into place: when either cannot be
    written, nothing is replaced. */
Outcome emitReport (const RenderReport& report, const juce::String& jsonPath, bool quiet, PendingSideFiles& pending,
                    bool audioOnStandardOutput = false)
{
    // The file first: a device it goes into (/dev/full) may refuse it, and
    // then nothing is printed either.
    const bool jsonToStdout = jsonPath == "-";
    if (jsonPath.isNotEmpty() && ! jsonToStdout)
    {
        // The report is written out at this point but only joins the pending list; putting it
        // under its final name is left to whoever holds that list.
        auto written = SideFile::write (juce::File::getCurrentWorkingDirectory().getChildFile (jsonPath), "the report",
                                        SideFile::textProducer (report.toJson()));
        if (auto* failure = std::get_if<Failure> (&written))
            return *failure;
        // Ownership moves to the caller's list, so the side file outlives this function and can be
        // finished together with the output.
        pending.push_back (std::move (std::get<std::unique_ptr<SideFile>> (written)));
    }
    // Three cases: JSON on standard output suppresses the table, audio on standard output sends
    // the table to standard error, and otherwise the table is printed normally. Mixing the table
    // into either stream would make it unreadable for the program that receives it.
    if (! quiet && ! jsonToStdout && audioOnStandardOutput)
        std::cerr << report.toTable().toStdString() << std::flush;
    else if (! quiet && ! jsonToStdout)
        printOut (report.toTable());
    // --quiet does not apply here: JSON asked for on standard output is the result itself, not a
    // progress message.
    if (jsonToStdout)
        printOut (report.toJson());
    // Returning the outcome here, inside the callback, is what lets a closed pipe stop the render
    // before its output replaces anything. A check after the render would come too late.
    return standardOutputOutcome();
}

// Handles a single input, for both commands: the request built from the command line carries the
// difference between them.
int renderOrMeasure (const CommandLine& commandLine, const std::atomic<bool>* cancelRequested)
{
    auto request = RenderRequest::fromCommandLine (commandLine);
    // Only the pointer is passed on. The flag belongs to the caller of run() and has to stay alive
    // until the render returns.
    request.cancelRequested = cancelRequested;
    addJsonTarget (request, commandLine);
    // Copied into a local so that the callback can hold the value itself. The callback is stored
    // inside request, and capturing request by reference would tie it to the object that owns it.
    const bool audioOnStandardOutput = request.outputIsStandardOutput;
    // commandLine is captured by reference, which holds because it lives in runCommand() until
    // this function has returned. The processor argument is not needed for the report.
    request.writeSideFiles = [&commandLine, audioOnStandardOutput] (const QuorvelAmbrelProcessor&, const RenderReport& finished,
                                                                    PendingSideFiles& pending)
    { return emitReport (finished, commandLine.jsonPath, commandLine.quiet, pending, audioOnStandardOutput); };

    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    RenderReport report;
    // A default File stands for "not asked for". The test for an empty path is needed because
    // getChildFile() with an empty string gives the working folder itself, which would then be
    // taken for the plot or history file.
    if (auto failure = BatchRenderer::renderOne (
            request, commandLine.plotPath.isNotEmpty() ? workingFolder.getChildFile (commandLine.plotPath) : juce::File(),
            commandLine.historyPath.isNotEmpty() ? workingFolder.getChildFile (commandLine.historyPath) : juce::File(), report))
    {
        printError (*failure);
        return failure->exitCode;
    }
    return kExitSuccess;
}

/** Renders every input into the output folder, or measures every input: a
    line per file as it finishes, then the summary table (or the JSON or CSV
    where --json - or --csv - asks for standard output). Exit status 1 when
    any file failed. */
int renderBatch (const CommandLine& commandLine, const std::atomic<bool>* cancelRequested)
{
    auto request = BatchRequest::fromCommandLine (commandLine);
    request.settings.cancelRequested = cancelRequested;
    // Despite its name this is also true for CSV: with either one on standard output, the progress
    // lines and the summary table have to stay off it.
    const bool jsonToStdout = commandLine.jsonPath == "-" || commandLine.csvPath == "-";
    // Called by BatchRenderer::run() as files finish. The captures by reference are valid because
    // run() returns before this function does.
    const auto printFileLine = [&] (const BatchResult::FileResult& file, int finishedCount, int fileCount)
    {
        const auto line = BatchResult::fileLine (file, finishedCount, fileCount) + "\n";
        // A failed file is reported on standard error even under --quiet, so the failure is not
        // silent. Lines for files that succeeded move there as well when standard output carries
        // JSON or CSV.
        if (file.failure.has_value() || jsonToStdout)
            std::cerr << "ambrel: " << line.toStdString() << std::flush;
        else if (! commandLine.quiet)
            printOut (line);
    };
    auto outcome = BatchRenderer::run (request, printFileLine);
    // A Failure here means there is no batch result to report. Files that failed one by one do not
    // end up here; they are counted through failedCount() below.
    if (auto* failure = std::get_if<Failure> (&outcome))
    {
        printError (*failure);
        return failure->exitCode;
    }
    const auto& result = std::get<BatchResult> (outcome);
    // The leading newline sets the table apart from the lines printed per file.
    if (! commandLine.quiet && ! jsonToStdout)
        printOut ("\n" + result.summaryTable());
    // The JSON report and the CSV table each go to standard output or a file.
    const auto emit = [] (const juce::String& path, const juce::File& file, const juce::String& what, const juce::String& text) -> Outcome
    {
        if (path == "-")
            printOut (text);
        else if (path.isNotEmpty())
            return SideFile::writeTextNow (file, what, text);
        return std::nullopt;
    };
    // Both emit() calls run, JSON first, while the list is being built and before the loop looks
    // at either result. A JSON file that cannot be written therefore does not keep the CSV from
    // being written. If both fail, only the JSON failure is printed.
    for (auto failure : { emit (commandLine.jsonPath, request.jsonFile, "the report", result.toJson()),
                          emit (commandLine.csvPath, request.csvFile, "the table", result.toCsv()) })
        if (failure.has_value())
        {
            printError (*failure);
            return failure->exitCode;
        }
    // Checked here and not left to run(), which looks at standard output only after a success.
    // With failed files in the batch the refusal would otherwise go unmentioned.
    if (auto failure = standardOutputOutcome())
    {
        printError (*failure);
        return failure->exitCode;
    }
    // Comes last so that the reports are out even when files failed. With 2 failures among 10
    // files the message ends in "2 of 10 files failed".
    if (result.failedCount() > 0)
    {
        printError (Failure::io (juce::String (result.failedCount()) + " of " + juce::String (static_cast<int> (result.files.size()))
                                 + " files failed"));
        return kExitFailure;
    }
    return kExitSuccess;
}

/** Writes the demo programme as a 24-bit WAV, streaming, as a side file:
    every write checked, through a temporary file. */
Outcome writeDemoProgramme (const juce::File& file)
{
    return SideFile::writeNow (file, "the demo programme", [] (juce::OutputStream& stream)
    {
        juce::WavAudioFormat wav;
        // An audio format writer deletes the stream it is given, but this stream belongs to the
        // caller. The writer therefore gets a separately allocated wrapper that it may delete.
        auto borrowed = std::make_unique<BorrowedOutputStream> (stream);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (borrowed.get(), DemoProgramme::kSampleRateHz, DemoProgramme::kNumChannels, kDemoBits, {}, 0));
        // Without a writer nobody has taken the wrapper over, so the unique_ptr still frees it on
        // this return.
        if (writer == nullptr)
            return false;
        // From here the writer owns the wrapper. Releasing it earlier would leak it when no writer
        // is made; not releasing it would delete it twice.
        borrowed.release();

        DemoProgramme programme;
        // One buffer is reused for every block, so memory use does not grow with the programme.
        // The render call below writes channels 0 and 1, so the channel count must be at least
        // two.
        juce::AudioBuffer<float> block (DemoProgramme::kNumChannels, kDemoWriteBlock);
        for (int64_t written = 0; written < programme.lengthInSamples();)
        {
            // The last block is cut to what remains: a length of 10000 samples would go out as
            // 4096, 4096 and 1808. The minimum is taken in 64 bits and narrowed afterwards, when
            // it can no longer exceed 4096.
            const int count = static_cast<int> (std::min<int64_t> (kDemoWriteBlock, programme.lengthInSamples() - written));
            // No position is passed in, so the blocks have to come from this one object, in order
            // and without gaps.
            programme.render (block.getWritePointer (0), block.getWritePointer (1), count);
            if (! writer->writeFromAudioSampleBuffer (block, 0, count))
                return false;
            written += count;
        }
        // Closing completes the header; a refused write shows in the stream.
        writer.reset();
        return true;
    });
}

// Makes the programme, then renders it like any other input, so the demo goes through the same
// path as the render command. Each step needs the one before it, and the first failure ends the
// demo with that failure's exit code.
int runDemo (const CommandLine& commandLine, const std::atomic<bool>* cancelRequested)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.demoFolder);
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
    {
        printError (Failure::io ("cannot create the folder '" + folder.getFullPathName() + "'"));
        return kExitFailure;
    }

    // The names are fixed, so a second demo in the same folder writes to the same five files. The
    // summary at the end repeats them as plain text and has to be changed along with them.
    const auto programmeFile = folder.getChildFile ("programme.wav");
    const auto levelledFile = folder.getChildFile ("programme-levelled.wav");
    const auto reportFile = folder.getChildFile ("report.json");
    const auto plotFile = folder.getChildFile ("plot.png");
    const auto historyFile = folder.getChildFile ("history.csv");

    // A --json file is refused before the demo writes anything.
    if (commandLine.jsonPath.isNotEmpty() && commandLine.jsonPath != "-")
        if (auto failure = SideFile::checkTarget (juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.jsonPath),
                                                  "the report", { programmeFile, levelledFile },
                                                  { reportFile, plotFile, historyFile }, commandLine.force))
        {
            printError (*failure);
            return failure->exitCode;
        }

    // The programme has to be complete under its final name before the render starts, because the
    // request below reads it as its input.
    if (auto failure = writeDemoProgramme (programmeFile))
    {
        printError (*failure);
        return failure->exitCode;
    }

    // Filled in by hand, unlike the request in renderOrMeasure(). An option given on the command
    // line reaches the demo's render only if it is copied here.
    RenderRequest request;
    request.inputFile = programmeFile;
    request.outputFile = levelledFile;
    request.blockSize = commandLine.blockSize;
    request.assignments = commandLine.assignments;
    request.deliver = commandLine.deliver;
    request.force = true;
    request.quiet = commandLine.quiet;
    request.cancelRequested = cancelRequested;

    // The demo's own files are always replaced; a --json file elsewhere
    // only with --force, as for a render.
    request.sideTargets.push_back ({ reportFile, "the report", true });
    // request.force is true for the demo, so the command line's own flag is passed along
    // explicitly; otherwise the user's --json file would have no setting of its own.
    addJsonTarget (request, commandLine, commandLine.force);
    // The report can go to two places: report.json in every demo, and then wherever --json points.
    // reportFile is captured by value, commandLine by reference.
    request.writeSideFiles = [&commandLine, reportFile] (const QuorvelAmbrelProcessor&, const RenderReport& finished,
                                                         PendingSideFiles& pending) -> Outcome
    {
        auto written = SideFile::write (reportFile, "the report", SideFile::textProducer (finished.toJson()));
        if (auto* failure = std::get_if<Failure> (&written))
            return *failure;
        // Queued before emitReport() runs, so when that fails, report.json is still only pending,
        // like the levelled file.
        pending.push_back (std::move (std::get<std::unique_ptr<SideFile>> (written)));
        return emitReport (finished, commandLine.jsonPath, commandLine.quiet, pending);
    };

    RenderReport report;
    if (auto failure = BatchRenderer::renderOne (request, plotFile, historyFile, report))
    {
        printError (*failure);
        return failure->exitCode;
    }

    const juce::String summary = "\nThe demo's files, in " + folder.getFullPathName() + ":\n"
                                 + "  programme.wav           the programme as it was made (speech, pauses, music)\n"
                                 + "  programme-levelled.wav  the same after the plug-in, sample-aligned\n"
                                 + "  report.json             the report above as JSON\n"
                                 + "  plot.png                loudness, gains and peaks over time\n"
                                 + "  history.csv             the meters every 100 ms\n";
    // With JSON on standard output the list of files goes to standard error, so the receiver gets
    // nothing but JSON.
    if (commandLine.jsonPath == "-")
        std::cerr << summary.toStdString();
    else if (! commandLine.quiet)
        printOut (summary);
    if (auto failure = standardOutputOutcome())
    {
        printError (*failure);
        return failure->exitCode;
    }
    return kExitSuccess;
}
} // namespace

juce::String AmbrelApp::versionText()
{
    // Starting with a juce::String makes each + join text; two bare literals could not be added.
    return juce::String ("ambrel ") + QV_AMBREL_VERSION + " (Quorvel Ambrel command-line renderer)\n";
}

// Limits, format names, layouts and parameter IDs are taken from the code that defines them and
// follow it. The option descriptions, the values quoted in them and the exit codes are plain text,
// so a change to the options or exit codes needs an edit here too.
juce::String AmbrelApp::helpText()
{
    juce::StringArray ids;
    for (const char* id : qvam::ids::all)
        ids.add (id);

    juce::String text;
    // These lines are broken and aligned by hand, with the descriptions starting in a common
    // column. Only passages whose length depends on a list, or that run as paragraphs, go through
    // wrapped().
    text << "ambrel: runs audio files through the Quorvel Ambrel plug-in, exactly as a host would.\n"
         << "\n"
         << "Usage:\n"
         << "  ambrel render INPUT OUTPUT [options]  level INPUT into OUTPUT and report the loudness\n"
         << "  ambrel render --out-dir DIR INPUT...  level many files into DIR, -j N at once\n"
         << "  ambrel measure INPUT [options]        measure INPUT's loudness only (no output file)\n"
         << "  ambrel measure INPUT... [-j N] [--json FILE|-] [--csv FILE|-]\n"
         << "                                        measure many files, -j N at once\n"
         << "  ambrel presets                        list the factory presets and their values\n"
         << "  ambrel demo [--out DIR]               make a one-minute programme, level it, report\n"
         << "  ambrel screenshot --out DIR [options]  a PNG of the editor after the demo programme\n"
         << "  ambrel help | --help                  this text\n"
         << "  ambrel --version                      the version\n"
         << "\n"
         << "Options of render:\n"
         << "  --preset NAME|INDEX  a factory preset (see: ambrel presets); applied first\n"
         << "  --set ID=VALUE       set a parameter, in its own units; repeatable, applied in order\n"
         << "                       after the preset. Choices by index or name, toggles 0/1/on/off.\n"
         << "                       Moving a value the preset controls turns the preset into Custom,\n"
         << "                       as in a host; the report names the preset in force.\n"
         << "  --block N            largest block in samples, 1 to " << CommandLine::kMaxBlockSize
         << " (default " << CommandLine::kDefaultBlockSize << ")\n"
         << "  --json FILE|-        also write the report as JSON (- for standard output, no table)\n"
         << "  --quiet              no table and no progress line\n"
         << "  --float              write a 32-bit float WAV (OUTPUT must end in .wav)\n"
         << "  --format NAME        write another format than INPUT's: " << AudioFileFormat::optionsText() << "\n"
         << "                       (MP3 and Opus: the output's figures are measured on the decoded file)\n"
         << "  --bwf                give a WAV output a broadcast chunk (bext) with its loudness\n"
         << "                       figures, when INPUT had none\n"
         << "  --layout NAME        the input's channel layout, instead of what the file says:\n"
         << "                       " << ChannelLayoutMap::layoutNames().joinIntoString (", ") << "\n"
         << "  --force              replace OUTPUT, and the --json, --plot, --history and\n"
         << "                       --save-state files, if they exist\n"
         << "  --save-state FILE    after the render, save the plug-in's state to FILE: every\n"
         << "                       setting, the A/B slots and the leveler's settled gain, as a\n"
         << "                       host saves it with a project\n"
         << "  --state FILE         start from a state saved with --save-state (or by a host);\n"
         << "                       --preset and --set then change it\n"
         << "  --plot FILE.png      also draw loudness, gains and peaks over time as a picture\n"
         << "  --history FILE.csv   also write the meters every 100 ms as CSV\n"
         << "  --target LUFS        the target loudness: the same as --set targetLufs=LUFS\n"
         << "  --ceiling DBTP       the true-peak ceiling: the same as --set ceiling=DBTP\n"
         << "  --deliver            land the written file on the target: measure the input first,\n"
         << "                       bring it to the target with a static gain, level with the\n"
         << "                       detector reading " << juce::String (RenderRequest::kDeliveryLookaheadSeconds, 1)
         << " s ahead of the gain, and render again until\n"
         << "                       the file is within 0.05 LU of the target under the ceiling;\n"
         << "                       otherwise fail and write nothing\n"
         << "  --out-dir DIR        render every INPUT into DIR under its own name (NAME.wav with\n"
         << "                       --float); --plot and --history then name folders (NAME.png,\n"
         << "                       NAME.csv), --json gets the whole batch. One failed file does not\n"
         << "                       stop the others; the exit status is 1 if any failed.\n"
         << "  -j, --jobs N         files rendered at once with --out-dir (default: one per core)\n"
         << "Options of screenshot (it draws off screen, but the framework's windowing needs an X\n"
         << "display: set DISPLAY, e.g. to an Xvfb server):\n"
         << "  --expanded           the DETAIL view instead of the compact one\n"
         << "  --japanese           the control guide in Japanese\n"
         << "  --channels N         a bus of N channels, 1 to 12 (default 2; 6 is 5.1, 12 is 7.1.4)\n"
         << "  --seconds S          seconds of demo programme before the picture (default 20)\n"
         << "  --preset, --set      as for render\n"
         << "measure takes --json, --force, --layout, --block and --quiet, and with many files\n"
         << "-j and --csv (the summary table as CSV); demo takes --out,\n"
         << "--json, --force (for the --json file), --block, --quiet, --target, --ceiling and\n"
         << "--deliver, and writes its plot and history beside its files, replacing those of an\n"
         << "earlier demo.\n"
         << "\n"
         << wrapped ("Parameters (ID): " + ids.joinIntoString (", ") + ".")
         << "\n"
         << wrapped ("Files: WAV, RF64, W64, AIFF, CAF, FLAC, Ogg Vorbis, Opus and MP3, through libsndfile. "
                     "OUTPUT keeps INPUT's format, sample rate, channels and bit depth, and its length: the "
                     "plug-in's latency is taken out, so sample n of OUTPUT is sample n of INPUT. OUTPUT is "
                     "written beside itself under a hidden temporary name and only renamed when complete. "
                     "- as INPUT reads standard input (a WAV, also one of unknown length as ffmpeg and sox "
                     "write into a pipe); - as OUTPUT writes a WAV to standard output, and the table then goes "
                     "to standard error. A broadcast WAV's bext and iXML chunks are carried into OUTPUT, the "
                     "bext with the written file's loudness (EBU Tech 3285 version 2).")
         << "\n"
         << wrapped ("Channel layouts: a WAV file's channel mask names the layout; without one (and in AIFF "
                     "and FLAC files) the channel count does, in WAV order, and other counts are discrete "
                     "channels:")
         << "  " << ChannelLayoutMap::conventionalLayoutsText() << "\n"
         << "--layout overrides both; the report names the layout used.\n"
         << "\n"
         << "Exit codes:\n"
         << "  0  success\n"
         << "  1  the render failed, or a file could not be read or written\n"
         << "  2  usage error: unknown command, option, preset, parameter or layout, a value out of\n"
         << "     range, a bad --block, an OUTPUT that is INPUT or exists without --force\n"
         << "\n"
         << "Example:\n"
         << "  ambrel render talk.wav talk-levelled.wav --preset \"Streaming -14\" --json report.json\n";
    return text;
}

// Lays the preset table out in fixed-width columns. The header and the rows state their widths
// separately, so a column has to be changed in both.
juce::String AmbrelApp::presetsText()
{
    // Fills up to the width but adds at least one space: "index" in 7 columns gets two, while a
    // text of 7 or more gets one. Long values thus push their row to the right instead of running
    // into the next column.
    const auto pad = [] (const juce::String& value, int width)
    { return value + juce::String::repeatedString (" ", juce::jmax (1, width - value.length())); };

    juce::String text;
    text << pad ("index", 7) << pad ("preset", 16) << pad ("target", 12) << pad ("time", 8) << pad ("boost", 9)
         << pad ("cut", 9) << pad ("limiter", 13) << pad ("detection", 11) << "ceiling\n";
    const auto& table = qvam::presetTable();
    for (size_t index = 0; index < table.size(); ++index)
    {
        const auto& row = table[index];
        // The number shown is the row's position in the table, counted from 0. Names are decoded
        // as UTF-8 because a juce::String built directly from a char pointer expects plain ASCII.
        text << pad (juce::String (static_cast<int> (index)), 7) << pad (juce::String::fromUTF8 (row.name), 16);
        // The custom row sets no values, so printing its numbers would suggest settings that
        // selecting it does not apply.
        if (row.isCustom)
        {
            text << "(writes nothing: the values stay as they are)\n";
            continue;
        }
        // A target of -14 prints as "-14.0 LUFS", ten characters, and gets two spaces to fill its
        // 12. In both mode columns only 1 is tested: every other value prints as Transparent or
        // Peak, so a further mode would need its own case here.
        text << pad (juce::String (row.targetLufs, 1) + " LUFS", 12) << pad (juce::String (row.levelerTime, 2) + " s", 8)
             << pad (juce::String (row.maxBoost, 1) + " dB", 9) << pad (juce::String (row.maxCut, 1) + " dB", 9)
             << pad (row.limiterMode == 1 ? "Punch" : "Transparent", 13) << pad (row.detectionMode == 1 ? "RMS" : "Peak", 11)
             << juce::String (row.ceilingDbtp, 1) << " dBTP\n";
    }
    text << "\nUse the name or the index: ambrel render in.wav out.wav --preset \"EBU R128 -23\"\n";
    return text;
}

int AmbrelApp::run (const juce::StringArray& arguments, const std::atomic<bool>* cancelRequested)
{
    // Commands such as help, presets and screenshot return success straight after printing and
    // depend on the check that follows. A command that has already failed keeps its own exit code.
    const int exitCode = runCommand (arguments, cancelRequested);
    // A command that succeeded but whose standard output could not be
    // written (a closed pipe, a full disk) has failed.
    if (exitCode == kExitSuccess)
        if (auto failure = standardOutputOutcome())
        {
            printError (*failure);
            return failure->exitCode;
        }
    return exitCode;
}

int AmbrelApp::runCommand (const juce::StringArray& arguments, const std::atomic<bool>* cancelRequested)
{
    auto parsed = CommandLine::parse (arguments);
    if (auto* failure = std::get_if<Failure> (&parsed))
    {
        printError (*failure);
        return failure->exitCode;
    }
    // Refers into parsed, which stays alive until this function returns. The callbacks made
    // further down keep references to this object, so it must not be moved or replaced while a
    // command runs.
    const auto& commandLine = std::get<CommandLine> (parsed);

    switch (commandLine.command)
    {
        case CommandLine::Command::help:
            printOut (helpText());
            return kExitSuccess;
        case CommandLine::Command::version:
            printOut (versionText());
            return kExitSuccess;
        case CommandLine::Command::presets:
            printOut (presetsText());
            return kExitSuccess;
        case CommandLine::Command::demo:
            return runDemo (commandLine, cancelRequested);
        case CommandLine::Command::screenshot:
        {
            // The result holds either a Failure or the file written. The full path is printed so
            // that a script can pick it up from standard output.
            auto written = EditorScreenshot::write (commandLine);
            if (auto* failure = std::get_if<Failure> (&written))
            {
                printError (*failure);
                return failure->exitCode;
            }
            printOut (std::get<juce::File> (written).getFullPathName() + "\n");
            return kExitSuccess;
        }
        case CommandLine::Command::render:
            // The output folder alone decides between the two ways of rendering: with --out-dir
            // even a single input goes through the batch.
            if (commandLine.outputFolder.isNotEmpty())
                return renderBatch (commandLine, cancelRequested);
            return renderOrMeasure (commandLine, cancelRequested);
        case CommandLine::Command::measure:
            // Measuring has no output folder to tell one file from many, so the parsed command
            // line carries a flag for it.
            if (commandLine.measureBatch)
                return renderBatch (commandLine, cancelRequested);
            return renderOrMeasure (commandLine, cancelRequested);
    }
    // Reached only by a command value that has no case above, which then counts as a usage error.
    return kExitUsage;
}
} // namespace qvam::ambrel
