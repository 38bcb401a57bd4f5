/*
 * Pins what a host sees of the plugin's parameters on a freshly built processor, plus the rule
 * that turns a normalised value into a choice index. A table of literal rows is walked in step
 * with the processor's parameter list, so a row's position counts as much as its content. The
 * other tests cover what the table can't express: choice names, the skewed range, the clamp at the
 * ceiling and rounding. A parameter changed on purpose needs its row changed too.
 */
#include "ProcessorFixture.h"

#include "params/ParameterLayout.h"
#include "params/PresetActions.h"

namespace
{
enum class Kind { choice, toggle, number };

// One expected parameter. A choice of ten entries runs from 0 to 9 in steps of 1, a toggle from 0
// to 1.
struct ParameterRow
{
    // Spelled out in the table rather than taken from qvam::ids, so that changing an ID there
    // fails the test.
    const char* id;
    const char* name;
    Kind kind;
    float minimum, maximum, step, skew;
    float defaultValue;     // in units (the index for a choice, 0/1 for a toggle)
    const char* label;
    const char* defaultText;
};

// The host-visible contract: order, names, ranges, defaults, labels and the
// framework's default value texts (decimals follow the step).
const ParameterRow kParameterRows[] = {
    { "preset", "Standard Preset", Kind::choice, 0, 9, 1, 1, 4, "", "Custom" },
    { "profile", "Content Profile", Kind::choice, 0, 4, 1, 1, 4, "", "Universal" },
    { "levelerOn", "Leveler On", Kind::toggle, 0, 1, 1, 1, 1, "", "On" },
    { "targetLufs", "Target LUFS", Kind::number, -36, -6, 0.1f, 1, -23, "LUFS", "-23.0" },
    { "levelerTime", "Leveler Time", Kind::number, 0.2f, 10, 0.01f, 0.35f, 1.5f, "s", "1.50" },
    { "maxBoost", "Max Boost", Kind::number, 0, 24, 0.1f, 1, 12, "dB", "12.0" },
    { "maxCut", "Max Cut", Kind::number, 0, 24, 0.1f, 1, 12, "dB", "12.0" },
    { "limiterOn", "Limiter On", Kind::toggle, 0, 1, 1, 1, 1, "", "On" },
    { "limiterMode", "Limiter Mode", Kind::choice, 0, 1, 1, 1, 0, "", "Transparent" },
    { "detectionMode", "Detection Mode", Kind::choice, 0, 1, 1, 1, 0, "", "Peak" },
    { "ceiling", "True Peak Ceiling", Kind::number, -6, -0.1f, 0.1f, 1, -1, "dBTP", "-1.0" },
    { "bypass", "Internal Bypass", Kind::toggle, 0, 1, 1, 1, 0, "", "Off" },
    { "deClip", "De-Clipper", Kind::toggle, 0, 1, 1, 1, 0, "", "Off" },
    { "binauralGuard", "Binaural Guard", Kind::toggle, 0, 1, 1, 1, 0, "", "Off" },
    { "binauralLimitLufs", "Binaural Limit", Kind::number, -36, -6, 0.1f, 1, -18, "LUFS", "-18.0" },
    { "tonalKeepOff", "Tonal Keep Off", Kind::toggle, 0, 1, 1, 1, 0, "", "Off" },
    { "transientDepth", "Transient Depth", Kind::number, 0, 12, 0.1f, 1, 4, "dB", "4.0" },
};

using ParameterSetTest = qvtest::ProcessorFixture;

TEST_F (ParameterSetTest, HostListsSeventeenParametersInTableOrderWithTheirContract)
{
    const auto& parameters = processor->getParameters();
    // Has to stop the test on a mismatch, since the loop indexes the table by the processor's
    // count.
    ASSERT_EQ (parameters.size(), static_cast<int> (std::size (kParameterRows)));

    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto& row = kParameterRows[index];
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getLabel(), row.label);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        EXPECT_FLOAT_EQ (range.interval, row.step);
        EXPECT_FLOAT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // The parameter holds a normalised value, so the default and the value of a new processor
        // are both converted first. For targetLufs, (-23 + 36) / 30 = 0.4333 converts back to -23.
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue, 1.0e-5f);
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getValue()), row.defaultValue, 1.0e-5f);
        EXPECT_EQ (ranged->getCurrentValueAsText(), row.defaultText);

        // All three casts are tested, so a parameter must match its own kind and also fail the
        // other two.
        const bool isChoice = dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr;
        const bool isToggle = dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr;
        const bool isNumber = dynamic_cast<juce::AudioParameterFloat*> (ranged) != nullptr;
        EXPECT_EQ (isChoice, row.kind == Kind::choice);
        EXPECT_EQ (isToggle, row.kind == Kind::toggle);
        EXPECT_EQ (isNumber, row.kind == Kind::number);
    }
}

