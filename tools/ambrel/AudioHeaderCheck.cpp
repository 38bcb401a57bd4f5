#include "AudioHeaderCheck.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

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

/** Format tags of a WAV "fmt " chunk of integer and float samples; the
    sub-format of an extensible header begins with one of them. */
constexpr int kWaveFormatPcm = 1;
constexpr int kWaveFormatFloat = 3;
constexpr int kWaveFormatExtensible = 0xfffe;

enum class SampleCoding { integer, floatingPoint };

/** libsndfile reads a WAV's integer samples of any size up to 32 bits from
    the whole bytes that hold them (12 bits in 16, 20 in 24, left-justified
    as the format has them) and floats of 32 or 64 bits. It does not check
    the header's block align against that, and with a block align of
    another size it counts the frames by the one and steps through them by
    the other, reading noise; a float of another size it refuses without
    saying why. Both are refused here with a message that says so. An
    extensible header may say that fewer bits are valid than its container
    holds (24 in 32): the container is what is read, and the low bits are
    zero; more valid bits than the container holds is a lie. */
std::optional<Failure> badSampleLayout (const juce::String& quotedName, SampleCoding coding, int numChannels, int bitsPerSample,
                                        int validBits, int blockAlign)
{
    const bool isFloat = coding == SampleCoding::floatingPoint;
    const bool readable = isFloat ? (bitsPerSample == 32 || bitsPerSample == 64) : (bitsPerSample >= 1 && bitsPerSample <= 32);
    if (! readable)
        return Failure::io ("cannot read " + quotedName + ": its header gives " + juce::String (bitsPerSample)
                            + (isFloat ? " bits per floating-point sample (readable: 32 or 64)"
                                       : " bits per sample (readable: 1 to 32)"));
    if (validBits > bitsPerSample)
        return Failure::io ("cannot read " + quotedName + ": its header gives " + juce::String (validBits) + " valid bits in a "
                            + juce::String (bitsPerSample) + "-bit sample");
    const int bytesPerSample = (bitsPerSample + 7) / 8;
    const int expectedAlign = numChannels * bytesPerSample;
    if (blockAlign != expectedAlign)
        return Failure::io ("cannot read " + quotedName + ": its header gives " + juce::String (blockAlign)
                            + " bytes per sample frame, but " + juce::String (numChannels) + " channels of "
                            + juce::String (bitsPerSample) + " bits take " + juce::String (expectedAlign));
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

/** A LIST chunk's entries as libsndfile 1.2.0 walks them (wavlike.c): a
    marker, and for every marker but INFO and adtl (which stand alone) a
    32-bit size, rounded up to even, and that many bytes. It adds the sizes
    in 32 bits, so an entry whose end lies 4 GiB or more past the chunk's
    start wraps the count, passes its "too big" test and sends it back to
    read the same entry again, for ever (a 39-byte WAV hangs it). Such an
    entry cannot be in any RIFF chunk. The walk stops where libsndfile's
    stops reading entries (an exif or data marker, four zero bytes, an
    entry too big for the chunk, the chunk's end) or earlier. */
Outcome checkListEntries (juce::InputStream& stream, const juce::String& quotedName, const char* listId, int64_t bodyStart, uint64_t listSize)
{
    const auto available = static_cast<uint64_t> (std::max<int64_t> (stream.getTotalLength() - bodyStart, 0));
    const uint64_t length = std::min (listSize, available);
    // libsndfile skips a chunk of 8 bytes or fewer whole.
    if (length <= 8 || ! stream.setPosition (bodyStart))
        return std::nullopt;
    uint64_t bytesRead = 0;
    while (bytesRead < length)
    {
        char marker[4] {};
        if (stream.read (marker, 4) != 4)
            break;
        bytesRead += 4;
        if (hasId (marker, "INFO") || hasId (marker, "adtl"))
            continue;
        if (hasId (marker, "exif") || hasId (marker, "data") || hasId (marker, "\0\0\0\0"))
            break;
        const auto entrySize = static_cast<uint32_t> (stream.readInt());
        bytesRead += 4;
        const uint32_t paddedSize = entrySize + (entrySize & 1u);
        if (bytesRead + paddedSize > uint64_t { 0xFFFFFFFFu })
            return Failure::io ("cannot read " + quotedName + ": its " + juce::String (listId, 4) + " chunk gives its " + chunkName (marker) + " entry "
                                + juce::String (static_cast<juce::int64> (entrySize)) + " bytes, more than a RIFF chunk holds");
        if (bytesRead + paddedSize > length || ! stream.setPosition (bodyStart + static_cast<int64_t> (bytesRead + paddedSize)))
            break;
        bytesRead += paddedSize;
    }
    return std::nullopt;
}

/** Where a WAV's audio data lies, once its chunk is found: from its first
    byte to the byte after its last (nothing at the start of a stream). */
struct RiffAudio
{
    std::optional<int64_t> start;
    std::optional<int64_t> end;
};

Outcome checkRiffChunks (juce::InputStream& stream, const juce::String& quotedName, bool isRf64, bool wholeFile, RiffAudio& audio)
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
        else if (hasId (id, "fmt ") && isRf64 && formatSeen)
        {
            // libsndfile's RF64 reader takes every fmt chunk, and the channel
            // map of an earlier one with fewer channels then stands for the
            // later one's (it reads past the map's end).
            return Failure::io ("cannot read " + quotedName + ": its header has more than one fmt chunk");
        }
        else if (hasId (id, "fmt ") && chunkSize >= 16 && bodyStart + 16 <= fileSize)
        {
            const int formatTag = static_cast<uint16_t> (stream.readShort());
            const int numChannels = static_cast<uint16_t> (stream.readShort());
            const double sampleRateHz = static_cast<uint32_t> (stream.readInt());
            stream.skipNextBytes (4);
            bytesPerFrame = static_cast<uint16_t> (stream.readShort());
            const int bitsPerSample = static_cast<uint16_t> (stream.readShort());
            if (auto failure = badFormat (quotedName, numChannels, sampleRateHz))
                return failure;
            std::optional<SampleCoding> coding;
            int validBits = 0;
            if (formatTag == kWaveFormatPcm)
                coding = SampleCoding::integer;
            else if (formatTag == kWaveFormatFloat)
                coding = SampleCoding::floatingPoint;
            else if (formatTag == kWaveFormatExtensible && chunkSize >= 40 && bodyStart + 40 <= fileSize)
            {
                stream.skipNextBytes (2);
                validBits = static_cast<uint16_t> (stream.readShort());
                stream.skipNextBytes (4);
                // The sub-format's first field is the format tag it stands for.
                const auto subFormat = static_cast<uint32_t> (stream.readInt());
                if (subFormat == kWaveFormatPcm)
                    coding = SampleCoding::integer;
                else if (subFormat == kWaveFormatFloat)
                    coding = SampleCoding::floatingPoint;
            }
            if (coding.has_value())
                if (auto failure = badSampleLayout (quotedName, *coding, numChannels, bitsPerSample, validBits, bytesPerFrame))
                    return failure;
            formatSeen = true;
        }
        else if (hasId (id, "data"))
        {
            audio.start = bodyStart;
            // The start of a stream says nothing of how much audio follows.
            if (! wholeFile)
                return std::nullopt;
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
            audio.end = dataEnd;
            return std::nullopt;
        }

        if (chunkSize > static_cast<uint64_t> (fileSize - bodyStart))
        {
            if (! wholeFile)
                return std::nullopt;
            return truncated (quotedName, "its " + chunkName (id) + " chunk runs past the end of the file");
        }
        position = bodyStart + static_cast<int64_t> (chunkSize) + static_cast<int64_t> (chunkSize & 1);
    }

    if (formatSeen && wholeFile)
        return truncated (quotedName, "it ends before its audio data");
    return std::nullopt;
}

