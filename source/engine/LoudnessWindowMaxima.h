#pragma once

#include <cstdint>
#include <vector>

namespace qvam
{
/** The loudest 400 ms (momentary) and 3 s (short-term) windows of a stream
    of K-weighted frame energies, over every frame position a window can end
    on, as EBU Tech 3341 reads the maximum momentary and short-term loudness
    of a file.

    A meter that shows its values every 100 ms misses the loudest window by
    up to 50 ms of its placement: a 400 ms burst between two updates reads up
    to half a LU low. Here both windows slide one frame at a time over a ring
    of the last 3 s of energies, their sums kept as running sums that are
    summed afresh from the ring every time it wraps, so rounding cannot build
    up over a long programme.

    Only the frames of the programme count: a stream that carries a lead-in
    (a delay's silence) and a tail (the flush of that delay) names the
    programme's first frame and its length, and only windows lying wholly
    inside it are read. Inactive (no memory, addFrames does nothing) until
    prepare(). */
class LoudnessWindowMaxima
{
public:
    /** Designs the windows for a sample rate in Hz (48 kHz when not above
        0) and sizes the ring, the only allocation. The programme starts at
        stream frame firstProgrammeFrame and lasts numProgrammeFrames frames
        (all frames from there on when negative). Clears everything. */
    void prepare (double sampleRateHz, int64_t firstProgrammeFrame, int64_t numProgrammeFrames);

    /** Back to inactive, the ring freed. */
    void release();

    bool isActive() const noexcept { return ! ring.empty(); }

    /** Starts the stream again at frame 0 with nothing measured; the design
        and the programme's extent stay. */
    void reset() noexcept;

    /** The next numFrames energies of the stream (full scale 1.0). */
    void addFrames (const double* frameEnergies, int numFrames) noexcept;

    /** The loudest full 400 ms window so far, LUFS; -120 when no full window
        has been seen or all were silent. */
    double maxMomentaryLufs() const noexcept;
    /** The loudest full 3 s window so far, LUFS; -120 likewise. */
    double maxShortTermLufs() const noexcept;

    /** Window lengths, frames: round(0.4 fs) and round(3 fs), at least 1. */
    int32_t momentaryFrames = 19200;
    int32_t shortTermFrames = 144000;

private:
    void addProgrammeFrames (const double* frameEnergies, int numFrames) noexcept;

    int64_t firstFrame = 0;
    int64_t numFramesInProgramme = -1;
    /** Frames of the stream seen, programme or not. */
    int64_t streamFrames = 0;
    /** Programme frames entered into the ring. */
    int64_t programmeFrames = 0;
    /** The last shortTermFrames energies; writePosition is the next slot. */
    std::vector<double> ring;
    int32_t writePosition = 0;
    double momentarySum = 0.0;
    double shortTermSum = 0.0;
    /** The largest window sums seen; negative while there is none. */
    double largestMomentarySum = -1.0;
    double largestShortTermSum = -1.0;
};
} // namespace qvam
