#include "DeClipper.h"

#include <algorithm>
#include <cmath>

namespace qvam
{
void DeClipper::prepare (int numPreparedChannels)
{
    numChannels = std::max (numPreparedChannels, 1);
    ringLength = kRingLength;
    rings.assign (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (ringLength), 0.0f));
    writePosition = 0;
}

void DeClipper::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
}

void DeClipper::processFrame (float* frame, int numFrameChannels) noexcept
{
    if (ringLength <= kDelaySamples)
        return;

    const int numRingChannels = std::min (numFrameChannels, static_cast<int> (rings.size()));
    for (int channel = 0; channel < numRingChannels; ++channel)
        runChannel (rings[static_cast<size_t> (channel)].data(), frame + channel, 1);
    writePosition = writePosition + 1 >= ringLength ? 0 : writePosition + 1;
    for (int channel = std::max (numRingChannels, 0); channel < numFrameChannels; ++channel)
        frame[channel] = 0.0f;
}

void DeClipper::processRun (float* const* runs, int numRunChannels, int numFrames) noexcept
{
    if (ringLength <= kDelaySamples || numFrames < 1)
        return;

    const int numRingChannels = std::min (numRunChannels, static_cast<int> (rings.size()));
    for (int channel = 0; channel < numRingChannels; ++channel)
        runChannel (rings[static_cast<size_t> (channel)].data(), runs[channel], numFrames);
    writePosition = static_cast<int32_t> ((writePosition + numFrames) % ringLength);
    for (int channel = std::max (numRingChannels, 0); channel < numRunChannels; ++channel)
        std::fill_n (runs[channel], numFrames, 0.0f);
}

void DeClipper::runChannel (float* ring, float* samples, int numFrames) const noexcept
{
    // Wrapped by comparison: the ring is longer than the delay, so one step
    // back round it suffices and no division is taken per frame.
    int32_t slot = writePosition;
    for (int index = 0; index < numFrames; ++index)
    {
        slot = slot + 1 >= ringLength ? 0 : slot + 1;
        const int32_t readSlot = slot >= kDelaySamples ? slot - kDelaySamples : slot + ringLength - kDelaySamples;
        ring[slot] = samples[index];
        const float value = ring[readSlot];
        samples[index] = on && std::abs (value) >= threshold ? declipSample (ring, readSlot) : value;
    }
}

float DeClipper::declipSample (const float* ring, int32_t readSlot) const noexcept
{
    const float value = ring[readSlot];
    if (std::abs (value) < threshold)
        return value;

    // at(k) is the sample k frames after the one leaving (k < 0: before it).
    const auto at = [ring, readSlot, length = ringLength] (int32_t offset) noexcept {
        return ring[((readSlot + offset) % length + length) % length];
    };
    const float clipLevel = std::clamp (threshold, kMinimumClipLevel, kMaximumClipLevel);
    const bool positive = value > 0.0f;
    const auto isClipped = [clipLevel, positive] (float sample) noexcept {
        return positive ? sample >= clipLevel : sample <= -clipLevel;
    };
    if (! isClipped (value))
        return value;

    int32_t runStart = 0;
    while (runStart > -kBackwardScanLimit && isClipped (at (runStart - 1)))
        --runStart;
    if (isClipped (at (runStart - 1)))
        return value;

    // With its two outer neighbours, a run must stay inside the look-ahead.
    const int32_t scanLimit = std::clamp (forwardScanLimit, 0, kDelaySamples - 2);
    int32_t runEnd = 0;
    while (runEnd < scanLimit && isClipped (at (runEnd + 1)))
        ++runEnd;
    if (isClipped (at (runEnd + 1)))
        return value;
    // A run is decided whole, as its first sample saw it when it left: then
    // the look-ahead showed at most scanLimit samples after it. A run that
    // did not fit is held programme for every one of its samples; otherwise
    // its middle samples, which see the whole run from inside, would get a
    // bridge while its ends stayed flat, with a step at each seam.
    if (runEnd - runStart > scanLimit)
        return value;

    if (runEnd == runStart)
    {
        if (std::abs (value) < kSingleSampleMagnitude)
            return value;
    }
    else
    {
        const float flatStep = std::clamp (flatStepTolerance, kMinimumFlatStep, kMaximumFlatStep);
        bool hasFlatStep = false;
        for (int32_t offset = runStart; offset < runEnd && ! hasFlatStep; ++offset)
            hasFlatStep = std::abs (at (offset + 1) - at (offset)) <= flatStep;
        if (! hasFlatStep)
            return value;
    }

    // Cubic Hermite bridge from B (u = 0) to C (u = 1) over N sample steps;
    // the end tangents are the one-sample slopes just outside the run, scaled
    // to the bridge's unit parameter.
    const float beforeOuter = at (runStart - 2);
    const float before = at (runStart - 1);
    const float after = at (runEnd + 1);
    const float afterOuter = at (runEnd + 2);
    const auto span = static_cast<float> (runEnd - runStart + 2);
    const float u = static_cast<float> (1 - runStart) / span;
    const float u2 = u * u;
    const float u3 = u2 * u;
    float rebuilt = (2.0f * u3 - 3.0f * u2 + 1.0f) * before + (u3 - 2.0f * u2 + u) * span * (before - beforeOuter)
                    + (-2.0f * u3 + 3.0f * u2) * after + (u3 - u2) * span * (afterOuter - after);
    rebuilt = std::clamp (rebuilt, -kRebuiltMagnitudeLimit, kRebuiltMagnitudeLimit);
    if (positive ? rebuilt < 0.0f : rebuilt > 0.0f)
        rebuilt = 0.0f;
    return rebuilt;
}
} // namespace qvam
