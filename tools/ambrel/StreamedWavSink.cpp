/*
 * Turns the seek-and-rewrite pattern of a WAV writer into a single forward pass over a descriptor.
 * write() gathers bytes in header until sendHeaderWhenComplete() finds the data chunk, patches the
 * two length fields and sends the buffer; later writes go straight to the stream. position is
 * where the writer believes it is, while sentEnd marks how far the output has really got, and
 * comparing them tells new audio from rewritten bytes.
 */
#include "StreamedWavSink.h"

#include <cstdio>
#include <cstring>

namespace qvam::ambrel
{
namespace
{
constexpr uint32_t kUnknownLength = 0xffffffffu;

uint32_t readLittleEndian (const uint8_t* bytes, int numBytes)
{
    uint32_t value = 0;
    for (int index = numBytes - 1; index >= 0; --index)
        value = (value << 8) | bytes[index];
    return value;
}

void putLittleEndian (uint8_t* bytes, uint32_t value)
{
    for (int index = 0; index < 4; ++index)
        bytes[index] = static_cast<uint8_t> ((value >> (8 * index)) & 0xff);
}
} // namespace

// The descriptor now belongs to stream, which closes it in close() or at the latest when the sink
// is destroyed.
StreamedWavSink::StreamedWavSink (int descriptorToOwn, std::optional<int64_t> lengthInFrames)
    : stream (descriptorToOwn), framesToCome (lengthInFrames)
{
}

int64_t StreamedWavSink::write (const void* data, int64_t numBytes)
{
    if (failed() || numBytes < 0)
        return 0;
    const auto* bytes = static_cast<const uint8_t*> (data);
    if (! headerSent)
    {
        // Everything before the audio gathers here: the header's writes may
        // come in pieces and go back over themselves.
        const auto end = static_cast<size_t> (position + numBytes);
        if (header.size() < end)
            header.resize (end, 0);
        std::memcpy (header.data() + position, bytes, static_cast<size_t> (numBytes));
        position += numBytes;
        if (! sendHeaderWhenComplete())
            return 0;
        return numBytes;
    }
    // Bytes over what has been sent are the header written again at close.
    const int64_t alreadySent = std::clamp<int64_t> (sentEnd - position, 0, numBytes);
    if (position > sentEnd)
    {
        problem = "a gap in a stream that cannot seek";
        return 0;
    }
    if (numBytes > alreadySent && ! stream.write (bytes + alreadySent, static_cast<size_t> (numBytes - alreadySent)))
        return 0;
    position += numBytes;
    sentEnd = std::max (sentEnd, position);
    return numBytes;
}

// True also means "not complete yet"; false comes only from a failed send.
bool StreamedWavSink::sendHeaderWhenComplete()
{
    if (header.size() < 12 || std::memcmp (header.data(), "RIFF", 4) != 0 || std::memcmp (header.data() + 8, "WAVE", 4) != 0)
        return true;
    int blockAlign = 0;
    for (size_t chunk = 12; chunk + 8 <= header.size();)
    {
        const uint32_t size = readLittleEndian (header.data() + chunk + 4, 4);
        // The block align is a 2-byte field 12 bytes into the chunk's body, hence the 14 bytes
        // that must have arrived.
        if (std::memcmp (header.data() + chunk, "fmt ", 4) == 0 && chunk + 8 + 14 <= header.size())
            blockAlign = static_cast<int> (readLittleEndian (header.data() + chunk + 8 + 12, 2));
        if (std::memcmp (header.data() + chunk, "data", 4) == 0)
        {
            const auto dataStart = static_cast<int64_t> (chunk + 8);
            uint32_t dataBytes = kUnknownLength;
            uint32_t riffBytes = kUnknownLength;
            if (framesToCome.has_value() && blockAlign > 0)
            {
                const int64_t audioBytes = *framesToCome * blockAlign;
                // The RIFF length leaves out the file's first 8 bytes. With audio starting at 44,
                // 48000 frames of 4 bytes give 192000 for data and 192036 for RIFF. Totals that do
                // not fit below the marker leave both fields unknown.
                if (dataStart - 8 + audioBytes < static_cast<int64_t> (kUnknownLength))
                {
                    dataBytes = static_cast<uint32_t> (audioBytes);
                    riffBytes = static_cast<uint32_t> (dataStart - 8 + audioBytes);
                }
            }
            putLittleEndian (header.data() + 4, riffBytes);
            putLittleEndian (header.data() + chunk + 4, dataBytes);
            // What was written past the chunk's start is audio already.
            if (! stream.write (header.data(), header.size()))
                return false;
            sentEnd = static_cast<int64_t> (header.size());
            headerSent = true;
            header.clear();
            header.shrink_to_fit();
            return true;
        }
        // RIFF chunks are padded to an even length: a 5-byte body advances by 8 + 5 + 1 = 14.
        chunk += 8 + size + (size & 1u);
    }
    return true;
}

// Only the bookkeeping moves, so seeking past the end succeeds here and it is the next write that
// fails. A negative result returns -1 and keeps the old position.
int64_t StreamedWavSink::seek (int64_t offset, int whence)
{
    const int64_t base = whence == SEEK_CUR ? position : whence == SEEK_END ? length() : 0;
    if (base + offset < 0)
        return -1;
    position = base + offset;
    return position;
}

bool StreamedWavSink::close()
{
    if (! headerSent && problem.isEmpty())
        problem = "the WAV header never reached its audio";
    // Runs even when a problem is already known, so the descriptor is released either way.
    const bool closed = stream.close();
    return closed && problem.isEmpty();
}
} // namespace qvam::ambrel
