#pragma once

#include <cstdint>
#include <vector>

namespace qvam
{
/** The input de-clipper, the first stage of every frame. It keeps 320
    samples of input history per channel and hands on the sample that is 128
    frames old, so that a clipped run can be seen whole (up to 128 samples
    behind and 120 ahead) before any of it leaves.

    When on, a sample at or above the threshold that belongs to a run of
    same-polarity samples at or above it is replaced by a cubic Hermite curve
    through the last unclipped sample before the run and the first after it,
    whose end slopes are the slopes just outside the run. A run qualifies
    only when it looks clipped rather than merely loud: it holds at least one
    flat step (two neighbours within the flat-step tolerance), or, for a
    single sample, it is at least 0.999 in magnitude. A run longer than the
    look-ahead shows its first sample (121 samples) is held programme, not
    clipping, and is left alone as a whole. Every decision looks at the
    unaltered input: rebuilt values are never written back.

    When off, the stage is an exact 128-sample delay, which the whole chain
    and the reported latency rely on. */
class DeClipper
{
public:
    /** Samples of history kept per channel: the 128-sample look-ahead, the
        128-sample look-back and the two outer neighbours each side of the
        longest run, with room to spare. */
    static constexpr int32_t kRingLength = 320;
    /** The working frame is this many samples behind the input. */
    static constexpr int32_t kDelaySamples = 128;
    /** A run may reach at most this many samples behind the sample leaving. */
    static constexpr int32_t kBackwardScanLimit = 128;
    /** A single clipped sample is rebuilt only at or above this magnitude:
        an isolated sample just under full scale is far more likely a genuine
        peak than clipping. */
    static constexpr float kSingleSampleMagnitude = 0.999f;
    /** The threshold is used for the clipped test only within these bounds. */
    static constexpr float kMinimumClipLevel = 0.5f;
    static constexpr float kMaximumClipLevel = 1.0f;
    /** The flat-step tolerance is used only within these bounds. */
    static constexpr float kMinimumFlatStep = 1.0e-5f;
    static constexpr float kMaximumFlatStep = 0.05f;
    /** A rebuilt sample is kept within +-this: the limiter takes care of
        anything over full scale, but a runaway curve must not reach it. */
    static constexpr float kRebuiltMagnitudeLimit = 2.0f;

    /** Sizes one ring per channel (at least one channel; allocates) and
        clears the rings and the write position. */
    void prepare (int numPreparedChannels);

    /** Zeroes the rings and the write position; sizes stay. */
    void reset() noexcept;

    /** One frame, in place: frame[ch] holds the input sample of channel ch
        on entry and the working sample x (the input of 128 frames earlier,
        rebuilt when it is part of a clipped run and the stage is on) on
        return. Channels at or beyond the prepared count are set to 0. */
    void processFrame (float* frame, int numFrameChannels) noexcept;

    /** processFrame() for numFrames frames in place on channel runs,
        channel ch's frames at runs[ch][k]: the same numbers and state as
        processFrame() frame after frame. */
    void processRun (float* const* runs, int numRunChannels, int numFrames) noexcept;

    /** Switch: the `deClip` engine parameter. */
    bool on = false;
    /** Magnitude at which a sample counts as clipped, linear. */
    float threshold = 0.97f;
    /** Largest difference between neighbours that counts as a flat step,
        linear. */
    float flatStepTolerance = 0.002f;
    /** A run may reach at most this many samples ahead of the sample
        leaving; with its outer neighbours it stays inside the look-ahead. */
    int32_t forwardScanLimit = 120;
    int32_t numChannels = 0;
    int32_t ringLength = kRingLength;
    /** Slot of the newest sample. */
    int32_t writePosition = 0;
    /** The input history, one ring of ringLength samples per channel. */
    std::vector<std::vector<float>> rings;

private:
    /** Takes numFrames samples of one channel through its ring in place,
        starting after the write position (which the caller then advances). */
    void runChannel (float* ring, float* samples, int numFrames) const noexcept;
    /** The working sample for the sample at readSlot of one channel's ring,
        with the stage on. */
    float declipSample (const float* ring, int32_t readSlot) const noexcept;
};
} // namespace qvam
