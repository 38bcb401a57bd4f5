#pragma once

// The material a true-peak limiter finds hardest, as short stereo signals:
// isolated clicks, a quarter-rate sine whose peaks fall between the samples,
// square waves, full-scale noise, bursts of high-frequency content, DC steps
// and silence after an overload. Several carry inter-sample peaks above
// 0 dBTP or samples beyond full scale (float audio after a gain stage).

#include "SignalGenerators.h"

#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace qvtest
{
enum class LimiterStress
{
    Clicks,
    QuarterRateSine,
    Square,
    FullScaleNoise,
    HighFrequencyBursts,
    DcSteps,
    SilenceAfterOverload
};

inline constexpr std::array<LimiterStress, 7> kAllLimiterStresses { LimiterStress::Clicks,
                                                                    LimiterStress::QuarterRateSine,
                                                                    LimiterStress::Square,
                                                                    LimiterStress::FullScaleNoise,
                                                                    LimiterStress::HighFrequencyBursts,
                                                                    LimiterStress::DcSteps,
                                                                    LimiterStress::SilenceAfterOverload };

inline const char* limiterStressName (LimiterStress stress)
{
    switch (stress)
    {
        case LimiterStress::Clicks: return "Clicks";
        case LimiterStress::QuarterRateSine: return "QuarterRateSine";
        case LimiterStress::Square: return "Square";
        case LimiterStress::FullScaleNoise: return "FullScaleNoise";
        case LimiterStress::HighFrequencyBursts: return "HighFrequencyBursts";
        case LimiterStress::DcSteps: return "DcSteps";
        case LimiterStress::SilenceAfterOverload: return "SilenceAfterOverload";
    }
    return "Unknown";
}

/** A test name for one stress case: signal, rate, mode (1 "Punch", else
    "Transparent"), detection (1 RMS, else Peak) and ceiling in tenths of a
    dB under 0 dBTP. */
inline std::string limiterStressCaseName (LimiterStress stress, double sampleRateHz, int mode, int detection, double ceilingDbtp)
{
    return std::string (limiterStressName (stress)) + "_" + std::to_string (static_cast<int> (sampleRateHz)) + "Hz_"
           + (mode == 1 ? "Punch" : "Transparent") + "_" + (detection == 1 ? "Rms" : "Peak") + "_Minus"
           + std::to_string (static_cast<int> (std::lround (-ceilingDbtp * 10.0))) + "Tenths";
}

/** Two channels, seconds long, at sampleRateHz.
    - Clicks: full-scale single samples of alternating sign every 10 ms on the
      left, the same shifted by 3.3 ms and halved on the right.
    - QuarterRateSine: a full-scale sine at fs/4 sampled at +-45 degrees:
      sample peaks -3 dBFS, true peak 0 dBTP (more at the switched-on edge).
    - Square: a full-scale 997 Hz square (left) and 1499 Hz (right), not
      band-limited, so its reconstruction overshoots.
    - FullScaleNoise: independent uniform noise filling -1..1.
    - HighFrequencyBursts: switched bursts (4 ms on, 4 ms off) of a
      full-scale sine at 0.43 fs, the right channel in antiphase.
    - DcSteps: DC jumping between +1, -1, +0.5 and 0 every 5 ms.
    - SilenceAfterOverload: noise 6 dB over full scale (a full-scale input
      after half the leveler's largest boost) for a third of the signal, then
      silence. */
inline ChannelBuffers limiterStressSignal (LimiterStress stress, double sampleRateHz, double seconds)
{
    const size_t length = secondsToSamples (seconds, sampleRateHz);
    ChannelBuffers channels (2, std::vector<float> (length, 0.0f));
    const double twoPi = 2.0 * std::numbers::pi;
    switch (stress)
    {
        case LimiterStress::Clicks:
        {
            const size_t spacing = secondsToSamples (0.01, sampleRateHz);
            const size_t rightOffset = secondsToSamples (0.0033, sampleRateHz);
            float sign = 1.0f;
            for (size_t position = spacing / 2; position < length; position += spacing, sign = -sign)
            {
                channels[0][position] = sign;
                if (position + rightOffset < length)
                    channels[1][position + rightOffset] = -0.5f * sign;
            }
            break;
        }
        case LimiterStress::QuarterRateSine:
            channels[0] = sine (sampleRateHz / 4.0, 1.0, seconds, sampleRateHz, std::numbers::pi / 4.0);
            channels[1] = sine (sampleRateHz / 4.0, 1.0, seconds, sampleRateHz, -std::numbers::pi / 4.0);
            break;
        case LimiterStress::Square:
            for (size_t index = 0; index < length; ++index)
            {
                const double time = static_cast<double> (index) / sampleRateHz;
                channels[0][index] = std::sin (twoPi * 997.0 * time) >= 0.0 ? 1.0f : -1.0f;
                channels[1][index] = std::sin (twoPi * 1499.0 * time) >= 0.0 ? 1.0f : -1.0f;
            }
            break;
        case LimiterStress::FullScaleNoise:
        {
            Random random (0x5eedu);
            for (size_t index = 0; index < length; ++index)
            {
                channels[0][index] = static_cast<float> (random.nextBipolar());
                channels[1][index] = static_cast<float> (random.nextBipolar());
            }
            break;
        }
        case LimiterStress::HighFrequencyBursts:
        {
            const size_t halfPeriod = secondsToSamples (0.004, sampleRateHz);
            const double phaseStep = twoPi * 0.43;
            for (size_t index = 0; index < length; ++index)
            {
                if ((index / halfPeriod) % 2 != 0)
                    continue;
                const auto value = static_cast<float> (std::sin (phaseStep * static_cast<double> (index)));
                channels[0][index] = value;
                channels[1][index] = -value;
            }
            break;
        }
        case LimiterStress::DcSteps:
        {
            constexpr std::array<float, 4> kLevels { 1.0f, -1.0f, 0.5f, 0.0f };
            const size_t stepLength = secondsToSamples (0.005, sampleRateHz);
            for (size_t index = 0; index < length; ++index)
            {
                channels[0][index] = kLevels[(index / stepLength) % kLevels.size()];
                channels[1][index] = kLevels[(index / stepLength + 1) % kLevels.size()];
            }
            break;
        }
        case LimiterStress::SilenceAfterOverload:
        {
            Random random (0x0bad5eedu);
            const double overload = dbToLinear (6.0);
            for (size_t index = 0; index < length / 3; ++index)
            {
                channels[0][index] = static_cast<float> (overload * random.nextBipolar());
                channels[1][index] = static_cast<float> (overload * random.nextBipolar());
            }
            break;
        }
    }
    return channels;
}
} // namespace qvtest
