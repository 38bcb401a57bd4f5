#pragma once

#include "Failure.h"

#include <juce_core/juce_core.h>

#include <variant>

namespace qvam::ambrel
{
/** One invocation of the program, as parsed from its arguments. Options that
    a command does not take are refused while parsing, so every field that
    matters for the command has been given or holds its default. */
struct CommandLine
{
    enum class Command { render, measure, presets, demo, screenshot, help, version };

    /** Samples per block when --block is not given. */
    static constexpr int kDefaultBlockSize = 512;
    /** The largest block a user may ask for, samples. */
    static constexpr int kMaxBlockSize = 65536;
    /** The most files a batch may render at once. */
    static constexpr int kMaxJobs = 256;

    Command command = Command::help;
    juce::String inputPath;
    juce::String outputPath;
    /** A factory preset name or index as typed; empty when not given. */
    juce::String presetText;
    /** The --set arguments as typed (ID=VALUE), in order; --target and
        --ceiling add theirs among them. */
    juce::StringArray assignments;
    /** Samples per block, 1 to kMaxBlockSize. */
    int blockSize = kDefaultBlockSize;
    /** Where the JSON report goes: empty for none, "-" for stdout. */
    juce::String jsonPath;
    bool quiet = false;
    bool writeFloat = false;
    /** A layout name that overrides the file's own; empty when not given. */
    juce::String layoutName;
    bool force = false;
    /** A saved plug-in state to start from (settings, A/B slots and the
        leveler's settled gain); empty for none. */
    juce::String statePath;
    /** Where to save the plug-in's state after the render; empty for none. */
    juce::String saveStatePath;
    /** Folder of the demo's files. */
    juce::String demoFolder = "ambrel-demo";
    /** The files of a batch (render --out-dir DIR FILE..., measure FILE...). */
    juce::StringArray inputPaths;
    /** Where a batch render writes; empty for a render of one file. */
    juce::String outputFolder;
    /** Files a batch renders (or measures) at once; 0 for one per core. */
    int jobs = 0;
    /** Render until the written file lands on the target (render --deliver). */
    bool deliver = false;
    /** The output's format (--format), lower case; empty to keep the input's. */
    juce::String formatName;
    /** Give a WAV output a broadcast chunk when its input had none (--bwf). */
    bool addBroadcastChunk = false;
    /** measure of many files at once (more than one, or -j, or --csv). */
    bool measureBatch = false;
    /** A batch measure's table as CSV: empty for none, "-" for stdout. */
    juce::String csvPath;
    /** The PNG picture of the render (in a batch, the folder of one picture
        per file); empty for none. */
    juce::String plotPath;
    /** The 100 ms meter history as CSV (in a batch, the folder of one file
        per input); empty for none. */
    juce::String historyPath;

    /** The editor picture (screenshot): its folder, view, language, bus
        width and seconds of demo programme before it is taken. */
    juce::String screenshotFolder;
    bool screenshotExpanded = false;
    bool screenshotJapanese = false;
    int screenshotChannels = 2;
    double screenshotSeconds = 20.0;

    /** Parses the arguments that follow the program name. */
    static std::variant<CommandLine, Failure> parse (const juce::StringArray& arguments);
};
} // namespace qvam::ambrel
