/*
 * Gathers a render's summary figures in two ways. afterBlock() folds the processor's gain readings
 * into running extremes, so a block it is not called for is missing from them. Loudness maxima
 * build up in the engine instead, helped by trackWindows(), and finish() copies them out at the
 * end. prepare() clears the tracker's own results and does not touch the engine.
 */
#include "MeterTracker.h"

#include "LoudnessMeter.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace qvam::ambrel
{
namespace
{
/** Loudness at or below this counts as nothing measured. */
constexpr double kMissingLoudnessLufs = -99.0;

// Turns the meter's "nothing measured" floor into an empty optional: -120 gives nothing, -23 is
// passed on.
std::optional<double> maximumOrNothing (double loudnessLufs) noexcept
{
    if (! std::isfinite (loudnessLufs) || loudnessLufs <= kMissingLoudnessLufs)
        return std::nullopt;
    return loudnessLufs;
}

/** Short-term values the meter entered at or above the absolute gate. */
int64_t gatedShortTermReadingsOf (const LoudnessMeter& meter) noexcept
{
    // Sums the histogram from the absolute gate's bin upward, so quieter readings are left out of
    // the count.
    int64_t readings = 0;
    for (size_t bin = LoudnessMeter::kAbsoluteGateBin; bin < meter.shortTermCounts.size(); ++bin)
        readings += meter.shortTermCounts[bin];
    return readings;
}

MeterTracker::Maxima maximaOf (const LoudnessWindowMaxima& windows, const LoudnessMeter& meter) noexcept
{
    MeterTracker::Maxima maxima;
    maxima.maxMomentaryLufs = maximumOrNothing (windows.maxMomentaryLufs());
    maxima.maxShortTermLufs = maximumOrNothing (windows.maxShortTermLufs());
    maxima.gatedShortTermReadings = gatedShortTermReadingsOf (meter);
    return maxima;
}
} // namespace

void MeterTracker::prepare (double sampleRateHz) noexcept
{
    hopLengthSamples = std::max<int64_t> (1, static_cast<int64_t> (std::lround (sampleRateHz / 10.0)));
    input = {};
    output = {};
    gainMinDb = gainMaxDb = gainFinalDb = 0.0;
    limiterMaxCutDb = 0.0;
    guardMaxDb = 0.0;
    guardPulled = false;
    anyBlockSeen = false;
}

void MeterTracker::trackWindows (QuorvelAmbrelProcessor& processor, int64_t numProgrammeFrames)
{
    processor.engine.trackProgramme (numProgrammeFrames);
}

void MeterTracker::afterBlock (const QuorvelAmbrelProcessor& processor) noexcept
{
    // Decibel gains add, so a leveler at +3 dB with a transient cut of -1.5 dB counts as +1.5 dB.
    const double gainDb = static_cast<double> (processor.levelerGainDb.load())
                          + static_cast<double> (processor.transientCutDb.load());
    const double limiterDb = static_cast<double> (processor.limiterCutDb.load());

    if (std::isfinite (gainDb))
    {
        // The first block's value replaces the zeros from prepare(): a gain that starts at 4 dB
        // and rises to 6 reports 4 to 6, not 0 to 6.
        gainMinDb = anyBlockSeen ? std::min (gainMinDb, gainDb) : gainDb;
        gainMaxDb = anyBlockSeen ? std::max (gainMaxDb, gainDb) : gainDb;
        gainFinalDb = gainDb;
    }
    // Cuts are negative, so the largest one is the minimum: 0, -2.5 and -1 dB leave -2.5.
    if (std::isfinite (limiterDb))
        limiterMaxCutDb = anyBlockSeen ? std::min (limiterMaxCutDb, limiterDb) : std::min (0.0, limiterDb);
    const double guardDb = static_cast<double> (processor.guardDb.load());
    if (std::isfinite (guardDb))
        guardMaxDb = std::min (guardMaxDb, guardDb);
    // Latches: one block with the guard pulling marks the whole render.
    guardPulled = guardPulled || processor.guardPulling.load() != 0;
    anyBlockSeen = true;
}

void MeterTracker::finish (const QuorvelAmbrelProcessor& processor) noexcept
{
    const auto& engine = processor.engine;
    // Replaces both results with the engine's current state, so call it after the last block.
    input = maximaOf (engine.inputWindowMaxima, engine.inputMeter);
    output = maximaOf (engine.outputWindowMaxima, engine.outputMeter);
}
} // namespace qvam::ambrel
