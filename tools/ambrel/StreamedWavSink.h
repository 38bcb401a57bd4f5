#pragma once

#include "SideFile.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qvam::ambrel
{
/** Where libsndfile writes a WAV that goes into a pipe (or a terminal, or
    anything else that cannot seek).

    libsndfile refuses to write a WAV into a pipe, because its writer comes
    back to the header when the file is closed to fill in the lengths. Given
    this sink as a virtual file, it writes the header first (its length
    fields still empty) and the audio after it, and comes back at the end.
    The sink holds the header until its "data" chunk has begun, fills in the
    lengths there (the length the render will write when it is known, else
    0xffffffff, the "until the end of the stream" that ffmpeg and sox write
    into pipes and read from them), and sends it on; from then on it passes
    the audio through, and drops what is written again over bytes already
    sent (the header rewritten at close). A write that would leave a gap
    fails. */
class StreamedWavSink
{
public:
    /** lengthInFrames: the frames the render will write, when known. */
    StreamedWavSink (int descriptorToOwn, std::optional<int64_t> lengthInFrames);

    int64_t write (const void* data, int64_t numBytes);
    int64_t seek (int64_t offset, int whence);
    int64_t tell() const noexcept { return position; }
    int64_t length() const noexcept { return std::max (position, sentEnd + static_cast<int64_t> (header.size())); }

    bool close();
    bool failed() const noexcept { return stream.failed() || ! problem.isEmpty(); }
    juce::String failureReason() const { return problem.isNotEmpty() ? problem : stream.failureReason(); }

private:
    /** Fills in the lengths once the header reaches its "data" chunk, and sends it. */
    bool sendHeaderWhenComplete();

    DescriptorOutputStream stream;
    std::optional<int64_t> framesToCome;
    std::vector<uint8_t> header;
    bool headerSent = false;
    int64_t position = 0;
    int64_t sentEnd = 0;
    juce::String problem;
};
} // namespace qvam::ambrel
