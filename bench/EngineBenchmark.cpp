// The whole engine with every stage working, timed per layout, sample rate
// and block size. The programme is quiet pink noise, at the same loudness in
// every layout (each channel's level follows the layout's channel weights),
// with a short full-scale burst on the first channel every second: the
// leveler boosts (so the tonal keep filters), the transient stage cuts the
// bursts, the bursts still reach the limiter, whose RMS detection runs, the
// de-clipper is on and, from six channels on, the binaural guard measures
// and guards. A benchmark whose warm-up shows the leveler not boosting, the
// tonal keep not filtering or the limiter never cutting stops with an error
// instead of timing a lighter chain.
//
// Counters:
//   realtime_x      seconds of audio per second of CPU time;
//   ns_per_ch_smp   CPU nanoseconds per channel-sample;
//   p999_block_pct  (BM_EngineWorstBlock) the 99.9th percentile of the time
//                   one block takes, as a percentage of the block's duration;
//   leveler_db      the leveler's gain at the end of the warm-up;
//   limiter_min_db  the limiter's deepest gain during the warm-up.

#include "LevelerEngine.h"
#include "ScopedFlushDenormals.h"
#include "SignalGenerators.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace
{
constexpr double kProgrammeSeconds = 4.0;
/** Long enough for the leveler to settle on its boost and the integrated
    meters to become valid before the clock starts. */
constexpr double kWarmUpSeconds = 6.0;
/** The noise of each channel of a stereo programme; other layouts are
    scaled to the same loudness. */
constexpr double kStereoRmsDbfs = -40.0;
/** The bursts, on the first channel only in every layout, so that they
    reach the limiter whatever the channel count. */
constexpr double kBurstEverySeconds = 1.0;
constexpr double kBurstSeconds = 0.004;
constexpr double kBurstPeak = 1.0;

/** BS.1770-4 channel weights and speaker azimuths, degrees (negative to the
    left), in the usual channel order of each layout; LFE weighs 0 and is not
    folded. */
struct Layout
{
    std::vector<double> weights;
    std::vector<qvam::SpeakerPosition> positions;
};

Layout layoutFor (int numChannels)
{
    constexpr double kSurround = 1.41;
    switch (numChannels)
    {
        case 1: return { { 1.0 }, { { 0.0, true } } };
        case 2: return { { 1.0, 1.0 }, { { -30.0, true }, { 30.0, true } } };
        case 6:
            return { { 1.0, 1.0, 1.0, 0.0, kSurround, kSurround },
                     { { -30.0, true }, { 30.0, true }, { 0.0, true }, { 0.0, false }, { -110.0, true }, { 110.0, true } } };
        default:
            return { { 1.0, 1.0, 1.0, 0.0, kSurround, kSurround, kSurround, kSurround, 1.0, 1.0, 1.0, 1.0 },
                     { { -30.0, true }, { 30.0, true }, { 0.0, true }, { 0.0, false }, { -90.0, true }, { 90.0, true },
                       { -135.0, true }, { 135.0, true }, { -45.0, true }, { 45.0, true }, { -135.0, true },
                       { 135.0, true } } };
    }
}

qvtest::ChannelBuffers programmeFor (int numChannels, double sampleRateHz)
{
    // The same weighted sum of channel energies as the stereo programme.
    const auto layout = layoutFor (numChannels);
    double weightSum = 0.0;
    for (const double weight : layout.weights)
        weightSum += weight;
    const double levelDb = -10.0 * std::log10 (weightSum / 2.0);
    const double rmsDbfs = kStereoRmsDbfs + levelDb;

    qvtest::ChannelBuffers channels;
    const auto burstEvery = qvtest::secondsToSamples (kBurstEverySeconds, sampleRateHz);
    const auto burstLength = qvtest::secondsToSamples (kBurstSeconds, sampleRateHz);
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto samples = qvtest::pinkNoise (rmsDbfs, kProgrammeSeconds, sampleRateHz, 4711u + static_cast<uint64_t> (channel));
        for (size_t start = burstEvery / 2; channel == 0 && start + burstLength < samples.size(); start += burstEvery)
            for (size_t offset = 0; offset < burstLength; ++offset)
            {
                const double decay = 1.0 - static_cast<double> (offset) / static_cast<double> (burstLength);
                const double phase = 2.0 * 3.141592653589793 * 2000.0 * static_cast<double> (offset) / sampleRateHz;
                samples[start + offset] += static_cast<float> (kBurstPeak * decay * std::sin (phase));
            }
        channels.push_back (std::move (samples));
    }
    return channels;
}

