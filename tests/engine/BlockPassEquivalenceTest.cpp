// The engine's block passes against the frame-by-frame chain they replace
// (tests/support/ReferenceEngine.h). The passes keep every stage's order of
// operations, so the outputs, the meters and the settling values must be the
// same bit for bit: for every layout, block size and parameter change below,
// including the bypass crossfade, the limiter switched off, the tonal keep
// redesigning its shelves while the leveler moves, the de-clipper rebuilding
// clipped runs and the binaural guard at work. Each case also names the
// branches its programme must reach (limiter, tonal keep redesigns, guard,
// crossfade, de-clipper, leveler boost), and the test checks that it does.

#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "ReferenceEngine.h"
#include "ScopedFlushDenormals.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr double kSurroundWeight = 1.41;

/** Quiet pink noise (-40 dBFS) with short loud bursts from 1.2 s on: the
    leveler boosts the noise by several dB before the first burst, the tonal
    keep follows and filters, and the boosted bursts drive the limiter while
    the tonal keep is still filtering; the transient stage cuts on each burst
    and the leveler's attack pulls the boost back after it. The bursts start
    late because the leveler's boost rises with a time constant of 1.5 s and
    would be held down from the start by bursts that dominate the noise's
    energy. */
qvtest::ChannelBuffers quietWithBursts (int numChannels, double seconds, double sampleRateHz)
{
    const auto firstBurst = qvtest::secondsToSamples (1.2, sampleRateHz);
    const auto burstEvery = qvtest::secondsToSamples (0.3, sampleRateHz);
    const auto burstLength = qvtest::secondsToSamples (0.002, sampleRateHz);
    qvtest::ChannelBuffers channels;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto samples = qvtest::pinkNoise (-40.0, seconds, sampleRateHz, 91u + static_cast<uint64_t> (channel));
        for (size_t start = firstBurst; start + burstLength < samples.size(); start += burstEvery)
            for (size_t offset = 0; offset < burstLength; ++offset)
                samples[start + offset] += static_cast<float> (0.6 * std::sin (0.26 * static_cast<double> (offset)));
        channels.push_back (std::move (samples));
    }
    return channels;
}

/** Level steps of 20 to 30 dB: the leveler moves all the time, so the tonal
    keep redesigns its shelves on many frames. */
qvtest::ChannelBuffers movingLevel (int numChannels, double seconds, double sampleRateHz)
{
    const double stepSeconds = seconds / 4.0;
    auto left = qvtest::steppedSine (220.0, { { stepSeconds, -50.0 }, { stepSeconds, -20.0 }, { stepSeconds, -45.0 }, { stepSeconds, -15.0 } },
                                     sampleRateHz);
    qvtest::ChannelBuffers channels;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto samples = left;
        const auto noise = qvtest::pinkNoise (-55.0, seconds, sampleRateHz, 7u + static_cast<uint64_t> (channel));
        for (size_t index = 0; index < samples.size() && index < noise.size(); ++index)
            samples[index] += noise[index];
        channels.push_back (std::move (samples));
    }
    return channels;
}

/** A loud sine clipped flat at full scale: the de-clipper rebuilds its runs
    and the limiter works hard on the result. */
qvtest::ChannelBuffers clippedSine (int numChannels, double seconds, double sampleRateHz)
{
    auto samples = qvtest::sine (330.0, 1.6, seconds, sampleRateHz);
    for (auto& sample : samples)
        sample = std::clamp (sample, -1.0f, 1.0f);
    auto channels = qvtest::replicate (samples, numChannels);
    for (size_t channel = 1; channel < channels.size(); ++channel)
        for (auto& sample : channels[channel])
            sample *= 0.8f;
    return channels;
}

std::vector<double> weightsFor (int numChannels)
{
    if (numChannels == 6)
        return { 1.0, 1.0, 1.0, 0.0, kSurroundWeight, kSurroundWeight };
    if (numChannels == 12)
        return { 1.0, 1.0, 1.0, 0.0, kSurroundWeight, kSurroundWeight, kSurroundWeight, kSurroundWeight, 1.0, 1.0, 1.0, 1.0 };
    return {};
}

std::vector<qvam::SpeakerPosition> positionsFor (int numChannels)
{
    std::vector<qvam::SpeakerPosition> positions;
    for (int channel = 0; channel < numChannels; ++channel)
        positions.push_back ({ channel == 3 && numChannels >= 6 ? 0.0 : -90.0 + 37.0 * channel, ! (channel == 3 && numChannels >= 6) });
    return positions;
}

