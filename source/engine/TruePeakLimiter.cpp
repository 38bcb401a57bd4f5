#include "TruePeakLimiter.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvam
{
namespace
{
/** Look-ahead time: long enough for the gain to reach its target before a
    peak leaves, short enough to stay inaudible as latency. */
constexpr double kLookaheadSeconds = 0.002;
/** Delay-line length beyond the look-ahead, frames. */
constexpr int32_t kDelayLineExtraFrames = 69;
/** Gain-ring length beyond the look-ahead, frames. */
constexpr int32_t kGainRingExtraFrames = 21;

/** The gain path aims this far under the ceiling: the 4x interpolation of
    BS.1770-4 can under-read an inter-sample peak by a few tenths of a dB, and
    the gain moves while the emitted peak is being reconstructed. */
constexpr double kTargetMarginDb = 0.3;
/** Half width of the soft knee, dB. */
constexpr double kKneeDb = 1.5;
/** At or below this half width the knee is hard. */
constexpr double kHardKneeDb = 1.0e-6;
/** True peaks at or below this are silence and ask for nothing. */
constexpr double kSilentPeak = 1.0e-9;
/** The ring never asks for more than this reduction, dB: deeper overs are
    left to the sample clamp. */
constexpr double kDeepestRingGainDb = -60.0;
/** Floor of the gain in use, linear (-120 dB), so the release starts from a
    finite distance. */
constexpr double kSmallestGainInUse = 1.0e-6;
constexpr double kSmallestGainInUseDb = -120.0;
/** Targets under this count as limiting for the sustain, linear (about
    -0.009 dB): rounding near unity is not limiting. */
constexpr double kLimitingGain = 0.999;
/** The sustain counts at most this many sustain units (100 ms). */
constexpr double kSustainUnitsHeld = 4.0;
/** Keeps the mean square's logarithm finite on silence. */
constexpr double kPowerFloor = 1.0e-20;

/** Glide of the ceiling, seconds: fast enough to follow automation, slow
    enough that a moved ceiling does not click. */
constexpr double kCeilingGlideSeconds = 0.01;
/** One sustain unit, and the decay of the sustain once limiting stops, seconds. */
constexpr double kSustainUnitSeconds = 0.025;
constexpr double kSustainDecaySeconds = 0.03;
constexpr double kSustainStartSeconds = 0.01;
constexpr double kSustainSpanSeconds = 0.02;
/** The RMS envelope (a 20 ms integration, released over 350 ms) and the RMS
    gain that follows it (10 ms attack, 250 ms release), seconds. */
constexpr double kRmsAttackSeconds = 0.02;
constexpr double kRmsReleaseSeconds = 0.35;
constexpr double kRmsGainAttackSeconds = 0.01;
constexpr double kRmsGainReleaseSeconds = 0.25;

/** Per mode: "Transparent" releases and holds a little longer and keeps more
    RMS headroom than "Punch". */
struct ModeConstants
{
    double fastReleaseSeconds;
    double slowReleaseSeconds;
    double holdSeconds;
    double rmsHeadroomDb;
};
constexpr ModeConstants kTransparentConstants { 0.0018, 0.03, 0.0005, 6.0 };
constexpr ModeConstants kPunchConstants { 0.0016, 0.02, 0.0004, 4.0 };

/** Smoothstep: 0 at 0, 1 at 1, flat at both ends. */
double smoothstep (double position) noexcept
{
    return position * position * (3.0 - 2.0 * position);
}

double releaseCoefficientFor (double releaseSeconds, double sampleRateHz) noexcept
{
    return 1.0 - std::exp (-1.0 / (sampleRateHz * releaseSeconds));
}
} // namespace

void TruePeakLimiter::RequirementWindow::reserve (int32_t newCapacity)
{
    entries.assign (static_cast<size_t> (std::max<int32_t> (1, newCapacity)), Requirement {});
    clear();
}

void TruePeakLimiter::RequirementWindow::clear() noexcept
{
    frontSlot = 0;
    numEntries = 0;
}

int32_t TruePeakLimiter::lookaheadSamplesFor (double sampleRateHz) noexcept
{
    const double fs = sanitiseSampleRate (sampleRateHz);
    return std::max<int32_t> (1, static_cast<int32_t> (std::lround (kLookaheadSeconds * fs)));
}

double TruePeakLimiter::kneeRequirementDb (double overshootDb, double halfKneeDb) noexcept
{
    if (! std::isfinite (overshootDb))
        return 0.0;
    if (halfKneeDb <= kHardKneeDb)
        return overshootDb > 0.0 ? -overshootDb : 0.0;
    if (overshootDb <= -halfKneeDb)
        return 0.0;
    if (overshootDb >= halfKneeDb)
        return -overshootDb;
    const double intoKnee = overshootDb + halfKneeDb;
    return -(intoKnee * intoKnee) / (4.0 * halfKneeDb);
}

void TruePeakLimiter::prepare (double sampleRateHz, int numChannelsToPrepare)
{
    sampleRate = sanitiseSampleRate (sampleRateHz);
    numChannels = std::max (1, numChannelsToPrepare);
    lookaheadSamples = lookaheadSamplesFor (sampleRate);
    delaySamples = lookaheadSamples + kDetectorAndFrameDelay;
    delayLineLength = lookaheadSamples + kDelayLineExtraFrames;
    gainRingLength = lookaheadSamples + kGainRingExtraFrames;

    delayLines.assign (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (delayLineLength), 0.0f));
    gainRingDb.assign (static_cast<size_t> (gainRingLength), 0.0f);
    detector.setNumChannels (numChannels);
    incomingPointers.assign (static_cast<size_t> (numChannels), nullptr);
    // The peak frames of one frame's window: the interval ending on it, its
    // own and its look-ahead (see process()).
    requirementWindow.reserve (lookaheadSamples + 2);

    ceilingCoefficient = onePoleCoefficient (kCeilingGlideSeconds, sampleRate);
    sustainUnitFrames = static_cast<int32_t> (std::lround (kSustainUnitSeconds * sampleRate));
    sustainDecay = onePoleCoefficient (kSustainDecaySeconds, sampleRate);
    sustainStartSeconds = kSustainStartSeconds;
    sustainSpanSeconds = kSustainSpanSeconds;
    rmsAttack = onePoleCoefficient (kRmsAttackSeconds, sampleRate);
    rmsRelease = onePoleCoefficient (kRmsReleaseSeconds, sampleRate);
    rmsGainAttack = onePoleCoefficient (kRmsGainAttackSeconds, sampleRate);
    rmsGainRelease = onePoleCoefficient (kRmsGainReleaseSeconds, sampleRate);
    kneeDb = kKneeDb;
    designedMode = -1;
    applyModeConstants();

    reset();
}

