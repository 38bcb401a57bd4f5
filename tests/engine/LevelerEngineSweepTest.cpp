/*
 * Runs one short synthetic signal through two engines for each of 64 combinations of sample rate,
 * block size and channel count. The first engine has unity parameters, so its output can be
 * compared exactly with a delayed copy of the input. The second has the default chain with
 * de-clipping added, where no exact output is known and only finiteness is checked. Meters are
 * read from the run's callback, so a bad value in mid-run counts even if the final reading is
 * fine.
 */
#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

namespace
{
using qvtest::ChannelBuffers;
using SweepCase = std::tuple<double, int, int>; // sample rate Hz, block size, channel count

bool isFinite (const qvam::MeterValues& meters)
{
    // The list is written out by hand: a float added to MeterValues goes unchecked until it is
    // named here.
    for (const float value : { meters.inMomentary, meters.inShortTerm, meters.inIntegrated, meters.inLra, meters.inTruePeak,
                               meters.outMomentary, meters.outShortTerm, meters.outIntegrated, meters.outLra, meters.outTruePeak,
                               meters.levelerGainDb, meters.transientCutDb, meters.limiterCutDb, meters.tonalLowDb,
                               meters.tonalHighDb, meters.inPeakDbfs, meters.outPeakDbfs, meters.binauralIntegrated,
                               meters.binauralShortTerm, meters.binauralGapLu, meters.guardDb, meters.sampleRate })
        if (! std::isfinite (value))
            return false;
    return true;
}

size_t countNonFinite (const ChannelBuffers& channels)
{
    size_t count = 0;
    for (const auto& channel : channels)
        for (const float sample : channel)
            count += std::isfinite (sample) ? 0u : 1u;
    return count;
}

/** Per channel: an impulse (a different height on every channel), silence,
    then pink noise with a hot click, 0.15 s in all (one 100 ms meter hop). */
ChannelBuffers sweepSignal (double sampleRateHz, int numChannels, size_t impulseAt, size_t noiseStart)
{
    ChannelBuffers channels;
    const size_t length = qvtest::secondsToSamples (0.15, sampleRateHz);
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto samples = qvtest::impulse (length, impulseAt, 0.9f - 0.05f * static_cast<float> (channel));
        // The noise must last as long as length, because the loop below indexes both with the same
        // counter; change the two 0.15 s values together.
        const auto noise = qvtest::pinkNoise (-18.0, 0.15, sampleRateHz, 500u + static_cast<uint64_t> (channel));
        for (size_t index = noiseStart; index < length; ++index)
            samples[index] = noise[index];
        // Needs noiseStart + 100 to stay below length. At 48 kHz that is index 424 of 7200.
        samples[noiseStart + 100] = 1.0f;
        channels.push_back (samples);
    }
    return channels;
}

class LevelerEngineSweep : public ::testing::TestWithParam<SweepCase>
{
};

// For every rate, block size and channel count: with every gain at unity the
// output is the input shifted by exactly getLatencySamples() (so an impulse
// lands there), and nothing in the output or the meters is NaN or infinite.
// The same signal through the full default chain, with the internal bypass
// switched on half-way, stays finite too.
TEST_P (LevelerEngineSweep, LatencyHoldsAndEverythingStaysFinite)
{
    const auto [sampleRateHz, blockSize, numChannels] = GetParam();
    constexpr size_t kImpulseAt = 37;

    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, sampleRateHz, numChannels, qvtest::unityParameters());
    const auto latency = static_cast<size_t> (engine.getLatencySamples());
    // The 2 ms part scales with the rate and is rounded, the 141 samples do not: 88 + 141 = 229 at
    // 44.1 kHz, 96 + 141 = 237 at 48 kHz.
    EXPECT_EQ (latency, static_cast<size_t> (std::lround (0.002 * sampleRateHz)) + 141);

    // The noise starts 50 samples after the impulse is due out: at 48 kHz the impulse leaves at
    // 274 and the noise enters at 324.
    const auto input = sweepSignal (sampleRateHz, numChannels, kImpulseAt, latency + kImpulseAt + 50);
    auto channels = input;
    bool metersFinite = true;
    qvtest::runEngine (engine, channels, 0, qvtest::numFrames (channels), blockSize,
                       [&] (size_t) { metersFinite = metersFinite && isFinite (engine.readMeters()); });

    EXPECT_TRUE (metersFinite);
    EXPECT_EQ (countNonFinite (channels), 0u);
    for (size_t channel = 0; channel < channels.size(); ++channel)
    {
        EXPECT_EQ (qvtest::firstNonZero (channels[channel]), kImpulseAt + latency) << "channel " << channel;
        // Exact float equality, so even a rounding error from a stage meant to be at unity fails
        // here.
        EXPECT_EQ (channels[channel], qvtest::delayed (input[channel], latency)) << "channel " << channel;
    }
    // A meter that never measured would also pass the finiteness check; this shows that a loudness
    // window was really filled.
    EXPECT_GT (engine.readMeters().inMomentary, -119.0f);

    qvam::EngineParameters fullChain;
    fullChain.deClip = true;
    qvam::LevelerEngine fullEngine;
    qvtest::prepareEngine (fullEngine, sampleRateHz, numChannels, fullChain);
    auto fullChannels = input;
    const size_t half = qvtest::numFrames (fullChannels) / 2;
    bool fullMetersFinite = true;
    auto checkMeters = [&] (size_t) { fullMetersFinite = fullMetersFinite && isFinite (fullEngine.readMeters()); };
    qvtest::runEngine (fullEngine, fullChannels, 0, half, blockSize, checkMeters);
    fullChain.bypass = true;
    // The engine is not prepared again, so bypass arrives while it is already running.
    fullEngine.setParameters (fullChain);
    // The fourth argument is a frame count, not an end position; subtracting half keeps the last
    // frame of an odd length, 6615 splitting into 3307 and 3308.
    qvtest::runEngine (fullEngine, fullChannels, half, qvtest::numFrames (fullChannels) - half, blockSize, checkMeters);
    EXPECT_TRUE (fullMetersFinite);
    EXPECT_EQ (countNonFinite (fullChannels), 0u);
}

INSTANTIATE_TEST_SUITE_P (RatesBlocksChannels, LevelerEngineSweep,
                          ::testing::Combine (::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                                              ::testing::Values (1, 32, 512, 4096), ::testing::Values (1, 2, 6, 12)),
                          [] (const auto& testInfo) {
                              // The cast to int keeps a decimal point out of the name, which
                              // GoogleTest would reject.
                              return "Rate" + std::to_string (static_cast<int> (std::get<0> (testInfo.param))) + "Block"
                                     + std::to_string (std::get<1> (testInfo.param)) + "Channels"
                                     + std::to_string (std::get<2> (testInfo.param));
                          });
} // namespace
