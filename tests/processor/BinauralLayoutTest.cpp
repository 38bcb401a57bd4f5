// The processor's side of the binaural guard: speaker positions from the
// channel types of the main output layout, handed to the engine's fold-down at
// prepare, and the switch that only a bus of six or more channels honours.

#include "BinauralLayout.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
namespace ids = qvam::ids;
using Set = juce::AudioChannelSet;

constexpr double kPi = 3.14159265358979323846;

struct PositionCase
{
    Set::ChannelType type;
    int channelIndex;
    double azimuthDegrees;
    bool folded;
};

// Every row of the position table, and the rule for a channel of no defined
// type, which stands in for a stereo pair in the first two slots only.
TEST (BinauralLayout, PositionOfEveryChannelType)
{
    const PositionCase cases[] = {
        { Set::left, 0, -30.0, true },
        { Set::right, 1, 30.0, true },
        { Set::centre, 2, 0.0, true },
        { Set::leftCentre, 0, -22.5, true },
        { Set::rightCentre, 0, 22.5, true },
        { Set::leftSurround, 4, -110.0, true },
        { Set::rightSurround, 5, 110.0, true },
        { Set::leftSurroundSide, 0, -90.0, true },
        { Set::rightSurroundSide, 0, 90.0, true },
        { Set::leftSurroundRear, 0, -150.0, true },
        { Set::rightSurroundRear, 0, 150.0, true },
        { Set::wideLeft, 0, -60.0, true },
        { Set::wideRight, 0, 60.0, true },
        { Set::centreSurround, 0, 180.0, true },
        { Set::topMiddle, 0, 0.0, true },
        { Set::topFrontCentre, 0, 0.0, true },
        { Set::topFrontLeft, 0, -45.0, true },
        { Set::topFrontRight, 0, 45.0, true },
        { Set::topRearLeft, 0, -135.0, true },
        { Set::topRearCentre, 0, 180.0, true },
        { Set::topRearRight, 0, 135.0, true },
        { Set::topSideLeft, 0, -90.0, true },
        { Set::topSideRight, 0, 90.0, true },
        { Set::LFE, 3, 0.0, false },
        { Set::LFE2, 9, 0.0, false },
        { Set::unknown, 0, -30.0, true },
        { Set::unknown, 1, 30.0, true },
        { Set::unknown, 2, 0.0, true },
        { Set::ambisonicACN0, 0, 0.0, true },
        { static_cast<Set::ChannelType> (Set::discreteChannel0 + 1), 1, 0.0, true },
    };
    for (const auto& row : cases)
    {
        const auto position = qvam::binauralPositionFor (row.type, row.channelIndex);
        EXPECT_EQ (position.azimuthDegrees, row.azimuthDegrees)
            << Set::getAbbreviatedChannelTypeName (row.type) << " at " << row.channelIndex;
        EXPECT_EQ (position.folded, row.folded) << Set::getAbbreviatedChannelTypeName (row.type);
    }
}

class BinauralLayoutProcessorTest : public qvtest::ProcessorFixture
{
protected:
    void prepare (const Set& output)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (output);
        layout.outputBuses.add (output);
        ASSERT_TRUE (processor->setBusesLayout (layout));
        processor->prepareToPlay (48000.0, 512);
    }
};

// prepareToPlay folds each channel by its type: on 7.1.4 the LFE takes no
// part, every other channel keeps its BS.1770 weight across the two signals,
// split by the sine of its azimuth.
TEST_F (BinauralLayoutProcessorTest, PrepareFoldsTheOutputLayoutByChannelType)
{
    const auto layout = Set::create7point1point4();
    prepare (layout);
    const auto& foldDown = processor->engine.binauralFoldDown;
    ASSERT_EQ (foldDown.numChannels, 12);
    for (int channel = 0; channel < 12; ++channel)
    {
        const auto type = layout.getTypeOfChannel (channel);
        const auto index = static_cast<size_t> (channel);
        SCOPED_TRACE (Set::getAbbreviatedChannelTypeName (type).toStdString());
        const double gainA = foldDown.gainA[index];
        const double gainB = foldDown.gainB[index];
        if (type == Set::LFE)
        {
            EXPECT_EQ (gainA, 0.0);
            EXPECT_EQ (gainB, 0.0);
            continue;
        }
        const double weight = processor->channelWeights[index];
        EXPECT_NEAR (gainA * gainA + gainB * gainB, weight, 1.0e-12);
        const double lateral = std::sin (qvam::binauralPositionFor (type, channel).azimuthDegrees * kPi / 180.0);
        EXPECT_NEAR ((gainA * gainA - gainB * gainB) / weight, lateral, 1.0e-12);
    }
    // The 7.1.4 front pair sits at -30 and 30 degrees.
    EXPECT_NEAR (foldDown.gainA[0], 0.5, 1.0e-12);
    EXPECT_NEAR (foldDown.gainB[1], 0.5, 1.0e-12);
}

struct SupportCase
{
    const char* name;
    Set layout;
    bool supported;
};

class BinauralGuardSupport : public BinauralLayoutProcessorTest, public ::testing::WithParamInterface<SupportCase>
{
};

// With the switch on, only a bus of six or more channels hands the engine a
// guard that is on; on narrower buses the fold-down still measures (the
// binaural reading is published) but nothing pulls.
TEST_P (BinauralGuardSupport, SwitchReachesTheEngineOnlyFromSixChannels)
{
    const auto& row = GetParam();
    set (ids::binauralGuard, 1.0f);
    set (ids::binauralLimitLufs, -40.0f);
    prepare (row.layout);
    EXPECT_EQ (processor->isBinauralGuardSupported(), row.supported);
    EXPECT_EQ (processor->binauralGuardSupported.load(), row.supported ? 1 : 0);

    const int numChannels = row.layout.size();
    juce::AudioBuffer<float> buffer (numChannels, 480);
    juce::MidiBuffer midi;
    for (int block = 0; block < 600; ++block)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            for (int sample = 0; sample < buffer.getNumSamples(); ++sample)
                buffer.setSample (channel, sample,
                                  0.1f * static_cast<float> (std::sin (2.0 * kPi * 997.0 * (block * 480 + sample) / 48000.0)));
        processor->processBlock (buffer, midi);
    }
    EXPECT_EQ (processor->engine.guard.on, row.supported);
    EXPECT_EQ (processor->binauralValid.load(), 1);
    EXPECT_GT (processor->binauralIntegrated.load(), -40.0f);
    EXPECT_EQ (processor->guardPulling.load(), row.supported ? 1 : 0);
    if (! row.supported)
        EXPECT_EQ (processor->guardDb.load(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Layouts, BinauralGuardSupport,
                          ::testing::Values (SupportCase { "Stereo", Set::stereo(), false },
                                             SupportCase { "Quadraphonic", Set::quadraphonic(), false },
                                             SupportCase { "FivePointZero", Set::create5point0(), false },
                                             SupportCase { "FivePointOne", Set::create5point1(), true },
                                             SupportCase { "SevenPointOnePointFour", Set::create7point1point4(), true }),
                          [] (const auto& rowInfo) { return std::string (rowInfo.param.name); });
} // namespace
