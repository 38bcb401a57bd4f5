#pragma once

#include "CommandLine.h"
#include "Failure.h"
#include "RenderReport.h"
#include "SideFile.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QuorvelAmbrelProcessor;

namespace qvam::ambrel
{
/** What to render (or only measure) and how. */
struct RenderRequest
{
    juce::File inputFile;
    /** Read standard input instead of inputFile ("-" on the command line). */
    bool inputIsStandardInput = false;
    /** Not used when measureOnly is set. */
    juce::File outputFile;
    /** Write standard output instead of outputFile ("-"): a WAV unless
        formatName says otherwise. */
    bool outputIsStandardOutput = false;
    /** The output's format (--format: "wav", "flac", "mp3", ...); empty to
        keep the input's. */
    juce::String formatName;
    /** Give a WAV output a broadcast chunk (--bwf) when its input had none. */
    bool addBroadcastChunk = false;
    /** Only the input meter: no output file, no preset, no settings. */
    bool measureOnly = false;
    /** Factory preset name or index; empty for none. */
    juce::String presetText;
    /** ID=VALUE settings in the order given. */
    juce::StringArray assignments;
    /** The largest block, samples. */
    int blockSize = CommandLine::kDefaultBlockSize;
    /** Write a 32-bit float WAV whatever the input's format. */
    bool writeFloat = false;
    /** Overrides the file's own channel layout; empty for none. */
    juce::String layoutName;
    /** Replace an existing output file. */
    bool force = false;
    /** No progress line. */
    bool quiet = false;
    /** A saved plug-in state restored before the preset and settings; the
        default file (no path) for none. */
    juce::File stateFile;
    /** Where the plug-in's state is saved once the render is complete; the
        default file for none. Replaced only with force, like the output. */
    juce::File saveStateFile;
    /** A file written beside the render (report, plot, history), refused
        before the render as the output is: not an audio file or another side
        file, not a folder, existing only with force (the request's own
        unless given), in a folder that can be written. */
    struct SideTarget
    {
        juce::File file;
        /** Names it in messages: "the plot". */
        juce::String what;
        std::optional<bool> force;
    };
    std::vector<SideTarget> sideTargets;
    /** Called once the render is complete and the report filled, before the
        output (or anything else) is moved into place: writes the side files
        into pending (see SideFile::write), or fails, and then nothing is
        replaced. May be empty. */
    std::function<Outcome (const QuorvelAmbrelProcessor&, const RenderReport&, PendingSideFiles& pending)> writeSideFiles;
    /** Set from outside (a signal) to stop a render; the output then stays
        as it was. May be null. */
    const std::atomic<bool>* cancelRequested = nullptr;
    /** Called on the rendering thread after every block with the processor,
        the samples processed so far and the total to process (the input's
        length plus the latency). Every 100 ms meter update ends a block.
        May be empty. */
    std::function<void (const QuorvelAmbrelProcessor&, int64_t processedSamples, int64_t totalSamples)> afterBlock;
    /** Called on the rendering thread as each pass starts: a delivery
        renders several, and what afterBlock gathered of an earlier pass is
        then to be dropped. May be empty. */
    std::function<void()> passStarted;

    /** Deliver on the target: measure the input first, bring it to the
        target with a static gain, level with the detector reading ahead of
        the gain, and render again until the written file lands within
        0.05 LU of the target (or fail, writing nothing). */
    bool deliver = false;
    /** How far ahead of the gain a delivery's leveler reads, seconds. */
    double deliveryLookaheadSeconds = kDeliveryLookaheadSeconds;
    static constexpr double kDeliveryLookaheadSeconds = 1.2;

    /** The request a render or measure command line asks for, with paths
        taken relative to the working folder. */
    static RenderRequest fromCommandLine (const CommandLine& commandLine);
};

/** Runs a file through the plug-in's processor as a host would, streaming:
    one fixed block buffer, read and written block by block, so memory stays
    the same however long the file is.

    The processor gets the file's channel layout on both buses, then the
    preset and settings through its own logic, then prepareToPlay at the
    file's rate. The output is aligned with the input: the processor's
    reported latency is dropped from the front and flushed out with as many
    samples of silence at the end, so sample n of the output belongs to
    sample n of the input and both have the same length. The output is
    written to a hidden temporary file beside the target and renamed over it
    only when complete, so a failed render leaves nothing behind and replaces
    nothing. The saved state and the side files are written completely
    before that rename, and moved into place after it, so a side file that
    cannot be written leaves the output as it was too. */
struct FileRenderer
{
    /** Renders (or measures) with a freshly constructed processor and fills
        the report. Usage errors (unknown preset, parameter or layout, a value
        out of range, an output that is the input or exists without force)
        are found before anything is written. */
    static Outcome run (const RenderRequest& request, QuorvelAmbrelProcessor& processor, RenderReport& report);
};
} // namespace qvam::ambrel
