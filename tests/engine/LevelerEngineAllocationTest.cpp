// Counts heap allocations while the engine runs. This file replaces the
// global operator new of the engine test binary; it only counts while a test
// has switched counting on.

#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "ScopedFlushDenormals.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
std::atomic<bool> countingAllocations { false };
std::atomic<size_t> allocationCount { 0 };

void* allocate (std::size_t size)
{
    if (countingAllocations.load (std::memory_order_relaxed))
        allocationCount.fetch_add (1, std::memory_order_relaxed);
    if (void* memory = std::malloc (size > 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}

void* operator new[] (std::size_t size)
{
    return allocate (size);
}

void operator delete (void* memory) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, std::size_t) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, std::size_t) noexcept
{
    std::free (memory);
}

namespace
{
// Everything the audio thread calls, at odd block sizes, with the bypass
// switched both ways, a meter reset and a reset in between, on a 12-channel
// engine with the full default chain: not a single allocation.
TEST (LevelerEngineAllocation, ProcessingNeverAllocates)
{
    constexpr double kRate = 48000.0;
    constexpr int kChannels = 12;
    qvam::EngineParameters parameters;
    parameters.deClip = true;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kRate, kChannels, parameters);

    std::vector<std::vector<float>> channels;
    for (int channel = 0; channel < kChannels; ++channel)
        channels.push_back (qvtest::pinkNoise (-16.0, 0.5, kRate, 900u + static_cast<uint64_t> (channel)));
    std::vector<float*> pointers (kChannels);
    const std::vector<int> blockSizes { 1, 7, 64, 480, 1024, 4096, 13 };

    size_t position = 0;
    size_t blocksRun = 0;
    {
        const qvam::ScopedFlushDenormals flushDenormals;
        countingAllocations = true;
        for (size_t round = 0; position + 4096 < channels[0].size(); ++round)
        {
            const int blockSize = blockSizes[round % blockSizes.size()];
            parameters.bypass = (round / 3) % 2 == 1;
            engine.setParameters (parameters);
            if (round == 5)
                engine.resetMeters();
            if (round == 11)
                engine.reset();
            if (round == 13)
                engine.guard.aimOffsetDb = -1.0;
            for (int channel = 0; channel < kChannels; ++channel)
                pointers[static_cast<size_t> (channel)] = channels[static_cast<size_t> (channel)].data() + position;
            engine.process (pointers.data(), kChannels, blockSize);
            [[maybe_unused]] const auto meters = engine.readMeters();
            position += static_cast<size_t> (blockSize);
            ++blocksRun;
        }
        countingAllocations = false;
    }

    EXPECT_GT (blocksRun, 20u);
    EXPECT_EQ (allocationCount.load(), 0u);
}

// The limiter at work: full-scale noise 6 dB over full scale through the
// engine with only the limiter on, in both modes and both detections, with
// the ceiling moving, the limiter switched off and on, and a reset: the
// requirement window and every other buffer stay on the storage of prepare.
TEST (LevelerEngineAllocation, LimitingNeverAllocates)
{
    constexpr double kRate = 44100.0;
    constexpr int kChannels = 6;
    auto parameters = qvtest::unityParameters();
    parameters.limiterOn = true;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kRate, kChannels, parameters);

    std::vector<std::vector<float>> channels;
    for (int channel = 0; channel < kChannels; ++channel)
        channels.push_back (qvtest::withGainDb (qvtest::whiteNoise (0.0, 0.5, kRate, 950u + static_cast<uint64_t> (channel)), 6.0));
    std::vector<float*> pointers (kChannels);
    const std::vector<int> blockSizes { 1, 31, 256, 2048, 7 };

    size_t position = 0;
    size_t blocksRun = 0;
    float lowestLimiterGainDb = 0.0f;
    {
        const qvam::ScopedFlushDenormals flushDenormals;
        countingAllocations = true;
        for (size_t round = 0; position + 2048 < channels[0].size(); ++round)
        {
            const int blockSize = blockSizes[round % blockSizes.size()];
            parameters.limiterMode = static_cast<int32_t> (round % 2);
            parameters.detectionMode = static_cast<int32_t> ((round / 2) % 2);
            parameters.ceiling = round % 3 == 0 ? -6.0 : -0.1;
            parameters.limiterOn = round % 7 != 3;
            engine.setParameters (parameters);
            if (round == 9)
                engine.reset();
            for (int channel = 0; channel < kChannels; ++channel)
                pointers[static_cast<size_t> (channel)] = channels[static_cast<size_t> (channel)].data() + position;
            engine.process (pointers.data(), kChannels, blockSize);
            lowestLimiterGainDb = std::min (lowestLimiterGainDb, engine.readMeters().limiterCutDb);
            position += static_cast<size_t> (blockSize);
            ++blocksRun;
        }
        countingAllocations = false;
    }

    EXPECT_GT (blocksRun, 20u);
    EXPECT_LT (lowestLimiterGainDb, -6.0f);
    EXPECT_EQ (allocationCount.load(), 0u);
}
} // namespace
