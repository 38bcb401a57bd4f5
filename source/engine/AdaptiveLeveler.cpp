#include "AdaptiveLeveler.h"

#include <array>

namespace qvam
{
namespace
{
/** The content profiles, in the order of the "profile" parameter. Faster,
    tighter settings for live and speech; slower, longer and a lower gate for
    music, whose quiet passages are part of the programme. */
constexpr std::array<LevelerProfile, 5> kProfiles {
    // attack, release, hold, gate range dB, gate floor LUFS, slow window s, transient ratio
    LevelerProfile { 0.06, 1.0, 0.5, 18.0, -55.0, 6.0, 0.55 }, // "Live"
    LevelerProfile { 0.15, 1.3, 1.0, 20.0, -50.0, 8.0, 0.4 },  // "Speech"
    LevelerProfile { 0.08, 0.9, 0.7, 22.0, -55.0, 6.0, 0.5 },  // "Broadcast"
    LevelerProfile { 0.25, 1.6, 1.2, 26.0, -60.0, 10.0, 0.55 }, // "Music"
    LevelerProfile { 0.12, 1.0, 0.8, 24.0, -58.0, 8.0, 0.5 },  // "Universal"
};
} // namespace

const LevelerProfile& AdaptiveLeveler::profileFor (int32_t profileIndex) noexcept
{
    const bool known = profileIndex >= 0 && profileIndex < static_cast<int32_t> (kProfiles.size());
    return kProfiles[known ? static_cast<size_t> (profileIndex) : kProfiles.size() - 1];
}

void AdaptiveLeveler::prepare (double sampleRateHz) noexcept
{
    sampleRate = sanitiseSampleRate (sampleRateHz);
    profileConstants = profileFor (parameters.profile);
    designCoefficients();
    updateGate();
    reset();
}

void AdaptiveLeveler::setParameters (const LevelerParameters& newParameters) noexcept
{
    const bool sameProfile = newParameters.profile == parameters.profile;
    const double previousLevelerTime = parameters.levelerTime;
    parameters = newParameters;
    profileConstants = profileFor (parameters.profile);
    updateGate();

    if (sameProfile && parameters.levelerTime == previousLevelerTime)
        return;
    designCoefficients();
}

void AdaptiveLeveler::reset() noexcept
{
    fastPower = 0.0;
    slowPower = 0.0;
    trimDb = 0.0;
    targetGainDb = 0.0;
    gainDb = 0.0;
    holdCounterSamples = 0;
    gated = false;
}

void AdaptiveLeveler::designCoefficients() noexcept
{
    const double levelerTimeSeconds = parameters.levelerTime;
    const double releaseSeconds = std::max (profileConstants.releaseRatio * levelerTimeSeconds, kMinimumReleaseSeconds);
    const double attackSeconds = std::max (releaseSeconds * profileConstants.attackRatio, kMinimumAttackSeconds);
    const double trimSeconds = std::max (kTrimTimeMultiple * levelerTimeSeconds, kTrimMinimumSeconds);

    fastCoeff = onePoleCoefficient (kFastWindowSeconds, sampleRate);
    slowCoeff = onePoleCoefficient (profileConstants.slowWindowSeconds, sampleRate);
    trimCoeff = onePoleCoefficient (trimSeconds, sampleRate);
    attackCoeff = onePoleCoefficient (attackSeconds, sampleRate);
    releaseCoeff = onePoleCoefficient (releaseSeconds, sampleRate);
    holdLengthSamples = static_cast<int64_t> (sampleRate * std::max (levelerTimeSeconds * profileConstants.holdRatio, 0.0));
    gatedReturnStepDb = kGatedReturnDbPerSecond / sampleRate;
}

void AdaptiveLeveler::updateGate() noexcept
{
    gateThresholdLufs = std::max (parameters.targetLufs - profileConstants.gateRangeDb, profileConstants.gateFloorLufs);
    // L_f >= threshold with L_f = 10 log10 (fastPower) - 0.691, as a power.
    gatePowerThreshold = std::pow (10.0, (gateThresholdLufs - kLoudnessOffsetDb) / 10.0);
}
} // namespace qvam
