/*
 * Feeds planar float audio to libsndfile and carries the bytes it produces to a descriptor. open()
 * picks one byte target, direct or streamed, and one interleaving buffer, codes or floats; the
 * other methods tell the cases apart by which is set. write() fills that buffer and hands it to
 * libsndfile, which calls back into WriterVirtualIo, and that passes the encoded bytes to the
 * target. The order is open(), write() as often as needed, setLoudness() if wanted while the file
 * is still open, then close().
 */
#include "AudioFileWriter.h"

#include "ChannelLayoutMap.h"
#include "SideFile.h"
#include "StreamedWavSink.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace qvam::ambrel
{
/** libsndfile's virtual file over the writer's descriptor, direct or streamed. */
struct WriterVirtualIo
{
    static AudioFileWriter& of (void* user) { return *static_cast<AudioFileWriter*> (user); }

    static sf_count_t length (void* user)
    {
        auto& writer = of (user);
        return writer.streamed != nullptr ? writer.streamed->length() : writer.directLength;
    }
    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& writer = of (user);
        if (writer.streamed != nullptr)
            return writer.streamed->seek (offset, whence);
        // A direct seek works out an absolute position first: with 1000 bytes written, an offset
        // of -4 from SEEK_END gives 996. A whence that is neither SEEK_CUR nor SEEK_END counts
        // from byte 0.
        const int64_t base = whence == SEEK_CUR ? writer.direct->getPosition() : whence == SEEK_END ? writer.directLength : 0;
        // A target before byte 0 is refused without moving the stream.
        if (base + offset < 0 || ! writer.direct->setPosition (base + offset))
            return -1;
        return base + offset;
    }
    // The file is opened with SFM_WRITE, so there is nothing to read back; the callback reports no
    // bytes.
    static sf_count_t read (void*, sf_count_t, void*) { return 0; }
    static sf_count_t write (const void* data, sf_count_t count, void* user)
    {
        auto& writer = of (user);
        if (writer.streamed != nullptr)
            return writer.streamed->write (data, count);
        // A failed write counts as 0 bytes, so libsndfile sees a short write; the stream keeps the
        // reason for failureReason().
        if (! writer.direct->write (data, static_cast<size_t> (count)))
            return 0;
        // The length is the furthest byte reached, not the last position: rewriting a 44-byte
        // header at the start of 1000 bytes leaves the position at 44 and the length at 1000.
        writer.directLength = std::max<int64_t> (writer.directLength, writer.direct->getPosition());
        return count;
    }
    static sf_count_t tell (void* user)
    {
        auto& writer = of (user);
        return writer.streamed != nullptr ? writer.streamed->tell() : writer.direct->getPosition();
    }
};

namespace
{
/** A float sample as a left-justified 32-bit code (libsndfile keeps the top
    bits), rounded to the written depth; beyond full scale it clips. */
int codeOf (float sample, double scale, double largestCode, int64_t codeStep) noexcept
{
    const auto value = static_cast<double> (sample);
    // NaN becomes silence, since it would pass through the clamp and has no integer value to cast
    // to. At 16 bits the scale is 32768: 0.5 gives 16384, while 1.0 gives 32768 and is clipped to
    // 32767, as the positive side has one code fewer.
    const double code = std::isnan (value) ? 0.0 : std::clamp (std::nearbyint (value * scale), -scale, largestCode);
    // The multiplication moves the code to the top bits: at 16 bits the step is 65536, so 16384
    // becomes 1073741824 and -32768 becomes the lowest 32-bit int.
    return static_cast<int> (static_cast<int64_t> (code) * codeStep);
}
} // namespace

bool AudioFileWriter::canSeek (int descriptor) noexcept
{
    // Moving by 0 from the current position changes nothing, but fails on a pipe.
    return ::lseek (descriptor, 0, SEEK_CUR) >= 0;
}

