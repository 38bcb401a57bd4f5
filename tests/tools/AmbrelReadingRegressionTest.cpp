// Inputs the fuzz target found to break the reading path, kept as they were
// found: each must be refused with its one line, and reading must not crash.
// The fuzz target's own inputs are replayed too, through the memory reader it
// drives, so the sanitizer run of this suite meets them without fuzzing.

#include "AudioFileReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using qvam::ambrel::AudioFileReader;

/** Every sample an opened reader gives, channel after channel per block,
    up to maxFrames (a damaged header may announce billions of frames), and
    whether reading failed. */
struct ReadBack
{
    std::vector<float> samples;
    int64_t numFrames = 0;
    bool failed = false;
};

ReadBack readUpTo (AudioFileReader& reader, int64_t maxFrames)
{
    constexpr int kBlockFrames = 512;
    const int numChannels = reader.facts().numChannels;
    reader.prepare (kBlockFrames);
    std::vector<std::vector<float>> blocks (static_cast<size_t> (numChannels), std::vector<float> (kBlockFrames));
    std::vector<float*> pointers;
    for (auto& block : blocks)
        pointers.push_back (block.data());
    ReadBack readBack;
    while (readBack.numFrames < maxFrames)
    {
        const int got = reader.read (pointers.data(), kBlockFrames);
        if (got < 0)
        {
            readBack.failed = true;
            break;
        }
        EXPECT_LE (got, kBlockFrames);
        for (const auto& block : blocks)
            readBack.samples.insert (readBack.samples.end(), block.begin(), block.begin() + got);
        readBack.numFrames += got;
        if (got < kBlockFrames)
            break;
    }
    return readBack;
}

juce::Array<juce::File> fuzzInputsIn (const char* folder)
{
    return juce::File (QV_FUZZ_INPUTS_DIR).getChildFile (folder).findChildFiles (juce::File::findFiles, false);
}

// The seeds are valid files of every container and codec: read from memory
// they must give what the same file gives from disk, header and samples.
TEST (AmbrelFuzzInputs, EverySeedReadsFromMemoryAsFromDisk)
{
    const auto seeds = fuzzInputsIn ("corpus/AudioInputFuzz");
    ASSERT_FALSE (seeds.isEmpty());
    for (const auto& file : seeds)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        auto fromDisk = AudioFileReader::openFile (file, "'seed'");
        auto fromMemory = AudioFileReader::openMemory (bytes.getData(), bytes.getSize(), "'seed'");
        auto* diskReader = std::get_if<std::unique_ptr<AudioFileReader>> (&fromDisk);
        auto* memoryReader = std::get_if<std::unique_ptr<AudioFileReader>> (&fromMemory);
        ASSERT_NE (diskReader, nullptr);
        ASSERT_NE (memoryReader, nullptr);
        EXPECT_EQ ((*memoryReader)->facts().numChannels, (*diskReader)->facts().numChannels);
        EXPECT_EQ ((*memoryReader)->facts().sampleRateHz, (*diskReader)->facts().sampleRateHz);
        EXPECT_EQ ((*memoryReader)->facts().lengthInFrames, (*diskReader)->facts().lengthInFrames);
        EXPECT_EQ ((*memoryReader)->facts().channelMask, (*diskReader)->facts().channelMask);
        const auto diskSamples = readUpTo (**diskReader, int64_t { 1 } << 20);
        const auto memorySamples = readUpTo (**memoryReader, int64_t { 1 } << 20);
        EXPECT_FALSE (diskSamples.failed);
        EXPECT_GT (diskSamples.numFrames, 0);
        EXPECT_EQ (memorySamples.numFrames, diskSamples.numFrames);
        EXPECT_TRUE (memorySamples.samples == diskSamples.samples);
    }
}

// The inputs that once crashed the fuzz target (or tripped a sanitizer in
// it): each is refused, or opens within the plug-in's limits and reads to its
// end or to a failure, never past a block.
TEST (AmbrelFuzzInputs, EveryKeptInputIsRefusedOrReadWithinItsLimits)
{
    const auto kept = fuzzInputsIn ("regressions/AudioInputFuzz");
    ASSERT_FALSE (kept.isEmpty());
    for (const auto& file : kept)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        auto opened = AudioFileReader::openMemory (bytes.getData(), bytes.getSize(), "'kept input'");
        if (const auto* failure = std::get_if<qvam::ambrel::Failure> (&opened))
        {
            EXPECT_FALSE (failure->message.isEmpty());
            EXPECT_FALSE (failure->message.containsChar ('\n'));
            continue;
        }
        auto& reader = *std::get<std::unique_ptr<AudioFileReader>> (opened);
        EXPECT_GE (reader.facts().numChannels, 1);
        EXPECT_LE (reader.facts().numChannels, 12);
        EXPECT_GT (reader.facts().sampleRateHz, 0.0);
        const auto readBack = readUpTo (reader, int64_t { 1 } << 16);
        if (reader.facts().lengthInFrames.has_value() && ! readBack.failed)
        {
            EXPECT_LE (readBack.numFrames, std::max<int64_t> (*reader.facts().lengthInFrames, 0));
        }
    }
}

