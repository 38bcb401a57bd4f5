/*
 * Turns a stream of K-weighted frame energies into momentary, short-term and integrated loudness
 * plus loudness range. Frames add up to a hop, finishHop() stores its mean in a ring, and the two
 * sliding windows are averaged from that ring. Their results then go into histograms, from which
 * the gated values are worked out afresh at each hop. prepare() must come first, since it sizes
 * the histograms; without it momentary and short-term still update but nothing is integrated.
 */
#include "LoudnessMeter.h"

#include "EngineMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qvam
{
namespace
{
/** Mean energies at or below this read as nothing measured. */
constexpr double kEnergyFloor = 1.0e-20;
/** BS.1770-4 relative gate for integrated loudness, LU below the
    absolute-gated level. */
constexpr double kIntegratedRelativeGateLu = -10.0;
/** EBU Tech 3342 relative gate for loudness range, LU below the
    absolute-gated short-term level. */
constexpr double kRangeRelativeGateLu = -20.0;
/** EBU Tech 3342 percentiles of the gated short-term distribution. */
constexpr double kRangeLowPercentile = 0.10;
constexpr double kRangeHighPercentile = 0.95;
/** Loudness range needs at least this many short-term values. */
constexpr int64_t kRangeMinimumValues = 10;
/** Momentary and short-term values at or below this are never entered into
    the histograms. The -120 LUFS floor lies above it but below the
    histograms' range, so silence is not entered either. */
constexpr double kNoValueLufs = -1.0e9;

double energyToLufs (double meanEnergy, double floorLufs) noexcept
{
    // The strict comparison also sends zero, negative and not-a-number energies to the floor, so
    // log10 never sees them.
    return meanEnergy > kEnergyFloor ? 10.0 * std::log10 (meanEnergy) + kLoudnessOffsetDb : floorLufs;
}

double lufsToEnergy (double loudnessLufs) noexcept
{
    return std::pow (10.0, (loudnessLufs - kLoudnessOffsetDb) / 10.0);
}

/** Per bin: the energy of the loudness at its centre, as lufsToEnergy() of
    binCentreLufs() gives it, made once so the loudness range's pass over the
    histogram needs no pow per bin. */
const std::array<double, LoudnessMeter::kHistogramBins>& binCentreEnergies() noexcept
{
    // Built on the first call and kept for the life of the program. prepare() makes that call, so
    // the 1200 pow calls do not fall inside a hop.
    static const auto energies = [] {
        std::array<double, LoudnessMeter::kHistogramBins> table {};
        for (int32_t bin = 0; bin < LoudnessMeter::kHistogramBins; ++bin)
            table[static_cast<size_t> (bin)] = lufsToEnergy (LoudnessMeter::binCentreLufs (bin));
        return table;
    }();
    return energies;
}

/** The bin a gate threshold falls into, limited to the gated part of the
    histogram: the threshold's bin is included whole. */
int32_t gateStartBin (double thresholdLufs) noexcept
{
    const int32_t thresholdBin = LoudnessMeter::binForLoudness (thresholdLufs);
    // A relative gate can only tighten the absolute one. With a mean of -65 LUFS and a gate 10 LU
    // lower, -75 LUFS is bin 50, which is raised to bin 100 (-70 LUFS); the -1 for values below
    // the histogram is raised the same way.
    return std::clamp (thresholdBin, LoudnessMeter::kAbsoluteGateBin, LoudnessMeter::kHistogramBins - 1);
}
} // namespace

int32_t LoudnessMeter::binForLoudness (double loudnessLufs) noexcept
{
    // Written as a negated comparison so that not-a-number also leaves here; converting it to an
    // integer below would be undefined.
    if (! (loudnessLufs >= kHistogramFloorLufs))
        return -1;

    const double position = std::floor ((loudnessLufs - kHistogramFloorLufs) / kBinWidthLu);
    // Compared as a double before the cast, so a huge or infinite loudness lands in the top bin
    // instead of overflowing int32_t.
    if (position >= static_cast<double> (kHistogramBins - 1))
        return kHistogramBins - 1;
    return static_cast<int32_t> (position);
}

double LoudnessMeter::binCentreLufs (int32_t bin) noexcept
{
    // Half a bin above the lower edge: bin 569 spans -23.1 to -23.0 LUFS and gives -23.05.
    return (static_cast<double> (bin) + 0.5) * kBinWidthLu + kHistogramFloorLufs;
}

void LoudnessMeter::prepare (double sampleRateHz)
{
    sampleRate = sanitiseSampleRate (sampleRateHz);
    binCentreEnergies();
    hopLength = std::max<int32_t> (1, static_cast<int32_t> (std::lround (sampleRate / 10.0)));
    blockEnergySums.assign (static_cast<size_t> (kHistogramBins), 0.0);
    blockCounts.assign (static_cast<size_t> (kHistogramBins), 0);
    shortTermCounts.assign (static_cast<size_t> (kHistogramBins), 0);
    // Must follow the assignments above, because reset() fills the histograms at the size they
    // already have.
    reset();
}

void LoudnessMeter::reset() noexcept
{
    hopSamples = 0;
    hopEnergy = 0.0;
    hopMeans.fill (0.0);
    ringPosition = 0;
    hopsFilled = 0;
    momentaryLufs = kLoudnessFloorLufs;
    shortTermLufs = kLoudnessFloorLufs;
    resetIntegration();
}

// The ring and hopsFilled survive, so a full window can enter the histograms again at the very
// next hop, and that window still reaches back before the reset.
void LoudnessMeter::resetIntegration() noexcept
{
    std::fill (blockEnergySums.begin(), blockEnergySums.end(), 0.0);
    std::fill (blockCounts.begin(), blockCounts.end(), 0);
    std::fill (shortTermCounts.begin(), shortTermCounts.end(), 0);
    integratedLufs = kLoudnessFloorLufs;
    loudnessRangeLu = 0.0;
    integratedValid = false;
}

double LoudnessMeter::windowLoudness (int32_t numHops) const noexcept
{
    // While the ring is filling, the mean covers only the hops that exist: after 2 hops, both
    // windows average those 2 rather than counting empty slots as silence.
    const int32_t numAveraged = std::min (hopsFilled, numHops);
    if (numAveraged <= 0)
        return kLoudnessFloorLufs;

    double energySum = 0.0;
    int32_t slot = ringPosition;
    for (int32_t hop = 0; hop < numAveraged; ++hop)
    {
        // Steps back from the next slot to write, newest hop first. Adding the ring length before
        // the modulo keeps the index from going negative: slot 0 leads to slot 29.
        slot = (slot + kShortTermHops - 1) % kShortTermHops;
        energySum += hopMeans[static_cast<size_t> (slot)];
    }
    return energyToLufs (energySum / static_cast<double> (numAveraged), kLoudnessFloorLufs);
}

void LoudnessMeter::finishHop() noexcept
{
    // Divides by the frames actually held, so a hop closed early still gives a true mean; with no
    // frames it enters as silence.
    hopMeans[static_cast<size_t> (ringPosition)] = hopEnergy / static_cast<double> (std::max<int32_t> (hopSamples, 1));
    hopEnergy = 0.0;
    hopSamples = 0;
    ringPosition = (ringPosition + 1) % kShortTermHops;
    if (hopsFilled < kShortTermHops)
        ++hopsFilled;

    // Read only after the ring has advanced, so both windows include the hop just closed.
    momentaryLufs = windowLoudness (kMomentaryHops);
    shortTermLufs = windowLoudness (kShortTermHops);

    // Not prepared: no histograms to integrate into.
    if (blockCounts.size() < static_cast<size_t> (kHistogramBins)
        || blockEnergySums.size() < static_cast<size_t> (kHistogramBins)
        || shortTermCounts.size() < static_cast<size_t> (kHistogramBins))
        return;

    if (hopsFilled >= kMomentaryHops && momentaryLufs > kNoValueLufs)
    {
        const int32_t bin = binForLoudness (momentaryLufs);
        if (bin >= 0)
        {
            // The block's own energy is summed, not that of its bin centre, so the bin width
            // affects only where the gate cuts, not the integrated mean.
            blockEnergySums[static_cast<size_t> (bin)] += lufsToEnergy (momentaryLufs);
            blockCounts[static_cast<size_t> (bin)] += 1;
        }
    }

    if (hopsFilled >= kShortTermHops && shortTermLufs > kNoValueLufs)
    {
        const int32_t bin = binForLoudness (shortTermLufs);
        if (bin >= 0)
            shortTermCounts[static_cast<size_t> (bin)] += 1;
    }

    updateIntegrated();
    updateLoudnessRange();
}

// Gates in two passes. Ten blocks at -20 and ten at -40 LUFS average to about -23 LUFS in energy,
// which puts the gate near -33; the quiet ten drop out and the result is -20 LUFS.
void LoudnessMeter::updateIntegrated() noexcept
{
    double absoluteGatedEnergy = 0.0;
    int64_t absoluteGatedCount = 0;
    for (int32_t bin = kAbsoluteGateBin; bin < kHistogramBins; ++bin)
    {
        absoluteGatedEnergy += blockEnergySums[static_cast<size_t> (bin)];
        absoluteGatedCount += blockCounts[static_cast<size_t> (bin)];
    }

    if (absoluteGatedCount == 0)
    {
        integratedLufs = kLoudnessFloorLufs;
        integratedValid = false;
        return;
    }

    const double absoluteGatedMean = absoluteGatedEnergy / static_cast<double> (absoluteGatedCount);
    const double relativeGateLufs = energyToLufs (absoluteGatedMean, kLoudnessFloorLufs) + kIntegratedRelativeGateLu;

    double gatedEnergy = 0.0;
    int64_t gatedCount = 0;
    for (int32_t bin = gateStartBin (relativeGateLufs); bin < kHistogramBins; ++bin)
    {
        gatedEnergy += blockEnergySums[static_cast<size_t> (bin)];
        gatedCount += blockCounts[static_cast<size_t> (bin)];
    }

    // The gate lies below the mean of the same blocks, so some normally remain; the fallback keeps
    // the division away from zero.
    const double gatedMean = gatedCount > 0 ? gatedEnergy / static_cast<double> (gatedCount) : absoluteGatedMean;
    integratedLufs = energyToLufs (gatedMean, kLoudnessFloorLufs);
    integratedValid = true;
}

void LoudnessMeter::updateLoudnessRange() noexcept
{
    const auto& centreEnergies = binCentreEnergies();
    int64_t absoluteGatedCount = 0;
    double absoluteGatedEnergy = 0.0;
    for (int32_t bin = kAbsoluteGateBin; bin < kHistogramBins; ++bin)
    {
        const int32_t count = shortTermCounts[static_cast<size_t> (bin)];
        if (count == 0)
            continue;
        absoluteGatedCount += count;
        absoluteGatedEnergy += static_cast<double> (count) * centreEnergies[static_cast<size_t> (bin)];
    }

    // Short-term values start at hop 30, so a range appears after hop 39 at the earliest, about
    // 3.9 s after a full reset.
    if (absoluteGatedCount < kRangeMinimumValues)
    {
        loudnessRangeLu = 0.0;
        return;
    }

    const double meanEnergy = absoluteGatedEnergy / static_cast<double> (absoluteGatedCount);
    const double relativeGateLufs = energyToLufs (meanEnergy, kLoudnessFloorLufs) + kRangeRelativeGateLu;
    const int32_t startBin = gateStartBin (relativeGateLufs);

    int64_t gatedCount = 0;
    for (int32_t bin = startBin; bin < kHistogramBins; ++bin)
        gatedCount += shortTermCounts[static_cast<size_t> (bin)];

    if (gatedCount < kRangeMinimumValues)
    {
        loudnessRangeLu = 0.0;
        return;
    }

    // With 20 values at -30 and 80 at -20 LUFS, the targets are 10 and 95. The running count
    // passes them in the bins centred on -29.95 and -19.95, giving a range of 10 LU.
    const double lowCount = kRangeLowPercentile * static_cast<double> (gatedCount);
    const double highCount = kRangeHighPercentile * static_cast<double> (gatedCount);
    double lowLufs = binCentreLufs (startBin);
    double highLufs = binCentreLufs (kHistogramBins - 1);
    bool lowFound = false;
    int64_t accumulated = 0;

    for (int32_t bin = startBin; bin < kHistogramBins; ++bin)
    {
        accumulated += shortTermCounts[static_cast<size_t> (bin)];
        const double accumulatedCount = static_cast<double> (accumulated);

        if (! lowFound && accumulatedCount >= lowCount)
        {
            lowLufs = binCentreLufs (bin);
            lowFound = true;
        }
        // Tested separately from the low percentile because one bin can satisfy both, as with
        // steady loudness, where the range is 0.
        if (accumulatedCount >= highCount)
        {
            highLufs = binCentreLufs (bin);
            break;
        }
    }

    loudnessRangeLu = std::max (highLufs - lowLufs, 0.0);
}
} // namespace qvam
