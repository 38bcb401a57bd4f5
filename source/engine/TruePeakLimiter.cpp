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
    delayLinePointers.clear();
    for (auto& line : delayLines)
        delayLinePointers.push_back (line.data());
    framePointers.assign (static_cast<size_t> (numChannels), nullptr);
    detector.setNumChannels (numChannels);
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
    processFrame (frame, numFrameChannels, nullptr);
}

void TruePeakLimiter::process (float* frame, int numFrameChannels, float truePeakBound) noexcept
{
    processFrame (frame, numFrameChannels, &truePeakBound);
}

void TruePeakLimiter::processRun (float* const* runs, int numRunChannels, int numFrames, const float* truePeakBounds) noexcept
{
    if (runs == nullptr || truePeakBounds == nullptr)
        return;
    processFrames (runs, numRunChannels, numFrames, truePeakBounds);
}

void TruePeakLimiter::boundsAhead (const float* const* runs, int numFrameChannels, int numFrames, float* bounds) noexcept
{
    detector.boundsAhead (runs, std::min (numFrameChannels, static_cast<int> (numChannels)), numFrames, bounds);
}

void TruePeakLimiter::processFrame (float* frame, int numFrameChannels, const float* truePeakBound) noexcept
{
    if (frame == nullptr)
        return;
    const int numPointed = std::min (numFrameChannels, static_cast<int> (framePointers.size()));
    for (int channel = 0; channel < numPointed; ++channel)
        framePointers[static_cast<size_t> (channel)] = frame + channel;
    processFrames (framePointers.data(), numPointed, 1, truePeakBound);
}

void TruePeakLimiter::processFrames (float* const* runs, int numRunChannels, int numFrames, const float* truePeakBounds) noexcept
{
    const int numLimited = std::min ({ numRunChannels, static_cast<int> (numChannels), static_cast<int> (delayLinePointers.size()) });
    if (numFrames < 1 || delayLineLength < delaySamples + kPieceFrames || gainRingLength < 2 || requirementWindow.capacity() < 1)
        return;

    // The gain ring must still hold the gain of the frame before a piece
    // once the piece's own gains are in: at low rates it is shorter than the
    // delay lines' margin.
    const int pieceFrames = std::min (kPieceFrames, gainRingLength - 1);
    for (int first = 0; first < numFrames; first += pieceFrames)
        processPiece (runs, numLimited, first, std::min (pieceFrames, numFrames - first),
                      truePeakBounds != nullptr ? truePeakBounds + first : nullptr);
}