qvam::EngineParameters everyStageWorking (int numChannels)
{
    qvam::EngineParameters parameters;
    parameters.deClip = true;
    parameters.detectionMode = 1;
    parameters.binauralGuard = numChannels >= 6;
    return parameters;
}

/** A prepared engine, its programme and a running position in it. */
struct EngineBench
{
    EngineBench (int numChannels, double sampleRateHz, int blockSizeToUse)
        : channelCount (numChannels), blockSize (blockSizeToUse), programme (programmeFor (numChannels, sampleRateHz)),
          block (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (blockSizeToUse))),
          pointers (static_cast<size_t> (numChannels))
    {
        const auto layout = layoutFor (numChannels);
        const auto parameters = everyStageWorking (numChannels);
        engine.setSpeakerLayout (layout.positions.data(), static_cast<int> (layout.positions.size()));
        engine.params = parameters;
        engine.prepare (sampleRateHz, numChannels, layout.weights.data(), static_cast<int> (layout.weights.size()));
        engine.setParameters (parameters);
        engine.resetMeters();
        for (size_t channel = 0; channel < block.size(); ++channel)
            pointers[channel] = block[channel].data();

        const auto warmUpBlocks = static_cast<int64_t> (kWarmUpSeconds * sampleRateHz) / blockSize;
        for (int64_t index = 0; index < warmUpBlocks; ++index)
        {
            runBlock();
            deepestLimiterGain = std::min (deepestLimiterGain, engine.limiter.appliedGain);
        }
        warmUpLevelerGainDb = engine.leveler.gainDb;
    }

    /** Why the warm-up shows a lighter chain than the benchmark claims to
        time, or null when every stage is at work. */
    const char* missingWork() const noexcept
    {
        if (warmUpLevelerGainDb <= 0.0)
            return "the leveler does not boost";
        if (! engine.tonalKeep.isFiltering())
            return "the tonal keep does not filter";
        if (deepestLimiterGain >= 1.0)
            return "the limiter never cuts";
        return nullptr;
    }

    void setWorkCounters (benchmark::State& state) const
    {
        state.counters["leveler_db"] = warmUpLevelerGainDb;
        state.counters["limiter_min_db"] = 20.0 * std::log10 (deepestLimiterGain);
    }

    /** One block as the processor runs it: the parameter snapshot first,
        denormals flushed for the call. */
    void runBlock() noexcept
    {
        const qvam::ScopedFlushDenormals flushDenormals;
        const size_t programmeLength = programme.front().size();
        if (position + static_cast<size_t> (blockSize) > programmeLength)
            position = 0;
        for (size_t channel = 0; channel < block.size(); ++channel)
            std::copy_n (programme[channel].begin() + static_cast<std::ptrdiff_t> (position), blockSize, block[channel].begin());
        position += static_cast<size_t> (blockSize);

        engine.setParameters (engine.params);
        engine.process (pointers.data(), channelCount, blockSize);
        benchmark::DoNotOptimize (block.front().front());
    }

    qvam::LevelerEngine engine;
    int channelCount;
    int blockSize;
    qvtest::ChannelBuffers programme;
    qvtest::ChannelBuffers block;
    std::vector<float*> pointers;
    size_t position = 0;
    double warmUpLevelerGainDb = 0.0;
    double deepestLimiterGain = 1.0;
};

/** Blocks per benchmark iteration: about 100 ms of audio, so the once-per-
    hop work is inside every iteration's average. */
int blocksPerIteration (double sampleRateHz, int blockSize)
{
    return std::max (1, static_cast<int> (std::lround (0.1 * sampleRateHz / blockSize)));
}

struct BenchArguments
{
    int numChannels;
    double sampleRateHz;
    int blockSize;
};

/** The three arguments every engine benchmark takes: channels, sample rate
    (Hz), block size (samples). */
BenchArguments argumentsOf (const benchmark::State& state)
{
    return { static_cast<int> (state.range (0)), static_cast<double> (state.range (1)), static_cast<int> (state.range (2)) };
}

