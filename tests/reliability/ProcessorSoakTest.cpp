// A seeded, bounded soak of the processor as a careless host drives it:
// every input/output pairing of 1 to 12 channels, sample rates from 8 kHz to
// 384 kHz and 0, blocks of 1 to 8192 samples (more than announced to
// prepare), random automation of every parameter in every block ("preset"
// and "profile" included, from the audio thread), the host's bypass toggled,
// prepare and release in between, and meter resets and state restores from
// another thread while audio runs.

#include "AllocationCounter.h"
#include "EngineMath.h"
#include "SnapshotValues.h"
#include "params/ParameterIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kMaxChannels = 12;
constexpr int kMaxBlock = 8192;
constexpr double kRates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0,
                              88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0, 0.0 };
/** Above this the crossfade is skipped and the output is fully processed. */
constexpr double kWetSettled = 0.9999;

/** What the input carries for one prepared stretch. */
enum class Programme { noise, fullScaleSquare, dc, hugeBursts, denormals, silence, count };

/** The sample of a programme at a running index; deterministic and cheap,
    so the audio loop needs no buffers of its own. */
float programmeSample (Programme programme, uint64_t index, int channel, float levelLinear)
{
    uint64_t hash = (index + 1) * 0x9E3779B97F4A7C15ull + static_cast<uint64_t> (channel) * 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
    hash *= 0x94D049BB133111EBull;
    hash ^= hash >> 29;
    const float noise = static_cast<float> (static_cast<double> (hash >> 11) / 9007199254740992.0 * 2.0 - 1.0);
    switch (programme)
    {
        case Programme::noise: return noise * levelLinear;
        case Programme::fullScaleSquare: return (index / 100) % 2 == 0 ? 1.0f : -1.0f;
        case Programme::dc: return channel % 2 == 0 ? 1.0f : -1.0f;
        case Programme::hugeBursts: return (index / 2000) % 5 == 0 ? noise * 1.0e30f : noise * 0.01f;
        case Programme::denormals: return noise * 1.0e-39f;
        case Programme::silence:
        case Programme::count: break;
    }
    return 0.0f;
}

/** What went wrong in the audio loop, gathered there and reported by the
    test thread (the assertion macros are left to one thread). */
struct SoakFindings
{
    std::string firstFailure;
    int64_t blocks = 0;
    int64_t bypassedBlocks = 0;
    int64_t blocksCheckedAgainstCeiling = 0;
    int64_t samplesCheckedAgainstCeiling = 0;
    int64_t presetOrProfileWrites = 0;
    int segments = 0;
    std::vector<double> ratesPrepared;

    void fail (const std::string& what)
    {
        if (firstFailure.empty())
            firstFailure = what;
    }
};

class ProcessorSoak : public ::testing::Test
{
protected:
    void SetUp() override { processor = std::make_unique<QuorvelAmbrelProcessor>(); }
    void TearDown() override { processor.reset(); }

    /** Saved states to restore while audio runs: a few real ones under
        different settings, and blobs that cannot be read. */
    std::vector<juce::MemoryBlock> stateBlobs()
    {
        std::vector<juce::MemoryBlock> blobs;
        std::mt19937 random (11);
        std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
        for (int variant = 0; variant < 4; ++variant)
        {
            for (auto* parameter : processor->getParameters())
                parameter->setValueNotifyingHost (normalised (random));
            juce::MemoryBlock blob;
            processor->getStateInformation (blob);
            blobs.push_back (blob);
        }
        juce::MemoryBlock truncated (blobs.front().getData(), blobs.front().getSize() / 2);
        blobs.push_back (truncated);
        juce::MemoryBlock noise (300);
        for (size_t index = 0; index < noise.getSize(); ++index)
            noise[index] = static_cast<char> (random() & 0xff);
        blobs.push_back (noise);
        blobs.emplace_back();
        return blobs;
    }

    void runSoak (uint32_t seed, SoakFindings& findings);

    std::unique_ptr<QuorvelAmbrelProcessor> processor;
};

