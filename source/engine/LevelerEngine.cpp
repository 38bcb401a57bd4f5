#include "LevelerEngine.h"

#include "EngineMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qvam
{
static_assert (LevelerEngine::kChunkFrames <= FrameDelayPeak::kBatchFrames, "the limiter's peak bounds cover a whole chunk");

namespace
{
/** Time constant of the internal-bypass crossfade: short enough to feel
    immediate, long enough not to click. */
constexpr double kWetMixSeconds = 0.005;
/** Fall time of the sample-peak levels. */
constexpr double kPeakFallSeconds = 0.3;
/** Above this the crossfade is skipped and the output is fully processed. */
constexpr double kWetMixFullyProcessed = 0.9999;
/** Below this the guard's trim gain is applied to the output. */
constexpr float kTrimGainApplied = 0.9999f;
/** The leveler is re-aimed only when the guard's aim moves by more than this,
    dB: smaller moves are inaudible and not worth a parameter update. */
constexpr double kReaimThresholdDb = 0.02;

/** The integrated-loudness trim of the leveler's target: it waits for eight
    seconds of valid output measurement, ignores errors under 0.05 LU, moves
    the aim by at most 1 LU per 20 s of audio (and a quarter LU per block),
    never more than 1.5 LU from the user's target, and re-sends the leveler's
    parameters only on moves above 0.02 dB. It pauses while the binaural guard
    pulls the aim down (beyond -0.05 dB), so the two loops never fight. */
constexpr double kDriftSettleSeconds = 8.0;
constexpr double kDriftMinimumErrorLu = 0.05;
constexpr double kDriftSecondsPerLu = 20.0;
constexpr double kDriftMaximumStepLu = 0.25;
constexpr double kDriftErrorClampLu = 1.0;
constexpr double kDriftOffsetLimitLu = 1.5;
constexpr double kDriftResendThresholdDb = 0.02;
constexpr double kGuardPullingAimDb = -0.05;

/** Ranges a restored saved state is held to: the leveler's trim and gains
    within what any parameter setting can reach, the guard's aim and trim
    within what the guard itself ever moves to, the drift offset within its
    own limit. */
constexpr double kRestoredTrimLimitDb = 12.0;
constexpr double kRestoredGainLimitDb = 48.0;
constexpr double kRestoredAimFloorDb = -24.0;
constexpr double kRestoredGuardTrimFloorDb = -12.0;

/** A tonal-keep boost in use above this, dB, is shown as active. */
constexpr double kTonalKeepActiveDb = 0.005;
/** The tonal keep's correction is published as its response at these
    frequencies, Hz: one in the low shelves' range, one in the high shelves'. */
constexpr double kTonalLowProbeHz = 50.0;
constexpr double kTonalHighProbeHz = 12500.0;
/** A transient gain closer to 0 dB than this has a factor that rounds to
    exactly 1.0f: 10^(g / 20) = e^x with |x| < 1.2e-8, well inside half a
    float step either side of 1 (3e-8 below, 6e-8 above), so the factor needs
    no exponential. */
constexpr double kTransientUnityDb = 1.0e-7;
/** Momentary loudness above this counts as programme. */
constexpr double kProgrammeThresholdLufs = -119.0;

/** The entrance of the wet path. One NaN or infinity from the host would
    poison every filter state, envelope, meter and gain downstream for as long
    as the plug-in stays loaded, so a non-finite sample enters the chain as
    silence. The dry rings still take the sample as it came: both bypass paths
    promise the input bit for bit. */
float finiteOrSilence (float sample) noexcept
{
    return std::isfinite (sample) ? sample : 0.0f;
}

float largestMagnitude (const float* frame, int numFrameChannels) noexcept
{
    float largest = 0.0f;
    for (int channel = 0; channel < numFrameChannels; ++channel)
        largest = std::max (largest, std::abs (frame[channel]));
    return largest;
}
} // namespace

LevelerEngine::LevelerEngine()
{
    prepare (48000.0, 2, nullptr, 0);
}

void LevelerEngine::prepare (double sampleRateHz, int numPreparedChannels, const double* channelWeights, int numWeights)
{
    sampleRate = sanitiseSampleRate (sampleRateHz);
    numChannels = std::clamp (numPreparedChannels, 1, kMaxFrameChannels);
    const auto numChannelSlots = static_cast<size_t> (numChannels);

    deClipper.prepare (numChannels);

    inputWeighting.prepare (sampleRate, numChannels);
    detectorWeighting.prepare (sampleRate, numChannels);
    outputWeighting.prepare (sampleRate, numChannels);
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const double weight = channelWeights != nullptr && channel < numWeights ? channelWeights[channel] : 1.0;
        inputWeighting.setChannelWeight (channel, weight);
        detectorWeighting.setChannelWeight (channel, weight);
        outputWeighting.setChannelWeight (channel, weight);
    }

    tonalKeep.on = params.tonalKeep;
    tonalKeep.prepare (sampleRate);
    tonalDetectorStates.assign (numChannelSlots, TonalKeep::FilterState {});
    tonalOutputStates.assign (numChannelSlots, TonalKeep::FilterState {});
    tonalExcluded.assign (numChannelSlots, false);
    for (int channel = 0; channel < numChannels; ++channel)
        tonalExcluded[static_cast<size_t> (channel)] = ! (detectorWeighting.channels[static_cast<size_t> (channel)].weight > 0.0);
    tonalDetectorFrame.assign (numChannelSlots, 0.0f);
    stretchDetectorWeighting.assign (numChannelSlots, KWeightingBank::ChannelState {});
    stretchTonalDetectorStates.assign (numChannelSlots, TonalKeep::FilterState {});

    const auto chunkSlots = static_cast<size_t> (kChunkFrames);
    workingChunk.assign (numChannelSlots * chunkSlots, 0.0f);
    outputChunk.assign (numChannelSlots * chunkSlots, 0.0f);
    detectorChunk.assign (numChannelSlots * chunkSlots, 0.0f);
    for (auto* energies : { &inputEnergies, &detectorEnergies, &outputEnergies, &binauralEnergies, &wetMixes })
        energies->assign (chunkSlots, 0.0);
    for (auto* values : { &workingMagnitudes, &frameGains, &binauralSignalA, &binauralSignalB, &limiterBounds })
        values->assign (chunkSlots, 0.0f);
    deliveryPreGain = 1.0f;
    deliveryTargetOffsetLu = 0.0;
    lookaheadFrames = 0;
    lookaheadRings.clear();
    lookaheadMagnitudeRing.clear();
    gainPathChunk.clear();
    gainPathMagnitudes.assign (chunkSlots, 0.0f);

    inputMeter.prepare (sampleRate);
    outputMeter.prepare (sampleRate);
    inputWindowMaxima.release();
    outputWindowMaxima.release();
    inputMeterProgrammeFrames = -1;
    meteringWork = {};
    inputPeak.setNumChannels (numChannels);
    inputPeak.resetHold();
    outputPeak.setNumChannels (numChannels);
    outputPeak.resetHold();

    leveler.prepare (sampleRate);
    transient.prepare (sampleRate);

    limiter.prepare (sampleRate, numChannels);

    binauralFoldDown.prepare (sampleRate, numChannels, channelWeights, numWeights);
    binauralWeighting.prepare (sampleRate, 2);
    binauralWeighting.setChannelWeight (0, 1.0);
    binauralWeighting.setChannelWeight (1, 1.0);
    binauralMeter.prepare (sampleRate);
    guard.prepare (sampleRate, binauralFoldDown.hopLength);
    guard.on = params.binauralGuard;
    guard.limitLufs = params.binauralLimitLufs;
    guard.targetLufs = params.targetLufs;

    dryLength = limiter.getDelaySamples() + kDryExtraSamples;
    dryRings.assign (numChannelSlots, std::vector<float> (static_cast<size_t> (dryLength), 0.0f));
    dryWritePos = 0;
    wetCoeff = onePoleCoefficient (kWetMixSeconds, sampleRate);
    peakFallCoeff = std::exp (-1.0 / (kPeakFallSeconds * sampleRate));
    wetMix = params.bypass ? 0.0 : 1.0;
    appliedAimOffset = 0.0;

    reset();
}

