#include "TruePeakLimiter.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace qvam
{
namespace
{
/** Look-ahead time: long enough for the gain to reach its target before a
    peak leaves, short enough to stay inaudible as latency. */
constexpr double kLookaheadSeconds = 0.002;
/** Delay-line length beyond the look-ahead, frames. */
constexpr int32_t kDelayLineExtraFrames = 69;
} // namespace

int32_t TruePeakLimiter::lookaheadSamplesFor (double sampleRateHz) noexcept
{
    const double fs = sanitiseSampleRate (sampleRateHz);
    return std::max<int32_t> (1, static_cast<int32_t> (std::lround (kLookaheadSeconds * fs)));
}

void TruePeakLimiter::prepare (double sampleRateHz, int numChannelsToPrepare)
{
    sampleRate = sanitiseSampleRate (sampleRateHz);
    numChannels = std::max (1, numChannelsToPrepare);
    lookaheadSamples = lookaheadSamplesFor (sampleRate);
    delaySamples = lookaheadSamples + kDetectorAndFrameDelay;
    delayLineLength = lookaheadSamples + kDelayLineExtraFrames;
    delayLines.assign (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (delayLineLength), 0.0f));
    reset();
}

void TruePeakLimiter::setParameters (bool limiterOn, int32_t limiterMode, int32_t detectionMode, double newCeilingDbtp) noexcept
{
    on = limiterOn;
    mode = limiterMode;
    detection = detectionMode;
    ceilingDbtp = std::min (newCeilingDbtp, 0.0);
}

void TruePeakLimiter::reset() noexcept
{
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);
    writePosition = 0;
    gainDb = 0.0f;
}

void TruePeakLimiter::process (float* frame, int numFrameChannels) noexcept
{
    const int numDelayed = std::min ({ numFrameChannels, numChannels, static_cast<int> (delayLines.size()) });
    if (delayLineLength < 1)
        return;

    const auto writeSlot = static_cast<size_t> (writePosition);
    const auto readSlot = static_cast<size_t> ((writePosition + delayLineLength - delaySamples) % delayLineLength);
    for (int channel = 0; channel < numDelayed; ++channel)
    {
        auto& line = delayLines[static_cast<size_t> (channel)];
        line[writeSlot] = frame[channel];
        frame[channel] = line[readSlot];
    }

    writePosition = (writePosition + 1) % delayLineLength;
}
} // namespace qvam
