#pragma once

#include "FrameDelayPeak.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvam
{
/** The look-ahead true-peak limiter, the last gain stage before the output
    ("loop 3"). Its delay is fixed: 2 ms of look-ahead L, the 12-frame delay
    of its 4x-oversampled true-peak detector (ITU-R BS.1770-4 Annex 2) and one
    frame, L + 13 frames in all, and every other path of the plug-in is
    aligned to it.

    Each delayed frame gets the gain that keeps every true peak of the
    intervals that touch it or the L frames ahead of it 0.3 dB under the
    ceiling (soft knee of 1.5 dB);
    the gain attacks at once, holds for half a millisecond and releases with a
    time that grows from about 2 ms to 20-30 ms while limiting is sustained.
    In "RMS" detection an RMS envelope adds a reduction that holds the level a
    mode-dependent headroom under the ceiling. A final per-sample clamp keeps
    every emitted sample under the smoothed ceiling. One gain serves all
    channels, so the image does not shift. */
class TruePeakLimiter
{
public:
    /** Frames the limiter adds to its look-ahead: the detector's 12 and one. */
    static constexpr int32_t kDetectorAndFrameDelay = FrameDelayPeak::kDelayFrames + 1;
    /** The delay lines' length beyond the look-ahead, frames. */
    static constexpr int32_t kDelayLineExtraFrames = 69;
    /** The frames are run in pieces of at most this many: as many as the
        delay lines hold beyond the delay (fewer where the gain ring is
        shorter, at low rates). */
    static constexpr int kPieceFrames = kDelayLineExtraFrames - kDetectorAndFrameDelay;
    /** Mode indices. */
    static constexpr int32_t kModeTransparent = 0, kModePunch = 1;
    /** Detection indices. */
    static constexpr int32_t kDetectionPeak = 0, kDetectionRms = 1;

    /** One requirement of the sliding-minimum window: the frame it belongs to
        and the gain change it asks for, dB (never above 0). */
    struct Requirement
    {
        int64_t frameIndex = 0;
        double requirementDb = 0.0;
    };

    /** A double-ended queue of requirements on storage reserved in prepare:
        a ring of fixed capacity, so pushing and popping never allocate. */
    struct RequirementWindow
    {
        std::vector<Requirement> entries;
        /** Slot of the front entry. */
        int32_t frontSlot = 0;
        int32_t numEntries = 0;

        /** Sizes the ring for capacity entries (the only allocation) and
            empties it. */
        void reserve (int32_t capacity);
        void clear() noexcept;
        bool empty() const noexcept { return numEntries == 0; }
        int32_t size() const noexcept { return numEntries; }
        int32_t capacity() const noexcept { return static_cast<int32_t> (entries.size()); }
        // Defined here, so the limiter's per-frame loop inlines them.
        const Requirement& front() const noexcept { return entries[static_cast<std::size_t> (frontSlot)]; }
        const Requirement& back() const noexcept
        {
            return entries[static_cast<std::size_t> (wrapped (frontSlot + numEntries - 1))];
        }
        /** Appends at the back; ignored when the ring is full. */
        void pushBack (const Requirement& requirement) noexcept
        {
            if (numEntries >= capacity())
                return;
            entries[static_cast<std::size_t> (wrapped (frontSlot + numEntries))] = requirement;
            ++numEntries;
        }
        void popBack() noexcept
        {
            if (numEntries > 0)
                --numEntries;
        }
        /** A slot from the front slot plus an offset under the capacity:
            one wrap, no division per frame. */
        int32_t wrapped (int32_t slot) const noexcept { return slot >= capacity() ? slot - capacity() : slot; }
        void popFront() noexcept
        {
            if (numEntries == 0)
                return;
            frontSlot = wrapped (frontSlot + 1);
            --numEntries;
        }
    };

    /** Look-ahead in samples for a sample rate in Hz (48 kHz when not above
        0): max(1, round(2 ms * fs)). */
    static int32_t lookaheadSamplesFor (double sampleRateHz) noexcept;

    /** The gain change, dB, that a true peak overshootDb over the limiter's
        target asks for through a soft knee of half width kneeDb: 0 up to
        -kneeDb, -overshootDb from +kneeDb on and the quadratic
        -(x + k)^2 / (4 k) between, which joins both without a kink. A knee of
        1e-6 dB or less is hard: -overshootDb above 0, else 0. A non-finite
        overshoot asks for nothing. */
    static double kneeRequirementDb (double overshootDb, double kneeDb) noexcept;

    /** Takes the sample rate in Hz (48 kHz when not above 0) and
        max(1, numChannels) channels, sizes the delay lines, the gain ring, the
        detector and the requirement window (the only allocations), designs
        the coefficients and resets. */
    void prepare (double sampleRateHz, int numChannels);

    /** Switch, mode (0 Transparent, 1 Punch), detection (0 Peak, 1 RMS) and
        ceiling in dBTP (never above 0), once per block. The ceiling glides to
        a new value with a 10 ms time constant. */
    void setParameters (bool limiterOn, int32_t limiterMode, int32_t detectionMode, double ceilingDbtp) noexcept;

    /** Clears the running state: delay lines, gain ring, detector, window,
        sustain, hold, RMS envelope, frame counter, gain (to unity) and gain
        readout (to 0 dB); the smoothed ceiling jumps to the ceiling. Design
        and parameters stay. */
    void reset() noexcept;

    /** Look-ahead L, samples. */
    int32_t getLookaheadSamples() const noexcept { return lookaheadSamples; }
    /** Delay from input to output, samples: L + 13. */
    int32_t getDelaySamples() const noexcept { return delaySamples; }

    /** One frame in place on its first min(channel count, numFrameChannels)
        samples (full scale 1.0): the frame goes in, the frame from
        getDelaySamples() frames earlier comes out with the limiter's gain
        applied. Switched off, the frame comes out at unity gain, while the
        detector, the window and the RMS envelope keep running. */
    void process (float* frame, int numFrameChannels) noexcept;

    /** process() for a frame whose true-peak bound was computed ahead by
        boundsAhead(), in the order the frames then come: the same output and
        state. */
    void process (float* frame, int numFrameChannels, float truePeakBound) noexcept;

    /** process() with bounds for numFrames frames in place on channel runs,
        channel ch's frames at runs[ch][k] and frame k's bound at
        truePeakBounds[k] (from boundsAhead() over the same runs): the same
        output and state as process() frame after frame. */
    void processRun (float* const* runs, int numRunChannels, int numFrames, const float* truePeakBounds) noexcept;

    /** The detector's bounds for the next numFrames incoming frames (at most
        FrameDelayPeak::kBatchFrames), channel ch's samples at runs[ch][k]:
        see FrameDelayPeak::boundsAhead(). */
    void boundsAhead (const float* const* runs, int numFrameChannels, int numFrames, float* bounds) noexcept;

    /** Design sample rate, Hz. */
    double sampleRate = 48000.0;
    int32_t numChannels = 1;
    int32_t lookaheadSamples = lookaheadSamplesFor (48000.0);
    int32_t delaySamples = lookaheadSamples + kDetectorAndFrameDelay;
    /** L + 69 frames: longer than the delay, so a frame's write never lands
        on a frame still to be emitted. */
    int32_t delayLineLength = lookaheadSamples + kDelayLineExtraFrames;
    /** L + 21 entries: a frame's gain is written L + 12 frames before it is
        read, and the ring must not wrap onto it in between. */
    int32_t gainRingLength = lookaheadSamples + 21;
    /** Slot of the incoming frame in the delay lines. */
    int32_t writePosition = 0;
    /** The audio history, one line per channel. */
    std::vector<std::vector<float>> delayLines;
    /** The computed gain of each future output frame, dB, in -60..0. */
    std::vector<float> gainRingDb;
    /** True peak of the incoming frames, 12 frames late. */
    FrameDelayPeak detector;
    /** Sliding minimum of the requirements of the last L + 2 frames. */
    RequirementWindow requirementWindow;

    bool on = true;
    int32_t mode = kModeTransparent;
    int32_t detection = kDetectionPeak;
    /** Ceiling in dBTP, min(the parameter, 0). */
    double ceilingDbtp = -1.0;
    /** The ceiling after its 10 ms glide, dBTP. */
    double smoothedCeilingDbtp = -1.0;
    /** Per-frame one-pole coefficient of the ceiling's glide. */
    double ceilingCoefficient = 0.0;

    /** Release times at the two ends of the sustain range, seconds. */
    double fastReleaseSeconds = 0.0018;
    double slowReleaseSeconds = 0.03;
    /** Half width of the soft knee, dB. */
    double kneeDb = 1.5;
    /** How far under the ceiling the RMS path holds the level, dB. */
    double rmsHeadroomDb = 6.0;

    /** Frames of recent limiting, at most 4 sustain units. */
    double sustainFrames = 0.0;
    /** 25 ms in frames. */
    int32_t sustainUnitFrames = 1200;
    /** Per-frame decay of the sustain once limiting stops (30 ms). */
    double sustainDecay = 0.0;
    /** The release starts to lengthen after this much sustained limiting and
        reaches the slow release this much later, seconds. */
    double sustainStartSeconds = 0.01;
    double sustainSpanSeconds = 0.02;

    /** Frames the gain holds after an attack, and frames of hold left. */
    int32_t holdLengthFrames = 24;
    int32_t holdFramesLeft = 0;

    /** One-pole coefficients of the RMS envelope (20 ms up, 350 ms down) and
        of the RMS gain (10 ms down, 250 ms up). */
    double rmsAttack = 0.0;
    double rmsRelease = 0.0;
    double rmsGainAttack = 0.0;
    double rmsGainRelease = 0.0;

    /** Linear gain in use, 1.0 when idle, never below 1e-6. */
    double gain = 1.0;
    /** The gain in use in dB, kept beside it so that the release needs no
        logarithm. */
    double gainInUseDb = 0.0;
    /** Smoothed mean square of the incoming frames. */
    double rmsPower = 0.0;
    /** Reduction asked for by the RMS path, dB, never above 0. */
    double rmsGainDb = 0.0;
    /** Frames received since the last reset. */
    int64_t frameCounter = 0;
    /** frameCounter modulo gainRingLength, kept alongside it so that the
        gain ring's slots need no 64-bit division per frame. */
    int32_t frameCounterSlot = 0;

    /** Gain applied to the last emitted frame, dB (-240 floor): the published
        limiter readout. */
    float gainDb = 0.0f;
    /** The same gain, linear, for the output meter. */
    double appliedGain = 1.0;

    /** Per-frame release coefficients 1 - exp(-1 / (fs * release time)) at
        the fast and the slow release, designed with the mode. */
    double fastReleaseCoefficient = 0.0;
    double slowReleaseCoefficient = 0.0;

    /** Per frame of a piece: the smoothed ceiling (dBTP) with the knee's
        start, the clamp's amplitude and the RMS threshold that follow from
        it; the floor under which the detector skips the interpolation; the
        frame's sum of squares; the detector's true peak; the RMS
        reduction (dB); the largest delayed magnitude and the emitted gain. */
    std::array<double, kPieceFrames> pieceCeilingsDbtp {}, pieceKneeStarts {}, pieceCeilingAmplitudes {}, pieceRmsThresholds {};
    std::array<double, kPieceFrames> piecePeakFloors {}, pieceMeanSquares {}, pieceTruePeaks {}, pieceRmsGainsDb {}, pieceFrameGains {};
    std::array<float, kPieceFrames> pieceLargestDelayed {};

    /** The delay lines' storage, one pointer per channel, and pointers to
        one frame's samples, for process(). */
    std::vector<float*> delayLinePointers;
    std::vector<float*> framePointers;
    /** The smoothed ceiling the thresholds below were derived for. */
    double thresholdsCeilingDbtp = 1.0;
    /** 10^(smoothed ceiling / 20): the largest sample the clamp lets out. */
    double ceilingAmplitude = 1.0;
    /** Lowest true peak that asks for any reduction: the bottom of the knee. */
    double kneeStartAmplitude = 1.0;
    /** Lowest RMS power that makes the RMS path reduce. */
    double rmsThresholdPower = 1.0;
    /** The last ring value converted to linear, and the value it came from. */
    float cachedTargetDb = 0.0f;
    double cachedTargetGain = 1.0;
    /** Mode and sample rate the mode's coefficients were designed for (a
        mode of -1 designs anew). */
    int32_t designedMode = -1;
    double designedSampleRate = 0.0;

private:
    /** One frame, with its bound or (nullptr) without. */
    void processFrame (float* frame, int numFrameChannels, const float* truePeakBound) noexcept;
    /** The frames of processRun(), the bounds optional (nullptr: each frame
        bounds itself). */
    void processFrames (float* const* runs, int numRunChannels, int numFrames, const float* truePeakBounds) noexcept;
    /** At most kPieceFrames of them, from runs[ch][first] on. */
    void processPiece (float* const* runs, int numLimited, int first, int numFrames, const float* truePeakBounds) noexcept;
    /** Assigns the constants of the current mode and the coefficients that
        follow from them. */
    void applyModeConstants() noexcept;
    /** Re-derives the linear thresholds from the smoothed ceiling, when it
        has moved since they were last derived. */
    void updateCeilingThresholds() noexcept;
};
} // namespace qvam
