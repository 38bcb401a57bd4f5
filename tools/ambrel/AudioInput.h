#pragma once

#include "Failure.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <variant>

namespace qvam::ambrel
{
/** The renderer's reading path up to the first sample: the container check,
    the framework's reader and the limits the plug-in sets (1 to 12
    channels, a sample rate above 0, a length that is not negative). The
    fuzz target drives exactly this with malformed files. */
struct AudioInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    /** The manager's format that made the reader. */
    juce::AudioFormat* format = nullptr;

    /** Opens a stream for reading; quotedName names the file in messages.
        Refuses with one line when the stream is not audio the renderer can
        take whole. */
    static std::variant<AudioInput, Failure> open (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream,
                                                   const juce::String& quotedName);
};
} // namespace qvam::ambrel