/** Parameters for the block starting at a time, seconds. */
using Schedule = std::function<void (qvam::EngineParameters&, double)>;

/** The branches of the block passes a case has to reach, or has reached:
    equal outputs prove little about a branch the programme never takes. All
    but the de-clipper's are read from the reference engine after each block.
    - limiterEngaged: the limiter's gain on the block's last frame below 1;
    - tonalRedesignFiltering: the tonal keep filtering before and after a
      block in which it was last redesigned on a frame that is not the first
      of one of the passes' chunks, so the chunk's detector stretch is cut
      short and filtered again;
    - limiterWhileFiltering: the limiter below 1 while the tonal keep filters;
    - guardPulling: the binaural guard pulling the level down;
    - bypassCrossfade: the internal-bypass crossfade mixing dry and processed
      signal on a block's last frame;
    - deClipRebuilt: a working sample of the engine under test that is not
      the input of 128 frames earlier, which only a rebuilt run gives (the
      passes' working chunk holds the block's last chunk);
    - levelerBoosting: the leveler's gain above kBoostingDb. */
struct Coverage
{
    bool limiterEngaged = false;
    bool tonalRedesignFiltering = false;
    bool limiterWhileFiltering = false;
    bool guardPulling = false;
    bool bypassCrossfade = false;
    bool deClipRebuilt = false;
    bool levelerBoosting = false;
};

/** A leveler gain above this, dB, counts as a boost: well clear of the
    fractions of a dB the gain drifts by around 0 in a pause. */
constexpr double kBoostingDb = 1.0;

std::ostream& operator<< (std::ostream& stream, const Coverage& coverage)
{
    return stream << "limiter " << coverage.limiterEngaged << ", tonal redesign " << coverage.tonalRedesignFiltering
                  << ", limiter with tonal " << coverage.limiterWhileFiltering << ", guard " << coverage.guardPulling
                  << ", crossfade " << coverage.bypassCrossfade << ", de-clip " << coverage.deClipRebuilt << ", boost "
                  << coverage.levelerBoosting;
}

/** A file renderer's delivery settings (none by default), and the length
    of the programme it tells the engine (none: a host's endless stream). */
struct DeliveryCase
{
    double preGainDb = 0.0;
    double targetOffsetLu = 0.0;
    int32_t lookaheadFrames = 0;
    int64_t programmeFrames = -1;
};

struct EquivalenceCase
{
    std::string name;
    int numChannels;
    double sampleRateHz;
    int blockSize;
    std::function<qvtest::ChannelBuffers (int, double, double)> signal;
    Schedule schedule;
    Coverage expected;
    DeliveryCase delivery {};
};