void ProcessorSoak::runSoak (uint32_t seed, SoakFindings& findings)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
    std::uniform_real_distribution<double> logBlock (0.0, std::log (static_cast<double> (kMaxBlock)));
    std::bernoulli_distribution oneInTen (0.1);
    std::bernoulli_distribution oneInTwo (0.5);

    auto& parameters = processor->getParameters();
    auto* presetParameter = processor->apvts.getParameter (qvam::ids::preset);
    auto* profileParameter = processor->apvts.getParameter (qvam::ids::profile);

    juce::AudioBuffer<float> storage (kMaxChannels, kMaxBlock);
    juce::MidiBuffer midi;

    // Every pairing once, in a shuffled order; the rates cycle through the
    // list so each is prepared about ten times, with varied layouts.
    std::vector<std::pair<int, int>> pairings;
    for (int inputs = 1; inputs <= kMaxChannels; ++inputs)
        for (int outputs = 1; outputs <= kMaxChannels; ++outputs)
            pairings.emplace_back (inputs, outputs);
    std::shuffle (pairings.begin(), pairings.end(), random);

    uint64_t runningIndex = 0;
    for (size_t segment = 0; segment < pairings.size() && findings.firstFailure.empty(); ++segment)
    {
        const auto [inputs, outputs] = pairings[segment];
        const double rate = kRates[segment % std::size (kRates)];
        const auto programme = static_cast<Programme> (random() % static_cast<unsigned> (Programme::count));
        const float noiseLevel = static_cast<float> (qvam::dbToAmplitude (-60.0 + 66.0 * normalised (random)));

        if (oneInTwo (random))
            processor->releaseResources();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (inputs));
        layout.outputBuses.add (juce::AudioChannelSet::discreteChannels (outputs));
        if (! processor->setBusesLayout (layout))
        {
            findings.fail ("layout " + std::to_string (inputs) + " in / " + std::to_string (outputs) + " out refused");
            return;
        }
        // Announce a block size smaller than many that follow.
        processor->prepareToPlay (rate, 1 + static_cast<int> (random() % 1024));
        findings.ratesPrepared.push_back (rate);
        ++findings.segments;

        const int bufferChannels = std::max (inputs, outputs);
        const int blocksInSegment = 12 + static_cast<int> (random() % 12);
        for (int block = 0; block < blocksInSegment; ++block)
        {
            const int blockSize = std::clamp (static_cast<int> (std::lround (std::exp (logBlock (random)))), 1, kMaxBlock);

            // Host automation: a few random parameters, and often the preset
            // or the profile, written from this (the audio) thread.
            const int writes = 1 + static_cast<int> (random() % 3);
            for (int write = 0; write < writes; ++write)
                qvtest::hostAutomates (*parameters[static_cast<int> (random() % static_cast<unsigned> (parameters.size()))],
                                       normalised (random));
            if (oneInTwo (random))
            {
                qvtest::hostAutomates (oneInTwo (random) ? *presetParameter : *profileParameter, normalised (random));
                ++findings.presetOrProfileWrites;
            }

            juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), bufferChannels, blockSize);
            for (int channel = 0; channel < bufferChannels; ++channel)
                for (int sample = 0; sample < blockSize; ++sample)
                    buffer.setSample (channel, sample, channel < inputs ? programmeSample (programme, runningIndex + static_cast<uint64_t> (sample), channel, noiseLevel)
                                                                        : 1.0e6f);
            runningIndex += static_cast<uint64_t> (blockSize);

            const bool hostBypassed = oneInTen (random);
            const bool wetBefore = processor->engine.wetMix >= kWetSettled;
            const double smoothedCeilingBefore = processor->engine.limiter.smoothedCeilingDbtp;
            size_t allocations = 0;
            {
                const qvtest::ScopedAllocationCount count;
                if (hostBypassed)
                    processor->processBlockBypassed (buffer, midi);
                else
                    processor->processBlock (buffer, midi);
                allocations = count.count();
            }
            ++findings.blocks;
            findings.bypassedBlocks += hostBypassed ? 1 : 0;

            std::ostringstream where;
            where << "segment " << segment << " (" << inputs << " in, " << outputs << " out, " << rate << " Hz, programme " << static_cast<int> (programme) << "), block "
                  << block << " of " << blockSize << (hostBypassed ? " host-bypassed" : "");
            if (qvtest::ScopedAllocationCount::isAvailable() && allocations != 0)
                findings.fail (where.str() + ": " + std::to_string (allocations) + " allocations");
            if (const char* name = qvtest::firstNonFiniteSnapshotValue (*processor))
                findings.fail (where.str() + ": snapshot value " + name + " is not finite");

            for (int channel = 0; channel < outputs; ++channel)
                for (int sample = 0; sample < blockSize; ++sample)
                    if (! std::isfinite (buffer.getSample (channel, sample)))
                    {
                        findings.fail (where.str() + ": channel " + std::to_string (channel) + " sample "
                                       + std::to_string (sample) + " is not finite");
                        sample = blockSize;
                    }

            // With the limiter on and the internal bypass off and settled,
            // nothing passes the ceiling. The ceiling glides within the block
            // from where it was toward the block's own, so the higher of the
            // two bounds every emitted sample.
            const auto& engine = processor->engine;
            if (! hostBypassed && engine.limiter.on && ! engine.params.bypass && wetBefore && engine.wetMix >= kWetSettled)
            {
                const double boundDbtp = std::max (smoothedCeilingBefore, engine.limiter.ceilingDbtp);
                const auto bound = static_cast<float> (qvam::dbToAmplitude (boundDbtp));
                for (int channel = 0; channel < outputs; ++channel)
                    for (int sample = 0; sample < blockSize; ++sample)
                        if (std::abs (buffer.getSample (channel, sample)) > bound)
                        {
                            findings.fail (where.str() + ": channel " + std::to_string (channel) + " sample "
                                           + std::to_string (sample) + " is " + std::to_string (buffer.getSample (channel, sample))
                                           + ", above the ceiling " + std::to_string (bound));
                            sample = blockSize;
                        }
                ++findings.blocksCheckedAgainstCeiling;
                findings.samplesCheckedAgainstCeiling += static_cast<int64_t> (blockSize) * outputs;
            }
            if (! findings.firstFailure.empty())
                return;
        }
    }
}

