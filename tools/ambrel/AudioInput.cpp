/*
 * Runs the container check on the stream, rewinds it, hands it to the format manager and tests the
 * channels, rate and length of the reader that comes back. The first step that refuses ends the
 * call with a Failure, so an AudioInput is handed out only after these tests have passed.
 */
#include "AudioInput.h"

#include "AudioHeaderCheck.h"
#include "ChannelLayoutMap.h"

namespace qvam::ambrel
{
std::variant<AudioInput, Failure> AudioInput::open (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream,
                                                    const juce::String& quotedName)
{
    if (stream == nullptr)
        return Failure::io ("cannot read " + quotedName);
    if (auto failure = AudioHeaderCheck::check (*stream, quotedName))
        return *failure;
    // The check may leave the stream anywhere, and the formats must find the header at the start.
    if (! stream->setPosition (0))
        return Failure::io ("cannot read " + quotedName + ": it cannot be read from the start again");

    AudioInput input;
    input.reader.reset (formats.createReaderFor (std::move (stream)));
    if (input.reader == nullptr)
        return Failure::io ("cannot read " + quotedName + ": not a WAV, AIFF or FLAC file");

    const auto& reader = *input.reader;
    const auto numChannels = static_cast<int64_t> (reader.numChannels);
    if (numChannels < 1 || numChannels > ChannelLayoutMap::kMaxChannels)
        return Failure::io (quotedName + " has " + juce::String (numChannels) + " channels; the plug-in supports 1 to 12");
    // Written as a negation so that NaN, which is not above 0, is refused too.
    if (! (reader.sampleRate > 0.0) || ! std::isfinite (reader.sampleRate))
        return Failure::io ("cannot read " + quotedName + ": its header gives a sample rate of " + juce::String (reader.sampleRate) + " Hz");
    if (reader.lengthInSamples < 0)
        return Failure::io ("cannot read " + quotedName + ": its header gives no valid length");

    for (auto* format : formats)
        if (format->getFormatName() == reader.getFormatName())
            input.format = format;
    return input;
}
} // namespace qvam::ambrel