void PrintTo (const EquivalenceCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

void everyStageWorking (qvam::EngineParameters& parameters, double)
{
    parameters.deClip = true;
    parameters.detectionMode = 1;
    parameters.binauralGuard = true;
}

/** Bypass from 1.0 s to 1.6 s, the tonal keep off from 2.2 s: both
    crossfades run inside blocks. */
void switchesMidway (qvam::EngineParameters& parameters, double seconds)
{
    everyStageWorking (parameters, seconds);
    parameters.bypass = seconds >= 1.0 && seconds < 1.6;
    parameters.tonalKeep = seconds < 2.2;
    parameters.ceiling = seconds < 1.8 ? -1.0 : -3.0;
}

void limiterOff (qvam::EngineParameters& parameters, double seconds)
{
    everyStageWorking (parameters, seconds);
    parameters.limiterOn = false;
}

void levelerOffThenOn (qvam::EngineParameters& parameters, double seconds)
{
    everyStageWorking (parameters, seconds);
    parameters.levelerOn = seconds >= 0.7;
    parameters.profile = seconds < 1.9 ? 4 : 1;
}

class BlockPassEquivalence : public ::testing::TestWithParam<EquivalenceCase>
{
};

/** Every value the meters publish, in one row (the flags as 0 or 1). */
std::vector<float> meterRow (const qvam::MeterValues& meters)
{
    const auto flag = [] (bool value) { return value ? 1.0f : 0.0f; };
    return { meters.inMomentary, meters.inShortTerm, meters.inIntegrated, meters.inLra, meters.inTruePeak,
             meters.outMomentary, meters.outShortTerm, meters.outIntegrated, meters.outLra, meters.outTruePeak,
             meters.levelerGainDb, meters.transientCutDb, meters.limiterCutDb, meters.tonalLowDb, meters.tonalHighDb,
             flag (meters.tonalKeepActive), meters.inPeakDbfs, meters.outPeakDbfs, meters.binauralIntegrated,
             meters.binauralShortTerm, meters.binauralGapLu, meters.guardDb, flag (meters.guardPulling),
             flag (meters.binauralValid), flag (meters.inIntegratedValid), flag (meters.outIntegratedValid) };
}

size_t firstDifference (const std::vector<float>& expected, const std::vector<float>& actual)
{
    for (size_t index = 0; index < expected.size(); ++index)
        if (std::memcmp (&expected[index], &actual[index], sizeof (float)) != 0)
            return index;
    return expected.size();
}

/** What the reference engine shows after a block of blockLength frames,
    added to `reached`; filteringBefore is whether the tonal keep filtered
    before the block. */
void noteCoverage (Coverage& reached, const qvam::LevelerEngine& reference, bool filteringBefore, int blockLength)
{
    const bool limiting = reference.limiter.appliedGain < 1.0;
    const bool filtering = reference.tonalKeep.isFiltering();
    reached.limiterEngaged = reached.limiterEngaged || limiting;
    reached.limiterWhileFiltering = reached.limiterWhileFiltering || (limiting && filtering);
    reached.guardPulling = reached.guardPulling || reference.guard.pulling;
    reached.bypassCrossfade
        = reached.bypassCrossfade || (reference.wetMix > 0.0 && reference.wetMix < qvtest::kReferenceWetMixFullyProcessed);
    reached.levelerBoosting = reached.levelerBoosting || reference.leveler.gainDb > kBoostingDb;

    // The counter restarts at 0 on the frame of a redesign, so the block's
    // last redesign came on this frame of it.
    const int64_t redesignFrame = static_cast<int64_t> (blockLength) - 1 - reference.tonalKeep.updateCounter;
    const bool midChunkRedesign = redesignFrame > 0 && redesignFrame % qvam::LevelerEngine::kChunkFrames != 0;
    reached.tonalRedesignFiltering = reached.tonalRedesignFiltering || (midChunkRedesign && filteringBefore && filtering);
}

/** Whether the working chunk of the engine under test, after a block of
    blockLength frames from blockStart, holds a sample that is not the input
    of kDeClipDelaySamples frames earlier: with the de-clipper off or leaving
    a sample alone, the working signal is that delayed input exactly. */
bool lastChunkHasRebuiltSample (const qvam::LevelerEngine& engine, const qvtest::ChannelBuffers& input, size_t blockStart,
                                int blockLength)
{
    constexpr int kChunk = qvam::LevelerEngine::kChunkFrames;
    const int lastChunkStart = (blockLength - 1) / kChunk * kChunk;
    const auto delay = static_cast<size_t> (qvam::LevelerEngine::kDeClipDelaySamples);
    for (size_t channel = 0; channel < input.size(); ++channel)
        for (int index = 0; index < blockLength - lastChunkStart; ++index)
        {
            const size_t frame = blockStart + static_cast<size_t> (lastChunkStart + index);
            const float delayedInput = frame >= delay ? input[channel][frame - delay] : 0.0f;
            const float working = engine.workingChunk[channel * static_cast<size_t> (kChunk) + static_cast<size_t> (index)];
            if (std::memcmp (&working, &delayedInput, sizeof (float)) != 0)
                return true;
        }
    return false;
}

TEST_P (BlockPassEquivalence, OutputsMetersAndGainsAreBitExact)
{
    const auto& testCase = GetParam();
    constexpr double kSeconds = 3.0;
    const auto weights = weightsFor (testCase.numChannels);
    const auto positions = positionsFor (testCase.numChannels);

    qvam::EngineParameters initial;
    testCase.schedule (initial, 0.0);
    qvam::LevelerEngine blockPasses;
    qvam::LevelerEngine reference;
    for (auto* engine : { &blockPasses, &reference })
    {
        engine->setSpeakerLayout (positions.data(), static_cast<int> (positions.size()));
        qvtest::prepareEngine (*engine, testCase.sampleRateHz, testCase.numChannels, initial, weights);
        const auto& delivery = testCase.delivery;
        if (delivery.preGainDb != 0.0 || delivery.targetOffsetLu != 0.0 || delivery.lookaheadFrames != 0)
            engine->setDelivery (delivery.preGainDb, delivery.targetOffsetLu, delivery.lookaheadFrames);
        if (delivery.programmeFrames >= 0)
            engine->trackProgramme (delivery.programmeFrames);
    }

    const auto input = testCase.signal (testCase.numChannels, kSeconds, testCase.sampleRateHz);
    auto expected = input;
    auto actual = input;
    const size_t length = qvtest::numFrames (expected);
    std::vector<float*> expectedPointers (expected.size()), actualPointers (actual.size());

    const qvam::ScopedFlushDenormals flushDenormals;
    int blocksWithFinishedHop = 0;
    Coverage reached;
    for (size_t blockStart = 0; blockStart < length; blockStart += static_cast<size_t> (testCase.blockSize))
    {
        const auto blockLength = static_cast<int> (std::min (static_cast<size_t> (testCase.blockSize), length - blockStart));
        qvam::EngineParameters parameters;
        testCase.schedule (parameters, static_cast<double> (blockStart) / testCase.sampleRateHz);
        blockPasses.setParameters (parameters);
        reference.setParameters (parameters);
        for (size_t channel = 0; channel < expected.size(); ++channel)
        {
            expectedPointers[channel] = expected[channel].data() + blockStart;
            actualPointers[channel] = actual[channel].data() + blockStart;
        }
        const int32_t hopsBefore = reference.outputMeter.hopsFilled;
        const bool filteringBefore = reference.tonalKeep.isFiltering();
        qvtest::processPerFrame (reference, expectedPointers.data(), testCase.numChannels, blockLength);
        blockPasses.process (actualPointers.data(), testCase.numChannels, blockLength);
        blocksWithFinishedHop += reference.outputMeter.hopsFilled != hopsBefore ? 1 : 0;
        noteCoverage (reached, reference, filteringBefore, blockLength);
        reached.deClipRebuilt = reached.deClipRebuilt || lastChunkHasRebuiltSample (blockPasses, input, blockStart, blockLength);

        const auto expectedMeters = meterRow (reference.readMeters());
        const auto actualMeters = meterRow (blockPasses.readMeters());
        const size_t meterDifference = firstDifference (expectedMeters, actualMeters);
        ASSERT_EQ (meterDifference, expectedMeters.size()) << "meter value " << meterDifference << " after frame " << blockStart;
    }
    EXPECT_GT (blocksWithFinishedHop, 0);
    const auto& wanted = testCase.expected;
    EXPECT_TRUE (reached.limiterEngaged || ! wanted.limiterEngaged) << "the limiter never engaged; reached: " << reached;
    EXPECT_TRUE (reached.tonalRedesignFiltering || ! wanted.tonalRedesignFiltering)
        << "the tonal keep was never redesigned inside a chunk while filtering; reached: " << reached;
    EXPECT_TRUE (reached.limiterWhileFiltering || ! wanted.limiterWhileFiltering)
        << "the limiter never engaged while the tonal keep filtered; reached: " << reached;
    EXPECT_TRUE (reached.guardPulling || ! wanted.guardPulling) << "the binaural guard never pulled; reached: " << reached;
    EXPECT_TRUE (reached.bypassCrossfade || ! wanted.bypassCrossfade) << "the bypass crossfade never mixed; reached: " << reached;
    EXPECT_TRUE (reached.deClipRebuilt || ! wanted.deClipRebuilt) << "the de-clipper rebuilt no sample; reached: " << reached;
    EXPECT_TRUE (reached.levelerBoosting || ! wanted.levelerBoosting) << "the leveler never boosted; reached: " << reached;

    for (size_t channel = 0; channel < expected.size(); ++channel)
    {
        const size_t difference = firstDifference (expected[channel], actual[channel]);
        EXPECT_EQ (difference, length) << "channel " << channel << ": " << expected[channel][std::min (difference, length - 1)]
                                       << " against " << actual[channel][std::min (difference, length - 1)];
    }

    const auto expectedGains = reference.captureGains();
    const auto actualGains = blockPasses.captureGains();
    for (int index = 0; index < qvam::EngineGains::kCount; ++index)
        EXPECT_EQ (expectedGains.values[static_cast<size_t> (index)], actualGains.values[static_cast<size_t> (index)]) << "gain " << index;
    EXPECT_EQ (reference.limiter.gainDb, blockPasses.limiter.gainDb);
    EXPECT_EQ (reference.inputWindowMaxima.maxMomentaryLufs(), blockPasses.inputWindowMaxima.maxMomentaryLufs());
    EXPECT_EQ (reference.inputWindowMaxima.maxShortTermLufs(), blockPasses.inputWindowMaxima.maxShortTermLufs());
    EXPECT_EQ (reference.outputWindowMaxima.maxMomentaryLufs(), blockPasses.outputWindowMaxima.maxMomentaryLufs());
    EXPECT_EQ (reference.outputWindowMaxima.maxShortTermLufs(), blockPasses.outputWindowMaxima.maxShortTermLufs());
    EXPECT_EQ (reference.tonalKeep.boostInUseDb, blockPasses.tonalKeep.boostInUseDb);
}

INSTANTIATE_TEST_SUITE_P (
    Engine, BlockPassEquivalence,
    ::testing::Values (
        // With blocks of one frame every redesign falls on a block's first frame: no stretch is cut short.
        EquivalenceCase { "MonoBurstsBlock1", 1, 48000.0, 1, quietWithBursts, everyStageWorking,
                          { .limiterEngaged = true, .limiterWhileFiltering = true, .levelerBoosting = true } },
        EquivalenceCase { "StereoBurstsBlock32", 2, 48000.0, 32, quietWithBursts, everyStageWorking,
                          { .limiterEngaged = true, .tonalRedesignFiltering = true, .limiterWhileFiltering = true,
                            .levelerBoosting = true } },
        EquivalenceCase { "StereoBurstsBlock300", 2, 44100.0, 300, quietWithBursts, everyStageWorking,
                          { .limiterEngaged = true, .tonalRedesignFiltering = true, .limiterWhileFiltering = true,
                            .levelerBoosting = true } },
        EquivalenceCase { "StereoMovingBlock7", 2, 48000.0, 7, movingLevel, everyStageWorking, { .tonalRedesignFiltering = true } },
        EquivalenceCase { "StereoMovingBlock1024", 2, 96000.0, 1024, movingLevel, levelerOffThenOn,
                          { .tonalRedesignFiltering = true } },
        EquivalenceCase { "StereoSwitchesBlock512", 2, 48000.0, 512, quietWithBursts, switchesMidway,
                          { .limiterEngaged = true, .tonalRedesignFiltering = true, .limiterWhileFiltering = true,
                            .bypassCrossfade = true, .levelerBoosting = true } },
        EquivalenceCase { "StereoClippedLimiterOff", 2, 48000.0, 256, clippedSine, limiterOff, { .deClipRebuilt = true } },
        EquivalenceCase { "SurroundClippedBlock64", 6, 48000.0, 64, clippedSine, everyStageWorking,
                          { .limiterEngaged = true, .guardPulling = true, .deClipRebuilt = true } },
        EquivalenceCase { "SurroundSwitchesBlock333", 6, 48000.0, 333, movingLevel, switchesMidway,
                          { .tonalRedesignFiltering = true, .guardPulling = true, .bypassCrossfade = true, .levelerBoosting = true } },
        EquivalenceCase { "ImmersiveBurstsBlock512", 12, 48000.0, 512, quietWithBursts, everyStageWorking,
                          { .limiterEngaged = true, .tonalRedesignFiltering = true, .limiterWhileFiltering = true,
                            .levelerBoosting = true } },
        EquivalenceCase { "ImmersiveMovingBlock32", 12, 96000.0, 32, movingLevel, levelerOffThenOn, { .guardPulling = true } },
        // A delivery: a static gain, a target offset and a look-ahead shorter
        // or longer than a chunk, a block or the whole programme's hops.
        EquivalenceCase { "MonoDeliveryBlock1", 1, 48000.0, 1, quietWithBursts, everyStageWorking,
                          { .limiterEngaged = true, .limiterWhileFiltering = true, .levelerBoosting = true }, { 6.0, -1.5, 37 } },
        EquivalenceCase { "StereoDeliveryBlock512", 2, 48000.0, 512, quietWithBursts, switchesMidway,
                          { .limiterEngaged = true, .tonalRedesignFiltering = true, .limiterWhileFiltering = true,
                            .bypassCrossfade = true, .levelerBoosting = true },
                          { 4.0, 0.8, 19200, 100000 } },
        EquivalenceCase { "SurroundClippedDeliveryBlock333", 6, 48000.0, 333, clippedSine, everyStageWorking,
                          { .limiterEngaged = true, .guardPulling = true, .deClipRebuilt = true }, { 0.0, -2.0, 300, 140000 } }),
    [] (const ::testing::TestParamInfo<EquivalenceCase>& caseInfo) { return caseInfo.param.name; });
} // namespace
