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
/** A gain read back from the audio (output over input): the gain in use is
    rounded to float before it multiplies, and so is every product. */
inline constexpr double kAppliedGainDb = 1.0e-4;
/** A time constant measured as the 1 - 1/e crossing of a one-pole step
    response, samples: the crossing lands on the next whole sample. */
inline constexpr double kOnePoleCrossingSamples = 1.5;
/** Pink noise 10 dB under the target, after 30 s at the default leveler time
    and "Universal": the output's short-term loudness against the target. The
    residue is the slow trim (about +0.16 dB then) that is still settling. */
inline constexpr double kLevelerSettledLu = 0.15;
} // namespace tolerance
} // namespace qvtest