/** Every LIST (or INFO) chunk libsndfile may parse, wherever its walk finds one: the
    walk reads some chunks by their fields rather than their sizes, and goes
    on after the audio, so a chunk boundary here need not be one there.
    Every "LIST" and "INFO" outside the audio data is taken as a chunk and
    its entries checked; text cannot make an entry wrap (that takes a size of nearly
    4 GiB), so a real file is not refused for a chance "LIST" in it. */
Outcome checkEveryListChunk (juce::InputStream& stream, const juce::String& quotedName, int64_t from, int64_t to)
{
    constexpr int64_t kPieceBytes = int64_t { 1 } << 20;
    std::vector<char> piece;
    for (int64_t pieceStart = from; pieceStart + 8 <= to; pieceStart += kPieceBytes)
    {
        // Each piece reads 7 bytes on, so a "LIST" and its size across the
        // boundary are seen whole.
        const int64_t pieceEnd = std::min (to, pieceStart + kPieceBytes + 7);
        piece.resize (static_cast<size_t> (pieceEnd - pieceStart));
        if (! stream.setPosition (pieceStart) || stream.read (piece.data(), static_cast<int> (piece.size())) != static_cast<int> (piece.size()))
            return std::nullopt;
        for (size_t offset = 0; offset + 8 <= piece.size() && static_cast<int64_t> (offset) < kPieceBytes; ++offset)
        {
            // libsndfile reads a top-level INFO chunk as it reads a LIST.
            const char* const id = piece.data() + offset;
            if (! hasId (id, "LIST") && ! hasId (id, "INFO"))
                continue;
            uint32_t listSize = 0;
            for (int index = 3; index >= 0; --index)
                listSize = (listSize << 8) | static_cast<uint8_t> (piece[offset + 4 + static_cast<size_t> (index)]);
            if (auto failure = checkListEntries (stream, quotedName, id, pieceStart + static_cast<int64_t> (offset) + 8, listSize))
                return failure;
        }
    }
    return std::nullopt;
}

