#pragma once

#include <array>

namespace qvam
{
/** Coefficients of the 4x oversampling used for true-peak detection
    (ITU-R BS.1770-4 Annex 2): three fractional-delay phases of a
    Kaiser-windowed sinc (beta 6, 24 taps per phase), each normalised to unity
    gain at DC. Phase p (0, 1, 2) interpolates at 11 + (p + 1) / 4 samples into
    a 24-sample window, between its 12th and 13th samples; the integer phase is
    the 12th sample itself. */
class Sinc4xInterpolator
{
public:
    static constexpr int kTaps = 24, kPhases = 3;
    /** Kaiser window shape parameter: about 60 dB of stop-band rejection. */
    static constexpr double kKaiserBeta = 6.0;

    /** Builds the three phases. */
    Sinc4xInterpolator();

    /** Modified Bessel function of the first kind, order 0, by its power
        series (the Kaiser window's building block). */
    static double besselI0 (double x) noexcept;

    /** Phase p (0, 1, 2 for offsets 1/4, 2/4, 3/4) at [p * 24 .. p * 24 + 23],
        tap j weighting the window's j-th sample in time order (oldest first). */
    std::array<float, kTaps * kPhases> coefficients;
};
} // namespace qvam
