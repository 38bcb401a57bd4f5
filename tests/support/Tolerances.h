#pragma once

// Named tolerances, so that every test states which standard or which
// comparison its limit comes from.

namespace qvtest
{
/** A tolerance that may differ above and below the expected value. */
struct AsymmetricTolerance
{
    double below;
    double above;

    bool contains (double expected, double measured) const
    {
        return measured >= expected - below && measured <= expected + above;
    }
};

namespace tolerance
{
/** EBU Tech 3341: momentary, short-term and integrated loudness, +-0.1 LU. */
inline constexpr double kEbu3341Lu = 0.1;
/** EBU Tech 3342: loudness range, +-1 LU. */
inline constexpr double kEbu3342Lu = 1.0;
/** EBU Tech 3341: true peak, +0.2 / -0.4 dB. */
inline constexpr AsymmetricTolerance kEbu3341TruePeakDb { 0.4, 0.2 };
/** Agreement with an independent BS.1770 implementation on the same audio:
    integrated loudness. */
inline constexpr double kReferenceIntegratedLu = 0.05;
/** The same for loudness range (implementations may quantise the short-term
    distribution and sample it at different rates). */
inline constexpr double kReferenceRangeLu = 0.3;
/** A true-peak reading of a sine whose peak the interpolator lands on. */
inline constexpr double kInterpolatedSinePeakDb = 0.01;
/** Filter coefficients compared with the values tabulated in ITU-R BS.1770-4. */
inline constexpr double kBs1770Coefficient = 1.0e-9;
} // namespace tolerance
} // namespace qvtest
