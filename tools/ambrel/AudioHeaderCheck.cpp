#include "AudioHeaderCheck.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace qvam::ambrel
{
namespace
{
/** The plug-in's bus rule: 1 to 12 channels. */
constexpr int kMaxChannels = 12;
/** RF64 writes this in its 32-bit size fields and the real size in "ds64". */
constexpr uint32_t kRf64SizeInDs64 = 0xFFFFFFFFu;

bool hasId (const char* bytes, const char* id)
{
    return std::memcmp (bytes, id, 4) == 0;
}

juce::String chunkName (const char* id)
{
    juce::String name;
    for (int index = 0; index < 4; ++index)
        name << (id[index] >= 32 && id[index] < 127 ? juce::String::charToString (id[index]) : juce::String ("?"));
    return "'" + name + "'";
}

Failure truncated (const juce::String& quotedName, const juce::String& detail)
{
    return Failure::io ("cannot read " + quotedName + ": the file is truncated or its header lies about its length: " + detail);
}

std::optional<Failure> badFormat (const juce::String& quotedName, int numChannels, double sampleRateHz)
{
    if (numChannels < 1 || numChannels > kMaxChannels)
        return Failure::io (quotedName + " has " + juce::String (numChannels) + " channels; the plug-in supports 1 to 12");
    if (! (sampleRateHz > 0.0) || ! std::isfinite (sampleRateHz))
        return Failure::io ("cannot read " + quotedName + ": its header gives a sample rate of " + juce::String (sampleRateHz) + " Hz");
    return std::nullopt;
}

juce::String framesAgainstBytes (int64_t announcedBytes, int64_t heldBytes, int bytesPerFrame)
{
    if (bytesPerFrame > 0)
        return "its header announces " + juce::String (announcedBytes / bytesPerFrame) + " sample frames, the file holds "
               + juce::String (std::max<int64_t> (heldBytes, 0) / bytesPerFrame);
    return "its header announces " + juce::String (announcedBytes) + " bytes of audio, the file holds "
           + juce::String (std::max<int64_t> (heldBytes, 0));
}

/** The 80-bit IEEE extended number of an AIFF "COMM" chunk. */
double extendedToDouble (const uint8_t* bytes)
{
    const int exponent = ((bytes[0] & 0x7f) << 8) | bytes[1];
    uint64_t mantissa = 0;
    for (int index = 2; index < 10; ++index)
        mantissa = (mantissa << 8) | bytes[index];
    if (mantissa == 0 || exponent == 0x7fff)
        return exponent == 0x7fff ? std::numeric_limits<double>::infinity() : 0.0;
    const double magnitude = std::ldexp (static_cast<double> (mantissa), exponent - 16383 - 63);
    return (bytes[0] & 0x80) != 0 ? -magnitude : magnitude;
}

/** The id and 32-bit size of the chunk at a position; RIFF sizes are
    little-endian, AIFF sizes big-endian. */
struct ChunkHeader
{
    char id[4] {};
    uint64_t size = 0;
};

std::optional<ChunkHeader> readChunkHeader (juce::InputStream& stream, int64_t position, bool bigEndian)
{
    ChunkHeader header;
    if (! stream.setPosition (position) || stream.read (header.id, 4) != 4)
        return std::nullopt;
    header.size = static_cast<uint32_t> (bigEndian ? stream.readIntBigEndian() : stream.readInt());
    return header;
}

Outcome checkRiff (juce::InputStream& stream, const juce::String& quotedName, bool isRf64)
{
    const int64_t fileSize = stream.getTotalLength();
    stream.setPosition (4);
    uint64_t riffSize = static_cast<uint32_t> (stream.readInt());
    char form[4] {};
    if (stream.read (form, 4) != 4 || ! hasId (form, "WAVE"))
        return std::nullopt;

    bool formatSeen = false;
    int bytesPerFrame = 0;
    uint64_t ds64DataSize = 0;
    int64_t position = 12;
    while (position + 8 <= fileSize)
    {
        auto header = readChunkHeader (stream, position, false);
        if (! header.has_value())
            break;
        const char* id = header->id;
        uint64_t chunkSize = header->size;
        const int64_t bodyStart = position + 8;

        if (isRf64 && hasId (id, "ds64") && chunkSize >= 16)
        {
            const auto ds64RiffSize = static_cast<uint64_t> (stream.readInt64());
            ds64DataSize = static_cast<uint64_t> (stream.readInt64());
            if (riffSize == kRf64SizeInDs64)
                riffSize = ds64RiffSize;
        }
        else if (hasId (id, "fmt ") && chunkSize >= 16 && bodyStart + 16 <= fileSize)
        {
            stream.skipNextBytes (2);
            const int numChannels = static_cast<uint16_t> (stream.readShort());
            const double sampleRateHz = static_cast<uint32_t> (stream.readInt());
            stream.skipNextBytes (4);
            bytesPerFrame = static_cast<uint16_t> (stream.readShort());
            if (auto failure = badFormat (quotedName, numChannels, sampleRateHz))
                return failure;
            formatSeen = true;
        }
        else if (hasId (id, "data"))
        {
            if (isRf64 && chunkSize == kRf64SizeInDs64)
                chunkSize = ds64DataSize;
            const auto dataEnd = static_cast<int64_t> (static_cast<uint64_t> (bodyStart) + chunkSize);
            if (chunkSize > static_cast<uint64_t> (fileSize) || dataEnd > fileSize)
                return truncated (quotedName, framesAgainstBytes (static_cast<int64_t> (std::min<uint64_t> (chunkSize, INT64_MAX / 2)),
                                                                  fileSize - bodyStart, bytesPerFrame));
            const auto riffEnd = static_cast<int64_t> (std::min<uint64_t> (riffSize, INT64_MAX / 2)) + 8;
            if (riffEnd < dataEnd)
                return truncated (quotedName, "its RIFF header gives " + juce::String (riffEnd) + " bytes, but the audio data runs to byte "
                                                  + juce::String (dataEnd));
            if (riffEnd > fileSize + 1)
                return truncated (quotedName, "its RIFF header gives " + juce::String (riffEnd) + " bytes, the file has "
                                                  + juce::String (fileSize));
            // Chunks after the audio are the writer's business (and often
            // padded carelessly); the audio itself is whole.
            return std::nullopt;
        }

        if (chunkSize > static_cast<uint64_t> (fileSize - bodyStart))
            return truncated (quotedName, "its " + chunkName (id) + " chunk runs past the end of the file");
        position = bodyStart + static_cast<int64_t> (chunkSize) + static_cast<int64_t> (chunkSize & 1);
    }

    if (formatSeen)
        return truncated (quotedName, "it ends before its audio data");
    return std::nullopt;
}

Outcome checkAiff (juce::InputStream& stream, const juce::String& quotedName)
{
    const int64_t fileSize = stream.getTotalLength();
    stream.setPosition (4);
    const auto formSize = static_cast<int64_t> (static_cast<uint32_t> (stream.readIntBigEndian()));
    char form[4] {};
    if (stream.read (form, 4) != 4 || ! (hasId (form, "AIFF") || hasId (form, "AIFC")))
        return std::nullopt;
    const bool compressed = hasId (form, "AIFC");

    // The framework's reader takes every chunk in the file, wherever it
    // sits, a later "COMM" overriding an earlier one: so every chunk is
    // looked at, the sound chunk is judged only once the whole file has been
    // seen, and a file with more than one "COMM" (AIFF allows exactly one)
    // is refused.
    int commonChunks = 0;
    int64_t announcedBytes = 0;
    int bytesPerFrame = 0;
    std::optional<int64_t> soundChunkStart;
    int64_t soundChunkSize = 0;
    int64_t position = 12;
    while (position + 8 <= fileSize)
    {
        const auto header = readChunkHeader (stream, position, true);
        if (! header.has_value())
            break;
        const char* id = header->id;
        const auto chunkSize = static_cast<int64_t> (header->size);
        const int64_t bodyStart = position + 8;

        if (hasId (id, "COMM"))
        {
            if (++commonChunks > 1)
                return Failure::io ("cannot read " + quotedName + ": its header has more than one COMM chunk");
            if (chunkSize < 18 || bodyStart + 18 > fileSize)
                return truncated (quotedName, "its COMM chunk is cut short");
            const int numChannels = static_cast<uint16_t> (stream.readShortBigEndian());
            const auto numFrames = static_cast<int64_t> (static_cast<uint32_t> (stream.readIntBigEndian()));
            const int bitsPerSample = static_cast<uint16_t> (stream.readShortBigEndian());
            uint8_t rate[10] {};
            stream.read (rate, 10);
            if (auto failure = badFormat (quotedName, numChannels, extendedToDouble (rate)))
                return failure;
            // The framework's reader divides by the bytes of a frame, which
            // are 0 below 8 bits per sample, and reads no more than 32.
            if (bitsPerSample < 8 || bitsPerSample > 32)
                return Failure::io ("cannot read " + quotedName + ": its header gives " + juce::String (bitsPerSample)
                                    + " bits per sample");
            bytesPerFrame = numChannels * ((bitsPerSample + 7) / 8);
            announcedBytes = numFrames * bytesPerFrame;
        }
        else if (hasId (id, "SSND") && ! soundChunkStart.has_value())
        {
            soundChunkStart = bodyStart;
            soundChunkSize = chunkSize;
        }

        if (chunkSize > fileSize - bodyStart)
        {
            if (hasId (id, "SSND"))
                break;
            return truncated (quotedName, "its " + chunkName (id) + " chunk runs past the end of the file");
        }
        position = bodyStart + chunkSize + (chunkSize & 1);
    }

    if (soundChunkStart.has_value())
    {
        const int64_t bodyStart = *soundChunkStart;
        if (bodyStart + soundChunkSize > fileSize)
            return truncated (quotedName, framesAgainstBytes (soundChunkSize - 8, fileSize - bodyStart - 8, bytesPerFrame));
        if (formSize + 8 > fileSize + 1)
            return truncated (quotedName, "its FORM header gives " + juce::String (formSize + 8) + " bytes, the file has "
                                              + juce::String (fileSize));
        stream.setPosition (bodyStart);
        const auto offset = static_cast<int64_t> (static_cast<uint32_t> (stream.readIntBigEndian()));
        // A compressed AIFC holds fewer bytes than frames times sample size.
        if (commonChunks > 0 && ! compressed && announcedBytes > soundChunkSize - 8 - offset)
            return truncated (quotedName, framesAgainstBytes (announcedBytes, soundChunkSize - 8 - offset, bytesPerFrame));
        return std::nullopt;
    }

    if (commonChunks > 0 && announcedBytes > 0)
        return truncated (quotedName, "it ends before its audio data");
    return std::nullopt;
}
} // namespace

Outcome AudioHeaderCheck::check (juce::InputStream& stream, const juce::String& quotedName)
{
    char id[4] {};
    if (! stream.setPosition (0) || stream.read (id, 4) != 4)
        return std::nullopt;
    if (hasId (id, "RIFF") || hasId (id, "RF64"))
        return checkRiff (stream, quotedName, hasId (id, "RF64"));
    if (hasId (id, "FORM"))
        return checkAiff (stream, quotedName);
    return std::nullopt;
}
} // namespace qvam::ambrel
