#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace qvam::ambrel
{
/** Exit codes of the program, as documented in its help text. */
inline constexpr int kExitSuccess = 0;
/** The render, a file read or a file write failed. */
inline constexpr int kExitFailure = 1;
/** The command line asks for something the program will not do. */
inline constexpr int kExitUsage = 2;

/** Why a command stopped: one line for stderr and the exit code. */
struct Failure
{
    int exitCode = kExitFailure;
    juce::String message;

    static Failure usage (const juce::String& text) { return { kExitUsage, text }; }
    static Failure io (const juce::String& text) { return { kExitFailure, text }; }
};

/** Nothing on success, the failure otherwise. */
using Outcome = std::optional<Failure>;
} // namespace qvam::ambrel
