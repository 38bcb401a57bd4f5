/*
 * Answers questions about audio formats from one constant table, looked up by libsndfile format
 * code, by command-line word or by file name. Each lookup walks the rows from the top and returns
 * a copy of the row it settles on, or nothing, so row order decides between rows that fit equally
 * well. Sample coding is worked out separately, from the subtype alone, because a lossless row
 * leaves it open.
 */
#include "AudioFileFormat.h"

#include <sndfile.h>

namespace qvam::ambrel
{
namespace
{
/** Every format the renderer writes. The first of a container is the one a
    file of that container is taken as when its codec says nothing else. */
const std::vector<AudioFileFormat>& formats()
{
    // Order matters: ".wav" stands in both the WAV and the RF64 row, so "mix.wav" resolves to WAV
    // only because that row comes first.
    static const std::vector<AudioFileFormat> table {
        { "wav", "WAV", SF_FORMAT_WAV, 0, { ".wav", ".wave", ".bwf" } },
        { "rf64", "RF64", SF_FORMAT_RF64, 0, { ".rf64", ".wav" } },
        { "w64", "W64", SF_FORMAT_W64, 0, { ".w64" } },
        { "aiff", "AIFF", SF_FORMAT_AIFF, 0, { ".aiff", ".aif", ".aifc" } },
        { "caf", "CAF", SF_FORMAT_CAF, 0, { ".caf" } },
        { "flac", "FLAC", SF_FORMAT_FLAC, 0, { ".flac" } },
        { "vorbis", "Ogg Vorbis", SF_FORMAT_OGG, SF_FORMAT_VORBIS, { ".ogg", ".oga" } },
        { "opus", "Opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, { ".opus" } },
        { "mp3", "MP3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, { ".mp3" } },
    };
    return table;
}
} // namespace

bool AudioFileFormat::carriesBroadcastChunks() const noexcept
{
    // An extensible WAV needs no case of its own here, since ofFileFormat() has already turned it
    // into the plain WAV row.
    return majorFormat == SF_FORMAT_WAV || majorFormat == SF_FORMAT_RF64;
}

bool AudioFileFormat::carriesChannelMap() const noexcept
{
    return majorFormat == SF_FORMAT_WAV || majorFormat == SF_FORMAT_RF64 || majorFormat == SF_FORMAT_CAF
           || majorFormat == SF_FORMAT_AIFF;
}

std::optional<AudioFileFormat> AudioFileFormat::ofFileFormat (int sndfileFormat)
{
    auto major = sndfileFormat & SF_FORMAT_TYPEMASK;
    const int subtype = sndfileFormat & SF_FORMAT_SUBMASK;
    // WAVEX is libsndfile's name for a WAV with an extensible header; it is
    // the same container.
    if (major == SF_FORMAT_WAVEX)
        major = SF_FORMAT_WAV;
    // Holds the first row of the container while the search goes on for an exact codec. For Ogg
    // Opus the Vorbis row is kept first, then the Opus row matches and is returned. A 16-bit WAV
    // matches no codec, as its row holds 0, and so comes back through this fallback.
    std::optional<AudioFileFormat> containerOnly;
    for (const auto& format : formats())
    {
        if (format.majorFormat != major)
            continue;
        if (format.lossyCoding == subtype)
            return format;
        if (! containerOnly.has_value())
            containerOnly = format;
    }
    // MPEG layers I and II are read and written again as layer III.
    return containerOnly;
}

std::optional<AudioFileFormat> AudioFileFormat::forOption (const juce::String& option)
{
    // "ogg" and "aif" are accepted as well, though optionsText() does not list them; "ogg" means
    // Vorbis, never Opus.
    const auto wanted = option.trim().toLowerCase();
    for (const auto& format : formats())
        if (wanted == format.option || (wanted == "ogg" && format.lossyCoding == SF_FORMAT_VORBIS)
            || (wanted == "aif" && format.majorFormat == SF_FORMAT_AIFF))
            return format;
    return std::nullopt;
}

std::optional<AudioFileFormat> AudioFileFormat::forFileName (const juce::String& fileName)
{
    for (const auto& format : formats())
        if (format.fitsFileName (fileName))
            return format;
    return std::nullopt;
}

juce::String AudioFileFormat::optionsText()
{
    juce::StringArray options;
    for (const auto& format : formats())
        options.add (format.option);
    return options.joinIntoString (", ");
}

bool AudioFileFormat::fitsFileName (const juce::String& fileName) const
{
    // The extensions include their dot, so "mix.WAV" fits ".wav" but "mixwav" does not.
    for (const auto& extension : extensions)
        if (fileName.endsWithIgnoreCase (extension))
            return true;
    return false;
}

juce::String AudioFileFormat::extensionsText() const
{
    return extensions.joinIntoString (" or ");
}

SampleCoding SampleCoding::ofSubtype (int subtype) noexcept
{
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return { subtype, 8, false };
        case SF_FORMAT_PCM_16: return { subtype, 16, false };
        case SF_FORMAT_PCM_24: return { subtype, 24, false };
        case SF_FORMAT_PCM_32: return { subtype, 32, false };
        case SF_FORMAT_FLOAT: return { subtype, 32, true };
        case SF_FORMAT_DOUBLE: return { subtype, 64, true };
        // Zero bits with isFloat false makes isInteger() false too, so a codec counts as neither
        // kind.
        default: return { subtype, 0, false };
    }
}
} // namespace qvam::ambrel
