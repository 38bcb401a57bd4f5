#pragma once

// Broken copies of valid audio files, made by patching the bytes a real
// writer produced: truncated, with lying length fields, with impossible
// formats.

#include <juce_core/juce_core.h>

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

/** The first fraction of source, as a writer cut off mid-file leaves it. */
inline void writeTruncatedCopy (const juce::File& source, const juce::File& target, double keptFraction)
{
    writePatchedCopy (source, target, [keptFraction] (juce::MemoryBlock& bytes)
                      { bytes.setSize (static_cast<size_t> (static_cast<double> (bytes.getSize()) * keptFraction)); });
}
} // namespace qvtest