std::variant<std::unique_ptr<AudioFileWriter>, Failure> AudioFileWriter::open (int descriptorToOwn, const Settings& settings,
                                                                              int maxBlockFrames, const juce::String& quotedName)
{
    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<AudioFileWriter> writer (new AudioFileWriter());
    writer->settings = settings;
    writer->quotedName = quotedName;
    // Exactly one of direct and streamed is set from here on; close() relies on it when it uses
    // streamed because direct is null.
    if (canSeek (descriptorToOwn))
    {
        writer->direct = std::make_unique<DescriptorOutputStream> (descriptorToOwn);
    }
    else
    {
        // Neither output object holds the descriptor yet, so this refusal has to close it itself.
        if (settings.format.majorFormat != SF_FORMAT_WAV)
        {
            ::close (descriptorToOwn);
            return Failure::io ("cannot write " + quotedName + ": only a WAV can be written into a stream");
        }
        writer->streamed = std::make_unique<StreamedWavSink> (descriptorToOwn, settings.lengthInFrames);
    }

    int major = settings.format.majorFormat;
    // An empty map, as when no mask is given or the format carries none, keeps the plain major
    // format and skips the channel map command below.
    const auto channelMap = settings.channelMask.has_value() && settings.format.carriesChannelMap()
                                ? ChannelLayoutMap::sndfileChannelMapOf (*settings.channelMask, settings.numChannels)
                                : std::vector<int>();
    // libsndfile writes the extensible header, the one that carries the
    // mask, as its own major format.
    if (major == SF_FORMAT_WAV && ! channelMap.empty())
        major = SF_FORMAT_WAVEX;
    SF_INFO info {};
    info.channels = settings.numChannels;
    info.samplerate = static_cast<int> (std::lround (settings.sampleRateHz));
    // The container and the sample coding share one int. A lossy format brings its own coding, and
    // settings.coding is then ignored.
    info.format = major | (settings.format.isLossy() ? settings.format.lossyCoding : settings.coding.subtype);
    if (sf_format_check (&info) != SF_TRUE)
        return Failure::io ("cannot write " + quotedName + " as " + settings.format.displayName + " with "
                            + juce::String (settings.numChannels) + " channels at " + juce::String (info.samplerate) + " Hz");

    SF_VIRTUAL_IO io { &WriterVirtualIo::length, &WriterVirtualIo::seek, &WriterVirtualIo::read, &WriterVirtualIo::write,
                       &WriterVirtualIo::tell };
    // libsndfile hands the writer's address to every callback. It stays valid when the unique_ptr
    // is returned, because only the pointer moves, not the object.
    writer->file = sf_open_virtual (&io, SFM_WRITE, &info, writer.get());
    if (writer->file == nullptr)
    {
        // With no handle to ask, sf_strerror (nullptr) tells why the last open failed; a failure
        // of the descriptor itself is closer to the cause and goes first.
        const auto reason = writer->direct != nullptr && writer->direct->failed() ? writer->direct->failureReason()
                                                                                : juce::String::fromUTF8 (sf_strerror (nullptr));
        return Failure::io ("cannot write " + quotedName + " as " + settings.format.displayName + ": " + reason);
    }
    auto* file = writer->file;
    // No PEAK chunk: a stream's header goes out before the peaks are known.
    sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Floats beyond full scale clip in an integer coding or a codec instead
    // of wrapping round.
    sf_command (file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (! channelMap.empty()
        && sf_command (file, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*> (channelMap.data()),
                       static_cast<int> (channelMap.size() * sizeof (int))) != SF_TRUE)
        return Failure::io ("cannot write " + quotedName + ": the channel mask 0x"
                            + juce::String::toHexString (static_cast<int> (*settings.channelMask)) + " is refused");
    if (settings.broadcast.has_value() && ! settings.broadcast->writeTo (file))
        return Failure::io ("cannot write " + quotedName + ": its broadcast chunk is refused");
    if (! settings.ixml.empty())
    {
        SF_CHUNK_INFO chunk {};
        std::strncpy (chunk.id, "iXML", sizeof (chunk.id));
        chunk.id_size = 4;
        chunk.data = const_cast<char*> (settings.ixml.data());
        chunk.datalen = static_cast<unsigned int> (settings.ixml.size());
        if (sf_set_chunk (file, &chunk) != SF_ERR_NO_ERROR)
            return Failure::io ("cannot write " + quotedName + ": its iXML chunk is refused");
    }

    // At least one frame: with 0, write() would take pieces of 0 frames and never finish.
    writer->blockFrames = std::max (1, maxBlockFrames);
    const auto slots = static_cast<size_t> (writer->blockFrames) * static_cast<size_t> (settings.numChannels);
    // Only one buffer gets a size, and write() chooses its path by whether codes is empty. A lossy
    // format takes floats even if settings.coding is an integer one.
    if (settings.coding.isInteger() && ! settings.format.isLossy())
        writer->codes.assign (slots, 0);
    else
        writer->floats.assign (slots, 0.0f);
    return writer;
}

AudioFileWriter::~AudioFileWriter()
{
    // Reached with an open file only if close() was not called; errors are then lost. The body
    // runs before the members are destroyed, so the callbacks still have their output.
    if (file != nullptr)
        sf_close (file);
}

bool AudioFileWriter::write (const float* const* channels, int numFrames) noexcept
{
    // In pieces of the interleaving buffer's size, so a caller's block of
    // any length is written whole.
    const int numChannels = settings.numChannels;
    // With blockFrames at 512, a call of 1000 frames goes out as 512 and then 488. Zero frames
    // write nothing and succeed.
    for (int done = 0; done < numFrames;)
    {
        const int count = std::min (numFrames - done, blockFrames);
        sf_count_t written = 0;
        if (! codes.empty())
        {
            const int bits = settings.coding.bitsPerSample;
            const double scale = std::ldexp (1.0, bits - 1);
            const int64_t codeStep = int64_t { 1 } << (32 - bits);
            int* destination = codes.data();
            for (int frame = done; frame < done + count; ++frame)
                for (int channel = 0; channel < numChannels; ++channel)
                    *destination++ = codeOf (channels[channel][frame], scale, scale - 1.0, codeStep);
            written = sf_writef_int (file, codes.data(), count);
        }
        else
        {
            float* destination = floats.data();
            for (int frame = done; frame < done + count; ++frame)
                for (int channel = 0; channel < numChannels; ++channel)
                    *destination++ = channels[channel][frame];
            written = sf_writef_float (file, floats.data(), count);
        }
        framesWritten += written;
        // A short count ends the call at once; the frames written before it stay in the file.
        if (written != count)
            return false;
        done += count;
    }
    return true;
}

bool AudioFileWriter::setLoudness (const BroadcastChunk::Loudness& loudness)
{
    if (! settings.broadcast.has_value())
        return true;
    // The figures go into a copy, so settings keeps the chunk as it was at opening.
    auto chunk = *settings.broadcast;
    chunk.loudness = loudness;
    return chunk.writeTo (file);
}

Outcome AudioFileWriter::close()
{
    // This must come before the descriptor is closed: libsndfile writes the last data and the
    // header through the callbacks. The handle is gone afterwards, so the library's reason is
    // taken from the returned code, and file is cleared to keep the destructor from closing it
    // again.
    const int closed = file != nullptr ? sf_close (file) : SF_ERR_NO_ERROR;
    const auto libraryReason = juce::String::fromUTF8 (sf_error_number (closed));
    file = nullptr;
    const bool descriptorClosed = direct != nullptr ? direct->close() : streamed->close();
    if (closed == SF_ERR_NO_ERROR && descriptorClosed && ! (direct != nullptr && direct->failed()))
        return std::nullopt;
    // As file is null by now, failureReason() can only name a failure of the output; without one,
    // the library's reason stands in.
    const auto reason = failureReason();
    return Failure::io ("cannot write " + quotedName + ": " + (reason.isNotEmpty() ? reason : libraryReason));
}

juce::String AudioFileWriter::failureReason() const
{
    // The output's own error comes before libsndfile's, which may only be its consequence. The
    // result is empty when nothing has failed.
    if (direct != nullptr && direct->failed())
        return direct->failureReason();
    if (streamed != nullptr && streamed->failed())
        return streamed->failureReason();
    if (file != nullptr && sf_error (file) != SF_ERR_NO_ERROR)
        return juce::String::fromUTF8 (sf_strerror (file)).trimCharactersAtEnd (".");
    return {};
}
} // namespace qvam::ambrel
