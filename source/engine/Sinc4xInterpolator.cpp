/*
 * Fills the coefficient table once, in the constructor. Each phase samples a sinc at 24 distances,
 * shapes it with a Kaiser window built from besselI0 and divides by its own sum.
 */
#include "Sinc4xInterpolator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvam
{
namespace
{
// The series converges fast for the arguments a beta of 6 gives; these bound
// it without changing a double result.
constexpr double kSeriesRelativeTolerance = 1.0e-17;
constexpr int kSeriesMaximumTerms = 39;
constexpr double kSincZero = 1.0e-12;
constexpr double kNormalisationFloor = 1.0e-12;
} // namespace

double Sinc4xInterpolator::besselI0 (double x) noexcept
{
    const double halfSquared = (x / 2.0) * (x / 2.0);
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= kSeriesMaximumTerms; ++k)
    {
        // Each term comes from the one before, so no factorial is formed. For x = 6 the terms run
        // 9, 20.25, 20.25, 11.39: they grow before they shrink.
        term *= halfSquared / (static_cast<double> (k) * static_cast<double> (k));
        if (term < kSeriesRelativeTolerance * sum)
            break;
        sum += term;
    }
    return sum;
}

Sinc4xInterpolator::Sinc4xInterpolator()
{
    constexpr int kCentreTap = kTaps / 2 - 1;                 // x11, the sample the phases follow
    constexpr double kHalfLength = static_cast<double> (kTaps / 2);
    const double windowDenominator = besselI0 (kKaiserBeta);

    for (int phase = 0; phase < kPhases; ++phase)
    {
        const double fraction = static_cast<double> (phase + 1) / 4.0;
        std::array<double, kTaps> taps {};
        double tapSum = 0.0;

        for (int tap = 0; tap < kTaps; ++tap)
        {
            // Phase 0 gives 11.25 at tap 0, 0.25 at tap 11, -0.75 at tap 12 and -11.75 at tap 23.
            const double distance = static_cast<double> (kCentreTap - tap) + fraction;
            const double sinc = std::abs (distance) < kSincZero
                                    ? 1.0
                                    : std::sin (std::numbers::pi * distance) / (std::numbers::pi * distance);
            const double position = std::clamp (distance / kHalfLength, -1.0, 1.0);
            // The inner max keeps rounding from handing sqrt a negative number at the window's
            // edge.
            const double window = besselI0 (kKaiserBeta * std::sqrt (std::max (1.0 - position * position, 0.0)))
                                  / windowDenominator;
            taps[static_cast<size_t> (tap)] = sinc * window;
            tapSum += sinc * window;
        }

        // Scaling waits for the complete sum and stays in double, so each weight is rounded to
        // float once.
        const double normalisation = std::abs (tapSum) > kNormalisationFloor ? 1.0 / tapSum : 1.0;
        for (int tap = 0; tap < kTaps; ++tap)
            coefficients[static_cast<size_t> (phase * kTaps + tap)] = static_cast<float> (taps[static_cast<size_t> (tap)] * normalisation);
    }
}
} // namespace qvam