void LevelerEngine::trackProgramme (int64_t numProgrammeFrames)
{
    inputMeterProgrammeFrames = kDeClipDelaySamples + std::max<int64_t> (0, numProgrammeFrames);
    inputWindowMaxima.prepare (sampleRate, kDeClipDelaySamples, numProgrammeFrames);
    outputWindowMaxima.prepare (sampleRate, getLatencySamples(), numProgrammeFrames);
}

void LevelerEngine::setDelivery (double preGainDb, double targetOffsetLu, int32_t lookahead)
{
    deliveryPreGain = static_cast<float> (dbToAmplitude (preGainDb));
    deliveryTargetOffsetLu = targetOffsetLu;
    lookaheadFrames = std::max<int32_t> (0, lookahead);
    const auto numChannelSlots = static_cast<size_t> (numChannels);
    const auto ringSlots = static_cast<size_t> (lookaheadFrames);
    lookaheadRings.assign (lookaheadFrames > 0 ? numChannelSlots : 0, std::vector<float> (ringSlots, 0.0f));
    lookaheadMagnitudeRing.assign (ringSlots, 0.0f);
    lookaheadPosition = 0;
    lookaheadGainWindow.reserve (lookaheadFrames + 1);
    lookaheadGainFrames = 0;
    appliedLevelerGainDb = leveler.gainDb;
    gainPathChunk.assign (lookaheadFrames > 0 ? numChannelSlots * static_cast<size_t> (kChunkFrames) : 0, 0.0f);

    // The dry signal and the output meters wait for the look-ahead as well.
    dryLength = getLatencySamples() - kDeClipDelaySamples + kDryExtraSamples;
    dryRings.assign (numChannelSlots, std::vector<float> (static_cast<size_t> (dryLength), 0.0f));
    dryWritePos = 0;
    outputMeterLeadFrames = limiter.getDelaySamples() + lookaheadFrames;
    setParameters (params);
}

