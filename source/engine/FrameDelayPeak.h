#pragma once

#include "Sinc4xInterpolator.h"

#include <cstdint>
#include <vector>

namespace qvam
{
/** True-peak detector after ITU-R BS.1770-4 Annex 2 for a set of channels:
    keeps the last 24 samples of every channel and returns, per frame, the
    largest of the sample and its three 4x-oversampled neighbours over all
    channels. The interpolation needs 12 samples on either side, so the peak
    reported by a push belongs to the interval that starts 12 frames back: a
    fixed 12-frame delay, which the limiter's look-ahead accounts for. */
class FrameDelayPeak
{
public:
    static constexpr int kWindowLength = Sinc4xInterpolator::kTaps;
    static constexpr int kDelayFrames = kWindowLength / 2;

    Sinc4xInterpolator interpolator;
    /** One circular window of kWindowLength samples per channel. */
    std::vector<std::vector<float>> windows;
    /** One window put in time order (oldest first). */
    std::vector<float> scratch;
    /** Slot of the newest sample after a push, shared by all channels. */
    int32_t writePosition = 0;
    /** The value returned by the last push, linear. */
    float lastPeak = 0;
    /** The largest peak since the last hold reset, linear. */
    float hold = 0;

    /** With n = max(1, numChannels): replaces the windows by n windows of
        zeros when the count differs (the only allocation); always zeroes the
        scratch window and the write position. Peak and hold are kept. */
    void setNumChannels (int numChannels);

    /** Stores one frame (frame[ch] points at channel ch's sample, full scale
        1.0) for the first min(window count, numChannels) channels and returns
        the linear true peak of the interval that starts 12 frames back: the
        largest of |x11| and the three interpolated values over the channels;
        0 when no channel is stored. */
    double push (const float* const* frame, int numChannels) noexcept;

    /** hold = max(hold, lastPeak). */
    void updateHold() noexcept;
    /** hold = 0. */
    void resetHold() noexcept;
    /** Windows and scratch to zero, write position 0, last peak and hold 0. */
    void reset() noexcept;
    /** The hold in dBTP: 20 log10(hold), -240 when not above 1e-12. */
    double holdDbtp() const noexcept;

    int getNumChannels() const noexcept { return static_cast<int> (windows.size()); }
};
} // namespace qvam
