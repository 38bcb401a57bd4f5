#pragma once

#include "EngineMath.h"
#include "LevelerParameters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qvam
{
/** The constants of one content profile: how fast the leveler moves relative
    to the leveler time, where its silence gate sits, how long its slow
    loudness integrates, and the transient stage's ratio. */
struct LevelerProfile
{
    /** Attack time (the gain falling) as a share of the release time. */
    double attackRatio;
    /** Release time (the gain rising) as a multiple of the leveler time. */
    double releaseRatio;
    /** Hold below the gate as a multiple of the leveler time. */
    double holdRatio;
    /** The gate sits this many dB below the target... */
    double gateRangeDb;
    /** ...but never below this loudness, LUFS. */
    double gateFloorLufs;
    /** Time constant of the slow loudness that the trim corrects, seconds. */
    double slowWindowSeconds;
    /** The transient stage's ratio. */
    double transientRatio;
};

/** The adaptive leveler: one broadband gain, common to all channels, that
    rides the programme's loudness onto the target.

    It follows the K-weighted detector energy with a 0.4 s loudness, corrects
    its own long-term error with a slow trim of at most +-3 dB, stays within
    the boost and cut limits, and below a silence gate holds its target gain
    for a while and then lets it drift back to 0 dB, so that pauses never lift
    the noise floor. The content profile shapes every time constant.

    Everything that depends on the sample rate, the profile or the leveler
    time is designed when they change (prepare, setParameters); a frame costs
    two logarithms while programme is present and none below the gate or
    with the leveler off. */
class AdaptiveLeveler
{
public:
    /** Time constant of the fast loudness the gain follows, seconds: as long
        as the momentary window of EBU Tech 3341, so the gain moves with what
        a momentary meter shows. */
    static constexpr double kFastWindowSeconds = 0.4;
    /** Below the gate, once the hold has run out, the target gain returns to
        0 dB at this rate, dB per second: slow enough to pass unnoticed in a
        pause, fast enough not to carry a boost into the next scene. */
    static constexpr double kGatedReturnDbPerSecond = 1.5;
    /** The trim takes this share of the slow loudness error... */
    static constexpr double kTrimErrorShare = 0.5;
    /** ...and never corrects by more than this, dB. */
    static constexpr double kTrimLimitDb = 3.0;
    /** The trim's time constant is this many leveler times... */
    static constexpr double kTrimTimeMultiple = 8.0;
    /** ...and at least this long, seconds. */
    static constexpr double kTrimMinimumSeconds = 4.0;
    /** Shortest release and attack times, seconds. */
    static constexpr double kMinimumReleaseSeconds = 0.05;
    static constexpr double kMinimumAttackSeconds = 0.001;
    /** Smoothed energies are kept at or above this, so that their loudness
        stays finite; it reads as kLoudnessFloorLufs. */
    static constexpr double kPowerFloor = 1.0e-20;

    /** The constants of a content profile index: 0 "Live", 1 "Speech",
        2 "Broadcast", 3 "Music"; 4 "Universal" and any other index get the
        "Universal" constants. */
    static const LevelerProfile& profileFor (int32_t profileIndex) noexcept;

    /** Takes the sample rate in Hz (48 kHz when not above 0), designs the
        coefficients for the parameters held and clears the running state. */
    void prepare (double sampleRateHz) noexcept;

    /** Takes the record the engine builds every block and on every re-aim.
        The profile's constants and the gate are set on every call; the
        coefficients and the hold length are designed again only when the
        profile or the leveler time changed. The running state is kept, so a
        new target, boost or cut only moves the gain the leveler heads for. */
    void setParameters (const LevelerParameters& newParameters) noexcept;

    /** Clears the running state: powers, trim, both gains, the hold counter
        and the gate flag. The design and the parameters stay. */
    void reset() noexcept;

    /** One frame: takes the detector energy of the frame (the sum of the
        K-weighted, channel-weighted squares, never negative) and returns the
        gain in use, dB. */
    double processFrame (double detectorEnergy) noexcept
    {
        fastPower = std::max (fastPower + (detectorEnergy - fastPower) * fastCoeff, kPowerFloor);
        slowPower = std::max (slowPower + (detectorEnergy - slowPower) * slowCoeff, kPowerFloor);

        if (! parameters.enabled)
        {
            targetGainDb = 0.0;
            gated = false;
            holdCounterSamples = 0;
        }
        else if (fastPower >= gatePowerThreshold)
        {
            gated = false;
            holdCounterSamples = 0;

            const double fastLoudnessLufs = powerToDb (fastPower) + kLoudnessOffsetDb;
            // The slow loudness as it leaves the leveler at the gain in use:
            // 10 log10 (slowPower * 10^(gainDb / 10)) taken in dB.
            const double slowOutputDb = powerToDb (slowPower) + gainDb;
            const double slowOutputLufs = slowOutputDb > kPowerFloorDb ? slowOutputDb + kLoudnessOffsetDb : kLoudnessFloorLufs;

            const double trimAimDb = std::clamp ((parameters.targetLufs - slowOutputLufs) * kTrimErrorShare, -kTrimLimitDb, kTrimLimitDb);
            trimDb += (trimAimDb - trimDb) * trimCoeff;

            const double wantedGainDb = (parameters.targetLufs - fastLoudnessLufs) + trimDb;
            targetGainDb = wantedGainDb < -parameters.maxCut ? -parameters.maxCut : std::min (wantedGainDb, parameters.maxBoost);
        }
        else
        {
            gated = true;
            const bool holding = holdCounterSamples < holdLengthSamples;
            ++holdCounterSamples;
            if (! holding)
                targetGainDb = targetGainDb > 0.0 ? std::max (targetGainDb - gatedReturnStepDb, 0.0)
                                                  : std::min (targetGainDb + gatedReturnStepDb, 0.0);
        }

        gainDb += (targetGainDb - gainDb) * (gainDb > targetGainDb ? attackCoeff : releaseCoeff);
        return gainDb;
    }

    /** Design sample rate, Hz. */
    double sampleRate = 48000.0;
    /** The last record received. */
    LevelerParameters parameters;
    /** The constants of the profile in `parameters`. */
    LevelerProfile profileConstants = profileFor (parameters.profile);

    /** K-weighted energy smoothed over kFastWindowSeconds. */
    double fastPower = 0.0;
    /** K-weighted energy smoothed over the profile's slow window. */
    double slowPower = 0.0;
    /** Slow correction of the long-term error, dB, within +-kTrimLimitDb. */
    double trimDb = 0.0;
    /** The gain the leveler is heading for, dB. */
    double targetGainDb = 0.0;
    /** The gain in use, dB. */
    double gainDb = 0.0;

    /** One-pole coefficients per frame: fast and slow loudness, trim, and
        the gain falling (attack) and rising (release). */
    double fastCoeff = 1.0;
    double slowCoeff = 1.0;
    double trimCoeff = 1.0;
    double attackCoeff = 1.0;
    double releaseCoeff = 1.0;
    /** Per-frame move of the target gain toward 0 dB once the hold is over. */
    double gatedReturnStepDb = 0.0;

    /** The silence gate, LUFS: the target less the profile's range, at least
        the profile's floor; and the same as a fast power, so that the frame
        compares energies. */
    double gateThresholdLufs = kLoudnessFloorLufs;
    double gatePowerThreshold = 0.0;

    /** Frames spent below the gate, and how many of them hold the target. */
    int64_t holdCounterSamples = 0;
    int64_t holdLengthSamples = 0;
    /** The last frame was below the gate. */
    bool gated = false;

private:
    /** kPowerFloor in dB. */
    static constexpr double kPowerFloorDb = -200.0;

    void designCoefficients() noexcept;
    void updateGate() noexcept;
};
} // namespace qvam
