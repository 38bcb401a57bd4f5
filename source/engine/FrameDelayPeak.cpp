/*
 * Finds the true peak of multichannel audio frame by frame: samples enter one circular window per
 * channel, and three values between neighbouring samples are interpolated from that window in time
 * order. push() does this for one frame at once, while store() and storeRun() also copy the
 * samples into a linear history that settle() later interpolates a tile of frames at a time. The
 * paths with a floor first weigh the window's magnitudes into an upper bound and interpolate only
 * frames whose bound may reach the floor. They share the windows and one write position, so a push
 * settles stored frames first. setNumChannels() must have sized the buffers before a sample can be
 * kept.
 */
#include "FrameDelayPeak.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qvam
{
namespace
{
/** The largest of the candidates so far and x, NaN ignored, as std::max
    over the candidates in order gives it. */
inline void raise (float& largest, float candidate) noexcept
{
    // The operand order matters: a comparison with NaN is false, so a NaN candidate leaves largest
    // as it was.
    if (largest < candidate)
        largest = candidate;
}

#if defined(__GNUC__)
// The helpers below are inlined into each clone; their vector arguments
// never cross a call, so the ABI note GCC gives for them does not apply.
  #pragma GCC diagnostic ignored "-Wpsabi"
/** kTileFrames floats side by side; the compiler maps them onto whatever
    vector unit the clone below targets. */
using FloatTile = float __attribute__ ((vector_size (FrameDelayPeak::kTileFrames * sizeof (float))));
using BitsTile = int32_t __attribute__ ((vector_size (FrameDelayPeak::kTileFrames * sizeof (float))));

inline FloatTile loadTile (const float* samples) noexcept
{
    // Copied with memcpy because samples may start at any float, while reading through a FloatTile
    // pointer would assume the alignment of a whole tile.
    FloatTile tile;
    std::memcpy (&tile, samples, sizeof (tile));
    return tile;
}

inline FloatTile magnitudeOf (FloatTile tile) noexcept
{
    BitsTile bits;
    std::memcpy (&bits, &tile, sizeof (bits));
    // Clears the sign bit of each lane, which is the absolute value of a float: -0.5 is 0xbf000000
    // and becomes 0x3f000000, which is 0.5.
    bits &= 0x7fffffff;
    std::memcpy (&tile, &bits, sizeof (tile));
    return tile;
}

/** Per lane what raise() does. */
inline FloatTile raised (FloatTile largest, FloatTile candidate) noexcept
{
    // The comparison gives a mask per lane and the choice follows it, so a lane with a NaN
    // candidate keeps its old value, as in raise().
    return largest < candidate ? candidate : largest;
}

/** The three phases of frames [0, kTileFrames) of a run whose window for
    frame k starts at samples[k]: each lane sums tap by tap from the oldest,
    exactly as push() sums each value, so the results are the same bit for
    bit. Each frame's largest magnitude (its centre sample and the three
    values) raises peaks[k]. */
  #if defined(__x86_64__) && ! defined(__clang__)
__attribute__ ((target_clones ("avx2", "default")))
  #endif
void interpolateTile (const float* samples, const float* coefficients, float* peaks) noexcept
{
    // The coefficients hold the three phases one after another, kTaps each. With 24 taps and 8
    // frames the loads read samples[0] to samples[30], so the caller's run must extend that far.
    constexpr int kTaps = FrameDelayPeak::kWindowLength;
    FloatTile quarter {}, half {}, threeQuarter {};
    for (int tap = 0; tap < kTaps; ++tap)
    {
        const FloatTile window = loadTile (samples + tap);
        quarter += coefficients[tap] * window;
        half += coefficients[kTaps + tap] * window;
        threeQuarter += coefficients[2 * kTaps + tap] * window;
    }
    // The peaks are loaded and raised rather than overwritten, so calling this once per channel
    // leaves the largest value over the channels.
    FloatTile peak = loadTile (peaks);
    // Lane k takes samples[k + 11] with a 24-sample window: the newest sample of that window is at
    // k + 23, which puts this one 12 frames back.
    peak = raised (peak, magnitudeOf (loadTile (samples + FrameDelayPeak::kDelayFrames - 1)));
    peak = raised (peak, magnitudeOf (quarter));
    peak = raised (peak, magnitudeOf (half));
    peak = raised (peak, magnitudeOf (threeQuarter));
    std::memcpy (peaks, &peak, sizeof (peak));
}
#endif

/** sums[k] = the kWindowLength magnitudes run[k], run[k + 1], ... weighted
    by weights[0], weights[1], ..., added tap after tap from the oldest: each
    frame's sum in the same order whatever vector width the clone has, so
    every clone gives the same numbers. */
#if defined(__x86_64__) && ! defined(__clang__)
__attribute__ ((target_clones ("avx2", "default")))
#endif
void sumWeightedTaps (const float* run, const float* weights, int numFrames, float* sums) noexcept
{
    // Cleared here because the loop below only adds; the caller may pass a buffer that still holds
    // another channel's sums.
    std::fill_n (sums, numFrames, 0.0f);
    for (int tap = 0; tap < FrameDelayPeak::kWindowLength; ++tap)
    {
        const float weight = weights[tap];
        const float* const tapRun = run + tap;
        // Frames do not depend on each other within one tap, which is what lets this inner loop
        // run over several of them at once.
        for (int frame = 0; frame < numFrames; ++frame)
            sums[frame] += weight * tapRun[frame];
    }
}

#if ! defined(__GNUC__)
// Plain form for compilers without the vector extension: one frame after another, but with the
// taps in the same oldest-first order and the peaks raised in the same sequence.
void interpolateTile (const float* samples, const float* coefficients, float* peaks) noexcept
{
    constexpr int kTaps = FrameDelayPeak::kWindowLength;
    for (int frame = 0; frame < FrameDelayPeak::kTileFrames; ++frame)
    {
        float quarter = 0.0f, half = 0.0f, threeQuarter = 0.0f;
        for (int tap = 0; tap < kTaps; ++tap)
        {
            quarter += coefficients[tap] * samples[frame + tap];
            half += coefficients[kTaps + tap] * samples[frame + tap];
            threeQuarter += coefficients[2 * kTaps + tap] * samples[frame + tap];
        }
        raise (peaks[frame], std::abs (samples[frame + FrameDelayPeak::kDelayFrames - 1]));
        raise (peaks[frame], std::abs (quarter));
        raise (peaks[frame], std::abs (half));
        raise (peaks[frame], std::abs (threeQuarter));
    }
}
#endif
} // namespace

void FrameDelayPeak::setNumChannels (int numChannels)
{
    const auto numWindows = static_cast<size_t> (std::max (1, numChannels));
    // With an unchanged count the windows and their magnitudes keep their contents; everything
    // below is set up anew either way.
    if (windows.size() != numWindows)
    {
        windows.assign (numWindows, std::vector<float> (static_cast<size_t> (kWindowLength), 0.0f));
        magnitudeRings.assign (numWindows * 2 * static_cast<size_t> (kWindowLength), 0.0f);
    }
    scratch.assign (static_cast<size_t> (kWindowLength), 0.0f);
    framePointers.assign (numWindows, nullptr);
    history.assign (numWindows * static_cast<size_t> (kHistoryStride), 0.0f);
    // settle() writes whole tiles, so its last one can pass the pending count: 250 pending frames
    // fill peaks up to index 255. The extra tile leaves room for that.
    pendingPeaks.assign (static_cast<size_t> (kBatchFrames + kTileFrames), 0.0f);
    boundRun.assign (static_cast<size_t> (kWindowLength - 1 + kBatchFrames), 0.0f);
    boundSums.assign (static_cast<size_t> (kBatchFrames), 0.0f);
    // Frames stored but not settled are dropped here and do not raise the hold.
    numPending = 0;
    pendingChannels = 0;
    writePosition = 0;

    const float* const phases = interpolator.coefficients.data();
    for (int tap = 0; tap < kWindowLength; ++tap)
    {
        // The sample itself counts towards the peak with weight 1, so its tap starts there and the
        // others at 0. A tap whose phases weigh 0.2, -0.6 and 0.1 ends at 0.6. Magnitudes are used
        // because a negative weight can add to the peak as much as a positive one.
        float weight = tap == kDelayFrames - 1 ? 1.0f : 0.0f;
        for (int phase = 0; phase < Sinc4xInterpolator::kPhases; ++phase)
            weight = std::max (weight, std::abs (phases[phase * kWindowLength + tap]));
        boundWeights[static_cast<size_t> (tap)] = weight;
    }
}

// Call only with nothing pending and before the write position moves for the batch's first frame,
// as the slots are read relative to it.
void FrameDelayPeak::startBatch (int numStored) noexcept
{
    // A batch starts from the windows: the kWindowLength - 1 samples before
    // its first frame, oldest first.
    pendingChannels = numStored;
    for (int channel = 0; channel < numStored; ++channel)
    {
        // The slot at writePosition is left out: it holds the oldest sample, which the next frame
        // replaces. With writePosition 5 the run takes slots 6 to 23 and then 0 to 4, 23 samples
        // in all.
        const auto& window = windows[static_cast<size_t> (channel)];
        float* const run = history.data() + static_cast<size_t> (channel) * kHistoryStride;
        for (int index = 0; index < kWindowLength - 1; ++index)
            run[index] = window[static_cast<size_t> ((writePosition + 1 + index) % kWindowLength)];
    }
}

void FrameDelayPeak::store (const float* const* frame, int numChannels) noexcept
{
    const int numStored = std::min (numChannels, getNumChannels());
    // Without room for the channels the frame cannot be deferred, so it is pushed and held at
    // once. The test for numStored < 1 comes first, so the casts after it see only positive
    // counts.
    if (numStored < 1 || history.size() < static_cast<size_t> (numStored) * kHistoryStride
        || magnitudeRings.size() < static_cast<size_t> (numStored) * 2 * kWindowLength)
    {
        push (frame, numChannels);
        updateHold();
        return;
    }
    // The history was started for pendingChannels channels only. Another count would leave runs
    // without their earlier samples, so the old batch is finished first.
    if (numPending > 0 && numStored != pendingChannels)
        settle();

    if (numPending == 0)
        startBatch (numStored);

    const auto newestSlot = static_cast<size_t> (writePosition);
    for (int channel = 0; channel < numStored; ++channel)
    {
        const float sample = *frame[channel];
        windows[static_cast<size_t> (channel)][newestSlot] = sample;
        // Pending frame k lands at kWindowLength - 1 + k, so its window of kWindowLength samples
        // begins at index k of the run, which is where settle() starts reading it.
        history[static_cast<size_t> (channel) * kHistoryStride + static_cast<size_t> (kWindowLength - 1 + numPending)] = sample;
        float* const magnitudes = magnitudeRings.data() + static_cast<size_t> (channel) * 2 * kWindowLength;
        // The second copy lets a window that begins at any slot be read straight on without
        // wrapping.
        magnitudes[newestSlot] = magnitudes[newestSlot + kWindowLength] = std::abs (sample);
    }
    writePosition = (writePosition + 1) % kWindowLength;
    if (++numPending >= kBatchFrames)
        settle();
}

void FrameDelayPeak::storeRun (const float* const* runs, int numChannels, int numFrames) noexcept
{
    const int numStored = std::min (numChannels, getNumChannels());
    if (numStored < 1 || history.size() < static_cast<size_t> (numStored) * kHistoryStride
        || magnitudeRings.size() < static_cast<size_t> (numStored) * 2 * kWindowLength)
    {
        // Fallback when the buffers do not fit: one pointer per channel is set for each frame,
        // kept on the stack and therefore capped at kMaxRunChannels.
        std::array<const float*, kMaxRunChannels> frame {};
        const int numPointed = std::min (numChannels, kMaxRunChannels);
        for (int index = 0; index < numFrames; ++index)
        {
            for (int channel = 0; channel < numPointed; ++channel)
                frame[static_cast<size_t> (channel)] = runs[channel] + index;
            store (frame.data(), numPointed);
        }
        return;
    }

    // The run is cut where batches end. With 200 frames pending and 300 arriving, 56 complete the
    // batch and settle it, and the other 244 open a new one and stay pending.
    int first = 0;
    while (first < numFrames)
    {
        if (numPending > 0 && numStored != pendingChannels)
            settle();
        if (numPending == 0)
            startBatch (numStored);

        // Up to the end of the batch: the frames of one batch share its history.
        const int length = std::min (numFrames - first, kBatchFrames - numPending);
        for (int channel = 0; channel < numStored; ++channel)
        {
            float* const pending = history.data() + static_cast<size_t> (channel) * kHistoryStride + (kWindowLength - 1 + numPending);
            std::copy_n (runs[channel] + first, length, pending);
        }
        // Moves the write position, so it must follow startBatch(), and numPending grows only
        // afterwards because the copy above uses its old value as the offset.
        enterWindows (runs, first, numStored, length);
        numPending += length;
        first += length;
        if (numPending >= kBatchFrames)
            settle();
    }
}

void FrameDelayPeak::settle() noexcept
{
    // With nothing pending, lastPeak and the hold stay as they are, so calling this again costs
    // nothing and changes nothing.
    if (numPending < 1)
        return;

    // interpolateTile() only raises these values, so peaks left from the previous batch would
    // otherwise carry over into this one.
    std::fill (pendingPeaks.begin(), pendingPeaks.end(), 0.0f);
    const float* const coefficients = interpolator.coefficients.data();
    for (int channel = 0; channel < pendingChannels; ++channel)
    {
        const float* const run = history.data() + static_cast<size_t> (channel) * kHistoryStride;
        // Steps in whole tiles. When numPending is no multiple of kTileFrames, the last tile also
        // computes lanes from leftover history; those peaks are ignored, since the loop below
        // stops at numPending.
        for (int first = 0; first < numPending; first += kTileFrames)
            interpolateTile (run + first, coefficients, pendingPeaks.data() + first);
    }

    // The hold as updateHold() after each frame's push leaves it.
    for (int frame = 0; frame < numPending; ++frame)
        raise (hold, pendingPeaks[static_cast<size_t> (frame)]);
    // The same value a push() of the newest stored frame would have left.
    lastPeak = pendingPeaks[static_cast<size_t> (numPending - 1)];
    numPending = 0;
}

double FrameDelayPeak::pushAboveAt (const float* const* runs, int index, int numChannels, double floor) noexcept
{
    // Stored frames come earlier in time, so they must reach the hold and lastPeak before this
    // frame sets lastPeak.
    settle();
    const int numStored = std::min (numChannels, getNumChannels());
    if (numStored < 1 || magnitudeRings.size() < static_cast<size_t> (numStored) * 2 * kWindowLength)
        return pushAt (runs, index, numChannels);

    // Every interpolated value is a weighted sum of the window, so it is at
    // most the window's magnitudes weighted by the largest weight of each tap;
    // the sample itself has weight 1.
    const auto newestSlot = static_cast<size_t> (writePosition);
    // With writePosition 5 the window runs from slot 6 to slot 29 of the doubled ring, where 24 to
    // 29 repeat 0 to 5. The new magnitude has to be written before this stretch is read.
    const auto oldestSlot = static_cast<size_t> ((writePosition + 1) % kWindowLength);
    float largestBound = 0.0f;
    for (int channel = 0; channel < numStored; ++channel)
    {
        float* const magnitudes = magnitudeRings.data() + static_cast<size_t> (channel) * 2 * kWindowLength;
        magnitudes[newestSlot] = magnitudes[newestSlot + kWindowLength] = std::abs (runs[channel][index]);
        const float* const window = magnitudes + oldestSlot;
        // Eight separate sums let the compiler use vector lanes. This needs kWindowLength to be a
        // multiple of kTileFrames, as 24 is of 8; otherwise the last step would read past the
        // weights.
        float partialSums[kTileFrames] {};
        for (int tap = 0; tap < kWindowLength; tap += kTileFrames)
            for (int lane = 0; lane < kTileFrames; ++lane)
                partialSums[lane] += boundWeights[static_cast<size_t> (tap + lane)] * window[tap + lane];
        float bound = 0.0f;
        for (const float partialSum : partialSums)
            bound += partialSum;
        raise (largestBound, bound);
    }

    // The margin covers rounding in both sums. For a floor of 0.5, a bound of 0.49 becomes
    // 0.490049 and is skipped, while 0.49999 becomes about 0.50004 and is interpolated.
    if (static_cast<double> (largestBound * (1.0f + kBoundMargin)) < floor)
    {
        // The magnitudes were already entered with the bound, so only the sample and the write
        // position are left to bring up to date.
        const auto writeSlot = static_cast<size_t> (writePosition);
        for (int channel = 0; channel < numStored; ++channel)
            windows[static_cast<size_t> (channel)][writeSlot] = runs[channel][index];
        writePosition = (writePosition + 1) % kWindowLength;
        lastPeak = 0.0f;
        return 0.0;
    }
    // The write position has not moved yet, so the push stores the frame in the same slot and
    // writes the same magnitudes again.
    return pushAt (runs, index, numChannels);
}

void FrameDelayPeak::boundsAhead (const float* const* runs, int numChannels, int numFrames, float* bounds) noexcept
{
    // Entries of bounds beyond this count are not written, so a caller with more frames has to ask
    // in several calls, entering the frames in between.
    const int numBounded = std::min ({ numFrames, kBatchFrames, static_cast<int> (boundSums.size()) });
    std::fill_n (bounds, std::max (numBounded, 0), 0.0f);
    const int numStored = std::min (numChannels, getNumChannels());
    // When the rings are too small the zeros stay, but they are not used as bounds:
    // pushAboveBoundAt() makes the same check and then pushes the frame in full.
    if (numBounded < 1 || magnitudeRings.size() < static_cast<size_t> (numStored) * 2 * kWindowLength
        || boundRun.size() < static_cast<size_t> (kWindowLength - 1 + numBounded))
        return;

    // The bound of frame k weights the magnitudes of the kWindowLength - 1
    // samples before it and its own: the same sum as pushAbove() takes, run
    // over the frames side by side (tap after tap), so the compiler vectorises
    // it across frames.
    const auto oldestSlot = static_cast<size_t> ((writePosition + 1) % kWindowLength);
    for (int channel = 0; channel < numStored; ++channel)
    {
        const float* const magnitudes = magnitudeRings.data() + static_cast<size_t> (channel) * 2 * kWindowLength + oldestSlot;
        float* const run = boundRun.data();
        // Starts one slot after writePosition, so the sample that the first new frame will replace
        // is left out. The new magnitudes follow directly, which makes frame k's window begin at
        // run[k].
        std::copy_n (magnitudes, kWindowLength - 1, run);
        for (int frame = 0; frame < numBounded; ++frame)
            run[kWindowLength - 1 + frame] = std::abs (runs[channel][frame]);

        float* const sums = boundSums.data();
        // The run and the sums are reused for each channel; only the largest bound per frame
        // survives, in bounds.
        sumWeightedTaps (run, boundWeights.data(), numBounded, sums);
        for (int frame = 0; frame < numBounded; ++frame)
            raise (bounds[frame], sums[frame]);
    }
}

void FrameDelayPeak::enterWindows (const float* const* runs, int first, int numStored, int numFrames) noexcept
{
    for (int channel = 0; channel < numStored; ++channel)
    {
        const float* const samples = runs[channel] + first;
        float* const window = windows[static_cast<size_t> (channel)].data();
        float* const magnitudes = magnitudeRings.data() + static_cast<size_t> (channel) * 2 * kWindowLength;
        // In stretches that do not wrap, so the loop vectorises.
        int index = 0;
        // Each channel starts from the same slot, which is why writePosition moves only after the
        // channel loop.
        int slot = writePosition;
        while (index < numFrames)
        {
            // Ten frames from slot 20 of 24 go in as four to slots 20 to 23 and six to slots 0 to
            // 5, and the write position ends at 6. In a run longer than the window, later samples
            // overwrite earlier ones, leaving the last 24.
            const int length = std::min (numFrames - index, kWindowLength - slot);
            for (int offset = 0; offset < length; ++offset)
            {
                const float sample = samples[index + offset];
                window[slot + offset] = sample;
                magnitudes[slot + offset] = magnitudes[slot + offset + kWindowLength] = std::abs (sample);
            }
            index += length;
            slot = 0;
        }
    }
    writePosition = (writePosition + numFrames) % kWindowLength;
}

// Only runs is offset by first; floors, bounds and peaks are indexed from 0. The bounds must
// belong to exactly these frames, following the windows as they stand on entry.
void FrameDelayPeak::pushRunAboveBounds (const float* const* runs, int first, int numChannels, int numFrames, const double* floors,
                                         const float* bounds, double* peaks) noexcept
{
    settle();
    const int numStored = std::min (numChannels, getNumChannels());
    if (numStored < 1 || magnitudeRings.size() < static_cast<size_t> (numStored) * 2 * kWindowLength)
    {
        for (int index = 0; index < numFrames; ++index)
            peaks[index] = pushAboveBoundAt (runs, first + index, numChannels, floors[index], bounds[index]);
        return;
    }

    // A scaled bound equal to the floor does not count as below it, so such a frame is
    // interpolated, as in pushAboveBoundAt().
    const auto belowFloor = [floors, bounds] (int index) noexcept
    { return static_cast<double> (bounds[index] * (1.0f + kBoundMargin)) < floors[index]; };
    int index = 0;
    while (index < numFrames)
    {
        // This frame is interpolated from the windows, so all frames before it must already have
        // entered them; the stretches below are therefore written out before the loop goes on.
        if (! belowFloor (index))
        {
            peaks[index] = pushAt (runs, first + index, numChannels);
            ++index;
            continue;
        }
        // The frames up to the next one that may reach its floor only enter
        // the windows, as pushAboveBound() enters each.
        int end = index + 1;
        // If only frame 4 of ten may reach its floor, frames 0 to 3 enter together, frame 4 is
        // pushed alone and frames 5 to 9 enter together.
        while (end < numFrames && belowFloor (end))
            ++end;
        enterWindows (runs, first + index, numStored, end - index);
        std::fill (peaks + index, peaks + end, 0.0);
        lastPeak = 0.0f;
        index = end;
    }
}

double FrameDelayPeak::pushAt (const float* const* runs, int index, int numChannels) noexcept
{
    // The pointer list was sized in setNumChannels(), so nothing is allocated here; channels
    // beyond it are ignored, as push() would do.
    const int numPointed = std::min (numChannels, static_cast<int> (framePointers.size()));
    for (int channel = 0; channel < numPointed; ++channel)
        framePointers[static_cast<size_t> (channel)] = runs[channel] + index;
    return push (framePointers.data(), numPointed);
}

double FrameDelayPeak::push (const float* const* frame, int numChannels) noexcept
{
    // Must come before the windows change: the pending history would otherwise miss this frame,
    // and settling later would overwrite lastPeak with an older peak.
    settle();
    const int numStored = std::min (numChannels, getNumChannels());
    float framePeak = 0.0f;

    if (numStored > 0 && scratch.size() >= static_cast<size_t> (kWindowLength))
    {
        const auto newestSlot = static_cast<size_t> (writePosition);
        for (int channel = 0; channel < numStored; ++channel)
            windows[static_cast<size_t> (channel)][newestSlot] = *frame[channel];
        // Keeps the rings in step with the windows, because a later pushAboveAt() or boundsAhead()
        // builds its bounds from them.
        if (magnitudeRings.size() >= static_cast<size_t> (numStored) * 2 * kWindowLength)
            for (int channel = 0; channel < numStored; ++channel)
                magnitudeRings[static_cast<size_t> (channel) * 2 * kWindowLength + newestSlot]
                    = magnitudeRings[static_cast<size_t> (channel) * 2 * kWindowLength + newestSlot + kWindowLength]
                    = std::abs (*frame[channel]);

        const float* const quarterPhase = interpolator.coefficients.data();
        const float* const halfPhase = quarterPhase + kWindowLength;
        const float* const threeQuarterPhase = halfPhase + kWindowLength;
        const auto oldestSlot = static_cast<size_t> ((writePosition + 1) % kWindowLength);
        const auto numAfterOldest = static_cast<size_t> (kWindowLength) - oldestSlot;

        for (int channel = 0; channel < numStored; ++channel)
        {
            const auto& window = windows[static_cast<size_t> (channel)];
            // Unrolls the ring into time order. With writePosition 5, slots 6 to 23 go to scratch
            // 0 to 17 and slots 0 to 5 to scratch 18 to 23, so the new sample comes last.
            std::copy (window.begin() + static_cast<std::ptrdiff_t> (oldestSlot), window.end(), scratch.begin());
            std::copy (window.begin(), window.begin() + static_cast<std::ptrdiff_t> (oldestSlot),
                       scratch.begin() + static_cast<std::ptrdiff_t> (numAfterOldest));

            float quarter = 0.0f, half = 0.0f, threeQuarter = 0.0f;
            // The taps are added oldest first, as in interpolateTile(). Float sums depend on their
            // order, so changing it in one place would make the two paths differ in the last bits.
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

    // Advances even when no channel was stored. The hold is not touched here; updateHold() takes
    // the peak over.
    writePosition = (writePosition + 1) % kWindowLength;
    lastPeak = framePeak;
    return static_cast<double> (framePeak);
}

// Does not settle: while frames are pending, lastPeak still belongs to an earlier frame.
void FrameDelayPeak::updateHold() noexcept
{
    hold = std::max (hold, lastPeak);
}

void FrameDelayPeak::resetHold() noexcept
{
    // Settling after the hold is cleared would let frames from before the reset raise the new
    // hold.
    settle();
    hold = 0.0f;
}

void FrameDelayPeak::reset() noexcept
{
    for (auto& window : windows)
        std::fill (window.begin(), window.end(), 0.0f);
    std::fill (magnitudeRings.begin(), magnitudeRings.end(), 0.0f);
    // Pending frames are discarded rather than settled. The history needs no clearing, since
    // startBatch() refills its beginning and each later entry is written before it is counted.
    numPending = 0;
    std::fill (scratch.begin(), scratch.end(), 0.0f);
    writePosition = 0;
    lastPeak = 0.0f;
    hold = 0.0f;
}

double FrameDelayPeak::holdDbtp() const noexcept
{
    // A hold of 1.0 gives 0 dBTP, 0.5 gives about -6.02, and a hold of 0 gives the floor value
    // instead of minus infinity.
    return amplitudeToDb (static_cast<double> (hold));
}
} // namespace qvam
