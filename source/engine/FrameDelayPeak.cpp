#include "FrameDelayPeak.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace qvam
{
void FrameDelayPeak::setNumChannels (int numChannels)
{
    const auto numWindows = static_cast<size_t> (std::max (1, numChannels));
    if (windows.size() != numWindows)
        windows.assign (numWindows, std::vector<float> (static_cast<size_t> (kWindowLength), 0.0f));
    scratch.assign (static_cast<size_t> (kWindowLength), 0.0f);
    writePosition = 0;
}

double FrameDelayPeak::push (const float* const* frame, int numChannels) noexcept
{
    const int numStored = std::min (numChannels, getNumChannels());
    float framePeak = 0.0f;

    if (numStored > 0 && scratch.size() >= static_cast<size_t> (kWindowLength))
    {
        const auto newestSlot = static_cast<size_t> (writePosition);
        for (int channel = 0; channel < numStored; ++channel)
            windows[static_cast<size_t> (channel)][newestSlot] = *frame[channel];

        const float* const quarterPhase = interpolator.coefficients.data();
        const float* const halfPhase = quarterPhase + kWindowLength;
        const float* const threeQuarterPhase = halfPhase + kWindowLength;
        const auto oldestSlot = static_cast<size_t> ((writePosition + 1) % kWindowLength);
        const auto numAfterOldest = static_cast<size_t> (kWindowLength) - oldestSlot;

        for (int channel = 0; channel < numStored; ++channel)
        {
            const auto& window = windows[static_cast<size_t> (channel)];
            std::copy (window.begin() + static_cast<std::ptrdiff_t> (oldestSlot), window.end(), scratch.begin());
            std::copy (window.begin(), window.begin() + static_cast<std::ptrdiff_t> (oldestSlot),
                       scratch.begin() + static_cast<std::ptrdiff_t> (numAfterOldest));

            float quarter = 0.0f, half = 0.0f, threeQuarter = 0.0f;
            for (int tap = 0; tap < kWindowLength; ++tap)
            {
                const float sample = scratch[static_cast<size_t> (tap)];
                quarter += quarterPhase[tap] * sample;
                half += halfPhase[tap] * sample;
                threeQuarter += threeQuarterPhase[tap] * sample;
            }

            const float centreSample = std::abs (scratch[static_cast<size_t> (kDelayFrames - 1)]);
            framePeak = std::max ({ framePeak, centreSample, std::abs (quarter), std::abs (half), std::abs (threeQuarter) });
        }
    }

    writePosition = (writePosition + 1) % kWindowLength;
    lastPeak = framePeak;
    return static_cast<double> (framePeak);
}

void FrameDelayPeak::updateHold() noexcept
{
    hold = std::max (hold, lastPeak);
}

void FrameDelayPeak::resetHold() noexcept
{
    hold = 0.0f;
}

void FrameDelayPeak::reset() noexcept
{
    for (auto& window : windows)
        std::fill (window.begin(), window.end(), 0.0f);
    std::fill (scratch.begin(), scratch.end(), 0.0f);
    writePosition = 0;
    lastPeak = 0.0f;
    hold = 0.0f;
}

double FrameDelayPeak::holdDbtp() const noexcept
{
    return amplitudeToDb (static_cast<double> (hold));
}
} // namespace qvam
