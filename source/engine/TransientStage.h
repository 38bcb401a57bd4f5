#pragma once

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace qvam
{
/** The transient stage: takes out part of a spiky attack before the leveler
    has time to react. Two envelopes follow the largest magnitude of the
    working frame, one over 0.5 ms and one over 30 ms; when the fast one
    rises more than the threshold above the slow one, the excess times the
    content profile's ratio is cut, at most depth dB, with a 0.3 ms attack
    and a 28 ms recovery. Its gain (dB, never above 0) multiplies the
    leveler's gain. */
class TransientStage
{
public:
    /** Envelope time constants, seconds: the fast one sees a drum's attack
        within a fraction of a millisecond, the slow one carries the level
        the attack stands out from. */
    static constexpr double kFastEnvelopeSeconds = 0.0005;
    static constexpr double kSlowEnvelopeSeconds = 0.03;
    /** Gain time constants, seconds: the cut lands within the attack and
        recovers before the next beat of fast programme. */
    static constexpr double kAttackSeconds = 0.0003;
    static constexpr double kReleaseSeconds = 0.028;
    /** Below this fast-envelope level, dBFS, nothing is cut: a rise out of
        near silence is no transient worth taming. */
    static constexpr double kActivityFloorDb = -60.0;
    static constexpr double kActivityFloorAmplitude = 0.001;

    /** Designs the four coefficients for a sample rate in Hz (48 kHz when
        not above 0) and clears the envelopes and the gain. */
    void prepare (double sampleRateHz) noexcept;

    /** Clears the envelopes and the gain; coefficients and settings stay. */
    void reset() noexcept;

    /** One frame: takes the working frame (before any gain) and returns the
        gain in use, dB, never above 0. */
    double processFrame (const float* frame, int numFrameChannels) noexcept
    {
        float largest = 0.0f;
        for (int channel = 0; channel < numFrameChannels; ++channel)
            largest = std::max (largest, std::abs (frame[channel]));
        return processMagnitude (largest);
    }

    /** One frame given as its largest magnitude (the largest |x| over the
        working frame's channels): the same as processFrame(). */
    double processMagnitude (float largest) noexcept
    {
        const auto magnitude = static_cast<double> (largest);

        fastEnvelope += (magnitude - fastEnvelope) * fastEnvelopeCoeff;
        slowEnvelope += (magnitude - slowEnvelope) * slowEnvelopeCoeff;

        double targetDb = 0.0;
        if (on && depthDb > 0.0 && mayExceedThreshold())
        {
            const double fastDb = amplitudeToDb (fastEnvelope);
            const double slowDb = amplitudeToDb (slowEnvelope);
            if (fastDb > kActivityFloorDb && fastDb > slowDb + thresholdDb)
                targetDb = -std::min ((fastDb - slowDb - thresholdDb) * ratio, depthDb);
        }

        gainDb += (targetDb - gainDb) * (gainDb > targetDb ? attackCoeff : releaseCoeff);
        return gainDb;
    }

    /** False only when the envelopes certainly pass neither test of the cut
        (the activity floor, the threshold over the slow envelope): the two
        tests compared as amplitudes, with a margin far beyond the rounding
        of their logarithms, so the frames that cut see exactly the same
        decibel values and the rest need no logarithm at all. */
    bool mayExceedThreshold() noexcept
    {
        if (thresholdDb != ratioThresholdDb)
        {
            ratioThresholdDb = thresholdDb;
            thresholdRatio = dbToAmplitude (thresholdDb);
        }
        constexpr double kBelowMargin = 1.0 - 1.0e-9;
        return fastEnvelope >= kActivityFloorAmplitude * kBelowMargin
               && fastEnvelope >= slowEnvelope * thresholdRatio * kBelowMargin;
    }

    /** `transientDepth` > 0 and the leveler on. */
    bool on = true;
    /** Largest cut, dB, never below 0: max(`transientDepth`, 0). */
    double depthDb = 4.0;
    /** Share of the excess over the threshold that is cut: the content
        profile's transient ratio. */
    double ratio = 0.5;
    /** The fast envelope must exceed the slow one by more than this, dB. */
    double thresholdDb = 7.5;

    /** thresholdDb as an amplitude ratio, and the value it was made from. */
    double ratioThresholdDb = 0.0;
    double thresholdRatio = 1.0;

    /** Envelopes of the frame's largest magnitude, linear. */
    double fastEnvelope = 0.0;
    double slowEnvelope = 0.0;
    /** Gain in use, dB, never above 0. */
    double gainDb = 0.0;

    /** One-pole coefficients per frame: the two envelopes, and the gain
        falling (attack) and rising (release). */
    double fastEnvelopeCoeff = 1.0;
    double slowEnvelopeCoeff = 1.0;
    double attackCoeff = 1.0;
    double releaseCoeff = 1.0;
};
} // namespace qvam
