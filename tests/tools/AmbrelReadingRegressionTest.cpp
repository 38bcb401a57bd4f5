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
