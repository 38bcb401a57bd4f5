#pragma once

// Broken copies of valid audio files, made by patching the bytes a real
// writer produced: truncated, with lying length fields, with impossible
// formats.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <cstring>

namespace qvtest
{
/** Offset of the first chunk with this id after the 12-byte RIFF or FORM
    header, or 0 when there is none. */
inline size_t chunkOffset (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t offset = 12; offset + 4 <= bytes.getSize(); ++offset)
        if (std::memcmp (data + offset, id, 4) == 0)
            return offset;
    return 0;
}

inline void putLittleEndian (juce::MemoryBlock& bytes, size_t offset, uint32_t value, int numBytes)
{
    for (int index = 0; index < numBytes; ++index)
        bytes[offset + static_cast<size_t> (index)] = static_cast<char> ((value >> (8 * index)) & 0xff);
}

/** A copy of source with edit applied to its bytes, written as target. */
template <typename Edit>
void writePatchedCopy (const juce::File& source, const juce::File& target, Edit&& edit)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (source.loadFileAsData (bytes)) << source.getFullPathName();
    edit (bytes);
    ASSERT_TRUE (target.replaceWithData (bytes.getData(), bytes.getSize())) << target.getFullPathName();
}

/** A WAV whose "fmt " chunk is written field by field, so that it can say
    what a real writer never would. extensibleValidBits > 0 makes it a
    WAVE_FORMAT_EXTENSIBLE header (sub-format: formatTag, which is 1 for
    integers, 3 for floats) with that many valid bits and the channel mask
    (by default front left and right for two channels, none otherwise). data
    is written as it is. */
struct HandMadeWav
{
    int formatTag = 1;
    int numChannels = 2;
    uint32_t sampleRateHz = 48000;
    int bitsPerSample = 16;
    int blockAlign = 4;
    int extensibleValidBits = 0;
    std::optional<uint32_t> channelMask;
    juce::MemoryBlock data;

    juce::MemoryBlock bytes() const
    {
        juce::MemoryOutputStream out;
        const bool extensible = extensibleValidBits > 0;
        const int formatSize = extensible ? 40 : 16;
        out.write ("RIFF", 4);
        out.writeInt (static_cast<int> (4 + 8 + formatSize + 8 + data.getSize()));
        out.write ("WAVEfmt ", 8);
        out.writeInt (formatSize);
        out.writeShort (static_cast<short> (extensible ? 0xfffe : formatTag));
        out.writeShort (static_cast<short> (numChannels));
        out.writeInt (static_cast<int> (sampleRateHz));
        out.writeInt (static_cast<int> (sampleRateHz * static_cast<uint32_t> (blockAlign)));
        out.writeShort (static_cast<short> (blockAlign));
        out.writeShort (static_cast<short> (bitsPerSample));
        if (extensible)
        {
            out.writeShort (22);
            out.writeShort (static_cast<short> (extensibleValidBits));
            out.writeInt (static_cast<int> (channelMask.value_or (numChannels == 2 ? 3u : 0u)));
            // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT: the tag, then a fixed GUID tail.
            const uint8_t tail[12] { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
            out.writeInt (formatTag);
            out.write (tail, sizeof (tail));
        }
        out.write ("data", 4);
        out.writeInt (static_cast<int> (data.getSize()));
        out.write (data.getData(), data.getSize());
        return out.getMemoryBlock();
    }

    void writeTo (const juce::File& target) const
    {
        const auto block = bytes();
        ASSERT_TRUE (target.replaceWithData (block.getData(), block.getSize())) << target.getFullPathName();
    }
};

/** The first fraction of source, as a writer cut off mid-file leaves it. */
inline void writeTruncatedCopy (const juce::File& source, const juce::File& target, double keptFraction)
{
    writePatchedCopy (source, target, [keptFraction] (juce::MemoryBlock& bytes)
                      { bytes.setSize (static_cast<size_t> (static_cast<double> (bytes.getSize()) * keptFraction)); });
}
} // namespace qvtest
