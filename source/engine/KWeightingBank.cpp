/*
 * Designs the coefficients that all channels share and keeps the separate filter state and weight
 * of each channel, on which the header's inline loops run. Construction designs for 48 kHz but
 * creates no channels, so prepare() has to come before weights are set or frames processed.
 */
#include "KWeightingBank.h"

#include "EngineMath.h"

#include <cmath>
#include <numbers>

namespace qvam
{
namespace
{
// The analogue prototype behind the BS.1770-4 K-weighting filters. These are
// the values whose bilinear transform at 48 kHz reproduces the coefficients
// tabulated in the Recommendation; mapping them per rate keeps the response
// the same at every sample rate.
constexpr double kShelfCentreHz = 1681.974450955533;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfBandExponent = 0.4996667741545416;
constexpr double kHighPassCornerHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;
} // namespace

KWeightingBank::KWeightingBank() noexcept
{
    designFilters (48000.0);
}

void KWeightingBank::designFilters (double sampleRateHz) noexcept
{
    const double fs = sanitiseSampleRate (sampleRateHz);

    {
        const double k = std::tan (std::numbers::pi * kShelfCentreHz / fs);
        const double highGain = std::pow (10.0, kShelfGainDb / 20.0);
        const double bandGain = std::pow (highGain, kShelfBandExponent);
        const double a0 = 1.0 + k / kShelfQ + k * k;
        // At DC both coefficient sums equal 4k²/a0, giving unity gain; at Nyquist the ratio is
        // highGain, about 1.585.
        shelfB0 = (highGain + bandGain * k / kShelfQ + k * k) / a0;
        shelfB1 = 2.0 * (k * k - highGain) / a0;
        shelfB2 = (highGain - bandGain * k / kShelfQ + k * k) / a0;
        shelfA1 = 2.0 * (k * k - 1.0) / a0;
        shelfA2 = (1.0 - k / kShelfQ + k * k) / a0;
    }

    {
        // The stored numerator isn't divided by a0, so gain at Nyquist equals a0: at 48 kHz, k ≈
        // 0.0025 gives about 1.005, or +0.04 dB.
        const double k = std::tan (std::numbers::pi * kHighPassCornerHz / fs);
        const double a0 = 1.0 + k / kHighPassQ + k * k;
        highPassA1 = 2.0 * (k * k - 1.0) / a0;
        highPassA2 = (1.0 - k / kHighPassQ + k * k) / a0;
    }
}

void KWeightingBank::prepare (double sampleRateHz, int numChannels)
{
    designFilters (sampleRateHz);
    channels.resize (static_cast<size_t> (std::max (1, numChannels)));
    // resize() preserves surviving channels' states, which hold history from the previous
    // coefficients.
    reset();
}

void KWeightingBank::reset() noexcept
{
    // Weights must survive here: LevelerEngine sets them in its prepare(), not on later resets.
    for (auto& state : channels)
    {
        state.s1 = 0.0;
        state.s2 = 0.0;
        state.t1 = 0.0;
        state.t2 = 0.0;
    }
}

void KWeightingBank::setChannelWeight (int channel, double weight) noexcept
{
    // Vector indexing is unchecked, hence the test before the cast.
    if (channel >= 0 && channel < getNumChannels())
        channels[static_cast<size_t> (channel)].weight = weight;
}
} // namespace qvam
