/*
 * Samples the processor's published meter values at a fixed hop and formats them as CSV. prepare()
 * has to come first, because it sets the hop against which afterBlock() tests the running sample
 * count. Target and ceiling are kept once rather than per row, so every CSV line carries the last
 * values read.
 */
#include "MeterHistory.h"

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace qvam::ambrel
{
void MeterHistory::prepare (double rateHz, int64_t expectedSamples)
{
    sampleRateHz = rateHz > 0.0 ? rateHz : 48000.0;
    // 44100 Hz gives 4410 samples and 11025 Hz rounds 1102.5 up to 1103. The floor of 1 keeps the
    // remainder in afterBlock() from dividing by zero.
    hopLengthSamples = std::max<int64_t> (1, static_cast<int64_t> (std::lround (sampleRateHz / 10.0)));
    rows.clear();
    // Ten seconds at 48 kHz reserve 480000 / 4800 + 1 = 101 rows, which avoids reallocation during
    // the render.
    rows.reserve (static_cast<size_t> (std::max<int64_t> (0, expectedSamples) / hopLengthSamples + 1));
}

void MeterHistory::afterBlock (const QuorvelAmbrelProcessor& processor, int64_t processedSamples)
{
    // Only an exact multiple adds a row: with a hop of 4800, a block running from 4608 to 5120
    // passes the update without recording it.
    if (processedSamples <= 0 || processedSamples % hopLengthSamples != 0)
        return;

    const auto parameters = processor.readParameters();
    targetLufs = parameters.targetLufs;
    ceilingDbtp = parameters.ceiling;

    Row row;
    row.timeSeconds = static_cast<double> (processedSamples) / sampleRateHz;
    row.inMomentaryLufs = processor.inMomentary.load();
    row.inShortTermLufs = processor.inShortTerm.load();
    row.outMomentaryLufs = processor.outMomentary.load();
    row.outShortTermLufs = processor.outShortTerm.load();
    row.levelerGainDb = processor.levelerGainDb.load();
    row.transientCutDb = processor.transientCutDb.load();
    row.limiterCutDb = processor.limiterCutDb.load();
    row.guardDb = processor.guardDb.load();
    row.outTruePeakDbtp = processor.outTruePeak.load();
    rows.push_back (row);
}

juce::String MeterHistory::toCsv() const
{
    juce::String csv;
    // A size estimate to limit regrowth; longer text still fits.
    csv.preallocateBytes (rows.size() * 96 + 256);
    csv << "time_s,in_momentary_lufs,in_short_term_lufs,out_momentary_lufs,out_short_term_lufs,"
           "leveler_gain_db,transient_cut_db,limiter_gain_db,guard_db,out_true_peak_dbtp,target_lufs,ceiling_dbtp\n";
    const auto number = [] (double value, int decimals) { return juce::String (value, decimals); };
    for (const auto& row : rows)
        csv << number (row.timeSeconds, 1) << "," << number (row.inMomentaryLufs, 2) << "," << number (row.inShortTermLufs, 2)
            << "," << number (row.outMomentaryLufs, 2) << "," << number (row.outShortTermLufs, 2) << ","
            << number (row.levelerGainDb, 2) << "," << number (row.transientCutDb, 2) << "," << number (row.limiterCutDb, 2)
            << "," << number (row.guardDb, 2) << "," << number (row.outTruePeakDbtp, 2) << "," << number (targetLufs, 1)
            << "," << number (ceilingDbtp, 1) << "\n";
    return csv;
}
} // namespace qvam::ambrel
