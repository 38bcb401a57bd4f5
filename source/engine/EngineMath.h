#pragma once

#include <cmath>

namespace qvam
{
/** Amplitudes at or below this are shown as the floor below: they carry no
    information a meter can show and would make log10 run away. */
inline constexpr double kAmplitudeFloor = 1.0e-12;
/** The dB value that stands for an amplitude at or below kAmplitudeFloor. */
inline constexpr double kDbFloor = -240.0;
/** The LUFS value that stands for a loudness with nothing measured. */
inline constexpr double kLoudnessFloorLufs = -120.0;
/** BS.1770's offset between mean square and LUFS. */
inline constexpr double kLoudnessOffsetDb = -0.691;

/** 20 / ln 10 and 10 / ln 10: the conversions below go through the natural
    logarithm and exponential, which the C library computes several times
    faster than log10 and pow, to within a unit or two in the last place
    (far below 1e-9 dB). */
inline constexpr double kAmplitudeDbPerNeper = 8.685889638065036553;
inline constexpr double kPowerDbPerNeper = 4.342944819032518277;

/** Amplitude (linear) to dB, 20 log10(a); kDbFloor when a <= kAmplitudeFloor. */
inline double amplitudeToDb (double amplitude) noexcept
{
    return amplitude > kAmplitudeFloor ? kAmplitudeDbPerNeper * std::log (amplitude) : kDbFloor;
}

/** Power (linear, above 0) to dB, 10 log10(p). */
inline double powerToDb (double power) noexcept
{
    return kPowerDbPerNeper * std::log (power);
}

/** dB to amplitude (linear), 10^(dB / 20). */
inline double dbToAmplitude (double gainDb) noexcept
{
    return std::exp (gainDb / kAmplitudeDbPerNeper);
}

/** One-pole smoothing coefficient 1 - exp(-1 / (tau fs)) for a time constant
    in seconds at a sample rate in Hz. */
inline double onePoleCoefficient (double timeConstantSeconds, double sampleRateHz) noexcept
{
    return 1.0 - std::exp (-1.0 / (timeConstantSeconds * sampleRateHz));
}

/** A sample rate that is not above 0 is taken as 48 kHz everywhere. */
inline double sanitiseSampleRate (double sampleRateHz) noexcept
{
    return sampleRateHz > 0.0 ? sampleRateHz : 48000.0;
}
} // namespace qvam