TEST_F (ParameterSetTest, ChoiceListsCarryTheirNamesInOrder)
{
    auto* preset = dynamic_cast<juce::AudioParameterChoice*> (&parameter (qvam::ids::preset));
    auto* profile = dynamic_cast<juce::AudioParameterChoice*> (&parameter (qvam::ids::profile));
    ASSERT_NE (preset, nullptr);
    ASSERT_NE (profile, nullptr);
    EXPECT_EQ (preset->choices, qvam::presetNames());
    // The comparison above would still pass if both sides were renamed or reordered together; the
    // literal list catches that. Position matters because the parameter stands for an index, with
    // Custom at 4.
    EXPECT_EQ (preset->choices.joinIntoString ("|"),
               "EBU R128 -23|ATSC A/85 -24|Streaming -14|Atmos -18|Custom|Classic|Jazz|J-Pop|K-Pop|J-Rock Band");
    EXPECT_EQ (profile->choices.joinIntoString ("|"), "Live|Speech|Broadcast|Music|Universal");
}

TEST_F (ParameterSetTest, LevelerTimeSkewPutsTheMiddleNearOnePointFiveFive)
{
    auto& levelerTime = parameter (qvam::ids::levelerTime);
    // With skew 0.35 the middle is 0.2 + 9.8 * 0.5^(1 / 0.35), about 0.2 + 9.8 * 0.138 = 1.55 s.
    // The inverse for 1.5 s is (1.3 / 9.8)^0.35, about 0.493.
    EXPECT_NEAR (levelerTime.convertFrom0to1 (0.5f), 1.55f, 0.01f);
    EXPECT_NEAR (levelerTime.convertTo0to1 (1.5f), 0.493f, 0.001f);
}

TEST_F (ParameterSetTest, CeilingCannotReachZeroDbtp)
{
    auto& ceiling = parameter (qvam::ids::ceiling);
    ceiling.setValueNotifyingHost (1.0f);
    EXPECT_FLOAT_EQ (get (qvam::ids::ceiling), -0.1f);
    // A request for 0 dBTP is clamped to the range end when it is normalised, so the trip back
    // gives -0.1.
    EXPECT_FLOAT_EQ (ceiling.convertFrom0to1 (ceiling.convertTo0to1 (0.0f)), -0.1f);
}

struct ChoiceIndexCase
{
    const char* name;
    float normalised;
    int numChoices;
    int expectedIndex;
};

// The normalised value is scaled by numChoices - 1, rounded, and held between 0 and that same
// number. With ten choices 0.5 * 9 = 4.5 goes up to 5 and 0.49 * 9 = 4.41 down to 4; with five,
// 0.375 * 4 = 1.5 goes up to 2.
TEST (ChoiceIndex, NearestIntegerWithHalvesRoundingUpAndClamped)
{
    const ChoiceIndexCase cases[] = {
        { "preset half selects Classic", 0.5f, 10, 5 },
        { "preset just below half", 0.49f, 10, 4 },
        { "preset zero", 0.0f, 10, 0 },
        { "preset one", 1.0f, 10, 9 },
        { "preset above range clamps", 1.5f, 10, 9 },
        { "preset below range clamps", -0.2f, 10, 0 },
        { "profile three eighths rounds up", 0.375f, 5, 2 },
        { "profile default", 1.0f, 5, 4 },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ (qvam::choiceIndexFromNormalised (testCase.normalised, testCase.numChoices), testCase.expectedIndex)
            << testCase.name;
}

TEST_F (ParameterSetTest, HostWritingHalfToPresetIsSnappedByTheChoiceParameter)
{
    // The framework's choice parameter snaps a written value to an index
    // itself, with round-half-to-even: a host's 0.5 (4.5) is stored as index
    // 4. The index rule above then reads what was stored.
    parameter (qvam::ids::preset).setValueNotifyingHost (0.5f);
    EXPECT_EQ (qvam::presetIndexOf (processor->apvts), 4);
    // Half a step more, 4.5 + 0.5 = 5, lands on an index, so there is no tie to round.
    parameter (qvam::ids::preset).setValueNotifyingHost (0.5f + 0.5f / 9.0f);
    EXPECT_EQ (qvam::presetIndexOf (processor->apvts), 5);
}
} // namespace
