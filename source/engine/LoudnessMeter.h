#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qvam
{
/** Momentary, short-term and integrated loudness (ITU-R BS.1770-4 with the
    EBU R128 gating) and loudness range (EBU Tech 3342) from a stream of
    K-weighted frame energies.

    Energies are summed over 100 ms hops; a ring of the last 30 hop means gives
    the 400 ms momentary and the 3 s short-term windows. Every hop also enters
    the momentary value as a gating block (400 ms blocks overlapping by 75 %)
    and, once 3 s exist, the short-term value into histograms of 0.1 LU bins
    from -80 LUFS, so integrated loudness and loudness range need constant
    memory and constant time however long the programme runs. Values change
    only when a hop closes. */
class LoudnessMeter
{
public:
    /** Hops in the 400 ms momentary window. */
    static constexpr int32_t kMomentaryHops = 4;
    /** Hops in the 3 s short-term window, and the length of the hop ring. */
    static constexpr int32_t kShortTermHops = 30;
    /** 0.1 LU bins covering -80 to +40 LUFS. */
    static constexpr int32_t kHistogramBins = 1200;
    /** Loudness of the lower edge of bin 0, LUFS. */
    static constexpr double kHistogramFloorLufs = -80.0;
    /** Width of one histogram bin, LU. */
    static constexpr double kBinWidthLu = 0.1;
    /** First bin of the absolute gate (-70 LUFS, BS.1770-4 and Tech 3342). */
    static constexpr int32_t kAbsoluteGateBin = 100;

    /** Takes the sample rate in Hz (48 kHz when not above 0), sets the hop
        length to max(1, round(fs / 10)) samples, sizes the three histograms
        (the only allocation) and resets everything. */
    void prepare (double sampleRateHz);

    /** Clears everything but the sample rate and the hop length: the running
        hop, the ring, the histograms and all five values. */
    void reset() noexcept;

    /** The user's meter reset: clears the three histograms, sets integrated to
        -120 LUFS, loudness range to 0 LU and integrated valid to false.
        Momentary, short-term and the hop ring go on untouched. */
    void resetIntegration() noexcept;

    /** Accumulates one frame's K-weighted energy (full scale 1.0); closes the
        hop when it holds hopLength frames. */
    void addFrame (double frameEnergy) noexcept
    {
        hopEnergy += frameEnergy;
        if (++hopSamples >= hopLength)
            finishHop();
    }

    /** Closes the current hop and recomputes momentary, short-term,
        integrated loudness (LUFS) and loudness range (LU). */
    void finishHop() noexcept;

    /** Histogram bin of a loudness in LUFS: floor((L + 80) / 0.1), at most
        kHistogramBins - 1; -1 for a value below -80 LUFS (or not a number),
        which is not entered. */
    static int32_t binForLoudness (double loudnessLufs) noexcept;

    /** Loudness at the centre of a bin, LUFS. */
    static double binCentreLufs (int32_t bin) noexcept;

    double sampleRate = 48000.0;
    int32_t hopLength = 4800;
    int32_t hopSamples = 0;
    double hopEnergy = 0;
    std::array<double, kShortTermHops> hopMeans {};
    int32_t ringPosition = 0;
    int32_t hopsFilled = 0;
    double momentaryLufs = -120, shortTermLufs = -120, integratedLufs = -120, loudnessRangeLu = 0;
    bool integratedValid = false;
    /** Per bin: summed mean energy of the 400 ms gating blocks in that bin. */
    std::vector<double> blockEnergySums;
    /** Per bin: number of 400 ms gating blocks. */
    std::vector<int32_t> blockCounts;
    /** Per bin: number of 3 s short-term values (the loudness range input). */
    std::vector<int32_t> shortTermCounts;

private:
    double windowLoudness (int32_t numHops) const noexcept;
    void updateIntegrated() noexcept;
    void updateLoudnessRange() noexcept;
};
} // namespace qvam