Outcome checkRiff (juce::InputStream& stream, const juce::String& quotedName, bool isRf64, bool wholeFile)
{
    RiffAudio audio;
    if (auto failure = checkRiffChunks (stream, quotedName, isRf64, wholeFile, audio))
        return failure;
    const int64_t available = stream.getTotalLength();
    if (! audio.start.has_value())
        return checkEveryListChunk (stream, quotedName, 12, available);
    if (auto failure = checkEveryListChunk (stream, quotedName, 12, *audio.start))
        return failure;
    if (audio.end.has_value())
        return checkEveryListChunk (stream, quotedName, *audio.end, available);
    return std::nullopt;
}

/** Sony Wave64: 16-byte GUIDs where RIFF has four-character ids, 64-bit
    sizes that count the chunk's own 24-byte header, chunks aligned to 8
    bytes. The first four bytes of each GUID are the RIFF id they stand for. */
constexpr uint8_t kW64RiffGuid[16] = { 'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00 };
constexpr uint8_t kW64FmtGuid[16] = { 'f', 'm', 't', ' ', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A };
constexpr uint8_t kW64DataGuid[16] = { 'd', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A };
constexpr int64_t kW64ChunkHeaderBytes = 24;

/** libsndfile's Wave64 reader takes every fmt chunk it meets and reads one
    by the bytes its fields take, not by the size its header gives, so a
    fmt chunk whose size runs past the file lets it read on into bytes
    that are no chunk, among them, as fuzzing showed, a second fmt with
    more channels than the first, whose channel map it then reads past
    the end. A fmt chunk must fit in the file and come once. */
Outcome checkW64 (juce::InputStream& stream, const juce::String& quotedName, bool wholeFile)
{
    const int64_t fileSize = stream.getTotalLength();
    int formatChunks = 0;
    int64_t position = 40;
    while (position + kW64ChunkHeaderBytes <= fileSize)
    {
        uint8_t guid[16] {};
        if (! stream.setPosition (position) || stream.read (guid, 16) != 16)
            break;
        const auto chunkSize = static_cast<uint64_t> (stream.readInt64());
        if (std::memcmp (guid, kW64DataGuid, 16) == 0)
            break;
        const bool isFormat = std::memcmp (guid, kW64FmtGuid, 16) == 0;
        if (isFormat && ++formatChunks > 1)
            return Failure::io ("cannot read " + quotedName + ": its header has more than one fmt chunk");
        if (isFormat && chunkSize < static_cast<uint64_t> (kW64ChunkHeaderBytes))
            return Failure::io ("cannot read " + quotedName + ": its fmt chunk gives itself " + juce::String (static_cast<juce::int64> (chunkSize))
                                + " bytes, fewer than its own header");
        if (chunkSize < static_cast<uint64_t> (kW64ChunkHeaderBytes) || chunkSize > static_cast<uint64_t> (fileSize - position))
        {
            if (isFormat && wholeFile)
                return truncated (quotedName, "its fmt chunk gives itself " + juce::String (static_cast<juce::int64> (std::min<uint64_t> (chunkSize, INT64_MAX)))
                                                  + " bytes, the file holds " + juce::String (fileSize - position) + " from its start");
            // Where any other chunk goes wrong, libsndfile stops walking.
            break;
        }
        position += static_cast<int64_t> ((chunkSize + 7) & ~uint64_t { 7 });
    }
    return std::nullopt;
}

Outcome checkAiff (juce::InputStream& stream, const juce::String& quotedName, bool wholeFile)
{
    const int64_t fileSize = stream.getTotalLength();
    stream.setPosition (4);
    const auto formSize = static_cast<int64_t> (static_cast<uint32_t> (stream.readIntBigEndian()));
    char form[4] {};
    if (stream.read (form, 4) != 4 || ! (hasId (form, "AIFF") || hasId (form, "AIFC")))
        return std::nullopt;
    const bool compressed = hasId (form, "AIFC");

    // A reader may take every chunk in the file, wherever it sits, a later
    // "COMM" overriding an earlier one (libsndfile reads no audio at all
    // from such a file): so every chunk is looked at, the sound chunk is
    // judged only once the whole file has been seen, and a file with more
    // than one "COMM" (AIFF allows exactly one) is refused.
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
            if ((chunkSize < 18 || bodyStart + 18 > fileSize) && ! wholeFile)
                return std::nullopt;
            if (chunkSize < 18 || bodyStart + 18 > fileSize)
                return truncated (quotedName, "its COMM chunk is cut short");
            const int numChannels = static_cast<uint16_t> (stream.readShortBigEndian());
            const auto numFrames = static_cast<int64_t> (static_cast<uint32_t> (stream.readIntBigEndian()));
            const int bitsPerSample = static_cast<uint16_t> (stream.readShortBigEndian());
            uint8_t rate[10] {};
            stream.read (rate, 10);
            if (auto failure = badFormat (quotedName, numChannels, extendedToDouble (rate)))
                return failure;
            // The bytes of a frame are 0 below 8 bits per sample, and no
            // reader takes more than 32.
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
            if (hasId (id, "SSND") || ! wholeFile)
                break;
            return truncated (quotedName, "its " + chunkName (id) + " chunk runs past the end of the file");
        }
        position = bodyStart + chunkSize + (chunkSize & 1);
    }

    // A stream's start holds its header; what follows it is not here to judge.
    if (! wholeFile)
        return std::nullopt;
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

