#pragma once

#include "Failure.h"
#include "FileRenderer.h"
#include "RenderReport.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace qvam::ambrel
{
/** Many files rendered into one folder with the same settings, or measured. */
struct BatchRequest
{
    juce::Array<juce::File> inputFiles;
    /** Only the input meter, no output (measure FILE...). */
    bool measureOnly = false;
    /** Not used when measureOnly is set. */
    juce::File outputFolder;
    /** Preset, settings, block, format, layout, force and cancel flag of
        every render; its input and output files are not used. */
    RenderRequest settings;
    /** Files rendered at once; 0 for one per core. */
    int jobs = 0;
    /** Folders of the per-file plots (NAME.png) and histories (NAME.csv);
        a default-constructed File for none. */
    juce::File plotFolder;
    juce::File historyFolder;
    /** The batch's JSON report; a default-constructed File for none (or
        standard output). Refused before anything is rendered, as a side
        file of a single render is. */
    juce::File jsonFile;
    /** The table as CSV, as the JSON report is (a default-constructed File
        for none, or standard output). */
    juce::File csvFile;
    /** No progress line. */
    bool quiet = false;

    /** The batch a render --out-dir command line asks for, with paths taken
        relative to the working folder. */
    static BatchRequest fromCommandLine (const CommandLine& commandLine);
};

/** What a batch did, file by file in the order given. */
struct BatchResult
{
    struct FileResult
    {
        juce::File inputFile;
        juce::File outputFile;
        /** Set when the file was rendered (and its plot and history
            written), and for a delivery that failed, whose report says how
            close it got. */
        std::optional<RenderReport> report;
        /** Set when it failed; the other files go on. */
        std::optional<Failure> failure;
        /** Wall-clock seconds of the file's render. */
        double seconds = 0.0;
    };

    std::vector<FileResult> files;
    double seconds = 0.0;
    int jobs = 1;
    /** The files were measured, not rendered. */
    bool measureOnly = false;

    int failedCount() const noexcept;
    /** One line per file (name, integrated loudness in and out, true peak
        out, loudness range in and out, time), then the totals. */
    juce::String summaryTable() const;
    /** Every file's full report (or its error) and the totals. */
    juce::String toJson() const;
    /** The summary table's figures, a header line and a line per file. */
    juce::String toCsv() const;
    /** The short line printed as a file finishes. */
    static juce::String fileLine (const FileResult& file, int finishedCount, int fileCount);
};

/** Renders a batch with a pool of threads, each file through its own
    processor exactly as a single render. One file's failure never stops the
    others; an interrupt stops them all at their next block. A progress line
    for the whole batch shows on a terminal unless quiet. */
struct BatchRenderer
{
    /** Called under a lock, on a worker thread, as each file finishes. */
    using FileFinished = std::function<void (const BatchResult::FileResult&, int finishedCount, int fileCount)>;

    /** Refuses, before anything is rendered, a batch whose settings are
        wrong (unknown preset, parameter or value) or whose outputs would
        collide (two inputs of the same name); otherwise renders every file. */
    static std::variant<BatchResult, Failure> run (const BatchRequest& request, const FileFinished& onFileFinished);

    /** One render through a fresh processor, with its plot and CSV history
        written when their files are given (a default-constructed File for
        none). Used by the batch and by a render of one file alike. */
    static Outcome renderOne (RenderRequest request, const juce::File& plotFile, const juce::File& historyFile,
                              RenderReport& report);

    /** The output's name for an input: the same name, NAME.wav for a float
        WAV, or NAME with the extension of the format --format chooses. */
    static juce::String outputNameFor (const juce::File& inputFile, const RenderRequest& settings);
};
} // namespace qvam::ambrel