float LevelerEngine::lookaheadLevelerGainDb (float levelerGainDb) noexcept
{
    auto& window = lookaheadGainWindow;
    const int64_t frame = lookaheadGainFrames++;
    while (! window.empty() && window.back().requirementDb >= static_cast<double> (levelerGainDb))
        window.popBack();
    window.pushBack ({ frame, static_cast<double> (levelerGainDb) });
    while (window.front().frameIndex <= frame - (lookaheadFrames + 1))
        window.popFront();
    appliedLevelerGainDb = window.front().requirementDb;
    return static_cast<float> (appliedLevelerGainDb);
}

double LevelerEngine::effectiveTargetLufs() const noexcept
{
    return params.targetLufs + deliveryTargetOffsetLu;
}

void LevelerEngine::setSpeakerLayout (const SpeakerPosition* positions, int numPositions)
{
    binauralFoldDown.setSpeakerLayout (positions, numPositions);
}

void LevelerEngine::setParameters (const EngineParameters& newParameters) noexcept
{
    params = newParameters;

    guard.on = params.binauralGuard;
    guard.limitLufs = params.binauralLimitLufs;
    guard.targetLufs = effectiveTargetLufs();

    tonalKeep.on = params.tonalKeep;
    deClipper.on = params.deClip;

    applyLevelerParameters();

    // The transient ratio is a constant of the content profile the leveler
    // has just taken.
    transient.ratio = leveler.profileConstants.transientRatio;
    transient.depthDb = std::max (params.transientDepth, 0.0);
    transient.on = params.transientDepth > 0.0 && params.levelerOn;

    limiter.setParameters (params.limiterOn, params.limiterMode, params.detectionMode, std::min (params.ceiling, 0.0));
}

void LevelerEngine::applyLevelerParameters() noexcept
{
    LevelerParameters levelerParameters;
    levelerParameters.enabled = params.levelerOn;
    levelerParameters.targetLufs = effectiveTargetLufs() + appliedAimOffset + driftOffset;
    levelerParameters.maxBoost = params.maxBoost;
    levelerParameters.maxCut = params.maxCut;
    levelerParameters.levelerTime = params.levelerTime;
    levelerParameters.profile = params.profile;
    leveler.setParameters (levelerParameters);
}

void LevelerEngine::process (float* const* channels, int numBufferChannels, int numSamples) noexcept
{
    const int numFrameChannels = std::min ({ static_cast<int> (numChannels), numBufferChannels, kMaxFrameChannels });
    if (channels == nullptr || numFrameChannels < 1 || numSamples < 1 || dryLength < 1
        || workingChunk.size() < static_cast<size_t> (numFrameChannels) * kChunkFrames)
        return;

    // Once per block: the crossfade target, the guard's aim and trim.
    const double wetTarget = params.bypass ? 0.0 : 1.0;
    if (std::abs (guard.aimOffsetDb - appliedAimOffset) > kReaimThresholdDb)
    {
        appliedAimOffset = guard.aimOffsetDb;
        applyLevelerParameters();
    }
    const float trimGain = static_cast<float> (dbToAmplitude (guard.trimDb));
    const bool applyTrim = trimGain < kTrimGainApplied;

    const int32_t dryDelay = getLatencySamples();

    for (int firstSample = 0; firstSample < numSamples; firstSample += kChunkFrames)
        processChunk (channels, numFrameChannels, firstSample, std::min (kChunkFrames, numSamples - firstSample), wetTarget,
                      trimGain, applyTrim, dryDelay);

    // The true-peak holds take in the frames stored above, many at a time.
    inputPeak.settle();
    outputPeak.settle();

    runDriftTrim (numSamples);
}

void LevelerEngine::runDetector (int numFrameChannels, int firstFrame, int numFrames,
                                 const std::array<TonalKeep::Section, TonalKeep::kNumSections>& sections, bool filtering) noexcept
{
    double* const energies = detectorEnergies.data() + firstFrame;
    std::fill_n (energies, numFrames, 0.0);
    // The tonal keep on copies of the filtered channels, several channels at
    // a time; then the K-weighting of every channel, each frame's energy
    // summed in channel order.
    std::array<const float*, kMaxFrameChannels> weightingInputs {};
    std::array<float*, kMaxFrameChannels> tonalRuns {};
    std::array<TonalKeep::FilterState*, kMaxFrameChannels> tonalStates {};
    int numTonalRuns = 0;
    for (int channel = 0; channel < numFrameChannels; ++channel)
    {
        const auto offset = static_cast<size_t> (channel) * kChunkFrames + static_cast<size_t> (firstFrame);
        const float* const working = workingChunk.data() + offset;
        weightingInputs[static_cast<size_t> (channel)] = working;
        if (filtering && ! tonalExcluded[static_cast<size_t> (channel)])
        {
            float* const copy = detectorChunk.data() + offset;
            std::copy_n (working, numFrames, copy);
            weightingInputs[static_cast<size_t> (channel)] = copy;
            tonalRuns[static_cast<size_t> (numTonalRuns)] = copy;
            tonalStates[static_cast<size_t> (numTonalRuns)] = &tonalDetectorStates[static_cast<size_t> (channel)];
            ++numTonalRuns;
        }
    }
    TonalKeep::processRuns (sections, tonalRuns.data(), numTonalRuns, numFrames, tonalStates.data());
    detectorWeighting.processRuns (weightingInputs.data(), numFrameChannels, numFrames, energies);
}

