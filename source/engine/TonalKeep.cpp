#include "TonalKeep.h"

#include "EngineMath.h"

#include <algorithm>
#include <numbers>

namespace qvam
{
namespace
{
/** The magnitudes are compared with this added to both, so a section whose
    numerator or denominator vanishes at the frequency stays finite. */
constexpr double kMagnitudeFloor = 1.0e-30;
/** The highest corner a shelf is designed at, as a share of the sample rate.
    At or past half the rate sin(w0) turns negative and the bilinear shelf
    becomes unstable (the 12 kHz corner at 8, 11.025, 16 and 22.05 kHz ran to
    infinity); just under it the shelf still shapes the top of the band. */
constexpr double kHighestCornerShareOfRate = 0.45;

/** A shelving biquad with shelf slope S = 1 (alpha = sin(w0) / sqrt 2),
    from the analogue prototype by the bilinear transform, for a corner in Hz
    and a shelf gain in dB at a sample rate in Hz; a0 normalised to 1. */
TonalKeep::Section designShelf (bool isHighShelf, double cornerHz, double gainDb, double sampleRateHz) noexcept
{
    const double amplitude = std::pow (10.0, gainDb / 40.0);
    const double omega = 2.0 * std::numbers::pi * std::min (cornerHz, kHighestCornerShareOfRate * sampleRateHz) / sampleRateHz;
    const double cosine = std::cos (omega);
    const double alpha = std::sin (omega) / std::numbers::sqrt2;
    const double twoRootAAlpha = 2.0 * std::sqrt (amplitude) * alpha;
    const double aPlusOne = amplitude + 1.0;
    const double aMinusOne = amplitude - 1.0;

    double b0, b1, b2, a0, a1, a2;
    if (isHighShelf)
    {
        b0 = amplitude * (aPlusOne + aMinusOne * cosine + twoRootAAlpha);
        b1 = -2.0 * amplitude * (aMinusOne + aPlusOne * cosine);
        b2 = amplitude * (aPlusOne + aMinusOne * cosine - twoRootAAlpha);
        a0 = aPlusOne - aMinusOne * cosine + twoRootAAlpha;
        a1 = 2.0 * (aMinusOne - aPlusOne * cosine);
        a2 = aPlusOne - aMinusOne * cosine - twoRootAAlpha;
    }
    else
    {
        b0 = amplitude * (aPlusOne - aMinusOne * cosine + twoRootAAlpha);
        b1 = 2.0 * amplitude * (aMinusOne - aPlusOne * cosine);
        b2 = amplitude * (aPlusOne - aMinusOne * cosine - twoRootAAlpha);
        a0 = aPlusOne + aMinusOne * cosine + twoRootAAlpha;
        a1 = -2.0 * (aMinusOne + aPlusOne * cosine);
        a2 = aPlusOne + aMinusOne * cosine - twoRootAAlpha;
    }

    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}
} // namespace

void TonalKeep::prepare (double sampleRateHz) noexcept
{
    sampleRate = sanitiseSampleRate (sampleRateHz);
    boostCoeff = onePoleCoefficient (kBoostSeconds, sampleRate);
    fadeCoeff = onePoleCoefficient (kFadeSeconds, sampleRate);
    reset();
}

void TonalKeep::reset() noexcept
{
    targetBoostDb = 0.0;
    smoothedBoostDb = 0.0;
    fade = on ? 1.0 : 0.0;
    updateCounter = 0;
    updateCoefficients (0.0);
}

void TonalKeep::updateCoefficients (double boostDb) noexcept
{
    boostInUseDb = std::max (boostDb, 0.0);
    for (size_t index = 0; index < sections.size(); ++index)
        sections[index] = designShelf (kIsHighShelf[index], kCornerHz[index], kGainPerBoostDb[index] * boostInUseDb, sampleRate);
}

double TonalKeep::responseDb (double frequencyHz) const noexcept
{
    const double omega = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const double cosine = std::cos (omega);
    const double sine = std::sin (omega);
    const double cosineTwice = std::cos (2.0 * omega);
    const double sineTwice = std::sin (2.0 * omega);

    double totalDb = 0.0;
    for (const auto& section : sections)
    {
        const double numeratorReal = section.b0 + section.b1 * cosine + section.b2 * cosineTwice;
        const double numeratorImaginary = section.b1 * sine + section.b2 * sineTwice;
        const double denominatorReal = 1.0 + section.a1 * cosine + section.a2 * cosineTwice;
        const double denominatorImaginary = section.a1 * sine + section.a2 * sineTwice;
        const double numeratorSquared = numeratorReal * numeratorReal + numeratorImaginary * numeratorImaginary;
        const double denominatorSquared = denominatorReal * denominatorReal + denominatorImaginary * denominatorImaginary;
        totalDb += 10.0 * std::log10 ((numeratorSquared + kMagnitudeFloor) / (denominatorSquared + kMagnitudeFloor));
    }
    return totalDb;
}
} // namespace qvam