void TruePeakLimiter::applyModeConstants() noexcept
{
    if (mode == designedMode && sampleRate == designedSampleRate)
        return;
    designedMode = mode;
    designedSampleRate = sampleRate;
    const auto& constants = mode == kModePunch ? kPunchConstants : kTransparentConstants;
    fastReleaseSeconds = constants.fastReleaseSeconds;
    slowReleaseSeconds = constants.slowReleaseSeconds;
    holdLengthFrames = static_cast<int32_t> (std::lround (constants.holdSeconds * sampleRate));
    rmsHeadroomDb = constants.rmsHeadroomDb;

    // The release time of a given sustain is fast + (slow - fast) * s2; its
    // two ends are designed here so the usual cases need no exponential.
    fastReleaseCoefficient = releaseCoefficientFor (fastReleaseSeconds + (slowReleaseSeconds - fastReleaseSeconds) * 0.0, sampleRate);
    slowReleaseCoefficient = releaseCoefficientFor (fastReleaseSeconds + (slowReleaseSeconds - fastReleaseSeconds) * 1.0, sampleRate);

    // The RMS threshold depends on the headroom: derive the thresholds anew.
    thresholdsCeilingDbtp = std::numeric_limits<double>::quiet_NaN();
    updateCeilingThresholds();
}

