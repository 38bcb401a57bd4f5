#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

class QuorvelAmbrelProcessor;

namespace qvam::ambrel
{
/** The meters over time: one row at every 100 ms meter update of a render,
    read from the processor's meter snapshot as a host's meter display would.
    Rows feed the render's plot and its CSV history. The caller cuts its
    blocks so that every update ends a block (FileRenderer does). */
struct MeterHistory
{
    /** One 100 ms update. Loudness that has measured nothing reads -120 LUFS
        and an amplitude at or below 1e-12 reads -240 dB, as in the snapshot. */
    struct Row
    {
        /** End of the update, seconds of programme since the start. */
        double timeSeconds = 0.0;
        double inMomentaryLufs = -120.0;
        double inShortTermLufs = -120.0;
        double outMomentaryLufs = -120.0;
        double outShortTermLufs = -120.0;
        /** The leveler's gain, dB. */
        double levelerGainDb = 0.0;
        /** The transient stage's cut, dB (0 or below). */
        double transientCutDb = 0.0;
        /** The limiter's gain, dB (0 or below). */
        double limiterCutDb = 0.0;
        /** The binaural guard's pull, dB (0 or below). */
        double guardDb = 0.0;
        /** The output's true peak so far, dBTP. */
        double outTruePeakDbtp = -240.0;
    };

    /** Clears the rows; sampleRateHz sets the update length, round(fs / 10)
        samples as in the meter, and reserves rows for expectedSamples. */
    void prepare (double sampleRateHz, int64_t expectedSamples);

    /** Adds a row when processedSamples (every sample processed since
        prepareToPlay, this block included) ends an update. */
    void afterBlock (const QuorvelAmbrelProcessor& processor, int64_t processedSamples);

    /** The rows as CSV: a header line, then one line per row. */
    juce::String toCsv() const;

    int64_t hopLengthSamples = 4800;
    double sampleRateHz = 48000.0;
    /** The target and ceiling the engine ran with, from the last row. */
    double targetLufs = -23.0;
    double ceilingDbtp = -1.0;
    std::vector<Row> rows;
};
} // namespace qvam::ambrel
