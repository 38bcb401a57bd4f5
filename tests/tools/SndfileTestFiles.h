#pragma once

// Audio files written and read back through libsndfile in the renderer
// tests, for the formats the framework's readers do not know (RF64, W64,
// CAF, Ogg, Opus, MP3, 64-bit float WAV) and for the broadcast chunks.

#include "SignalGenerators.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qvtest
{
/** A broadcast chunk with room for a long coding history. A typedef, not an
    alias: it gives the unnamed structure the macro makes a name to link by,
    so the types that hold it can be shared between the test files. */
typedef SF_BROADCAST_INFO_VAR (16000) LongBroadcastInfo;

/** A file as libsndfile reads it. */
struct SndfileContents
{
    bool opened = false;
    int sndfileFormat = 0;
    double sampleRateHz = 0.0;
    ChannelBuffers channels;
    /** The WAV channel map as libsndfile gives it; empty for none. */
    std::vector<int> channelMap;
    std::optional<LongBroadcastInfo> broadcast;
    std::string ixml;
};

/** Writes channels through libsndfile in a format (SF_FORMAT_...), with a
    broadcast chunk, an iXML chunk and a channel map when given. */
inline void writeWithSndfile (const juce::File& file, int sndfileFormat, double sampleRateHz, const ChannelBuffers& channels,
                              const LongBroadcastInfo* broadcast = nullptr, const std::string& ixml = {},
                              const std::vector<int>& channelMap = {})
{
    SF_INFO info {};
    info.channels = static_cast<int> (channels.size());
    info.samplerate = static_cast<int> (sampleRateHz);
    info.format = sndfileFormat;
    SNDFILE* written = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (written, nullptr) << sf_strerror (nullptr);
    if (broadcast != nullptr)
    {
        EXPECT_EQ (sf_command (written, SFC_SET_BROADCAST_INFO, const_cast<LongBroadcastInfo*> (broadcast), sizeof (*broadcast)), SF_TRUE);
    }
    if (! channelMap.empty())
    {
        EXPECT_EQ (sf_command (written, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*> (channelMap.data()),
                               static_cast<int> (channelMap.size() * sizeof (int))),
                   SF_TRUE);
    }
    if (! ixml.empty())
    {
        SF_CHUNK_INFO chunk {};
        std::strncpy (chunk.id, "iXML", sizeof (chunk.id));
        chunk.id_size = 4;
        chunk.data = const_cast<char*> (ixml.data());
        chunk.datalen = static_cast<unsigned int> (ixml.size());
        EXPECT_EQ (sf_set_chunk (written, &chunk), SF_ERR_NO_ERROR);
    }
    const auto interleaved = interleave (channels);
    EXPECT_EQ (sf_writef_float (written, interleaved.data(), static_cast<sf_count_t> (numFrames (channels))),
               static_cast<sf_count_t> (numFrames (channels)));
    EXPECT_EQ (sf_close (written), 0);
}

inline SndfileContents readWithSndfile (const juce::File& file)
{
    SndfileContents contents;
    SF_INFO info {};
    SNDFILE* opened = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (opened == nullptr)
        return contents;
    contents.opened = true;
    contents.sndfileFormat = info.format;
    contents.sampleRateHz = info.samplerate;
    std::vector<float> interleaved (static_cast<size_t> (info.frames) * static_cast<size_t> (info.channels));
    const auto got = sf_readf_float (opened, interleaved.data(), info.frames);
    contents.channels.assign (static_cast<size_t> (info.channels), std::vector<float> (static_cast<size_t> (std::max<sf_count_t> (got, 0))));
    for (sf_count_t frame = 0; frame < got; ++frame)
        for (int channel = 0; channel < info.channels; ++channel)
            contents.channels[static_cast<size_t> (channel)][static_cast<size_t> (frame)]
                = interleaved[static_cast<size_t> (frame * info.channels + channel)];
    std::vector<int> map (static_cast<size_t> (info.channels));
    if (sf_command (opened, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int> (map.size() * sizeof (int))) == SF_TRUE)
        contents.channelMap = map;
    LongBroadcastInfo broadcast {};
    if (sf_command (opened, SFC_GET_BROADCAST_INFO, &broadcast, sizeof (broadcast)) == SF_TRUE)
        contents.broadcast = broadcast;
    SF_CHUNK_INFO chunk {};
    std::strncpy (chunk.id, "iXML", sizeof (chunk.id));
    chunk.id_size = 4;
    if (auto* iterator = sf_get_chunk_iterator (opened, &chunk); iterator != nullptr && sf_get_chunk_size (iterator, &chunk) == SF_ERR_NO_ERROR)
    {
        contents.ixml.resize (chunk.datalen);
        chunk.data = contents.ixml.data();
        sf_get_chunk_data (iterator, &chunk);
    }
    sf_close (opened);
    return contents;
}
} // namespace qvtest
