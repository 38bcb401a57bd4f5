#pragma once

// The engine's chain as it ran before its block passes: one frame of every
// channel at a time, each stage called frame by frame. Kept as the reference
// the block-pass engine is compared with; it drives the same public stages of
// a prepared qvam::LevelerEngine. Needs the engine library. It holds for
// finite input only: the engine's handling of a non-finite input sample (taken
// as silence on the wet path and by the output meters) is not in it, and the
// non-finite input tests check that against a twin fed zeros instead.

#include "EngineMath.h"
#include "LevelerEngine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qvtest
{
/** The engine's thresholds, as its source gives them. */
constexpr double kReferenceWetMixFullyProcessed = 0.9999;
constexpr float kReferenceTrimGainApplied = 0.9999f;
constexpr double kReferenceReaimThresholdDb = 0.02;

inline float referenceLargestMagnitude (const float* frame, int numFrameChannels) noexcept
{
    float largest = 0.0f;
    for (int channel = 0; channel < numFrameChannels; ++channel)
        largest = std::max (largest, std::abs (frame[channel]));
    return largest;
}

/** What engine.process() computes, the straightforward way. */
inline void processPerFrame (qvam::LevelerEngine& engine, float* const* channels, int numBufferChannels, int numSamples) noexcept
{
    const int numFrameChannels = std::min ({ static_cast<int> (engine.numChannels), numBufferChannels, qvam::LevelerEngine::kMaxFrameChannels });
    if (channels == nullptr || numFrameChannels < 1 || numSamples < 1 || engine.dryLength < 1)
        return;

    // Once per block: the crossfade target, the engine.guard's aim and trim.
    const double wetTarget = engine.params.bypass ? 0.0 : 1.0;
    if (std::abs (engine.guard.aimOffsetDb - engine.appliedAimOffset) > kReferenceReaimThresholdDb)
    {
        engine.appliedAimOffset = engine.guard.aimOffsetDb;
        engine.applyLevelerParameters();
    }
    const float trimGain = static_cast<float> (qvam::dbToAmplitude (engine.guard.trimDb));
    const bool applyTrim = trimGain < kReferenceTrimGainApplied;

    const int32_t dryDelay = engine.getLatencySamples();

    std::array<float, qvam::LevelerEngine::kMaxFrameChannels> workingFrame {};
    std::array<float, qvam::LevelerEngine::kMaxFrameChannels> detectorFrame {};
    std::array<float, qvam::LevelerEngine::kMaxFrameChannels> gainFrame {};
    std::array<float, qvam::LevelerEngine::kMaxFrameChannels> outputFrame {};
    std::array<const float*, qvam::LevelerEngine::kMaxFrameChannels> workingPointers {};
    std::array<const float*, qvam::LevelerEngine::kMaxFrameChannels> outputPointers {};
    for (int channel = 0; channel < numFrameChannels; ++channel)
    {
        workingPointers[static_cast<size_t> (channel)] = &workingFrame[static_cast<size_t> (channel)];
        outputPointers[static_cast<size_t> (channel)] = &outputFrame[static_cast<size_t> (channel)];
    }

    for (int sample = 0; sample < numSamples; ++sample)
    {
        engine.wetMix += (wetTarget - engine.wetMix) * engine.wetCoeff;

        // Dry delay: read back exactly the chain's latency.
        const auto drySlot = static_cast<size_t> (engine.dryWritePos);
        const auto dryReadSlot = static_cast<size_t> ((engine.dryWritePos + engine.dryLength - dryDelay) % engine.dryLength);
        for (int channel = 0; channel < numFrameChannels; ++channel)
            engine.dryRings[static_cast<size_t> (channel)][drySlot] = channels[channel][sample];

        // De-clipper: the working frame leaves the ring 128 samples late,
        // with clipped runs rebuilt when the de-clipper is on.
        for (int channel = 0; channel < numFrameChannels; ++channel)
            workingFrame[static_cast<size_t> (channel)] = channels[channel][sample];
        engine.deClipper.processFrame (workingFrame.data(), numFrameChannels);

        // Input loudness and true peak (ITU-R BS.1770-4).
        const double inputEnergy = engine.inputWeighting.processFrame (workingFrame.data(), numFrameChannels);
        if (engine.inputMeterProgrammeFrames < 0 || engine.inputMeterFramesTaken < engine.inputMeterProgrammeFrames)
        {
            engine.inputMeter.addFrame (inputEnergy);
            ++engine.inputMeterFramesTaken;
        }
        engine.inputWindowMaxima.addFrames (&inputEnergy, 1);
        engine.inputPeak.store (workingPointers.data(), numFrameChannels);

        // A delivery's gain, then its look-ahead: the detector reads the
        // scaled working frame, the gain path the same frame the look-ahead
        // later.
        for (int channel = 0; channel < numFrameChannels; ++channel)
            detectorFrame[static_cast<size_t> (channel)] = workingFrame[static_cast<size_t> (channel)] * engine.deliveryPreGain;
        gainFrame = detectorFrame;
        if (engine.lookaheadFrames > 0)
        {
            const auto slot = static_cast<size_t> (engine.lookaheadPosition);
            for (int channel = 0; channel < numFrameChannels; ++channel)
            {
                auto& ring = engine.lookaheadRings[static_cast<size_t> (channel)];
                gainFrame[static_cast<size_t> (channel)] = ring[slot];
                ring[slot] = detectorFrame[static_cast<size_t> (channel)];
            }
            engine.lookaheadPosition = (engine.lookaheadPosition + 1) % engine.lookaheadFrames;
        }

        // Tonal keep control: follows the engine.leveler's gain of the previous frame.
        engine.tonalKeep.advanceControl (engine.tonalKeepFollowsDb());

        // The engine.leveler's detector: the K-weighted energy of the working frame
        // as the tonal keep corrects it, so the target is measured on the
        // balance that leaves the plug-in. The correction runs on a copy with
        // its own states; the working frame itself stays as it is.
        const double detectorEnergy = [&] {
            if (! engine.tonalKeep.isFiltering())
                return engine.detectorWeighting.processFrame (detectorFrame.data(), numFrameChannels);
            const int numCopied = std::min (numFrameChannels, static_cast<int> (engine.tonalDetectorFrame.size()));
            std::copy_n (detectorFrame.begin(), numCopied, engine.tonalDetectorFrame.begin());
            engine.tonalKeep.processFrame (engine.tonalDetectorFrame.data(), numCopied, engine.tonalDetectorStates.data(),
                                    static_cast<int> (engine.tonalDetectorStates.size()), engine.tonalExcluded);
            return engine.detectorWeighting.processFrame (engine.tonalDetectorFrame.data(), numCopied);
        }();

        // The engine.leveler rides its gain on the detector's energy.
        const double levelerGainDb = engine.leveler.processFrame (detectorEnergy);

        // The engine.transient stage follows the working frame before any gain.
        const double transientGainDb = engine.transient.processFrame (gainFrame.data(), numFrameChannels);

        // Leveler and engine.transient gain, each rounded to float as the gain that
        // multiplies the samples.
        const float appliedGainDb = engine.lookaheadFrames > 0 ? engine.lookaheadLevelerGainDb (static_cast<float> (levelerGainDb))
                                                               : static_cast<float> (levelerGainDb);
        const double levelerFactor = qvam::dbToAmplitude (static_cast<double> (appliedGainDb));
        const auto transientFactor = static_cast<float> (qvam::dbToAmplitude (transientGainDb));
        const double frameGainDouble = static_cast<double> (transientFactor) * levelerFactor;
        const auto frameGain = static_cast<float> (frameGainDouble);
        for (int channel = 0; channel < numFrameChannels; ++channel)
            outputFrame[static_cast<size_t> (channel)] = gainFrame[static_cast<size_t> (channel)] * frameGain;

        // Tonal keep on the output, after the gain and before the engine.limiter.
        engine.tonalKeep.processFrame (outputFrame.data(), numFrameChannels, engine.tonalOutputStates.data(),
                                static_cast<int> (engine.tonalOutputStates.size()), engine.tonalExcluded);

        engine.limiter.process (outputFrame.data(), std::min (numFrameChannels, static_cast<int> (engine.limiter.numChannels)));

        if (applyTrim)
            for (int channel = 0; channel < numFrameChannels; ++channel)
                outputFrame[static_cast<size_t> (channel)] *= trimGain;

        if (engine.wetMix < kReferenceWetMixFullyProcessed)
        {
            const double dryMix = 1.0 - engine.wetMix;
            for (int channel = 0; channel < numFrameChannels; ++channel)
            {
                const double wet = static_cast<double> (outputFrame[static_cast<size_t> (channel)]);
                const double dry = static_cast<double> (engine.dryRings[static_cast<size_t> (channel)][dryReadSlot]);
                outputFrame[static_cast<size_t> (channel)] = static_cast<float> (wet * engine.wetMix + dry * dryMix);
            }
        }

        engine.inPeakLevel = std::max (engine.inPeakLevel * engine.peakFallCoeff,
                                static_cast<double> (referenceLargestMagnitude (workingFrame.data(), numFrameChannels)));
        engine.outPeakLevel = std::max (engine.outPeakLevel * engine.peakFallCoeff,
                                 static_cast<double> (referenceLargestMagnitude (outputFrame.data(), numFrameChannels)));

        // Output loudness: the samples that leave, K-weighted; the output
        // meter starts once the limiter's delay has passed.
        const double outputEnergy = engine.outputWeighting.processFrame (outputFrame.data(), numFrameChannels);
        const bool outputMetered = engine.outputMeterLeadFrames == 0;
        if (outputMetered)
            engine.outputMeter.addFrame (outputEnergy);
        else
            --engine.outputMeterLeadFrames;
        engine.outputWindowMaxima.addFrames (&outputEnergy, 1);

        engine.outputPeak.store (outputPointers.data(), numFrameChannels);

        for (int channel = 0; channel < numFrameChannels; ++channel)
            channels[channel][sample] = outputFrame[static_cast<size_t> (channel)];

        // The binaural fold-down of the output, its loudness and, every
        // 100 ms, the engine.guard.
        std::array<float, 2> binauralPair {};
        engine.binauralFoldDown.processFrame (outputFrame.data(), numFrameChannels, binauralPair[0], binauralPair[1]);
        const double binauralEnergy = engine.binauralWeighting.processFrame (binauralPair.data(), 2);
        if (outputMetered)
            engine.binauralMeter.addFrame (binauralEnergy);
        if (std::isfinite (engine.outputMeter.integratedLufs))
            engine.guard.speakerIntegratedLufs = engine.outputMeter.integratedLufs;
        if (engine.binauralFoldDown.advanceHop())
            engine.guard.run (engine.binauralMeter);

        engine.dryWritePos = (engine.dryWritePos + 1) % engine.dryLength;
    }

    // The true-peak holds take in the frames stored above, many at a time.
    engine.inputPeak.settle();
    engine.outputPeak.settle();

    engine.runDriftTrim (numSamples);
}
} // namespace qvtest