/** libsndfile's FLAC reader announces the header's length and then reads
    nothing at all from a file cut short (and other readers fill what they
    cannot decode with silence)
    and reports success, so a cut-off file would render with silence in
    place of its end. A truncated file is short at its end: the decoder is
    asked to seek to the last sample the stream header announces and decode
    it, which reads one frame (found by the decoder's own search) and checks
    its checksum. */
class FlacTailCheck
{
public:
    explicit FlacTailCheck (juce::InputStream& streamToRead) : stream (streamToRead) {}

    /** The sample frames the header announces (0 when it does not say), and
        whether the last of them could be decoded. */
    struct Result
    {
        bool opened = false;
        uint64_t announcedFrames = 0;
        bool lastFrameDecoded = false;
    };

    Result run()
    {
        Result result;
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return result;
        stream.setPosition (0);
        if (FLAC__stream_decoder_init_stream (decoder, &readCallback, &seekCallback, &tellCallback, &lengthCallback, &eofCallback,
                                              &writeCallback, &metadataCallback, &errorCallback, this)
                == FLAC__STREAM_DECODER_INIT_STATUS_OK
            && FLAC__stream_decoder_process_until_end_of_metadata (decoder))
        {
            result.opened = streamInfoSeen;
            result.announcedFrames = totalFrames;
            if (streamInfoSeen && totalFrames > 0)
            {
                target = totalFrames - 1;
                result.lastFrameDecoded = FLAC__stream_decoder_seek_absolute (decoder, *target) && targetDecoded && ! decodeError;
            }
        }
        FLAC__stream_decoder_delete (decoder);
        return result;
    }

private:
    static FlacTailCheck& of (void* clientData) { return *static_cast<FlacTailCheck*> (clientData); }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* clientData)
    {
        auto& check = of (clientData);
        const auto wanted = static_cast<int> (std::min<size_t> (*bytes, 1 << 20));
        const int got = check.stream.read (buffer, wanted);
        *bytes = static_cast<size_t> (std::max (got, 0));
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* clientData)
    {
        return of (clientData).stream.setPosition (static_cast<juce::int64> (offset)) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                                       : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* clientData)
    {
        *offset = static_cast<FLAC__uint64> (of (clientData).stream.getPosition());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* clientData)
    {
        const auto total = of (clientData).stream.getTotalLength();
        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
        *length = static_cast<FLAC__uint64> (total);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* clientData)
    {
        return of (clientData).stream.isExhausted();
    }
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const[], void* clientData)
    {
        auto& check = of (clientData);
        const auto first = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                               ? frame->header.number.sample_number
                               : static_cast<FLAC__uint64> (frame->header.number.frame_number) * frame->header.blocksize;
        if (check.target.has_value() && first <= *check.target && *check.target < first + frame->header.blocksize)
            check.targetDecoded = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* clientData)
    {
        auto& check = of (clientData);
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        {
            check.streamInfoSeen = true;
            check.totalFrames = metadata->data.stream_info.total_samples;
        }
    }
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* clientData)
    {
        of (clientData).decodeError = true;
    }

    juce::InputStream& stream;
    bool streamInfoSeen = false;
    uint64_t totalFrames = 0;
    std::optional<uint64_t> target;
    bool targetDecoded = false;
    bool decodeError = false;
};

