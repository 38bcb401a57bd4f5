#pragma once

#include <cstdint>
#include <optional>

class QuorvelAmbrelProcessor;

namespace qvam::ambrel
{
/** Follows the processor's meter snapshot block by block, as a host's meter
    display would, and keeps what the snapshot itself does not hold: the
    maxima of momentary and short-term loudness and the range of the gains.

    The loudness maxima are the engine's own: the loudest full 400 ms and 3 s
    windows of the file at every sample position (EBU Tech 3341), not only
    at the meter's 100 ms updates, which can miss a short burst's loudest
    placement by half a LU. Partial windows at the start, which the meter
    averages over fewer hops, never count. */
struct MeterTracker
{
    /** Maxima of one meter (input or output), LUFS; nothing until a full
        window has measured more than -99 LUFS. */
    struct Maxima
    {
        std::optional<double> maxMomentaryLufs;
        std::optional<double> maxShortTermLufs;
        /** Short-term readings above the absolute gate (-70 LUFS) that the
            meter's loudness range was computed from (EBU Tech 3342). */
        int64_t gatedShortTermReadings = 0;
    };

    /** Takes the sample rate in Hz; the hop is round(fs / 10) samples, as in
        the meter (at least 1). Clears everything. */
    void prepare (double sampleRateHz) noexcept;

    /** Tells the prepared processor's engine the programme's length: its
        input meter stops at the programme's end and it follows the loudest
        windows (allocates). */
    static void trackWindows (QuorvelAmbrelProcessor& processor, int64_t numProgrammeFrames);

    /** Reads the snapshot after a block. */
    void afterBlock (const QuorvelAmbrelProcessor& processor) noexcept;

    /** Takes the loudness maxima and the readings behind each loudness range
        from the engine, once the whole programme has been processed and
        before the processor is released. */
    void finish (const QuorvelAmbrelProcessor& processor) noexcept;

    /** Samples of one meter update. */
    int64_t hopLengthSamples = 4800;
    Maxima input;
    Maxima output;
    /** Gain of the leveler and the transient stage together (the gain the
        chain applies ahead of the limiter), dB, over every block. */
    double gainMinDb = 0.0;
    double gainMaxDb = 0.0;
    double gainFinalDb = 0.0;
    /** The deepest limiter gain seen after any block, dB (0 or below). */
    double limiterMaxCutDb = 0.0;
    /** The deepest binaural guard pull (aim offset plus trim) seen after any
        block, dB (0 or below), and whether the guard pulled at all. */
    double guardMaxDb = 0.0;
    bool guardPulled = false;
    bool anyBlockSeen = false;
};
} // namespace qvam::ambrel
