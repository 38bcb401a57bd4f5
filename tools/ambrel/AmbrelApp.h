#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace qvam::ambrel
{
/** The program behind `ambrel`: parses the command line, runs the command
    and prints what it found. Errors go to stderr as one line beginning
    "ambrel: ", with exit code 1 for a failed render or file access and 2 for
    a command line it will not run. */
struct AmbrelApp
{
    /** Runs the command that the arguments (without the program name) ask
        for and returns the exit code. cancelRequested, when not null, stops
        a render that is under way. */
    static int run (const juce::StringArray& arguments, const std::atomic<bool>* cancelRequested);

    /** run() without the final check of standard output. */
    static int runCommand (const juce::StringArray& arguments, const std::atomic<bool>* cancelRequested);

    static juce::String helpText();
    static juce::String versionText();
    /** The factory presets and the values each one writes. */
    static juce::String presetsText();
};
} // namespace qvam::ambrel
