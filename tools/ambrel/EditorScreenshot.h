#pragma once

#include "CommandLine.h"
#include "Failure.h"

#include <juce_core/juce_core.h>

#include <variant>

namespace qvam::ambrel
{
/** `ambrel screenshot`: runs the demo programme through the processor so the
    meters hold real values, then opens the editor off screen at its preferred
    size and writes a PNG of it. */
struct EditorScreenshot
{
    /** Writes the picture into the command line's folder and returns its file. */
    static std::variant<juce::File, Failure> write (const CommandLine& commandLine);

    /** The picture's name: view, language and bus, e.g. "editor-compact-en-2ch.png". */
    static juce::String fileNameFor (bool expanded, bool japanese, int channels);
};
} // namespace qvam::ambrel