Outcome checkFlac (juce::InputStream& stream, const juce::String& quotedName)
{
    const auto result = FlacTailCheck (stream).run();
    // A stream the decoder cannot open is libsndfile's to refuse.
    if (! result.opened || result.announcedFrames == 0 || result.lastFrameDecoded)
        return std::nullopt;
    return truncated (quotedName, "its header announces " + juce::String (static_cast<juce::int64> (result.announcedFrames))
                                      + " sample frames, the last of which cannot be decoded");
}
} // namespace

Outcome AudioHeaderCheck::check (juce::InputStream& stream, const juce::String& quotedName, Extent extent)
{
    const bool wholeFile = extent == Extent::wholeFile;
    char id[4] {};
    if (! stream.setPosition (0) || stream.read (id, 4) != 4)
        return std::nullopt;
    if (hasId (id, "RIFF") || hasId (id, "RF64"))
        return checkRiff (stream, quotedName, hasId (id, "RF64"), wholeFile);
    if (hasId (id, "FORM"))
        return checkAiff (stream, quotedName, wholeFile);
    if (hasId (id, "riff"))
    {
        uint8_t guid[16] {};
        if (stream.setPosition (0) && stream.read (guid, 16) == 16 && std::memcmp (guid, kW64RiffGuid, 16) == 0)
            return checkW64 (stream, quotedName, wholeFile);
    }
    if (hasId (id, "fLaC") && wholeFile)
        return checkFlac (stream, quotedName);
    return std::nullopt;
}
} // namespace qvam::ambrel
