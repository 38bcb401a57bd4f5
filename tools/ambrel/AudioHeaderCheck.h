#pragma once

#include "Failure.h"

#include <juce_core/juce_core.h>

namespace qvam::ambrel
{
/** Checks the container of a WAV (RIFF, RF64) or AIFF file against the bytes
    the file really holds, before the framework's reader sees it. The reader
    takes the header's word for the length and pads whatever is missing with
    silence, so a truncated file or a header that lies about its length would
    render without complaint into a wrong output. Also refuses a header that
    gives no channels or a sample rate of 0, or samples of a size the reader
    cannot decode, with a message that says so. A FLAC stream must decode up
    to the last sample its header announces (its reader, too, pads with
    silence).

    Streams of any other kind pass unchecked: the framework decides what they
    are. The stream's position is left anywhere; the caller rewinds. */
struct AudioHeaderCheck
{
    /** quotedName names the file in the message. */
    static Outcome check (juce::InputStream& stream, const juce::String& quotedName);
};
} // namespace qvam::ambrel
