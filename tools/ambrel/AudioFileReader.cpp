#include "AudioFileReader.h"

#include "AudioFileFormat.h"
#include "AudioHeaderCheck.h"
#include "ChannelLayoutMap.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qvam::ambrel
{
namespace
{
/** libsndfile's own words, without the "Error : " it may start them with
    and the full stop it ends them with. */
juce::String reasonOf (SNDFILE* file)
{
    auto reason = juce::String::fromUTF8 (sf_strerror (file)).trimCharactersAtEnd (".").trim();
    if (reason.startsWithIgnoreCase ("Error : "))
        reason = reason.substring (8);
    return reason;
}

Failure refusal (const juce::String& quotedName, int errorCode, const juce::String& reason)
{
    if (errorCode == SF_ERR_UNRECOGNISED_FORMAT)
        return Failure::io ("cannot read " + quotedName + ": not an audio file the renderer reads (WAV, RF64, W64, AIFF, CAF, "
                            "FLAC, Ogg Vorbis, Opus or MP3)");
    return Failure::io ("cannot read " + quotedName + ": " + reason);
}

/** The start of a pipe's stream that the container check reads: a header
    and the first of the audio. */
constexpr size_t kStreamStartBytes = 1 << 16;
/** How long the start of a pipe may stay as it is before it is taken as all
    there is to see of the header (the writer has stopped or is slow). */
constexpr auto kStreamStartPatience = std::chrono::milliseconds (500);
constexpr auto kStreamStartPollStep = std::chrono::milliseconds (5);

/** Whether the bytes reach the start of a WAV's or an AIFF's audio. */
bool reachesAudio (const std::string& bytes)
{
    return bytes.find ("data") != std::string::npos || bytes.find ("SSND") != std::string::npos;
}

/** A copy of what standard input's pipe holds, without taking it from the
    pipe: tee(2) duplicates the pipe's buffer into a pipe of our own, so
    libsndfile still reads the stream from its first byte. Waits until the
    copy reaches the audio, fills the buffer, or stops growing. Nothing when
    standard input is no pipe. */
std::optional<std::string> startOfStandardInputPipe()
{
    struct stat status {};
    if (::fstat (STDIN_FILENO, &status) != 0 || ! S_ISFIFO (status.st_mode))
        return std::nullopt;
    int copyEnds[2] { -1, -1 };
    if (::pipe2 (copyEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::nullopt;
    std::string start;
    auto unchangedSince = std::chrono::steady_clock::now();
    for (;;)
    {
        // Wait for the first bytes (or the writer's end) without spinning.
        pollfd input { STDIN_FILENO, POLLIN, 0 };
        if (start.empty())
            ::poll (&input, 1, static_cast<int> (kStreamStartPatience.count()));
        const auto copied = ::tee (STDIN_FILENO, copyEnds[1], kStreamStartBytes, SPLICE_F_NONBLOCK);
        std::string snapshot;
        for (char buffer[4096];;)
        {
            const auto count = ::read (copyEnds[0], buffer, sizeof (buffer));
            if (count <= 0)
                break;
            snapshot.append (buffer, static_cast<size_t> (count));
        }
        if (copied < 0 && errno != EAGAIN)
            break;
        if (snapshot.size() > start.size())
        {
            start = std::move (snapshot);
            unchangedSince = std::chrono::steady_clock::now();
        }
        if (reachesAudio (start) || start.size() >= kStreamStartBytes || (input.revents & POLLHUP) != 0
            || std::chrono::steady_clock::now() - unchangedSince > kStreamStartPatience)
            break;
        std::this_thread::sleep_for (kStreamStartPollStep);
    }
    ::close (copyEnds[0]);
    ::close (copyEnds[1]);
    return start;
}

/** A WAV's length field of "unknown" (0xffffffff bytes, as ffmpeg writes
    into a pipe) reaches libsndfile as that many bytes' worth of frames. */
bool isUnknownStreamLength (sf_count_t frames, int numChannels, int sndfileFormat)
{
    const int bits = SampleCoding::ofSubtype (sndfileFormat & SF_FORMAT_SUBMASK).bitsPerSample;
    const int64_t bytesPerFrame = std::max (1, numChannels * std::max (8, bits) / 8);
    return frames < 0 || static_cast<int64_t> (frames) * bytesPerFrame >= int64_t { 0xffffffff } - bytesPerFrame;
}

/** Whether libsndfile's channel map can be asked for. Its Wave64 and RF64
    readers take every fmt chunk they meet: the map is made for the channels
    of one with a mask, and a later fmt with more channels leaves it short,
    so that asking for it reads past its end (fuzzing found Wave64 files
    whose chunk sizes lead the reader to such a second fmt; the header
    check cannot follow every path its walk takes). Each fmt it reads puts
    one "Channels" line in its parse log, so the map is taken only when the
    log is whole (libsndfile stops it at 2047 characters) and names one fmt
    chunk; otherwise the file's layout follows its channel count. */
bool channelMapIsWhole (SNDFILE* file, int sndfileFormat)
{
    const int container = sndfileFormat & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_W64 && container != SF_FORMAT_RF64)
        return true;
    std::array<char, 2048> log {};
    sf_command (file, SFC_GET_LOG_INFO, log.data(), static_cast<int> (log.size()));
    const std::string_view text (log.data());
    if (text.size() >= log.size() - 1)
        return false;
    int formatChunks = 0;
    for (auto position = text.find ("  Channels      :"); position != std::string_view::npos;
         position = text.find ("  Channels      :", position + 1))
        ++formatChunks;
    return formatChunks == 1;
}
} // namespace

/** Bytes in memory as a libsndfile virtual file. */
struct AudioFileReader::MemorySource
{
    const uint8_t* data = nullptr;
    sf_count_t size = 0;
    sf_count_t position = 0;

    static MemorySource& of (void* user) { return *static_cast<MemorySource*> (user); }
    static sf_count_t length (void* user) { return of (user).size; }
    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& source = of (user);
        const sf_count_t base = whence == SEEK_CUR ? source.position : whence == SEEK_END ? source.size : 0;
        // As on a file, a seek may go past the end (libsndfile steps over a
        // Wave64 data chunk by its size, header included, past the last
        // byte), and reads there find nothing. A header's chunk size can be
        // anything up to 2^63: the offset is compared with the room on
        // either side of the base before it is added.
        if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base)
            return -1;
        source.position = base + offset;
        return source.position;
    }
    static sf_count_t read (void* destination, sf_count_t count, void* user)
    {
        auto& source = of (user);
        const sf_count_t available = std::clamp<sf_count_t> (source.size - source.position, 0, std::max<sf_count_t> (count, 0));
        if (available == 0)
            return 0;
        std::memcpy (destination, source.data + source.position, static_cast<size_t> (available));
        source.position += available;
        return available;
    }
    static sf_count_t write (const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell (void* user) { return of (user).position; }
};

AudioFileReader::~AudioFileReader()
{
    if (file != nullptr)
        sf_close (file);
}

AudioFileReader::Opened AudioFileReader::openFile (const juce::File& inputFile, const juce::String& quotedName)
{
    {
        juce::FileInputStream stream (inputFile);
        if (! stream.openedOk())
            return Failure::io ("cannot read " + quotedName + ": " + stream.getStatus().getErrorMessage());
        if (auto failure = AudioHeaderCheck::check (stream, quotedName))
            return *failure;
    }
    SF_INFO info {};
    auto* opened = sf_open (inputFile.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (opened == nullptr)
        return refusal (quotedName, sf_error (nullptr), reasonOf (nullptr));
    return finishOpening (std::unique_ptr<AudioFileReader> (new AudioFileReader()), opened, quotedName, false, inputFile.getSize());
}

AudioFileReader::Opened AudioFileReader::openStandardInput (const juce::String& quotedName)
{
    // The container check of a file given as standard input, from the file
    // itself; of a pipe, from the start of its stream, which shows the
    // header but not how much audio follows it.
    struct stat status {};
    const bool isRegularFile = ::fstat (STDIN_FILENO, &status) == 0 && S_ISREG (status.st_mode);
    if (isRegularFile)
    {
        juce::FileInputStream stream (juce::File ("/proc/self/fd/0"));
        if (stream.openedOk())
            if (auto failure = AudioHeaderCheck::check (stream, quotedName))
                return *failure;
    }
    else if (const auto start = startOfStandardInputPipe(); start.has_value() && ! start->empty())
    {
        juce::MemoryInputStream stream (start->data(), start->size(), false);
        if (auto failure = AudioHeaderCheck::check (stream, quotedName, AudioHeaderCheck::Extent::startOfStream))
            return *failure;
    }
    SF_INFO info {};
    // libsndfile reads a pipe as a stream of its own (it never seeks back),
    // from its first byte: the check above took nothing from it. The
    // descriptor stays open for the process.
    auto* opened = sf_open_fd (STDIN_FILENO, SFM_READ, &info, SF_FALSE);
    if (opened == nullptr)
        return refusal (quotedName, sf_error (nullptr),
                        reasonOf (nullptr) + " (from a pipe libsndfile reads WAV, AIFF and AU; give other formats as a file, "
                                             "or as a WAV: ffmpeg -i FILE -f wav -)");
    return finishOpening (std::unique_ptr<AudioFileReader> (new AudioFileReader()), opened, quotedName, true,
                          isRegularFile ? std::optional<int64_t> (status.st_size) : std::nullopt);
}

AudioFileReader::Opened AudioFileReader::openMemory (const void* data, size_t numBytes, const juce::String& quotedName)
{
    {
        juce::MemoryInputStream stream (data, numBytes, false);
        if (auto failure = AudioHeaderCheck::check (stream, quotedName))
            return *failure;
    }
    std::unique_ptr<AudioFileReader> reader (new AudioFileReader());
    reader->memory = std::make_unique<MemorySource>();
    reader->memory->data = static_cast<const uint8_t*> (data);
    reader->memory->size = static_cast<sf_count_t> (numBytes);
    SF_VIRTUAL_IO io { &MemorySource::length, &MemorySource::seek, &MemorySource::read, &MemorySource::write, &MemorySource::tell };
    SF_INFO info {};
    auto* opened = sf_open_virtual (&io, SFM_READ, &info, reader->memory.get());
    if (opened == nullptr)
        return refusal (quotedName, sf_error (nullptr), reasonOf (nullptr));
    return finishOpening (std::move (reader), opened, quotedName, false, static_cast<int64_t> (numBytes));
}

AudioFileReader::Opened AudioFileReader::finishOpening (std::unique_ptr<AudioFileReader> reader, SNDFILE* opened,
                                                        const juce::String& quotedName, bool isStream,
                                                        std::optional<int64_t> inputBytes)
{
    reader->file = opened;
    SF_INFO info {};
    sf_command (opened, SFC_GET_CURRENT_SF_INFO, &info, sizeof (info));
    auto& facts = reader->header;
    facts.numChannels = info.channels;
    facts.sampleRateHz = static_cast<double> (info.samplerate);
    facts.sndfileFormat = info.format;
    if (info.channels < 1 || info.channels > ChannelLayoutMap::kMaxChannels)
        return Failure::io (quotedName + " has " + juce::String (info.channels) + " channels; the plug-in supports 1 to 12");
    if (! (facts.sampleRateHz > 0.0))
        return Failure::io ("cannot read " + quotedName + ": its header gives a sample rate of " + juce::String (info.samplerate) + " Hz");
    // An MP3's length is the decoder's estimate unless the encoder left a
    // tag that gives it, and may be off by a frame or more either way: it
    // is read to its end, as a stream is.
    const bool lengthIsAnEstimate = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    if (! lengthIsAnEstimate && ! (isStream && isUnknownStreamLength (info.frames, info.channels, info.format)))
        facts.lengthInFrames = static_cast<int64_t> (info.frames);
    if (facts.lengthInFrames.has_value() && *facts.lengthInFrames < 0)
        return Failure::io ("cannot read " + quotedName + ": its header gives no valid length");

    std::vector<int> channelMap (static_cast<size_t> (info.channels), SF_CHANNEL_MAP_INVALID);
    if (channelMapIsWhole (opened, info.format)
        && sf_command (opened, SFC_GET_CHANNEL_MAP_INFO, channelMap.data(), static_cast<int> (channelMap.size() * sizeof (int))) == SF_TRUE)
        facts.channelMask = ChannelLayoutMap::waveChannelMaskOfSndfileMap (channelMap);

    facts.broadcast = BroadcastChunk::readFrom (opened);
    // libsndfile reads a chunk's data by seeking back to it, which a pipe
    // cannot: from a pipe it would read the audio that follows instead (and
    // the audio would then end short), so a pipe's iXML is not carried. A
    // chunk is taken only when the input holds all the bytes its header
    // gives it (a damaged header may give it gigabytes).
    SF_CHUNK_INFO chunk {};
    std::strncpy (chunk.id, "iXML", sizeof (chunk.id));
    chunk.id_size = 4;
    if (auto* iterator = inputBytes.has_value() ? sf_get_chunk_iterator (opened, &chunk) : nullptr;
        iterator != nullptr && sf_get_chunk_size (iterator, &chunk) == SF_ERR_NO_ERROR && static_cast<int64_t> (chunk.datalen) <= *inputBytes)
    {
        facts.ixml.resize (chunk.datalen);
        chunk.data = facts.ixml.data();
        if (chunk.datalen > 0 && sf_get_chunk_data (iterator, &chunk) != SF_ERR_NO_ERROR)
            facts.ixml.clear();
        // The document, without the zeros that pad a chunk to an even size
        // (libsndfile writes them into its length), so that a file rendered
        // again and again keeps its chunk as it is.
        while (! facts.ixml.empty() && facts.ixml.back() == '\0')
            facts.ixml.pop_back();
    }
    // Integers are read as floats at the scale they were written with (a
    // 16-bit code c reads c / 32768), so a bypassed render writes each code back.
    sf_command (opened, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    return reader;
}

void AudioFileReader::prepare (int maxBlockFrames)
{
    blockFrames = std::max (1, maxBlockFrames);
    interleaved.assign (static_cast<size_t> (blockFrames) * static_cast<size_t> (header.numChannels), 0.0f);
}

int AudioFileReader::read (float* const* channels, int numFrames) noexcept
{
    const int wanted = std::clamp (numFrames, 0, blockFrames);
    const int numChannels = header.numChannels;
    int got = 0;
    while (got < wanted)
    {
        // A stream may hand over fewer frames than asked before its end.
        const auto count = sf_readf_float (file, interleaved.data() + static_cast<size_t> (got) * static_cast<size_t> (numChannels),
                                           wanted - got);
        if (count <= 0)
            break;
        got += static_cast<int> (count);
    }
    if (got < wanted && sf_error (file) != SF_ERR_NO_ERROR)
        return -1;
    const float* source = interleaved.data();
    for (int frame = 0; frame < got; ++frame)
        for (int channel = 0; channel < numChannels; ++channel)
            channels[channel][frame] = *source++;
    return got;
}

juce::String AudioFileReader::failureReason() const
{
    return reasonOf (file);
}
} // namespace qvam::ambrel
