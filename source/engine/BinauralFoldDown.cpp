/*
 * Sets up the per-channel gains, delays and ring buffers that the header's per-frame and per-run
 * folding read. The stored speaker positions take effect only in prepare(), which turns them and
 * the channel weights into gain and delay pairs and finishes by clearing the running state.
 */
#include "BinauralFoldDown.h"

#include "EngineMath.h"

#include <cmath>

namespace qvam
{
void BinauralFoldDown::setSpeakerLayout (const SpeakerPosition* positions, int numPositions)
{
    // Null or empty input leaves the list empty, so prepare() then treats every channel as folded
    // at azimuth 0.
    speakerPositions.clear();
    if (positions != nullptr && numPositions > 0)
        speakerPositions.assign (positions, positions + numPositions);
}

void BinauralFoldDown::prepare (double sampleRateHz, int numEngineChannels, const double* channelWeights, int numWeights)
{
    constexpr double kPi = 3.14159265358979323846;

    sampleRate = sanitiseSampleRate (sampleRateHz);
    numChannels = std::max (1, numEngineChannels);
    const auto numSlots = static_cast<size_t> (numChannels);

    const auto largestDelay = std::max<int32_t> (1, static_cast<int32_t> (std::lround (kMaxTimeDifferenceSeconds * sampleRate)));
    // At 48 kHz, 0.00045 s is 21.6 frames, rounded to 22, giving 24 slots. No delay exceeds 22, so
    // wrapped() needs only one wrap.
    ringLength = largestDelay + 2;
    hopLength = std::max<int32_t> (1, static_cast<int32_t> (std::lround (kHopSeconds * sampleRate)));

    rings.assign (numSlots, std::vector<float> (static_cast<size_t> (ringLength), 0.0f));
    gainA.assign (numSlots, 0.0);
    gainB.assign (numSlots, 0.0);
    delayA.assign (numSlots, 0);
    delayB.assign (numSlots, 0);
    runSumsA.assign (static_cast<size_t> (kRunFrames), 0.0);
    runSumsB.assign (static_cast<size_t> (kRunFrames), 0.0);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto index = static_cast<size_t> (channel);
        const SpeakerPosition position = index < speakerPositions.size() ? speakerPositions[index] : SpeakerPosition {};
        const double weight = channelWeights != nullptr && channel < numWeights ? channelWeights[channel] : 1.0;
        // The negated test also catches a NaN weight. A skipped channel keeps its zero gains, so
        // it adds nothing to either sum.
        if (! position.folded || ! (weight > 0.0))
            continue;

        if (numChannels > 2)
        {
            // The channel's power is split by its lateral position, and each
            // signal is delayed in proportion to its share of the split.
            const double lateral = std::sin (position.azimuthDegrees * kPi / 180.0);
            // The squared gains add up to the weight: a lateral of 0.5 gives A three quarters of
            // the power and B one quarter.
            gainA[index] = std::sqrt (weight * (1.0 + lateral) / 2.0);
            gainB[index] = std::sqrt (weight * (1.0 - lateral) / 2.0);
            delayA[index] = static_cast<int32_t> (std::lround (largestDelay * (1.0 + lateral) / 2.0));
            delayB[index] = static_cast<int32_t> (std::lround (largestDelay * (1.0 - lateral) / 2.0));
        }
        else if (numChannels == 2)
        {
            // Stereo already is a two-ear signal.
            (channel == 0 ? gainA : gainB)[index] = std::sqrt (weight);
        }
        else
        {
            gainA[index] = std::sqrt (weight) / std::sqrt (2.0);
            gainB[index] = gainA[index];
        }
    }

    // A write position kept from a longer ring could lie outside the new one.
    reset();
}

void BinauralFoldDown::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
    hopCounter = 0;
}
} // namespace qvam