void TruePeakLimiter::updateCeilingThresholds() noexcept
{
    if (smoothedCeilingDbtp == thresholdsCeilingDbtp)
        return;
    thresholdsCeilingDbtp = smoothedCeilingDbtp;
    ceilingAmplitude = dbToAmplitude (smoothedCeilingDbtp);
    // The knee starts kneeDb under the target, which is kTargetMarginDb under
    // the ceiling (with a hard knee, at the target itself).
    const double kneeStartDb = smoothedCeilingDbtp - kTargetMarginDb - (kneeDb > kHardKneeDb ? kneeDb : 0.0);
    kneeStartAmplitude = dbToAmplitude (kneeStartDb);
    rmsThresholdPower = std::pow (10.0, (smoothedCeilingDbtp - rmsHeadroomDb) / 10.0);
}

void TruePeakLimiter::setParameters (bool limiterOn, int32_t limiterMode, int32_t detectionMode, double newCeilingDbtp) noexcept
{
    on = limiterOn;
    mode = limiterMode;
    detection = detectionMode;
    ceilingDbtp = std::min (newCeilingDbtp, 0.0);
    // Until the first frame after a reset there is no audio for the glide to
    // protect: take the ceiling at once, so the settings that arrive right
    // after prepare are not approached from the previous ceiling (which let
    // the first 30 ms through above a lowered ceiling).
    if (frameCounter == 0)
    {
        smoothedCeilingDbtp = ceilingDbtp;
        updateCeilingThresholds();
    }
    applyModeConstants();
}

void TruePeakLimiter::reset() noexcept
{
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);
    std::fill (gainRingDb.begin(), gainRingDb.end(), 0.0f);
    detector.reset();
    requirementWindow.clear();
    writePosition = 0;
    sustainFrames = 0.0;
    holdFramesLeft = 0;
    rmsPower = 0.0;
    rmsGainDb = 0.0;
    frameCounter = 0;
    frameCounterSlot = 0;
    gainDb = 0.0f;
    appliedGain = 1.0;
    gain = 1.0;
    gainInUseDb = 0.0;
    smoothedCeilingDbtp = ceilingDbtp;
    cachedTargetDb = 0.0f;
    cachedTargetGain = 1.0;
    updateCeilingThresholds();
}

void TruePeakLimiter::process (float* frame, int numFrameChannels) noexcept
{
    processFrame (frame, numFrameChannels, false, 0.0f);
}

void TruePeakLimiter::process (float* frame, int numFrameChannels, float truePeakBound) noexcept
{
    processFrame (frame, numFrameChannels, true, truePeakBound);
}

void TruePeakLimiter::boundsAhead (const float* const* runs, int numFrameChannels, int numFrames, float* bounds) noexcept
{
    detector.boundsAhead (runs, std::min (numFrameChannels, static_cast<int> (numChannels)), numFrames, bounds);
}

