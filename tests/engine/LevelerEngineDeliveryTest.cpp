// A file renderer's delivery settings on the engine: the static gain acts on
// the wet path only (not on the input's figures), the look-ahead delays the
// gain path and adds to the latency, the target offset moves the target the
// leveler works to, and the gain is down before a loud entrance arrives.

#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "LoudnessProbe.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using qvtest::ChannelBuffers;

constexpr double kRate = 48000.0;
const double kTwiceDb = 20.0 * std::log10 (2.0);

struct LookaheadCase
{
    const char* name;
    int32_t lookaheadFrames;
};

class LevelerEngineLookahead : public ::testing::TestWithParam<LookaheadCase>
{
};

// Every level-changing stage off and a gain of exactly 2: the output is the
// input doubled, the look-ahead later than without it; the input meter reads
// the file as it is, the output meter 6.02 LU louder.
TEST_P (LevelerEngineLookahead, GainPathIsDelayedAndScaledInputFiguresAreNot)
{
    const auto& row = GetParam();
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kRate, 2, qvtest::unityParameters());
    const int32_t plainLatency = engine.getLatencySamples();
    engine.setDelivery (kTwiceDb, 0.0, row.lookaheadFrames);
    ASSERT_EQ (engine.deliveryPreGain, 2.0f);
    ASSERT_EQ (engine.getLatencySamples(), plainLatency + row.lookaheadFrames);

    ChannelBuffers channels { qvtest::pinkNoise (-30.0, 4.0, kRate, 3), qvtest::pinkNoise (-32.0, 4.0, kRate, 4) };
    const auto input = channels;
    qvtest::runEngine (engine, channels, 500);

    const auto latency = static_cast<size_t> (engine.getLatencySamples());
    for (size_t channel = 0; channel < 2; ++channel)
        for (size_t frame = 0; frame < channels[channel].size(); ++frame)
        {
            const float expected = frame >= latency ? input[channel][frame - latency] * 2.0f : 0.0f;
            ASSERT_EQ (channels[channel][frame], expected) << "channel " << channel << ", frame " << frame;
        }

    const auto inputReference = qvtest::measureLoudness (
        qvtest::delayedChannels (input, qvam::LevelerEngine::kDeClipDelaySamples), kRate);
    EXPECT_EQ (engine.inputMeter.integratedLufs, inputReference.integratedLufs);
    EXPECT_NEAR (engine.outputMeter.integratedLufs - engine.inputMeter.integratedLufs, kTwiceDb, 0.02);
    EXPECT_EQ (engine.readMeters().inPeakDbfs, static_cast<float> (qvam::amplitudeToDb (engine.inPeakLevel)));
    EXPECT_LT (engine.inPeakLevel, 0.2) << "the input's sample peak is the file's, not the doubled signal's";
}

INSTANTIATE_TEST_SUITE_P (Lengths, LevelerEngineLookahead,
                          ::testing::Values (LookaheadCase { "None", 0 }, LookaheadCase { "OneFrame", 1 },
                                             LookaheadCase { "LessThanAChunk", 100 }, LookaheadCase { "SeveralBlocks", 1733 },
                                             LookaheadCase { "FourHundredMilliseconds", 19200 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The target offset moves the leveler's target (and so the guard's and the
// drift trim's); the user's target in the parameters stays as it was.
TEST (LevelerEngineDelivery, TargetOffsetMovesTheLevelersTarget)
{
    qvam::LevelerEngine engine;
    auto parameters = qvtest::levelerOnlyParameters();
    parameters.targetLufs = -23.0;
    qvtest::prepareEngine (engine, kRate, 2, parameters);
    engine.setDelivery (0.0, -1.25, 0);
    EXPECT_EQ (engine.params.targetLufs, -23.0);
    EXPECT_DOUBLE_EQ (engine.effectiveTargetLufs(), -24.25);
    EXPECT_DOUBLE_EQ (engine.leveler.parameters.targetLufs, -24.25);
    EXPECT_DOUBLE_EQ (engine.guard.targetLufs, -24.25);
    engine.setParameters (parameters);
    EXPECT_DOUBLE_EQ (engine.leveler.parameters.targetLufs, -24.25) << "every snapshot keeps the offset";

    // prepare() turns a delivery off.
    qvtest::prepareEngine (engine, kRate, 2, parameters);
    EXPECT_DOUBLE_EQ (engine.leveler.parameters.targetLufs, -23.0);
    EXPECT_EQ (engine.lookaheadFrames, 0);
    EXPECT_EQ (engine.deliveryPreGain, 1.0f);
}

// Eight seconds of quiet noise, then a loud entrance 20 dB up: without a
// look-ahead the leveler has lifted the quiet part by its full 12 dB and the
// first 400 ms of the entrance leave 11 LU above the target; with 400 ms of
// look-ahead the gain has come down by most of that before the entrance
// reaches it.
TEST (LevelerEngineDelivery, LookaheadHasTheGainDownWhenTheEntranceArrives)
{
    const auto entranceLoudest = [] (int32_t lookaheadFrames)
    {
        qvam::LevelerEngine engine;
        auto parameters = qvtest::levelerOnlyParameters();
        parameters.targetLufs = -23.0;
        qvtest::prepareEngine (engine, kRate, 1, parameters);
        engine.setDelivery (0.0, 0.0, lookaheadFrames);
        ChannelBuffers channels { qvtest::concatenate (
            { qvtest::pinkNoise (-40.0, 8.0, kRate, 8), qvtest::pinkNoise (-20.0, 3.0, kRate, 9) }) };
        qvtest::runEngine (engine, channels, 512);
        // The output's loudest momentary window over the entrance's first
        // second, aligned with the input.
        const auto latency = static_cast<size_t> (engine.getLatencySamples());
        const auto entrance = qvtest::secondsToSamples (8.0, kRate) + latency;
        const std::vector<float> window (channels[0].begin() + static_cast<std::ptrdiff_t> (entrance),
                                         channels[0].begin() + static_cast<std::ptrdiff_t> (entrance + qvtest::secondsToSamples (0.4, kRate)));
        return qvtest::measureLoudness ({ window }, kRate).momentaryLufs;
    };
    const double plain = entranceLoudest (0);
    const double lookedAhead = entranceLoudest (19200);
    // Measured: -11.9 LUFS without, -18.8 with the look-ahead.
    EXPECT_GT (plain, -23.0 + 10.0) << "the lifted gain meets the entrance";
    EXPECT_LT (lookedAhead, plain - 6.0);
}
} // namespace
