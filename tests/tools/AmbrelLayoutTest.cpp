// Channel layouts: a file's channel count and WAV channel mask become the
// framework's channel sets, with every file channel on the bus channel of its
// speaker, so that the BS.1770-4 weights (LFE 0, side surrounds +1.5 dB, rear
// surrounds 1) land on the right signals; --layout overrides.

#include "AmbrelTestSupport.h"
#include "ChannelLayoutMap.h"
#include "Tolerances.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using Set = juce::AudioChannelSet;
using qvam::ambrel::ChannelLayoutMap;

struct MaskCase
{
    const char* name;
    uint32_t mask;
    int numChannels;
    Set expectedSet;
    const char* expectedName;
    /** The speaker of each file channel, in the file's (WAV) order. */
    std::vector<Set::ChannelType> fileOrder;
};

/** Failure messages name the case instead of dumping its bytes. */
void PrintTo (const MaskCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

const std::vector<MaskCase>& maskCases()
{
    static const std::vector<MaskCase> cases = {
        { "Mono", 0x4, 1, Set::mono(), "mono", { Set::centre } },
        { "Stereo", 0x3, 2, Set::stereo(), "stereo", { Set::left, Set::right } },
        { "FiveOneBack", 0x3F, 6, Set::create5point1(), "5.1",
          { Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurround, Set::rightSurround } },
        { "FiveOneSide", 0x60F, 6, Set::create5point1(), "5.1",
          { Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurround, Set::rightSurround } },
        { "SevenOne", 0x63F, 8, Set::create7point1(), "7.1",
          { Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurroundRear, Set::rightSurroundRear,
            Set::leftSurroundSide, Set::rightSurroundSide } },
        { "SevenOneTwo", 0x563F, 10, Set::create7point1point2(), "7.1.2",
          { Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurroundRear, Set::rightSurroundRear,
            Set::leftSurroundSide, Set::rightSurroundSide, Set::topSideLeft, Set::topSideRight } },
        { "SevenOneFour", 0x2D63F, 12, Set::create7point1point4(), "7.1.4",
          { Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurroundRear, Set::rightSurroundRear,
            Set::leftSurroundSide, Set::rightSurroundSide, Set::topFrontLeft, Set::topFrontRight, Set::topRearLeft,
            Set::topRearRight } },
        // A mask that names fewer speakers than the file has channels is
        // ignored: the count decides (8: 7.1).
        { "MaskOfAnotherCount", 0x3F, 8, Set::create7point1(), "7.1",
          { Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurroundRear, Set::rightSurroundRear,
            Set::leftSurroundSide, Set::rightSurroundSide } },
        // No mask: the count's conventional layout, in WAV order (EBU Tech
        // 3341's 5.0 files are plain PCM WAVs of five channels).
        { "NoMaskThree", 0x0, 3, Set::createLCR(), "3.0", { Set::left, Set::right, Set::centre } },
        { "NoMaskFour", 0x0, 4, Set::quadraphonic(), "quad",
          { Set::left, Set::right, Set::leftSurround, Set::rightSurround } },
        { "NoMaskFive", 0x0, 5, Set::create5point0(), "5.0",
          { Set::left, Set::right, Set::centre, Set::leftSurround, Set::rightSurround } },
        { "NoMaskSix", 0x0, 6, Set::create5point1(), "5.1",
          { Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurround, Set::rightSurround } },
        { "NoMaskTwelve", 0x0, 12, Set::create7point1point4(), "7.1.4",
          { Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurroundRear, Set::rightSurroundRear,
            Set::leftSurroundSide, Set::rightSurroundSide, Set::topFrontLeft, Set::topFrontRight, Set::topRearLeft,
            Set::topRearRight } },
    };
    return cases;
}

class ChannelMaskTest : public ::testing::TestWithParam<MaskCase>
{
};

TEST_P (ChannelMaskTest, GivesTheFrameworksSetAndPutsEachChannelOnItsSpeaker)
{
    const auto& maskCase = GetParam();
    const auto map = ChannelLayoutMap::forWaveChannelMask (maskCase.mask, maskCase.numChannels);

    EXPECT_EQ (map.busLayout, maskCase.expectedSet) << map.busLayout.getDescription();
    EXPECT_EQ (map.name, juce::String (maskCase.expectedName));
    ASSERT_EQ (map.numChannels(), maskCase.numChannels);

    std::set<int> busChannels;
    for (int fileChannel = 0; fileChannel < maskCase.numChannels; ++fileChannel)
    {
        const int busChannel = map.busChannelOfFileChannel[static_cast<size_t> (fileChannel)];
        busChannels.insert (busChannel);
        EXPECT_EQ (map.busLayout.getTypeOfChannel (busChannel), maskCase.fileOrder[static_cast<size_t> (fileChannel)])
            << "file channel " << fileChannel;
    }
    EXPECT_EQ (static_cast<int> (busChannels.size()), maskCase.numChannels) << "not a permutation";
}

INSTANTIATE_TEST_SUITE_P (WaveMasks, ChannelMaskTest, ::testing::ValuesIn (maskCases()),
                          [] (const ::testing::TestParamInfo<MaskCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ChannelLayoutMap, CountsWithoutAConventionAreDiscreteAndNamesMustFitTheCount)
{
    for (int numChannels : { 7, 9, 11 })
    {
        const auto map = ChannelLayoutMap::forChannelCount (numChannels);
        EXPECT_TRUE (map.busLayout.isDiscreteLayout()) << numChannels;
        EXPECT_EQ (map.busLayout.size(), numChannels);
        EXPECT_EQ (map.name, juce::String ("discrete"));
    }
    EXPECT_FALSE (ChannelLayoutMap::forName ("5.1", 2).has_value());
    EXPECT_FALSE (ChannelLayoutMap::forName ("9.1.6", 16).has_value());
    ASSERT_TRUE (ChannelLayoutMap::forName ("7.1.4", 12).has_value());
    EXPECT_EQ (ChannelLayoutMap::forName ("7.1.4", 12)->busLayout, Set::create7point1point4());
    EXPECT_TRUE (ChannelLayoutMap::forName ("Discrete", 6)->busLayout.isDiscreteLayout());
}

/** Input loudness of a file in which one channel carries a -20 dBFS sine. */
class LayoutLoudnessTest : public ::testing::Test
{
protected:
    std::optional<double> measureWithSineOn (int numChannels, int fileChannel, const juce::AudioChannelSet& wavLayout,
                                             const juce::String& layoutOverride = {}, juce::String* layoutName = nullptr)
    {
        const auto sine = qvtest::sineDbfs (997.0, -20.0, 2.0, 48000.0);
        const auto file = folder.file ("in" + juce::String (fileCounter++) + ".wav");
        qvtest::writeAudioFile (file, qvtest::FileKind::wav, 48000.0, qvtest::onlyOnChannel (sine, numChannels, fileChannel),
                                24, wavLayout);
        qvam::ambrel::RenderRequest request;
        request.inputFile = file;
        request.measureOnly = true;
        request.quiet = true;
        request.layoutName = layoutOverride;
        const auto render = qvtest::renderInProcess (request);
        EXPECT_FALSE (render.failure.has_value()) << render.failure->message;
        EXPECT_EQ (render.report.input.integratedLufs.has_value(), render.report.input.maxMomentaryLufs.has_value());
        if (layoutName != nullptr)
            *layoutName = render.report.layoutName;
        return render.report.input.integratedLufs;
    }

    qvtest::TemporaryFolder folder;
    int fileCounter = 0;
};

TEST_F (LayoutLoudnessTest, FiveOneMaskGivesTheLfeNoWeightAndDiscreteOverridesIt)
{
    juce::String layoutName;
    const auto front = measureWithSineOn (6, 0, Set::create5point1(), {}, &layoutName);
    EXPECT_EQ (layoutName, juce::String ("5.1"));
    ASSERT_TRUE (front.has_value());
    // One channel of a -20 dBFS sine: -20 - 3.01 LUFS.
    EXPECT_NEAR (*front, -23.01, qvtest::tolerance::kEbu3341Lu);

    EXPECT_FALSE (measureWithSineOn (6, 3, Set::create5point1()).has_value()) << "the LFE was measured";

    const auto lfeAsDiscrete = measureWithSineOn (6, 3, Set::create5point1(), "discrete", &layoutName);
    EXPECT_EQ (layoutName, juce::String ("discrete"));
    ASSERT_TRUE (lfeAsDiscrete.has_value());
    EXPECT_NEAR (*lfeAsDiscrete, *front, 0.05);

    // The surround pair of 5.1 carries +1.5 dB.
    const auto surround = measureWithSineOn (6, 4, Set::create5point1());
    ASSERT_TRUE (surround.has_value());
    EXPECT_NEAR (*surround - *front, 1.5, 0.05);
}

TEST_F (LayoutLoudnessTest, SevenOneFourMaskWeighsEachFileChannelByItsOwnSpeaker)
{
    const auto sevenOneFour = Set::fromWaveChannelMask (0x2D63F);
    juce::String layoutName;
    const auto front = measureWithSineOn (12, 0, sevenOneFour, {}, &layoutName);
    EXPECT_EQ (layoutName, juce::String ("7.1.4"));
    ASSERT_TRUE (front.has_value());

    EXPECT_FALSE (measureWithSineOn (12, 3, sevenOneFour).has_value()) << "the LFE was measured";

    // File channel 4 is the back left (rear, weight 1), file channel 6 the
    // side left (+1.5 dB): the framework orders these the other way round,
    // so a channel that stayed at its file index would swap the weights.
    const auto back = measureWithSineOn (12, 4, sevenOneFour);
    const auto side = measureWithSineOn (12, 6, sevenOneFour);
    const auto topBack = measureWithSineOn (12, 11, sevenOneFour);
    ASSERT_TRUE (back.has_value() && side.has_value() && topBack.has_value());
    EXPECT_NEAR (*back - *front, 0.0, 0.05);
    EXPECT_NEAR (*side - *front, 1.5, 0.05);
    EXPECT_NEAR (*topBack - *front, 0.0, 0.05);
}

TEST_F (LayoutLoudnessTest, WithoutAMaskTheCountDecidesAndTheLayoutOptionOverrides)
{
    // Twelve channels without a mask are 7.1.4: channel 3 is the LFE.
    const auto discreteHeader = Set::discreteChannels (12);
    EXPECT_FALSE (measureWithSineOn (12, 3, discreteHeader).has_value());
    EXPECT_TRUE (measureWithSineOn (12, 3, discreteHeader, "discrete").has_value());

    // A 5.1 file read as 5.1 by name gives the same as its mask.
    juce::String layoutName;
    EXPECT_FALSE (measureWithSineOn (6, 3, Set::discreteChannels (6), "5.1", &layoutName).has_value());
    EXPECT_EQ (layoutName, juce::String ("5.1"));
}
} // namespace