// A 1.3 KB WAV whose iXML chunk, the last, gives itself 2.2 GB: the reader
// made room for all of it (2.5 GB resident and 8 s for the one file) and
// carried the 588 bytes that were there as the document. The audio before it
// is whole and reads; the chunk is not carried.
TEST (AmbrelReadingRegressionChunk, AnIxmlChunkLongerThanItsFileIsNotCarried)
{
    const auto file = juce::File (QV_READING_REGRESSIONS_DIR).getChildFile ("wav-ixml-chunk-longer-than-the-file.wav");
    auto opened = AudioFileReader::openFile (file, "'kept input'");
    auto* reader = std::get_if<std::unique_ptr<AudioFileReader>> (&opened);
    ASSERT_NE (reader, nullptr);
    EXPECT_TRUE ((*reader)->facts().ixml.empty()) << (*reader)->facts().ixml.size() << " bytes carried";
    ASSERT_EQ ((*reader)->facts().numChannels, 2);
    EXPECT_EQ ((*reader)->facts().lengthInFrames, std::optional<int64_t> (638 / 4));
    const auto readBack = readUpTo (**reader, 1 << 16);
    EXPECT_FALSE (readBack.failed);
    EXPECT_EQ (readBack.numFrames, 638 / 4);
}

/** A Wave64 file of one WAVE_FORMAT_EXTENSIBLE fmt chunk with a channel
    mask and a data chunk of 16-bit silence. */
