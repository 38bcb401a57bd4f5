#pragma once

#include "Sinc4xInterpolator.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qvam
{
/** True-peak detector after ITU-R BS.1770-4 Annex 2 for a set of channels:
    keeps the last 24 samples of every channel and returns, per frame, the
    largest of the sample and its three 4x-oversampled neighbours over all
    channels. The interpolation needs 12 samples on either side, so the peak
    reported by a push belongs to the interval that starts 12 frames back: a
    fixed 12-frame delay, which the limiter's look-ahead accounts for.

    Two faster ways in give the same numbers as push(), bit for bit:
    store() and settle() for a meter that only needs the hold (the
    interpolation then runs over many frames at once, vectorised across time),
    and pushAbove() for a caller that only needs peaks above a floor (a
    cheap bound skips the interpolation when no peak can reach the floor). */
class FrameDelayPeak
{
public:
    static constexpr int kWindowLength = Sinc4xInterpolator::kTaps;
    static constexpr int kDelayFrames = kWindowLength / 2;
    /** Frames store() collects before it settles by itself. */
    static constexpr int kBatchFrames = 256;
    /** storeRun() takes runs of at most this many channels. */
    static constexpr int kMaxRunChannels = 64;
    /** Frames the batched interpolation computes side by side. */
    static constexpr int kTileFrames = 8;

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

    /** The stored frames not yet interpolated, per channel in time order
        after the kWindowLength - 1 samples before them (and room for one
        tile beyond the batch): channel c at [c * kHistoryStride, ...). */
    std::vector<float> history;
    static constexpr int kHistoryStride = kWindowLength - 1 + kBatchFrames + kTileFrames;
    /** Frames stored since the last settle, and the channel count they were
        stored with. */
    int32_t numPending = 0;
    int32_t pendingChannels = 0;
    /** Per pending frame: the largest value over the channels so far. */
    std::vector<float> pendingPeaks;
    /** Magnitudes of the windows, each written twice (at slot and slot +
        kWindowLength), so the window in time order is one contiguous run for
        the bound of pushAbove(). */
    std::vector<float> magnitudeRings;
    /** One channel's magnitudes for boundsAhead(): the window's samples
        before the frames to come, then theirs. */
    std::vector<float> boundRun;
    /** Per frame of boundsAhead(): one channel's bound. */
    std::vector<float> boundSums;
    /** Pointers to one frame of runs, for push(). */
    std::vector<const float*> framePointers;
    /** Per tap: the largest weight any phase (or the sample itself) gives it. */
    std::array<float, kWindowLength> boundWeights {};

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

    /** Like push() followed by updateHold(), with the interpolation deferred:
        lastPeak and the hold take the frame into account at the next
        settle(), push(), pushAbove() or once kBatchFrames frames wait. The
        windows and the write position move at once. */
    void store (const float* const* frame, int numChannels) noexcept;

    /** store() for numFrames frames given as channel runs, channel ch's
        samples at runs[ch][k]: the same windows, pending frames and
        interpolation, written one channel run at a time instead of frame by
        frame. */
    void storeRun (const float* const* runs, int numChannels, int numFrames) noexcept;

    /** Interpolates every stored frame, raises the hold by each frame's peak
        in order and leaves the last one in lastPeak. */
    void settle() noexcept;

    /** Like push(), but a frame whose peak cannot exceed floor is not
        interpolated: then the return value (and lastPeak) is 0 instead of the
        peak. Every value above floor is exactly what push() returns. */
    double pushAbove (const float* const* frame, int numChannels, double floor) noexcept
    {
        return pushAboveAt (frame, 0, numChannels, floor);
    }
    /** pushAbove() for the frame at runs[ch][index]. */
    double pushAboveAt (const float* const* runs, int index, int numChannels, double floor) noexcept;

    /** The bounds pushAbove() would compute for the next numFrames frames,
        all at once: bounds[k] is the bound of the k-th frame to come, whose
        samples are runs[ch][k] (one run per channel, in time order), from the
        windows as they stand now. At most kBatchFrames frames; nothing is
        stored. Each bound is at least every value the interpolation can give
        that frame (with the margin of pushAbove()), though its rounding may
        differ from the frame-by-frame bound's. */
    void boundsAhead (const float* const* runs, int numChannels, int numFrames, float* bounds) noexcept;

    /** pushAbove() with the frame's bound given (from boundsAhead()): the
        same return values and windows as pushAbove() for every value above
        floor. */
    double pushAboveBound (const float* const* frame, int numChannels, double floor, float bound) noexcept
    {
        return pushAboveBoundAt (frame, 0, numChannels, floor, bound);
    }

    /** pushAboveBound() for the frame at runs[ch][index]. Defined here, so a
        caller's per-frame loop inlines the frames that need no
        interpolation: they only enter the windows. */
    double pushAboveBoundAt (const float* const* runs, int index, int numChannels, double floor, float bound) noexcept
    {
        if (numPending > 0)
            settle();
        const int numStored = numChannels < getNumChannels() ? numChannels : getNumChannels();
        if (numStored < 1 || magnitudeRings.size() < static_cast<size_t> (numStored) * 2 * kWindowLength
            || static_cast<double> (bound * (1.0f + kBoundMargin)) >= floor)
            return pushAt (runs, index, numChannels);

        const auto writeSlot = static_cast<size_t> (writePosition);
        for (int channel = 0; channel < numStored; ++channel)
        {
            const float sample = runs[channel][index];
            windows[static_cast<size_t> (channel)][writeSlot] = sample;
            float* const magnitudes = magnitudeRings.data() + static_cast<size_t> (channel) * 2 * kWindowLength;
            magnitudes[writeSlot] = magnitudes[writeSlot + kWindowLength] = std::abs (sample);
        }
        writePosition = writePosition + 1 >= kWindowLength ? 0 : writePosition + 1;
        lastPeak = 0.0f;
        return 0.0;
    }

    /** The bound of pushAbove() must stay above every value the float
        interpolation can return: its rounding (24 products and sums, and the
        bound's own) stays far inside this relative margin. */
    static constexpr float kBoundMargin = 1.0e-4f;

    /** pushAboveBoundAt() for the frames runs[ch][first + k], k from 0 to
        numFrames - 1, frame k with the floor floors[k] and the bound
        bounds[k]: peaks[k] takes what each push returns. The frames that
        need no interpolation enter the windows many at a time. */
    void pushRunAboveBounds (const float* const* runs, int first, int numChannels, int numFrames, const double* floors,
                             const float* bounds, double* peaks) noexcept;

    /** hold = max(hold, lastPeak). */
    void updateHold() noexcept;
    /** hold = 0, after the stored frames have raised it. */
    void resetHold() noexcept;
    /** Windows and scratch to zero, write position 0, last peak and hold 0. */
    void reset() noexcept;
    /** The hold in dBTP: 20 log10(hold), -240 when not above 1e-12; frames
        stored since the last settle() are not in it yet. */
    double holdDbtp() const noexcept;

    int getNumChannels() const noexcept { return static_cast<int> (windows.size()); }

private:
    /** Writes the frames runs[ch][first + k], k from 0 to numFrames - 1, of
        numStored channels into the windows and their magnitudes, and moves
        the write position past them. */
    void enterWindows (const float* const* runs, int first, int numStored, int numFrames) noexcept;
    /** push() for the frame at runs[ch][index]. */
    double pushAt (const float* const* runs, int index, int numChannels) noexcept;
    /** Copies the windows' last kWindowLength - 1 samples of numStored
        channels to the start of the history: a new batch begins. */
    void startBatch (int numStored) noexcept;
};
} // namespace qvam