void LevelerEngine::processChunk (float* const* channels, int numFrameChannels, int firstSample, int numFrames,
                                  double wetTarget, float trimGain, bool applyTrim, int32_t dryDelay) noexcept
{
    const auto channelOffset = [] (int channel) { return static_cast<size_t> (channel) * kChunkFrames; };
    float* const working = workingChunk.data();
    float* const output = outputChunk.data();
    std::array<float, kMaxFrameChannels> frame {};
    std::array<const float*, kMaxFrameChannels> framePointers {};

    // The wet path reads its input here. De-clipper: the working frame
    // leaves the ring 128 samples late, with clipped runs rebuilt when the
    // de-clipper is on.
    std::array<float*, kMaxFrameChannels> workingRuns {};
    for (int channel = 0; channel < numFrameChannels; ++channel)
    {
        float* const samples = working + channelOffset (channel);
        const float* const input = channels[channel] + firstSample;
        for (int index = 0; index < numFrames; ++index)
            samples[index] = finiteOrSilence (input[index]);
        workingRuns[static_cast<size_t> (channel)] = samples;
    }
    deClipper.processRun (workingRuns.data(), numFrameChannels, numFrames);
    std::fill_n (workingMagnitudes.begin(), numFrames, 0.0f);
    for (int channel = 0; channel < numFrameChannels; ++channel)
    {
        const float* const samples = working + channelOffset (channel);
        for (int index = 0; index < numFrames; ++index)
            workingMagnitudes[static_cast<size_t> (index)] = std::max (workingMagnitudes[static_cast<size_t> (index)], std::abs (samples[index]));
    }

    // Input loudness and true peak (ITU-R BS.1770-4).
    if (meteringWork.inputMeters)
    {
        std::fill_n (inputEnergies.begin(), numFrames, 0.0);
        for (int channel = 0; channel < numFrameChannels; ++channel)
            framePointers[static_cast<size_t> (channel)] = working + channelOffset (channel);
        inputWeighting.processRuns (framePointers.data(), numFrameChannels, numFrames, inputEnergies.data());
        int numMetered = numFrames;
        if (inputMeterProgrammeFrames >= 0)
            numMetered = static_cast<int> (std::clamp<int64_t> (inputMeterProgrammeFrames - inputMeterFramesTaken, 0, numFrames));
        inputMeterFramesTaken += numMetered;
        for (int index = 0; index < numMetered; ++index)
            inputMeter.addFrame (inputEnergies[static_cast<size_t> (index)]);
        inputWindowMaxima.addFrames (inputEnergies.data(), numFrames);
        inputPeak.storeRun (framePointers.data(), numFrameChannels, numFrames);
    }

    // A delivery's static gain, then its look-ahead: the detector reads the
    // working chunk, the gain path the same signal lookaheadFrames later.
    if (deliveryPreGain != 1.0f)
    {
        for (int channel = 0; channel < numFrameChannels; ++channel)
        {
            float* const samples = working + channelOffset (channel);
            for (int index = 0; index < numFrames; ++index)
                samples[index] *= deliveryPreGain;
        }
        // |x g| rounds to the same float as |x| g, and rounding keeps the
        // order, so the frame's largest magnitude scales as it is. The
        // working magnitudes stay the input's, for its sample peak.
        for (int index = 0; index < numFrames; ++index)
            gainPathMagnitudes[static_cast<size_t> (index)] = workingMagnitudes[static_cast<size_t> (index)] * deliveryPreGain;
    }
    const float* gainPath = working;
    const float* gainPathLargest = deliveryPreGain != 1.0f ? gainPathMagnitudes.data() : workingMagnitudes.data();
    if (lookaheadFrames > 0)
    {
        // In place where source and destination are the same run.
        const auto delayRun = [this, numFrames] (std::vector<float>& ring, const float* source, float* destination)
        {
            int32_t position = lookaheadPosition;
            for (int index = 0; index < numFrames; ++index)
            {
                const float entering = source[index];
                destination[index] = ring[static_cast<size_t> (position)];
                ring[static_cast<size_t> (position)] = entering;
                position = position + 1 >= lookaheadFrames ? 0 : position + 1;
            }
        };
        for (int channel = 0; channel < numFrameChannels; ++channel)
            delayRun (lookaheadRings[static_cast<size_t> (channel)], working + channelOffset (channel),
                      gainPathChunk.data() + channelOffset (channel));
        delayRun (lookaheadMagnitudeRing, gainPathLargest, gainPathMagnitudes.data());
        lookaheadPosition = static_cast<int32_t> ((lookaheadPosition + numFrames) % lookaheadFrames);
        gainPath = gainPathChunk.data();
        gainPathLargest = gainPathMagnitudes.data();
    }

    // The leveler's detector reads the K-weighted energy of the working frame
    // as the tonal keep corrects it (on a copy with its own states), so the
    // target is measured on the balance that leaves the plug-in. The tonal
    // keep follows the leveler's gain of the previous frame and may redesign
    // its shelves on any frame, so each stretch is filtered ahead on the
    // shelves in place and, when a redesign comes before the stretch's end,
    // filtered again up to that frame from the states it started with.
    int stretchStart = 0;
    bool controlAdvanced = false;
    while (stretchStart < numFrames)
    {
        if (! controlAdvanced)
            tonalKeep.advanceControl (tonalKeepFollowsDb());
        controlAdvanced = false;
        const auto sections = tonalKeep.sections;
        const bool filtering = tonalKeep.isFiltering();
        std::copy_n (detectorWeighting.channels.begin(), numFrameChannels, stretchDetectorWeighting.begin());
        std::copy_n (tonalDetectorStates.begin(), numFrameChannels, stretchTonalDetectorStates.begin());
        runDetector (numFrameChannels, stretchStart, numFrames - stretchStart, sections, filtering);

        int stretchEnd = numFrames;
        for (int index = stretchStart; index < numFrames; ++index)
        {
            if (index > stretchStart)
            {
                tonalKeep.advanceControl (tonalKeepFollowsDb());
                if (tonalKeep.updateCounter == 0)
                {
                    // Redesigned on this frame: the stretch ends before it.
                    std::copy_n (stretchDetectorWeighting.begin(), numFrameChannels, detectorWeighting.channels.begin());
                    std::copy_n (stretchTonalDetectorStates.begin(), numFrameChannels, tonalDetectorStates.begin());
                    runDetector (numFrameChannels, stretchStart, index - stretchStart, sections, filtering);
                    stretchEnd = index;
                    controlAdvanced = true;
                    break;
                }
            }

            // The leveler rides its gain on the detector's energy; the
            // transient stage follows the working frame before any gain.
            const double levelerGainDb = leveler.processFrame (detectorEnergies[static_cast<size_t> (index)]);
            const double transientGainDb = transient.processMagnitude (gainPathLargest[index]);

            // Leveler and transient gain, each rounded to float as the gain
            // that multiplies the samples.
            // The exponentials are taken only when their result can change:
            // the leveler's gain as float stays put for runs of frames, and
            // the transient stage's factor rounds to exactly 1 as its release
            // comes close to 0 dB.
            const auto levelerGainFloatDb = lookaheadFrames > 0 ? lookaheadLevelerGainDb (static_cast<float> (levelerGainDb))
                                                                : static_cast<float> (levelerGainDb);
            if (levelerGainFloatDb != factorLevelerGainDb)
            {
                factorLevelerGainDb = levelerGainFloatDb;
                levelerFactorCached = dbToAmplitude (static_cast<double> (levelerGainFloatDb));
            }
            const double levelerFactor = levelerFactorCached;
            const auto transientFactor = std::abs (transientGainDb) < kTransientUnityDb
                                             ? 1.0f
                                             : static_cast<float> (dbToAmplitude (transientGainDb));
            frameGains[static_cast<size_t> (index)] = static_cast<float> (static_cast<double> (transientFactor) * levelerFactor);
        }

        // The gain, then the tonal keep on the output, before the limiter.
        const int stretchLength = stretchEnd - stretchStart;
        std::array<float*, kMaxFrameChannels> tonalRuns {};
        std::array<TonalKeep::FilterState*, kMaxFrameChannels> tonalStates {};
        int numTonalRuns = 0;
        for (int channel = 0; channel < numFrameChannels; ++channel)
        {
            const float* const source = gainPath + channelOffset (channel) + static_cast<size_t> (stretchStart);
            float* const destination = output + channelOffset (channel) + static_cast<size_t> (stretchStart);
            const float* const gains = frameGains.data() + stretchStart;
            for (int index = 0; index < stretchLength; ++index)
                destination[index] = source[index] * gains[index];
            if (filtering && ! tonalExcluded[static_cast<size_t> (channel)])
            {
                tonalRuns[static_cast<size_t> (numTonalRuns)] = destination;
                tonalStates[static_cast<size_t> (numTonalRuns)] = &tonalOutputStates[static_cast<size_t> (channel)];
                ++numTonalRuns;
            }
        }
        TonalKeep::processRuns (sections, tonalRuns.data(), numTonalRuns, stretchLength, tonalStates.data());
        stretchStart = stretchEnd;
    }

    // The limiter over the chunk's output runs, in place, with its true-peak
    // bounds computed for the chunk ahead.
    const int numLimited = std::min (numFrameChannels, static_cast<int> (limiter.numChannels));
    std::array<float*, kMaxFrameChannels> outputRuns {};
    for (int channel = 0; channel < numFrameChannels; ++channel)
        outputRuns[static_cast<size_t> (channel)] = output + channelOffset (channel);
    limiter.boundsAhead (outputRuns.data(), numLimited, numFrames, limiterBounds.data());
    limiter.processRun (outputRuns.data(), numLimited, numFrames, limiterBounds.data());

    // The internal-bypass crossfade's share of each frame. While no frame
    // mixes in the dry signal, the dry rings take the input and the output
    // the limited runs (trimmed by the guard) channel after channel.
    bool chunkMixesDry = false;
    for (int index = 0; index < numFrames; ++index)
    {
        wetMix += (wetTarget - wetMix) * wetCoeff;
        wetMixes[static_cast<size_t> (index)] = wetMix;
        chunkMixesDry = chunkMixesDry || wetMix < kWetMixFullyProcessed;
    }
    if (! chunkMixesDry)
    {
        for (int channel = 0; channel < numFrameChannels; ++channel)
        {
            float* const ring = dryRings[static_cast<size_t> (channel)].data();
            float* const samples = channels[channel] + firstSample;
            const float* const limited = output + channelOffset (channel);
            int32_t slot = dryWritePos;
            for (int index = 0; index < numFrames; ++index)
            {
                ring[slot] = samples[index];
                slot = slot + 1 >= dryLength ? 0 : slot + 1;
            }
            if (applyTrim)
                for (int index = 0; index < numFrames; ++index)
                    samples[index] = limited[index] * trimGain;
            else
                std::copy_n (limited, numFrames, samples);
        }
        dryWritePos = static_cast<int32_t> ((dryWritePos + numFrames) % dryLength);
        for (int index = 0; index < numFrames; ++index)
        {
            float largest = 0.0f;
            for (int channel = 0; channel < numFrameChannels; ++channel)
                largest = std::max (largest, std::abs (channels[channel][firstSample + index]));
            inPeakLevel = std::max (inPeakLevel * peakFallCoeff, static_cast<double> (workingMagnitudes[static_cast<size_t> (index)]));
            outPeakLevel = std::max (outPeakLevel * peakFallCoeff, static_cast<double> (largest));
        }
    }
    else
        for (int index = 0; index < numFrames; ++index)
        {
            const int sample = firstSample + index;
            const double frameWetMix = wetMixes[static_cast<size_t> (index)];

            // Dry delay: read back exactly the chain's latency.
            const auto drySlot = static_cast<size_t> (dryWritePos);
            const auto dryReadSlot
                = static_cast<size_t> (dryWritePos >= dryDelay ? dryWritePos - dryDelay : dryWritePos + dryLength - dryDelay);
            for (int channel = 0; channel < numFrameChannels; ++channel)
                dryRings[static_cast<size_t> (channel)][drySlot] = channels[channel][sample];

            for (int channel = 0; channel < numFrameChannels; ++channel)
                frame[static_cast<size_t> (channel)] = output[channelOffset (channel) + static_cast<size_t> (index)];

            if (applyTrim)
                for (int channel = 0; channel < numFrameChannels; ++channel)
                    frame[static_cast<size_t> (channel)] *= trimGain;

            const bool mixesDry = frameWetMix < kWetMixFullyProcessed;
            if (mixesDry)
            {
                const double dryMix = 1.0 - frameWetMix;
                for (int channel = 0; channel < numFrameChannels; ++channel)
                {
                    const double wet = static_cast<double> (frame[static_cast<size_t> (channel)]);
                    const double dry = static_cast<double> (dryRings[static_cast<size_t> (channel)][dryReadSlot]);
                    frame[static_cast<size_t> (channel)] = static_cast<float> (wet * frameWetMix + dry * dryMix);
                }
            }

            for (int channel = 0; channel < numFrameChannels; ++channel)
                channels[channel][sample] = frame[static_cast<size_t> (channel)];

            // The output meters read a non-finite sample as silence. The wet
            // path is finite from its entrance on, but the bypass and its
            // crossfade pass such a sample on as the host gave it, and it would
            // poison the output's peak hold, true-peak hold and fold-down
            // filters for good.
            if (mixesDry)
                for (int channel = 0; channel < numFrameChannels; ++channel)
                    frame[static_cast<size_t> (channel)] = finiteOrSilence (frame[static_cast<size_t> (channel)]);

            inPeakLevel = std::max (inPeakLevel * peakFallCoeff, static_cast<double> (workingMagnitudes[static_cast<size_t> (index)]));
            outPeakLevel = std::max (outPeakLevel * peakFallCoeff, static_cast<double> (largestMagnitude (frame.data(), numFrameChannels)));

            dryWritePos = dryWritePos + 1 >= dryLength ? 0 : dryWritePos + 1;
        }

    // The output's loudness, true peak and binaural fold-down, from the
    // finished output runs; where the dry signal went into them, from a copy
    // with non-finite samples as silence in the wet scratch runs, which the
    // frame loop has consumed.
    for (int channel = 0; channel < numFrameChannels; ++channel)
    {
        const float* const finished = channels[channel] + firstSample;
        if (! chunkMixesDry)
        {
            framePointers[static_cast<size_t> (channel)] = finished;
            continue;
        }
        float* const measured = output + channelOffset (channel);
        for (int index = 0; index < numFrames; ++index)
            measured[index] = finiteOrSilence (finished[index]);
        framePointers[static_cast<size_t> (channel)] = measured;
    }
    std::fill_n (outputEnergies.begin(), numFrames, 0.0);
    outputWeighting.processRuns (framePointers.data(), numFrameChannels, numFrames, outputEnergies.data());
    if (meteringWork.outputTruePeak)
        outputPeak.storeRun (framePointers.data(), numFrameChannels, numFrames);
    std::fill_n (binauralEnergies.begin(), numFrames, 0.0);
    const bool measuresBinaural = meteringWork.binauralWhileGuardOff || params.binauralGuard;
    if (measuresBinaural)
    {
        binauralFoldDown.processRun (framePointers.data(), numFrameChannels, numFrames, binauralSignalA.data(),
                                     binauralSignalB.data());
        const std::array<const float*, 2> binauralSignals { binauralSignalA.data(), binauralSignalB.data() };
        binauralWeighting.processRuns (binauralSignals.data(), 2, numFrames, binauralEnergies.data());
    }

    // Output loudness, the binaural fold-down's loudness and, every 100 ms,
    // the guard.
    const int firstMeteredFrame = std::min (numFrames, outputMeterLeadFrames);
    outputMeterLeadFrames -= firstMeteredFrame;
    for (int index = 0; index < numFrames; ++index)
    {
        if (index >= firstMeteredFrame)
        {
            outputMeter.addFrame (outputEnergies[static_cast<size_t> (index)]);
            if (measuresBinaural)
                binauralMeter.addFrame (binauralEnergies[static_cast<size_t> (index)]);
        }
        if (std::isfinite (outputMeter.integratedLufs))
            guard.speakerIntegratedLufs = outputMeter.integratedLufs;
        if (binauralFoldDown.advanceHop())
            guard.run (binauralMeter);
    }
    outputWindowMaxima.addFrames (outputEnergies.data(), numFrames);
}

