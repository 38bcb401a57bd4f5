#pragma once

#include "Failure.h"

#include <juce_core/juce_core.h>

namespace qvam::ambrel
{
/** Checks the container of a WAV (RIFF, RF64, Wave64) or AIFF file against the bytes
    the file really holds, before libsndfile sees it: what libsndfile does
    not check itself. It takes a truncated WAV or AIFF, or one whose header
    lies about its length, for a shorter file without a word, so the render
    would come out short or from the wrong bytes; and it reads a FLAC file
    cut short as no audio at all. Also refuses a header that gives no
    channels or a sample rate of 0 (libsndfile refuses those with a message
    that names no figure), a sample size libsndfile cannot decode, and a
    block align that disagrees with the sample size, with a message that
    says so. A FLAC stream must decode up to the last sample its header
    announces. And it refuses the headers that fuzzing found to hang or
    overrun libsndfile 1.2.0 itself: a WAV LIST entry whose size wraps its
    32-bit count, a second fmt chunk in an RF64 or Wave64 file, a Wave64 fmt
    chunk that runs past the file.

    Streams of any other kind pass unchecked: libsndfile decides what they
    are. The stream's position is left anywhere. */
struct AudioHeaderCheck
{
    /** What the stream holds: the whole file, or the first bytes of a pipe,
        whose header is checked (channels, rate, sample layout) but not its
        lengths, which only the end of the stream can prove. */
    enum class Extent { wholeFile, startOfStream };

    /** quotedName names the file in the message. */
    static Outcome check (juce::InputStream& stream, const juce::String& quotedName, Extent extent = Extent::wholeFile);
};
} // namespace qvam::ambrel