void TruePeakLimiter::processPiece (float* const* runs, int numLimited, int first, int numFrames, const float* truePeakBounds) noexcept
{
    // The piece's frames pass stage by stage, each stage over all of them:
    // the glide, the delay lines, the detector, the requirements, the RMS
    // envelope, the gain and the emission. A piece is short enough that the
    // delay lines still hold every frame it emits after its own frames have
    // entered, and the gain ring every gain it reads after its own have been
    // written.
    float* const* const delayed = delayLinePointers.data();
    const auto frameSlot = [] (int32_t slot, int32_t offset, int32_t length) noexcept
    {
        const int32_t shifted = slot + offset;
        return shifted >= length ? shifted - length : shifted;
    };
    // Frames from..to-1 of the piece over a delay line from startSlot on, as
    // at most two stretches that do not wrap, so the loops over them
    // vectorise: visit (first frame, first slot, frames).
    const auto forEachStretch = [this] (int32_t startSlot, int from, int to, auto&& visit)
    {
        int index = from;
        int32_t slot = startSlot + from >= delayLineLength ? startSlot + from - delayLineLength : startSlot + from;
        while (index < to)
        {
            const int length = std::min (to - index, delayLineLength - slot);
            visit (index, slot, length);
            index += length;
            slot = 0;
        }
    };

    // The ceiling glides toward its parameter.
    // The thresholds follow only while it moves (a settled glide stops
    // changing), so the settled frame makes no call.
    double smoothedCeiling = smoothedCeilingDbtp;
    for (int index = 0; index < numFrames; ++index)
    {
        smoothedCeiling += (ceilingDbtp - smoothedCeiling) * ceilingCoefficient;
        if (smoothedCeiling != thresholdsCeilingDbtp)
        {
            smoothedCeilingDbtp = smoothedCeiling;
            updateCeilingThresholds();
        }
        pieceCeilingsDbtp[static_cast<size_t> (index)] = smoothedCeiling;
        pieceKneeStarts[static_cast<size_t> (index)] = kneeStartAmplitude;
        pieceCeilingAmplitudes[static_cast<size_t> (index)] = ceilingAmplitude;
        pieceRmsThresholds[static_cast<size_t> (index)] = rmsThresholdPower;
    }
    smoothedCeilingDbtp = smoothedCeiling;

    // The incoming frames enter the delay lines; each frame's sum of squares
    // adds its channels in order.
    std::fill_n (pieceMeanSquares.begin(), numFrames, 0.0);
    for (int channel = 0; channel < numLimited; ++channel)
    {
        const float* const samples = runs[channel] + first;
        float* const line = delayed[channel];
        forEachStretch (writePosition, 0, numFrames, [samples, line] (int index, int32_t slot, int length)
                        { std::copy_n (samples + index, length, line + slot); });
        double* const sums = pieceMeanSquares.data();
        for (int index = 0; index < numFrames; ++index)
            sums[index] += static_cast<double> (samples[index]) * static_cast<double> (samples[index]);
    }

    // True peak of the interval that starts 12 frames back; a peak that
    // cannot reach the knee asks for nothing and is not interpolated.
    for (int index = 0; index < numFrames; ++index)
        piecePeakFloors[static_cast<size_t> (index)] = std::max (kSilentPeak, pieceKneeStarts[static_cast<size_t> (index)]);
    if (truePeakBounds != nullptr)
        detector.pushRunAboveBounds (runs, first, numLimited, numFrames, piecePeakFloors.data(), truePeakBounds, pieceTruePeaks.data());
    else
        for (int index = 0; index < numFrames; ++index)
            pieceTruePeaks[static_cast<size_t> (index)]
                = detector.pushAboveAt (runs, first + index, numLimited, piecePeakFloors[static_cast<size_t> (index)]);

    // What each peak asks for: its overshoot over a target 0.3 dB under the
    // smoothed ceiling, through the soft knee. Peaks below the knee ask for
    // nothing and need no logarithm.
    // Sliding minimum (a monotonic queue: the front holds the smallest
    // requirement, entries grow toward the back). The detector's peak for
    // frame p is the interval from frame p to frame p + 1, so it binds both
    // ends: frame f takes the smallest requirement of the peak frames f - 1
    // to f + L, its look-ahead and the interval that ends on it. Without the
    // f - 1 term the frame right after a peak could already be releasing and
    // the reconstructed interval passed the ceiling (by up to 0.09 dB under
    // 30 dB of reduction). The queue spans L + 2 peak frames; stale entries
    // leave first, so it never holds more.
    float* const ring = gainRingDb.data();
    // The completed frame is L + 12 frames back, and L + 12 is under the
    // ring's length.
    int32_t completedSlot = frameSlot (frameCounterSlot, gainRingLength - (lookaheadSamples + FrameDelayPeak::kDelayFrames), gainRingLength);
    for (int index = 0; index < numFrames; ++index, completedSlot = frameSlot (completedSlot, 1, gainRingLength))
    {
        const double truePeak = pieceTruePeaks[static_cast<size_t> (index)];
        double requirementDb = 0.0;
        if (truePeak > kSilentPeak && truePeak > pieceKneeStarts[static_cast<size_t> (index)])
            requirementDb = kneeRequirementDb (
                amplitudeToDb (truePeak) - (pieceCeilingsDbtp[static_cast<size_t> (index)] - kTargetMarginDb), kneeDb);

        const int64_t peakFrameIndex = frameCounter + index - FrameDelayPeak::kDelayFrames;
        const int64_t oldestWindowPeakIndex = peakFrameIndex - lookaheadSamples - 1;
        while (! requirementWindow.empty() && requirementWindow.front().frameIndex < oldestWindowPeakIndex)
            requirementWindow.popFront();
        while (! requirementWindow.empty() && requirementWindow.back().requirementDb >= requirementDb)
            requirementWindow.popBack();
        requirementWindow.pushBack ({ peakFrameIndex, requirementDb });

        // The frame whose look-ahead ends on this peak now knows all it needs.
        if (peakFrameIndex - lookaheadSamples >= 0)
        {
            const double windowMinimumDb = std::min (requirementWindow.front().requirementDb, 0.0);
            ring[completedSlot] = static_cast<float> (std::clamp (windowMinimumDb, kDeepestRingGainDb, 0.0));
        }
    }

    // RMS envelope and the reduction it asks for, run in every mode so a
    // switch to RMS detection acts at once.
    const double channelShare = static_cast<double> (std::max (numLimited, 1));
    double power = rmsPower;
    double rmsReductionDb = rmsGainDb;
    for (int index = 0; index < numFrames; ++index)
    {
        const double meanSquare = pieceMeanSquares[static_cast<size_t> (index)] / channelShare;
        power += (meanSquare - power) * (meanSquare > power ? rmsAttack : rmsRelease);
        double rmsRequirementDb = 0.0;
        if (power + kPowerFloor > pieceRmsThresholds[static_cast<size_t> (index)])
            rmsRequirementDb = std::min (pieceCeilingsDbtp[static_cast<size_t> (index)] - rmsHeadroomDb - 10.0 * std::log10 (power + kPowerFloor), 0.0);
        rmsReductionDb += (rmsRequirementDb - rmsReductionDb) * (rmsReductionDb > rmsRequirementDb ? rmsGainAttack : rmsGainRelease);
        rmsReductionDb = std::min (rmsReductionDb, 0.0);
        pieceRmsGainsDb[static_cast<size_t> (index)] = rmsReductionDb;
    }
    rmsPower = power;
    rmsGainDb = rmsReductionDb;

    // The frames that leave now (silence until the delay has filled), and
    // the largest magnitude of each.
    const int32_t firstReadSlot = frameSlot (writePosition, delayLineLength - delaySamples, delayLineLength);
    std::fill_n (pieceLargestDelayed.begin(), numFrames, 0.0f);
    for (int channel = 0; channel < numLimited; ++channel)
    {
        const float* const line = delayed[channel];
        float* const largest = pieceLargestDelayed.data();
        forEachStretch (firstReadSlot, 0, numFrames, [line, largest] (int index, int32_t slot, int length)
                        {
                            for (int offset = 0; offset < length; ++offset)
                                largest[index + offset] = std::max (largest[index + offset], std::abs (line[slot + offset]));
                        });
    }

    // Each emitted frame's gain: its target from the ring, the sustain of
    // the limiting, attack, hold and release.
    const int64_t firstEmittedIndex = frameCounter - delaySamples;
    const int firstEmitting = static_cast<int> (std::clamp<int64_t> (-firstEmittedIndex, 0, numFrames));
    double sustain = sustainFrames;
    int32_t holdLeft = holdFramesLeft;
    double gainInUse = gain;
    double gainInUseDecibels = gainInUseDb;
    float lastTargetDb = cachedTargetDb;
    double lastTargetGain = cachedTargetGain;
    float emittedGainDb = gainDb;
    double emittedGain = appliedGain;
    const double sustainLimitFrames = kSustainUnitsHeld * static_cast<double> (sustainUnitFrames);
    // The emitted frame is delaySamples back, under the ring's length.
    int32_t emittedSlot = frameSlot (frameCounterSlot, gainRingLength - delaySamples, gainRingLength);
    for (int index = 0; index < firstEmitting; ++index)
        emittedSlot = frameSlot (emittedSlot, 1, gainRingLength);
    for (int index = firstEmitting; index < numFrames; ++index, emittedSlot = frameSlot (emittedSlot, 1, gainRingLength))
    {
        const float targetDb = ring[emittedSlot];
        double targetGain = 1.0;
        if (on && targetDb != 0.0f)
        {
            if (targetDb != lastTargetDb)
            {
                lastTargetDb = targetDb;
                lastTargetGain = dbToAmplitude (static_cast<double> (targetDb));
            }
            targetGain = lastTargetGain;
        }
        if (on && targetGain < kLimitingGain)
            sustain = std::min (sustain + 1.0, sustainLimitFrames);
        else if (sustain > 0.0)
            sustain *= 1.0 - sustainDecay;

        double frameGain = 1.0;
        double frameGainDb = 0.0;
        if (on)
        {
            if (gainInUse > targetGain)
            {
                // Instant attack.
                gainInUse = targetGain;
                gainInUseDecibels = static_cast<double> (targetDb);
                holdLeft = holdLengthFrames;
            }
            else if (holdLeft > 0)
            {
                // Hold.
                --holdLeft;
            }
            else if (gainInUse < 1.0)
            {
                // Release by a share of the distance to 0 dB, with a time
                // that widens from fast to slow over 10 to 30 ms of sustain.
                const double distanceDb = -gainInUseDecibels;
                const double sustainPosition = std::clamp (
                    (sustain / std::max (sampleRate, 1.0) - sustainStartSeconds) / std::max (sustainSpanSeconds, 1.0e-6), 0.0, 1.0);
                const double sustainShare = smoothstep (sustainPosition);
                const double releaseShare = smoothstep (sustainShare);
                double releaseCoefficient = fastReleaseCoefficient;
                if (releaseShare >= 1.0)
                    releaseCoefficient = slowReleaseCoefficient;
                else if (releaseShare > 0.0)
                    releaseCoefficient = releaseCoefficientFor (
                        fastReleaseSeconds + (slowReleaseSeconds - fastReleaseSeconds) * releaseShare, sampleRate);

                const double releasedDb = gainInUseDecibels + releaseCoefficient * distanceDb;
                if (releasedDb >= static_cast<double> (targetDb))
                {
                    gainInUse = targetGain;
                    gainInUseDecibels = static_cast<double> (targetDb);
                }
                else
                {
                    gainInUse = dbToAmplitude (releasedDb);
                    gainInUseDecibels = gainInUse < 1.0 ? releasedDb : 0.0;
                }
            }

            frameGain = gainInUse;
            frameGainDb = gainInUseDecibels;

            // RMS detection: the smaller of the peak gain and the RMS gain.
            const double frameRmsGainDb = pieceRmsGainsDb[static_cast<size_t> (index)];
            if (detection == kDetectionRms && frameRmsGainDb < frameGainDb)
            {
                frameGain = dbToAmplitude (frameRmsGainDb);
                frameGainDb = frameRmsGainDb;
            }

            // The gain in use never falls below -120 dB, so the release
            // starts from a finite distance; the frame gets the unfloored gain.
            gainInUse = std::max (frameGain, kSmallestGainInUse);
            gainInUseDecibels = std::max (frameGainDb, kSmallestGainInUseDb);

            // Last safety: no emitted sample above the smoothed ceiling.
            const auto largestDelayedSample = static_cast<double> (pieceLargestDelayed[static_cast<size_t> (index)]);
            const double frameCeilingAmplitude = pieceCeilingAmplitudes[static_cast<size_t> (index)];
            if (largestDelayedSample > kAmplitudeFloor && frameGain * largestDelayedSample > frameCeilingAmplitude)
            {
                frameGain = frameCeilingAmplitude / largestDelayedSample;
                frameGainDb = amplitudeToDb (frameGain);
            }
        }
        else
        {
            gainInUse = 1.0;
            gainInUseDecibels = 0.0;
        }

        pieceFrameGains[static_cast<size_t> (index)] = frameGain;
        emittedGainDb = static_cast<float> (frameGain > kAmplitudeFloor ? frameGainDb : kDbFloor);
        emittedGain = frameGain;
    }
    sustainFrames = sustain;
    holdFramesLeft = holdLeft;
    gain = gainInUse;
    gainInUseDb = gainInUseDecibels;
    cachedTargetDb = lastTargetDb;
    cachedTargetGain = lastTargetGain;
    gainDb = emittedGainDb;
    appliedGain = emittedGain;

    // Emit, in place of the frames that entered.
    for (int channel = 0; channel < numLimited; ++channel)
    {
        const float* const line = delayed[channel];
        float* const samples = runs[channel] + first;
        const double* const gains = pieceFrameGains.data();
        forEachStretch (firstReadSlot, 0, firstEmitting, [samples, line] (int index, int32_t slot, int length)
                        { std::copy_n (line + slot, length, samples + index); });
        forEachStretch (firstReadSlot, firstEmitting, numFrames, [samples, line, gains] (int index, int32_t slot, int length)
                        {
                            for (int offset = 0; offset < length; ++offset)
                                samples[index + offset]
                                    = static_cast<float> (static_cast<double> (line[slot + offset]) * gains[index + offset]);
                        });
    }

    writePosition = frameSlot (writePosition, numFrames, delayLineLength);
    frameCounterSlot = (frameCounterSlot + numFrames) % gainRingLength;
    frameCounter += numFrames;
}
} // namespace qvam