void setThroughputCounters (benchmark::State& state, int numChannels, double sampleRateHz, int64_t framesProcessed)
{
    const double audioSeconds = static_cast<double> (framesProcessed) / sampleRateHz;
    const double channelSamples = static_cast<double> (framesProcessed) * numChannels;
    state.counters["realtime_x"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    // kIsRate divides by CPU seconds; inverted it gives CPU seconds per sample.
    state.counters["ns_per_ch_smp"] = benchmark::Counter (channelSamples / 1.0e9,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: channels, sample rate (Hz), block size (samples).
void BM_Engine (benchmark::State& state)
{
    const auto [numChannels, sampleRateHz, blockSize] = argumentsOf (state);
    EngineBench bench (numChannels, sampleRateHz, blockSize);
    const int numBlocks = blocksPerIteration (sampleRateHz, blockSize);
    if (const char* missing = bench.missingWork())
    {
        state.SkipWithError (missing);
        return;
    }
    bench.setWorkCounters (state);

    for (auto _ : state)
        for (int index = 0; index < numBlocks; ++index)
            bench.runBlock();

    setThroughputCounters (state, numChannels, sampleRateHz, state.iterations() * numBlocks * blockSize);
}

/** Wall time of the calling thread's next interval, nanoseconds. */
int64_t monotonicNanoseconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return static_cast<int64_t> (now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Args: channels, sample rate (Hz), block size (samples). Every block is timed
// alone; the counter is the 99.9th percentile of those times against the
// block's own duration.
void BM_EngineWorstBlock (benchmark::State& state)
{
    const auto [numChannels, sampleRateHz, blockSize] = argumentsOf (state);
    EngineBench bench (numChannels, sampleRateHz, blockSize);
    const int numBlocks = blocksPerIteration (sampleRateHz, blockSize);
    if (const char* missing = bench.missingWork())
    {
        state.SkipWithError (missing);
        return;
    }
    bench.setWorkCounters (state);

    std::vector<int64_t> blockNanoseconds;
    blockNanoseconds.reserve (1 << 20);
    for (auto _ : state)
        for (int index = 0; index < numBlocks; ++index)
        {
            const int64_t start = monotonicNanoseconds();
            bench.runBlock();
            if (blockNanoseconds.size() < blockNanoseconds.capacity())
                blockNanoseconds.push_back (monotonicNanoseconds() - start);
        }

    if (blockNanoseconds.empty())
        return;
    const auto percentileIndex = std::min (blockNanoseconds.size() - 1,
                                           static_cast<size_t> (0.999 * static_cast<double> (blockNanoseconds.size())));
    std::nth_element (blockNanoseconds.begin(), blockNanoseconds.begin() + static_cast<std::ptrdiff_t> (percentileIndex),
                      blockNanoseconds.end());
    const double blockDurationNanoseconds = 1.0e9 * blockSize / sampleRateHz;
    state.counters["p999_block_pct"] = 100.0 * static_cast<double> (blockNanoseconds[percentileIndex]) / blockDurationNanoseconds;
    state.counters["max_block_pct"] =
        100.0 * static_cast<double> (*std::max_element (blockNanoseconds.begin(), blockNanoseconds.end())) / blockDurationNanoseconds;
    setThroughputCounters (state, numChannels, sampleRateHz, state.iterations() * numBlocks * blockSize);
}

void engineArguments (benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames ({ "channels", "rate", "block" });
    for (const int numChannels : { 1, 2, 6, 12 })
        for (const int sampleRateHz : { 48000, 96000 })
            for (const int blockSize : { 32, 512 })
                benchmark->Args ({ numChannels, sampleRateHz, blockSize });
}

void worstBlockArguments (benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames ({ "channels", "rate", "block" });
    for (const int numChannels : { 1, 2, 6, 12 })
        for (const int sampleRateHz : { 48000, 96000 })
            benchmark->Args ({ numChannels, sampleRateHz, 32 });
}
} // namespace

BENCHMARK (BM_Engine)->Apply (engineArguments)->Unit (benchmark::kMillisecond);
// At least 20 s of audio, so the percentile rests on thousands of blocks.
BENCHMARK (BM_EngineWorstBlock)->Apply (worstBlockArguments)->Unit (benchmark::kMillisecond)->MinTime (2.0);

BENCHMARK_MAIN();
