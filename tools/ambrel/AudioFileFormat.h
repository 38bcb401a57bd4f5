#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace qvam::ambrel
{
/** A file format the renderer reads and writes through libsndfile: its name
    on the command line (--format), the name the report shows, the
    container and, for lossy formats, the codec. Each file keeps its own
    sample coding (16-bit, 24-bit, float) within its container. */
struct AudioFileFormat
{
    /** --format's word: "wav", "flac", "mp3", ... */
    juce::String option;
    /** What the report shows: "WAV", "FLAC", "MP3", ... */
    juce::String displayName;
    /** libsndfile's major format (SF_FORMAT_WAV, ...). */
    int majorFormat = 0;
    /** The codec of a lossy format (SF_FORMAT_MPEG_LAYER_III, ...); 0 for
        the lossless ones, whose coding follows the input. */
    int lossyCoding = 0;
    /** Names ending in one of these are files of this format, the first
        being the usual one. */
    juce::StringArray extensions;

    bool isLossy() const noexcept { return lossyCoding != 0; }
    /** WAV and its 64-bit form carry the broadcast chunks (bext, iXML). */
    bool carriesBroadcastChunks() const noexcept;
    /** The containers whose header libsndfile writes speakers into: WAV
        (the extensible header's mask), RF64, CAF and AIFF; not W64, FLAC,
        Ogg or MP3. */
    bool carriesChannelMap() const noexcept;

    /** The format of a file libsndfile opened (its SF_INFO format); nothing
        for one the renderer does not write (AU, raw, ...). */
    static std::optional<AudioFileFormat> ofFileFormat (int sndfileFormat);
    /** The format --format names (case ignored); nothing when unknown. */
    static std::optional<AudioFileFormat> forOption (const juce::String& option);
    /** The format a file name's extension names; nothing when none does. */
    static std::optional<AudioFileFormat> forFileName (const juce::String& fileName);
    /** Every --format word, for the help and messages: "wav, rf64, ...". */
    static juce::String optionsText();

    /** Whether a name ends in one of the format's extensions. */
    bool fitsFileName (const juce::String& fileName) const;
    /** ".wav or .wave" for messages. */
    juce::String extensionsText() const;
};

/** The sample coding of a file: integers of some width, floats, or a coding
    that only floats go into (a lossy codec, a-law, ...). */
struct SampleCoding
{
    /** libsndfile's subtype (SF_FORMAT_PCM_24, ...). */
    int subtype = 0;
    /** Bits of an integer or float sample; 0 for a codec. */
    int bitsPerSample = 0;
    bool isFloat = false;
    bool isInteger() const noexcept { return bitsPerSample > 0 && ! isFloat; }

    static SampleCoding ofSubtype (int subtype) noexcept;
};
} // namespace qvam::ambrel