juce::MemoryBlock wave64WithMask (int numChannels, uint32_t channelMask, int numFrames)
{
    const uint8_t riffGuid[16] = { 'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00 };
    const uint8_t waveGuid[16] = { 'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A };
    const uint8_t fmtGuid[16] = { 'f', 'm', 't', ' ', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A };
    const uint8_t dataGuid[16] = { 'd', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A };
    const uint8_t pcmSubFormat[16] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    juce::MemoryOutputStream out;
    const auto blockAlign = static_cast<uint16_t> (numChannels * 2);
    const auto dataBytes = static_cast<uint64_t> (numFrames) * blockAlign;
    const uint64_t fmtChunkBytes = 24 + 40;
    const uint64_t dataChunkBytes = 24 + dataBytes;
    out.write (riffGuid, 16);
    out.writeInt64 (static_cast<juce::int64> (40 + fmtChunkBytes + ((dataChunkBytes + 7) & ~uint64_t { 7 })));
    out.write (waveGuid, 16);
    out.write (fmtGuid, 16);
    out.writeInt64 (static_cast<juce::int64> (fmtChunkBytes));
    out.writeShort (static_cast<short> (0xFFFE));
    out.writeShort (static_cast<short> (numChannels));
    out.writeInt (48000);
    out.writeInt (48000 * blockAlign);
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (16);
    out.writeShort (22);
    out.writeShort (16);
    out.writeInt (static_cast<int> (channelMask));
    out.write (pcmSubFormat, 16);
    out.write (dataGuid, 16);
    out.writeInt64 (static_cast<juce::int64> (dataChunkBytes));
    out.writeRepeatedByte (0, static_cast<size_t> (dataBytes));
    out.writeRepeatedByte (0, static_cast<size_t> (((dataChunkBytes + 7) & ~uint64_t { 7 }) - dataChunkBytes));
    return out.getMemoryBlock();
}

// libsndfile's Wave64 reader makes its channel map for the fmt chunk with a
// mask and, when its walk reaches a second fmt with more channels, reads past
// the map's end when asked for it (AddressSanitizer). A Wave64 of one fmt
// keeps its mask; the fuzzed file whose walk reaches a second fmt opens with
// its channel count's layout and no map.
TEST (AmbrelReadingRegressionChunk, AWave64ChannelMaskIsTakenOnlyFromAFileOfOneFmtChunk)
{
    const auto bytes = wave64WithMask (6, 0x60F, 480);
    auto opened = AudioFileReader::openMemory (bytes.getData(), bytes.getSize(), "'5.1 side'");
    auto* reader = std::get_if<std::unique_ptr<AudioFileReader>> (&opened);
    ASSERT_NE (reader, nullptr) << std::get<qvam::ambrel::Failure> (opened).message;
    EXPECT_EQ ((*reader)->facts().numChannels, 6);
    EXPECT_EQ ((*reader)->facts().channelMask, std::optional<uint32_t> (0x60F));
    EXPECT_EQ (readUpTo (**reader, 1 << 16).numFrames, 480);

    const auto fuzzed = juce::File (QV_READING_REGRESSIONS_DIR).getChildFile ("w64-walk-reaches-a-second-fmt.w64");
    auto fuzzedOpened = AudioFileReader::openFile (fuzzed, "'kept input'");
    auto* fuzzedReader = std::get_if<std::unique_ptr<AudioFileReader>> (&fuzzedOpened);
    ASSERT_NE (fuzzedReader, nullptr) << std::get<qvam::ambrel::Failure> (fuzzedOpened).message;
    EXPECT_FALSE ((*fuzzedReader)->facts().channelMask.has_value());
}

struct RegressionCase
{
    const char* fileName;
    const char* expectedFragment;
};

class AmbrelReadingRegression : public ::testing::TestWithParam<RegressionCase>
{
};

TEST_P (AmbrelReadingRegression, IsRefusedWithOneLine)
{
    const auto file = juce::File (QV_READING_REGRESSIONS_DIR).getChildFile (GetParam().fileName);
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    auto opened = qvam::ambrel::AudioFileReader::openFile (file, "'" + file.getFileName() + "'");
    const auto* failure = std::get_if<qvam::ambrel::Failure> (&opened);
    ASSERT_NE (failure, nullptr) << "opened as audio";
    EXPECT_NE (failure->message.indexOf (GetParam().expectedFragment), -1) << failure->message;
    EXPECT_FALSE (failure->message.containsChar ('\n'));
}

const RegressionCase kRegressions[] = {
    // An AIFC whose COMM chunk gives 0 bits per sample: a reader that takes
    // it divides by its 0 bytes per frame.
    { "aifc-zero-bits-per-sample.aifc", "its header gives 0 bits per sample" },
    // A valid COMM chunk, an empty sound chunk, then a second COMM with 0
    // bits per sample: the check stopped at the sound chunk while the
    // reader went on and took the second COMM (libsndfile reads no audio
    // from it at all).
    { "aifc-second-comm-after-sound-chunk.aifc", "more than one COMM chunk" },
    // An Ogg Vorbis stream cut inside its setup header: libsndfile refuses
    // it but keeps the codec setup it had allocated for it (a leak in the
    // library, suppressed for the sanitizer runs; nothing the reader can
    // free), so the refusal itself is what is checked here.
    { "vorbis-setup-header-cut-short.ogg", "malformed" },
    // A 39-byte WAV whose LIST chunk gives an entry 0xfffffff7 bytes:
    // libsndfile adds entry sizes in 32 bits, the sum wraps, and it reads
    // the same entry again for ever.
    { "wav-list-entry-size-wraps-past-4-gib.wav", "its LIST chunk gives its 'RF64' entry 4294967287 bytes, more than a RIFF chunk holds" },
    // The same after the audio, in a LIST that gives itself 1.9 GB: libsndfile
    // walks on past the data chunk, where the check had stopped.
    { "wav-list-after-the-audio-entry-wraps.wav", "entry 4294967279 bytes, more than a RIFF chunk holds" },
    // libsndfile reads a top-level INFO chunk as it reads a LIST (found by
    // the test command's own 45 s of fuzzing).
    { "wav-top-level-info-entry-wraps.wav", "its INFO chunk gives its 'RF64' entry 4294967287 bytes, more than a RIFF chunk holds" },
    // A Wave64 fmt chunk (10 channels, with a channel mask) that gives
    // itself 512 MiB in a 211-byte file: libsndfile reads on into a second
    // fmt of 11 channels and copies 11 channels' map from the first one's 10
    // (a heap over-read in the library).
    { "w64-fmt-chunk-runs-past-the-file.w64", "its fmt chunk gives itself 536870976 bytes, the file holds 171 from its start" },
    // Made after it: an RF64 whose 2-channel fmt with a mask is followed by
    // a 6-channel one; libsndfile takes both and over-reads the same way.
    { "rf64-second-fmt-with-more-channels.rf64", "its header has more than one fmt chunk" },
};

INSTANTIATE_TEST_SUITE_P (FoundByFuzzing, AmbrelReadingRegression, ::testing::ValuesIn (kRegressions),
                          [] (const ::testing::TestParamInfo<RegressionCase>& caseInfo)
                          {
                              auto name = std::string (caseInfo.param.fileName);
                              for (auto& character : name)
                                  if (! std::isalnum (static_cast<unsigned char> (character)))
                                      character = '_';
                              return name;
                          });
} // namespace
