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
/** BS.1770-4 absolute gate, LUFS. */
constexpr double kAbsoluteGateLufs = -70.0;

void keepMaximum (std::optional<double>& maximum, double value) noexcept
{
    if (! std::isfinite (value) || value <= kMissingLoudnessLufs)
        return;
    if (! maximum.has_value() || value > *maximum)
        maximum = value;
}

void readMeter (MeterTracker::Maxima& maxima, int64_t hopsMeasured, float momentaryLufs, float shortTermLufs) noexcept
{
    if (hopsMeasured >= LoudnessMeter::kMomentaryHops)
        keepMaximum (maxima.maxMomentaryLufs, static_cast<double> (momentaryLufs));
    if (hopsMeasured >= LoudnessMeter::kShortTermHops)
    {
        keepMaximum (maxima.maxShortTermLufs, static_cast<double> (shortTermLufs));
        if (static_cast<double> (shortTermLufs) > kAbsoluteGateLufs)
            ++maxima.gatedShortTermReadings;
    }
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

void MeterTracker::afterBlock (const QuorvelAmbrelProcessor& processor, int64_t processedSamples) noexcept
{
    const double gainDb = static_cast<double> (processor.levelerGainDb.load())
                          + static_cast<double> (processor.transientCutDb.load());
    const double limiterDb = static_cast<double> (processor.limiterCutDb.load());

    if (std::isfinite (gainDb))
    {
        gainMinDb = anyBlockSeen ? std::min (gainMinDb, gainDb) : gainDb;
        gainMaxDb = anyBlockSeen ? std::max (gainMaxDb, gainDb) : gainDb;
        gainFinalDb = gainDb;
    }
    if (std::isfinite (limiterDb))
        limiterMaxCutDb = anyBlockSeen ? std::min (limiterMaxCutDb, limiterDb) : std::min (0.0, limiterDb);
    const double guardDb = static_cast<double> (processor.guardDb.load());
    if (std::isfinite (guardDb))
        guardMaxDb = std::min (guardMaxDb, guardDb);
    guardPulled = guardPulled || processor.guardPulling.load() != 0;
    anyBlockSeen = true;

    if (processedSamples <= 0 || processedSamples % hopLengthSamples != 0)
        return;

    const int64_t hopsMeasured = processedSamples / hopLengthSamples;
    readMeter (input, hopsMeasured, processor.inMomentary.load(), processor.inShortTerm.load());
    readMeter (output, hopsMeasured, processor.outMomentary.load(), processor.outShortTerm.load());
}
} // namespace qvam::ambrel
