#pragma once

// Drives a qvam::LevelerEngine the way the processor does: prepared, handed a
// parameter snapshot, then run block by block in place with denormals flushed.
// Needs the engine library.

#include "LevelerEngine.h"
#include "ScopedFlushDenormals.h"
#include "SignalGenerators.h"

#include <algorithm>
#include <vector>

namespace qvtest
{
/** Parameters under which every stage that could change the level is off:
    leveler, transient stage, tonal keep, limiter, de-clipper and guard. The
    chain then only delays, so the output is the input shifted by the latency. */
inline qvam::EngineParameters unityParameters()
{
    qvam::EngineParameters parameters;
    parameters.levelerOn = false;
    parameters.transientDepth = 0.0;
    parameters.tonalKeep = false;
    parameters.limiterOn = false;
    parameters.deClip = false;
    parameters.binauralGuard = false;
    parameters.bypass = false;
    return parameters;
}

/** The unity parameters with only the adaptive leveler switched on: the
    output is the input delayed by the latency and multiplied by the
    leveler's gain, nothing else. */
inline qvam::EngineParameters levelerOnlyParameters()
{
    auto parameters = unityParameters();
    parameters.levelerOn = true;
    return parameters;
}

/** Holds the binaural guard's aim offset and trim where a test puts them:
    the guard's 100 ms run would otherwise move them back toward 0 while it is
    off. Zero step and zero trim fractions leave both exactly as they are;
    prepare() designs them again. */
inline void freezeGuard (qvam::LevelerEngine& engine) noexcept
{
    engine.guard.aimStepDb = 0.0;
    engine.guard.trimAttackCoeff = 0.0;
    engine.guard.trimReleaseCoeff = 0.0;
}

/** The snapshot, prepare, setParameters, resetMeters, in the processor's
    order: prepare settles the bypass crossfade and the tonal keep's fade on
    the snapshot it holds. */
inline void prepareEngine (qvam::LevelerEngine& engine, double sampleRateHz, int numChannels,
                           const qvam::EngineParameters& parameters, const std::vector<double>& channelWeights = {})
{
    engine.params = parameters;
    engine.prepare (sampleRateHz, numChannels, channelWeights.empty() ? nullptr : channelWeights.data(),
                    static_cast<int> (channelWeights.size()));
    engine.setParameters (parameters);
    engine.resetMeters();
}

/** Runs frames [firstFrame, firstFrame + numFramesToRun) of the buffers through
    the engine in place, in blocks of at most blockSize, with the engine's
    parameters handed over before each block as the processor does.
    afterBlock(blockEnd) is called after each block with the index one past
    its last frame. */
template <typename AfterBlock>
void runEngine (qvam::LevelerEngine& engine, ChannelBuffers& channels, size_t firstFrame, size_t numFramesToRun,
                int blockSize, AfterBlock&& afterBlock)
{
    const qvam::ScopedFlushDenormals flushDenormals;
    const size_t endFrame = std::min (numFrames (channels), firstFrame + numFramesToRun);
    std::vector<float*> pointers (channels.size());
    const auto parameters = engine.params;

    for (size_t blockStart = firstFrame; blockStart < endFrame;)
    {
        const size_t blockLength = std::min (static_cast<size_t> (std::max (blockSize, 1)), endFrame - blockStart);
        for (size_t channel = 0; channel < channels.size(); ++channel)
            pointers[channel] = channels[channel].data() + blockStart;
        engine.setParameters (parameters);
        engine.process (pointers.data(), static_cast<int> (channels.size()), static_cast<int> (blockLength));
        blockStart += blockLength;
        afterBlock (blockStart);
    }
}

/** Runs the whole buffer through the engine in blocks of blockSize. */
inline void runEngine (qvam::LevelerEngine& engine, ChannelBuffers& channels, int blockSize = 512)
{
    runEngine (engine, channels, 0, numFrames (channels), blockSize, [] (size_t) {});
}

/** Index of the first sample whose magnitude is above zero, or the length
    when there is none. */
inline size_t firstNonZero (const std::vector<float>& samples)
{
    const auto found = std::find_if (samples.begin(), samples.end(), [] (float sample) { return sample != 0.0f; });
    return static_cast<size_t> (found - samples.begin());
}
} // namespace qvtest