TEST_F (ProcessorSoak, EveryBlockStaysFiniteUnderTheCeilingAndAllocatesNothing)
{
    const auto blobs = stateBlobs();

    std::atomic<bool> audioDone { false };
    std::atomic<int> restores { 0 };
    std::atomic<int> meterResets { 0 };
    SoakFindings findings;

    // The host's audio thread; this thread plays the message thread: it
    // resets the meters and restores states while audio runs, and lets the
    // processor's timer and async updates run.
    std::thread audioThread ([&] {
        runSoak (20240611u, findings);
        audioDone.store (true);
    });
    std::mt19937 random (5);
    while (! audioDone.load())
    {
        processor->meterResetRequested.store (true);
        meterResets.fetch_add (1);
        if (random() % 4 == 0)
        {
            const auto& blob = blobs[random() % blobs.size()];
            processor->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
            restores.fetch_add (1);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    audioThread.join();

    EXPECT_TRUE (findings.firstFailure.empty()) << findings.firstFailure;
    EXPECT_EQ (findings.segments, 144) << "every pairing of 1 to 12 inputs and outputs";
    for (const double rate : kRates)
        EXPECT_NE (std::find (findings.ratesPrepared.begin(), findings.ratesPrepared.end(), rate), findings.ratesPrepared.end())
            << rate << " Hz never prepared";
    // The soak must really exercise what it claims to.
    EXPECT_GT (findings.bypassedBlocks, findings.blocks / 20);
    EXPECT_GT (findings.blocksCheckedAgainstCeiling, findings.blocks / 10);
    EXPECT_GT (findings.samplesCheckedAgainstCeiling, 1000000);
    EXPECT_GT (findings.presetOrProfileWrites, findings.blocks / 3);
    EXPECT_GT (restores.load(), 10);
    EXPECT_GT (meterResets.load(), 100);
}
} // namespace
