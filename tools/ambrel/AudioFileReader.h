#pragma once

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
/** An audio file open for reading through libsndfile, block by block: a
    file on disk, standard input, or bytes in memory (the fuzz target). It
    is opened only after the container check (AudioHeaderCheck) where the
    input can be read twice, and holds the plug-in's limits (1 to 12
    channels, a sample rate above 0).

    read() fills caller-provided float channel buffers in the file's channel
    order, through one interleaved buffer sized by prepare(), so a render's
    loop allocates nothing. */
class AudioFileReader
{
public:
    /** What the header says. */
    struct Facts
    {
        int numChannels = 0;
        double sampleRateHz = 0.0;
        /** Nothing for a stream whose header gives no length (a WAV that
            ffmpeg or sox writes into a pipe): it is read to its end. */
        std::optional<int64_t> lengthInFrames;
        /** libsndfile's format: container and sample coding. */
        int sndfileFormat = 0;
        /** The WAV channel mask the file's channel map names, if any. */
        std::optional<uint32_t> channelMask;
        std::optional<BroadcastChunk> broadcast;
        /** The iXML chunk's bytes; empty for none. */
        std::string ixml;
    };

    using Opened = std::variant<std::unique_ptr<AudioFileReader>, Failure>;

    /** quotedName names the input in messages: "'PATH'". */
    static Opened openFile (const juce::File& file, const juce::String& quotedName);
    /** Standard input, read as a stream: a file given as standard input is
        checked whole, a pipe by the start of its stream (its header, not its
        lengths: a truncated stream shows when it ends short of the length
        its header gave), and a length the header does not give is read to
        the end. */
    static Opened openStandardInput (const juce::String& quotedName);
    static Opened openMemory (const void* data, size_t numBytes, const juce::String& quotedName);

    ~AudioFileReader();
    AudioFileReader (const AudioFileReader&) = delete;
    AudioFileReader& operator= (const AudioFileReader&) = delete;

    const Facts& facts() const noexcept { return header; }

    /** Sizes the interleaved buffer for blocks of up to maxBlockFrames. */
    void prepare (int maxBlockFrames);

    /** Reads up to numFrames (at most the prepared block) into one buffer
        per channel, file order. Returns the frames read, fewer only at the
        end of the file, or -1 when the read fails (failureReason() says why). */
    int read (float* const* channels, int numFrames) noexcept;

    juce::String failureReason() const;

private:
    struct MemorySource;
    AudioFileReader() = default;
    /** inputBytes: the input's size where it can be read anywhere (a file,
        bytes in memory); nothing for a pipe. */
    static Opened finishOpening (std::unique_ptr<AudioFileReader> reader, SNDFILE* file, const juce::String& quotedName, bool isStream,
                                 std::optional<int64_t> inputBytes);

    SNDFILE* file = nullptr;
    std::unique_ptr<MemorySource> memory;
    Facts header;
    std::vector<float> interleaved;
    int blockFrames = 0;
};
} // namespace qvam::ambrel
