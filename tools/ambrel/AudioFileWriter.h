#pragma once

#include "AudioFileFormat.h"
#include "BroadcastChunk.h"
#include "Failure.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace qvam::ambrel
{
class DescriptorOutputStream;
class StreamedWavSink;

/** An audio file written through libsndfile block by block, onto an open
    descriptor: a temporary file, a device, or standard output. Every write
    is checked where it happens (the descriptor has no buffer of its own),
    and close() reports whatever the last of the audio or the finished
    header met. A descriptor that cannot seek (a pipe) takes a WAV only,
    through a StreamedWavSink.

    write() takes one float buffer per channel in the file's channel order
    and interleaves into a buffer sized when the writer opens, so a render's
    loop allocates nothing. Integer codings are rounded to the written bit
    depth here (a code read from a file of that depth is written back as the
    same code); codecs get floats. */
class AudioFileWriter
{
public:
    struct Settings
    {
        AudioFileFormat format;
        SampleCoding coding;
        int numChannels = 0;
        double sampleRateHz = 0.0;
        /** The WAV channel mask to write (WAV, RF64, W64, CAF); nothing for
            a header that names no speakers. */
        std::optional<uint32_t> channelMask;
        std::optional<BroadcastChunk> broadcast;
        std::string ixml;
        /** The frames that will be written, when known: a stream's header
            carries it. */
        std::optional<int64_t> lengthInFrames;
    };

    /** Opens onto a descriptor it then owns; streamed when the descriptor
        cannot seek. quotedName names the target in messages. */
    static std::variant<std::unique_ptr<AudioFileWriter>, Failure> open (int descriptorToOwn, const Settings& settings,
                                                                        int maxBlockFrames, const juce::String& quotedName);
    /** Whether a descriptor can be written as a file (it seeks). */
    static bool canSeek (int descriptor) noexcept;

    ~AudioFileWriter();
    AudioFileWriter (const AudioFileWriter&) = delete;
    AudioFileWriter& operator= (const AudioFileWriter&) = delete;

    /** Writes numFrames, in pieces of the block it was opened for; false
        when a write fails (failureReason() says why). */
    bool write (const float* const* channels, int numFrames) noexcept;

    /** Gives the file's broadcast chunk (if it has one) the figures of the
        finished programme before it is closed: the chunk keeps its size, so
        the header written at close only changes those. */
    bool setLoudness (const BroadcastChunk::Loudness& loudness);

    /** Finishes the file (the header, the codec's last frames) and closes
        the descriptor; the failure if any of that did not reach it. */
    Outcome close();

    juce::String failureReason() const;

private:
    AudioFileWriter() = default;

    SNDFILE* file = nullptr;
    std::unique_ptr<DescriptorOutputStream> direct;
    std::unique_ptr<StreamedWavSink> streamed;
    int64_t directLength = 0;
    Settings settings;
    juce::String quotedName;
    std::vector<int> codes;
    std::vector<float> floats;
    int blockFrames = 0;
    int64_t framesWritten = 0;

    friend struct WriterVirtualIo;
};
} // namespace qvam::ambrel