void LevelerEngine::runDriftTrim (int numSamples) noexcept
{
    if (! params.levelerOn || params.bypass || appliedAimOffset < kGuardPullingAimDb || numSamples < 1
        || ! outputMeter.integratedValid)
        return;

    driftSamples += numSamples;
    const double errorLu = effectiveTargetLufs() - outputMeter.integratedLufs;
    if (static_cast<double> (driftSamples) < kDriftSettleSeconds * sampleRate || std::abs (errorLu) < kDriftMinimumErrorLu)
        return;

    const double stepLu = std::min (static_cast<double> (numSamples) / sampleRate / kDriftSecondsPerLu, kDriftMaximumStepLu);
    driftOffset = std::clamp (driftOffset + std::clamp (errorLu, -kDriftErrorClampLu, kDriftErrorClampLu) * stepLu,
                              -kDriftOffsetLimitLu, kDriftOffsetLimitLu);
    if (std::abs (driftOffset - appliedDriftOffset) > kDriftResendThresholdDb)
    {
        appliedDriftOffset = driftOffset;
        applyLevelerParameters();
    }
}

void LevelerEngine::reset() noexcept
{
    deClipper.reset();

    inputWeighting.reset();
    detectorWeighting.reset();
    outputWeighting.reset();
    tonalKeep.reset();
    std::fill (tonalDetectorStates.begin(), tonalDetectorStates.end(), TonalKeep::FilterState {});
    std::fill (tonalOutputStates.begin(), tonalOutputStates.end(), TonalKeep::FilterState {});
    inputMeter.reset();
    inputMeterFramesTaken = 0;
    outputMeter.reset();
    outputMeterLeadFrames = limiter.getDelaySamples() + lookaheadFrames;
    for (auto& ring : lookaheadRings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    std::fill (lookaheadMagnitudeRing.begin(), lookaheadMagnitudeRing.end(), 0.0f);
    lookaheadPosition = 0;
    lookaheadGainWindow.clear();
    lookaheadGainFrames = 0;
    appliedLevelerGainDb = 0.0;
    inputWindowMaxima.reset();
    outputWindowMaxima.reset();
    inputPeak.reset();
    outputPeak.reset();
    leveler.reset();
    transient.reset();
    limiter.reset();

    binauralFoldDown.reset();
    binauralWeighting.reset();
    binauralMeter.reset();
    guard.reset();

    for (auto& ring : dryRings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    dryWritePos = 0;
    appliedAimOffset = 0.0;
    driftOffset = 0.0;
    appliedDriftOffset = 0.0;
    driftSamples = 0;
    inPeakLevel = 0.0;
    outPeakLevel = 0.0;
}

void LevelerEngine::resetMeters() noexcept
{
    inputMeter.resetIntegration();
    outputMeter.resetIntegration();
    inputPeak.resetHold();
    outputPeak.resetHold();
    limiter.gainDb = 0.0f;

    binauralMeter.resetIntegration();
    guard.resetMeasurement();
}

int32_t LevelerEngine::getLimiterDelaySamples() const noexcept
{
    return limiter.getDelaySamples();
}

int32_t LevelerEngine::getLatencySamples() const noexcept
{
    return limiter.getDelaySamples() + kDeClipDelaySamples + lookaheadFrames;
}

MeterValues LevelerEngine::readMeters() const noexcept
{
    MeterValues values;
    values.inMomentary = static_cast<float> (inputMeter.momentaryLufs);
    values.inShortTerm = static_cast<float> (inputMeter.shortTermLufs);
    values.inIntegrated = static_cast<float> (inputMeter.integratedLufs);
    values.inLra = static_cast<float> (inputMeter.loudnessRangeLu);
    values.inTruePeak = static_cast<float> (inputPeak.holdDbtp());
    values.outMomentary = static_cast<float> (outputMeter.momentaryLufs);
    values.outShortTerm = static_cast<float> (outputMeter.shortTermLufs);
    values.outIntegrated = static_cast<float> (outputMeter.integratedLufs);
    values.outLra = static_cast<float> (outputMeter.loudnessRangeLu);
    values.outTruePeak = static_cast<float> (outputPeak.holdDbtp());
    values.levelerGainDb = static_cast<float> (leveler.gainDb);
    values.transientCutDb = static_cast<float> (transient.gainDb);
    values.limiterCutDb = limiter.gainDb;
    // The correction in use, as its response at the two ends it works on; a
    // boost in use of 0 means flat shelves, shown as exactly 0 dB.
    values.tonalLowDb = tonalKeep.isFiltering() ? static_cast<float> (tonalKeep.responseDb (kTonalLowProbeHz)) : 0.0f;
    values.tonalHighDb = tonalKeep.isFiltering() ? static_cast<float> (tonalKeep.responseDb (kTonalHighProbeHz)) : 0.0f;
    values.tonalKeepActive = tonalKeep.boostInUseDb > kTonalKeepActiveDb;
    values.deClipOn = params.deClip;
    values.inPeakDbfs = static_cast<float> (amplitudeToDb (inPeakLevel));
    values.outPeakDbfs = static_cast<float> (amplitudeToDb (outPeakLevel));
    values.binauralIntegrated = static_cast<float> (guard.publishedBinauralIntegratedLufs);
    values.binauralShortTerm = static_cast<float> (guard.publishedBinauralShortTermLufs);
    values.binauralGapLu = static_cast<float> (guard.gapLu);
    values.guardDb = static_cast<float> (guard.publishedAimDb + guard.publishedTrimDb);
    values.guardPulling = guard.pulling;
    values.binauralValid = guard.measurementValid;
    values.inIntegratedValid = inputMeter.integratedValid;
    values.outIntegratedValid = outputMeter.integratedValid;
    values.inHasProgramme = values.inMomentary > kProgrammeThresholdLufs;
    values.outHasProgramme = values.outMomentary > kProgrammeThresholdLufs;
    values.latencySamples = getLatencySamples();
    values.sampleRate = static_cast<float> (sampleRate);
    return values;
}

EngineGains LevelerEngine::captureGains() const noexcept
{
    EngineGains gains;
    gains.values[EngineGains::levelerFastPower] = static_cast<float> (leveler.fastPower);
    gains.values[EngineGains::levelerSlowPower] = static_cast<float> (leveler.slowPower);
    gains.values[EngineGains::levelerTrimDb] = static_cast<float> (leveler.trimDb);
    gains.values[EngineGains::levelerTargetGainDb] = static_cast<float> (leveler.targetGainDb);
    gains.values[EngineGains::levelerGainDb] = static_cast<float> (leveler.gainDb);
    gains.values[EngineGains::guardAimOffsetDb] = static_cast<float> (guard.aimOffsetDb);
    gains.values[EngineGains::guardTrimDb] = static_cast<float> (guard.trimDb);
    gains.values[EngineGains::binauralIntegratedLufs] = static_cast<float> (guard.publishedBinauralIntegratedLufs);
    gains.values[EngineGains::driftOffsetDb] = static_cast<float> (driftOffset);
    return gains;
}

void LevelerEngine::restoreGains (const float* numbers, int count) noexcept
{
    if (numbers == nullptr || count < EngineGains::kMinimumRestoredCount)
        return;

    const auto number = [numbers] (int index) { return static_cast<double> (numbers[index]); };

    bool levelerFinite = true;
    for (int index = EngineGains::levelerFastPower; index <= EngineGains::levelerGainDb; ++index)
        levelerFinite = levelerFinite && std::isfinite (number (index));
    if (levelerFinite)
    {
        leveler.fastPower = std::max (number (EngineGains::levelerFastPower), 0.0);
        leveler.slowPower = std::max (number (EngineGains::levelerSlowPower), 0.0);
        leveler.trimDb = std::clamp (number (EngineGains::levelerTrimDb), -kRestoredTrimLimitDb, kRestoredTrimLimitDb);
        leveler.targetGainDb
            = std::clamp (number (EngineGains::levelerTargetGainDb), -kRestoredGainLimitDb, kRestoredGainLimitDb);
        leveler.gainDb = std::clamp (number (EngineGains::levelerGainDb), -kRestoredGainLimitDb, kRestoredGainLimitDb);
    }

    // std::clamp of a NaN is a NaN: an aim that is no number at all leaves
    // the applied aim where it is.
    const double savedAim = number (EngineGains::guardAimOffsetDb);
    if (! std::isnan (savedAim))
        appliedAimOffset = std::clamp (savedAim, kRestoredAimFloorDb, 0.0);
    const double aimDb = appliedAimOffset;
    const double savedTrim = number (EngineGains::guardTrimDb);
    if (std::isfinite (savedAim) && std::isfinite (savedTrim))
    {
        const double trimDb = std::clamp (savedTrim, kRestoredGuardTrimFloorDb, 0.0);
        guard.aimOffsetDb = aimDb;
        guard.publishedAimDb = aimDb;
        guard.trimDb = trimDb;
        guard.publishedTrimDb = trimDb;
        guard.pulling = guard.on && (aimDb < BinauralGuard::kPullingDb || trimDb < BinauralGuard::kPullingDb);
    }

    if (count >= EngineGains::kCount)
    {
        const double savedDrift = number (EngineGains::driftOffsetDb);
        if (! std::isnan (savedDrift))
        {
            driftOffset = std::clamp (savedDrift, -kDriftOffsetLimitLu, kDriftOffsetLimitLu);
            appliedDriftOffset = driftOffset;
        }
    }

    applyLevelerParameters();
}
} // namespace qvam
