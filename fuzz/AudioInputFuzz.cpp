// Feeds arbitrary bytes to the renderer's reading path: the container check,
// the framework's readers for WAV, AIFF and FLAC, the plug-in's limits, and
// then every block of samples as the renderer reads them.

#include "AudioInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
/** Reading stops here: past the bytes a small input holds, the readers only
    pad with silence, and a header may announce billions of frames. */
constexpr juce::int64 kMaxFramesRead = 1 << 16;
constexpr int kBlockFrames = 512;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static juce::AudioFormatManager formats;
    if (formats.getNumKnownFormats() == 0)
        formats.registerBasicFormats();

    auto stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
    auto opened = qvam::ambrel::AudioInput::open (formats, std::move (stream), "'fuzz input'");
    auto* input = std::get_if<qvam::ambrel::AudioInput> (&opened);
    if (input == nullptr)
        return 0;

    auto& reader = *input->reader;
    const int numChannels = static_cast<int> (reader.numChannels);
    std::vector<std::vector<float>> blocks (static_cast<size_t> (numChannels), std::vector<float> (kBlockFrames));
    std::vector<float*> pointers;
    for (auto& block : blocks)
        pointers.push_back (block.data());

    const auto framesToRead = std::min (reader.lengthInSamples, kMaxFramesRead);
    for (juce::int64 position = 0; position < framesToRead; position += kBlockFrames)
        reader.read (pointers.data(), numChannels, position, static_cast<int> (std::min<juce::int64> (kBlockFrames, framesToRead - position)));
    return 0;
}
