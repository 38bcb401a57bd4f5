#pragma once

#include <cstdint>
#include <optional>

class QuorvelAmbrelProcessor;

namespace qvam::ambrel
{
/** Follows the processor's meter snapshot block by block, as a host's meter
    display would, and keeps what the snapshot itself does not hold: the
    maxima of momentary and short-term loudness and the range of the gains.

    Loudness maxima are read at the meter's 100 ms updates only, and only once
    a full window lies behind the update (400 ms for momentary, 3 s for
    short-term, EBU Tech 3341), so the partial windows at the start, which
    the meter averages over fewer hops, never count. The caller cuts its
    blocks so that every hop boundary ends a block. */
struct MeterTracker
{
    /** Maxima of one meter (input or output), LUFS; nothing until a full
        window has measured more than -99 LUFS. */
    struct Maxima
    {
        std::optional<double> maxMomentaryLufs;
        std::optional<double> maxShortTermLufs;
        /** Full-window short-term readings above the absolute gate (-70 LUFS),
            the values EBU Tech 3342's loudness range is computed from. */
        int64_t gatedShortTermReadings = 0;
    };

    /** Takes the sample rate in Hz; the hop is round(fs / 10) samples, as in
        the meter (at least 1). Clears everything. */
    void prepare (double sampleRateHz) noexcept;

    /** Reads the snapshot after a block; processedSamples counts every sample
        processed since prepareToPlay, this block included. */
    void afterBlock (const QuorvelAmbrelProcessor& processor, int64_t processedSamples) noexcept;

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
