// Feeds arbitrary bytes to the renderer's reading path: the container check,
// libsndfile's readers of every format it knows (WAV, RF64, W64, AIFF, CAF,
// FLAC, Ogg, MP3, ...), the plug-in's limits, and then every block of
// samples as the renderer reads them.

#include "AudioFileReader.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
/** Reading stops here: a header may announce billions of frames. */
constexpr int64_t kMaxFramesRead = 1 << 16;
constexpr int kBlockFrames = 512;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto opened = qvam::ambrel::AudioFileReader::openMemory (data, size, "'fuzz input'");
    auto* reader = std::get_if<std::unique_ptr<qvam::ambrel::AudioFileReader>> (&opened);
    if (reader == nullptr)
        return 0;

    auto& input = **reader;
    const int numChannels = input.facts().numChannels;
    input.prepare (kBlockFrames);
    std::vector<std::vector<float>> blocks (static_cast<size_t> (numChannels), std::vector<float> (kBlockFrames));
    std::vector<float*> pointers;
    for (auto& block : blocks)
        pointers.push_back (block.data());

    for (int64_t position = 0; position < kMaxFramesRead; position += kBlockFrames)
        if (input.read (pointers.data(), kBlockFrames) < kBlockFrames)
            break;
    return 0;
}