void TruePeakLimiter::processFrame (float* frame, int numFrameChannels, bool boundGiven, float truePeakBound) noexcept
{
    const int numLimited = std::min ({ numFrameChannels, static_cast<int> (numChannels), static_cast<int> (delayLines.size()),
                                       static_cast<int> (incomingPointers.size()) });
    if (frame == nullptr || delayLineLength < 1 || gainRingLength < 1 || requirementWindow.capacity() < 1)
        return;

    // The ceiling glides toward its parameter.
    // The thresholds follow only while it moves (a settled glide stops
    // changing), so the settled frame makes no call.
    smoothedCeilingDbtp += (ceilingDbtp - smoothedCeilingDbtp) * ceilingCoefficient;
    if (smoothedCeilingDbtp != thresholdsCeilingDbtp)
        updateCeilingThresholds();

    // The incoming frame enters the delay lines.
    const auto writeSlot = static_cast<size_t> (writePosition);
    double sumOfSquares = 0.0;
    for (int channel = 0; channel < numLimited; ++channel)
    {
        const float sample = frame[channel];
        delayLines[static_cast<size_t> (channel)][writeSlot] = sample;
        incomingPointers[static_cast<size_t> (channel)] = &frame[channel];
        sumOfSquares += static_cast<double> (sample) * static_cast<double> (sample);
    }

    // True peak of the interval that starts 12 frames back; a peak that
    // cannot reach the knee asks for nothing and is not interpolated.
    const double peakFloor = std::max (kSilentPeak, kneeStartAmplitude);
    const double truePeak = boundGiven ? detector.pushAboveBound (incomingPointers.data(), numLimited, peakFloor, truePeakBound)
                                       : detector.pushAbove (incomingPointers.data(), numLimited, peakFloor);

    // What that peak asks for: its overshoot over a target 0.3 dB under the
    // smoothed ceiling, through the soft knee. Peaks below the knee ask for
    // nothing and need no logarithm.
    double requirementDb = 0.0;
    if (truePeak > kSilentPeak && truePeak > kneeStartAmplitude)
        requirementDb = kneeRequirementDb (amplitudeToDb (truePeak) - (smoothedCeilingDbtp - kTargetMarginDb), kneeDb);

    // Sliding minimum (a monotonic queue: the front holds the smallest
    // requirement, entries grow toward the back). The detector's peak for
    // frame p is the interval from frame p to frame p + 1, so it binds both
    // ends: frame f takes the smallest requirement of the peak frames f - 1
    // to f + L, its look-ahead and the interval that ends on it. Without the
    // f - 1 term the frame right after a peak could already be releasing and
    // the reconstructed interval passed the ceiling (by up to 0.09 dB under
    // 30 dB of reduction). The queue spans L + 2 peak frames; stale entries
    // leave first, so it never holds more.
    const int64_t peakFrameIndex = frameCounter - FrameDelayPeak::kDelayFrames;
    const int64_t oldestWindowPeakIndex = peakFrameIndex - lookaheadSamples - 1;
    while (! requirementWindow.empty() && requirementWindow.front().frameIndex < oldestWindowPeakIndex)
        requirementWindow.popFront();
    while (! requirementWindow.empty() && requirementWindow.back().requirementDb >= requirementDb)
        requirementWindow.popBack();
    requirementWindow.pushBack ({ peakFrameIndex, requirementDb });

    // The frame whose look-ahead ends on this peak now knows all it needs.
    const int64_t completedFrameIndex = peakFrameIndex - lookaheadSamples;
    if (completedFrameIndex >= 0)
    {
        const double windowMinimumDb = std::min (requirementWindow.front().requirementDb, 0.0);
        // completedFrameIndex is frameCounter - (L + 12), and L + 12 is under
        // the ring's length.
        const int32_t completedSlot = frameCounterSlot - (lookaheadSamples + FrameDelayPeak::kDelayFrames);
        gainRingDb[static_cast<size_t> (completedSlot < 0 ? completedSlot + gainRingLength : completedSlot)] =
            static_cast<float> (std::clamp (windowMinimumDb, kDeepestRingGainDb, 0.0));
    }

    // RMS envelope and the reduction it asks for, run in every mode so a
    // switch to RMS detection acts at once.
    const double meanSquare = sumOfSquares / static_cast<double> (std::max (numLimited, 1));
    rmsPower += (meanSquare - rmsPower) * (meanSquare > rmsPower ? rmsAttack : rmsRelease);
    double rmsRequirementDb = 0.0;
    if (rmsPower + kPowerFloor > rmsThresholdPower)
        rmsRequirementDb = std::min (smoothedCeilingDbtp - rmsHeadroomDb - 10.0 * std::log10 (rmsPower + kPowerFloor), 0.0);
    rmsGainDb += (rmsRequirementDb - rmsGainDb) * (rmsGainDb > rmsRequirementDb ? rmsGainAttack : rmsGainRelease);
    rmsGainDb = std::min (rmsGainDb, 0.0);

    // The frame that leaves now; silence until the delay has filled.
    const int64_t emittedFrameIndex = frameCounter - delaySamples;
    const auto readSlot = static_cast<size_t> (writePosition >= delaySamples ? writePosition - delaySamples
                                                                             : writePosition + delayLineLength - delaySamples);
    if (emittedFrameIndex >= 0)
    {
        // The frame's target gain, and the sustain of the limiting.
        // emittedFrameIndex is frameCounter - delaySamples, under the ring's length.
        const int32_t emittedSlot = frameCounterSlot - delaySamples;
        const float targetDb = gainRingDb[static_cast<size_t> (emittedSlot < 0 ? emittedSlot + gainRingLength : emittedSlot)];
        double targetGain = 1.0;
        if (on && targetDb != 0.0f)
        {
            if (targetDb != cachedTargetDb)
            {
                cachedTargetDb = targetDb;
                cachedTargetGain = dbToAmplitude (static_cast<double> (targetDb));
            }
            targetGain = cachedTargetGain;
        }
        if (on && targetGain < kLimitingGain)
            sustainFrames = std::min (sustainFrames + 1.0, kSustainUnitsHeld * static_cast<double> (sustainUnitFrames));
        else if (sustainFrames > 0.0)
            sustainFrames *= 1.0 - sustainDecay;

        double frameGain = 1.0;
        double frameGainDb = 0.0;
        if (on)
        {
            if (gain > targetGain)
            {
                // Instant attack.
                gain = targetGain;
                gainInUseDb = static_cast<double> (targetDb);
                holdFramesLeft = holdLengthFrames;
            }
            else if (holdFramesLeft > 0)
            {
                // Hold.
                --holdFramesLeft;
            }
            else if (gain < 1.0)
            {
                // Release by a share of the distance to 0 dB, with a time
                // that widens from fast to slow over 10 to 30 ms of sustain.
                const double distanceDb = -gainInUseDb;
                const double sustainPosition = std::clamp (
                    (sustainFrames / std::max (sampleRate, 1.0) - sustainStartSeconds) / std::max (sustainSpanSeconds, 1.0e-6), 0.0, 1.0);
                const double sustainShare = smoothstep (sustainPosition);
                const double releaseShare = smoothstep (sustainShare);
                double releaseCoefficient = fastReleaseCoefficient;
                if (releaseShare >= 1.0)
                    releaseCoefficient = slowReleaseCoefficient;
                else if (releaseShare > 0.0)
                    releaseCoefficient = releaseCoefficientFor (
                        fastReleaseSeconds + (slowReleaseSeconds - fastReleaseSeconds) * releaseShare, sampleRate);

                const double releasedDb = gainInUseDb + releaseCoefficient * distanceDb;
                if (releasedDb >= static_cast<double> (targetDb))
                {
                    gain = targetGain;
                    gainInUseDb = static_cast<double> (targetDb);
                }
                else
                {
                    gain = dbToAmplitude (releasedDb);
                    gainInUseDb = gain < 1.0 ? releasedDb : 0.0;
                }
            }

            frameGain = gain;
            frameGainDb = gainInUseDb;

            // RMS detection: the smaller of the peak gain and the RMS gain.
            if (detection == kDetectionRms && rmsGainDb < frameGainDb)
            {
                frameGain = dbToAmplitude (rmsGainDb);
                frameGainDb = rmsGainDb;
            }

            // The gain in use never falls below -120 dB, so the release
            // starts from a finite distance; the frame gets the unfloored gain.
            gain = std::max (frameGain, kSmallestGainInUse);
            gainInUseDb = std::max (frameGainDb, kSmallestGainInUseDb);

            // Last safety: no emitted sample above the smoothed ceiling.
            float largestDelayed = 0.0f;
            for (int channel = 0; channel < numLimited; ++channel)
                largestDelayed = std::max (largestDelayed, std::abs (delayLines[static_cast<size_t> (channel)][readSlot]));
            const auto largestDelayedSample = static_cast<double> (largestDelayed);
            if (largestDelayedSample > kAmplitudeFloor && frameGain * largestDelayedSample > ceilingAmplitude)
            {
                frameGain = ceilingAmplitude / largestDelayedSample;
                frameGainDb = amplitudeToDb (frameGain);
            }
        }
        else
        {
            gain = 1.0;
            gainInUseDb = 0.0;
        }

        // Emit.
        for (int channel = 0; channel < numLimited; ++channel)
            frame[channel] = static_cast<float> (static_cast<double> (delayLines[static_cast<size_t> (channel)][readSlot]) * frameGain);
        gainDb = static_cast<float> (frameGain > kAmplitudeFloor ? frameGainDb : kDbFloor);
        appliedGain = frameGain;
    }
    else
    {
        for (int channel = 0; channel < numLimited; ++channel)
            frame[channel] = delayLines[static_cast<size_t> (channel)][readSlot];
    }

    writePosition = writePosition + 1 >= delayLineLength ? 0 : writePosition + 1;
    frameCounterSlot = frameCounterSlot + 1 >= gainRingLength ? 0 : frameCounterSlot + 1;
    ++frameCounter;
}
} // namespace qvam
