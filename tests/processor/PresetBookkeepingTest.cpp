/*
 * Checks what the processor writes on the user's behalf after a preset, a profile or a value they
 * control changes, and what it leaves alone. A test writes parameters as a host would, then calls
 * handleAsyncUpdate and timerCallback by hand instead of running the message loop, which fixes the
 * order of the two paths. Results are read back in units, and the recorder shows how they came
 * about: preset rows and profile defaults are written with gestures, the fall back to Custom
 * without one. The recorder is cleared after preparatory writes where only later events count.
 */
#include "ProcessorFixture.h"

#include "params/PresetActions.h"
#include "params/PresetTable.h"

namespace
{
using qvtest::HostRecorder;
namespace ids = qvam::ids;

// Positions in the choice lists of the preset and profile parameters, which set() takes as the
// value in units. They must follow a change in the order of those lists.
constexpr int kEbu = 0, kStreaming = 2, kCustom = 4, kClassic = 5, kKPop = 8;
constexpr int kLive = 0, kSpeech = 1, kBroadcast = 2, kMusic = 3, kUniversal = 4;

class PresetBookkeepingTest : public qvtest::ProcessorFixture
{
protected:
    /** The values a preset controls, in units. */
    struct PresetValues
    {
        // Expected values are brace-initialised by position, so this order must match literals
        // such as { -9.0f, 0.8f, 15.0f, 15.0f, 1, 0, -0.8f }.
        float targetLufs, levelerTime, maxBoost, maxCut;
        int limiterMode, detectionMode;
        float ceilingDbtp;
    };

    PresetValues presetValues()
    {
        return { get (ids::targetLufs), get (ids::levelerTime), get (ids::maxBoost), get (ids::maxCut),
                 juce::roundToInt (get (ids::limiterMode)), juce::roundToInt (get (ids::detectionMode)),
                 get (ids::ceiling) };
    }

    void expectValues (const PresetValues& expected)
    {
        const auto actual = presetValues();
        EXPECT_NEAR (actual.targetLufs, expected.targetLufs, 1.0e-4f);
        EXPECT_NEAR (actual.levelerTime, expected.levelerTime, 1.0e-4f);
        EXPECT_NEAR (actual.maxBoost, expected.maxBoost, 1.0e-4f);
        EXPECT_NEAR (actual.maxCut, expected.maxCut, 1.0e-4f);
        EXPECT_EQ (actual.limiterMode, expected.limiterMode);
        EXPECT_EQ (actual.detectionMode, expected.detectionMode);
        EXPECT_NEAR (actual.ceilingDbtp, expected.ceilingDbtp, 1.0e-4f);
    }

    /** Every write of this parameter arrived as begin / value / end. */
    void expectGestureWrites (const char* id, int expectedWrites)
    {
        // Events are filtered by parameter first, so each group of three belongs to this one. The
        // count is asserted before the loop, which reads up to write + 2.
        const auto events = eventsFor (id);
        ASSERT_EQ (events.size(), static_cast<size_t> (3 * expectedWrites)) << id;
        for (size_t write = 0; write < events.size(); write += 3)
        {
            EXPECT_EQ (events[write].kind, HostRecorder::Kind::begin) << id;
            EXPECT_EQ (events[write + 1].kind, HostRecorder::Kind::value) << id;
            EXPECT_EQ (events[write + 2].kind, HostRecorder::Kind::end) << id;
        }
    }

    // Counts over all parameters. A write made through set() has no begin event, so the test's own
    // writes don't add to the result.
    int countGestures() const
    {
        int gestures = 0;
        for (const auto& event : recorder.events)
            if (event.kind == HostRecorder::Kind::begin)
                ++gestures;
        return gestures;
    }
};

TEST_F (PresetBookkeepingTest, KPopWritesItsRowWithGesturesAndLeavesTheProfile)
{
    // Speech brings defaults of its own, so they are applied and the record is cleared before the
    // preset is chosen. What is recorded afterwards comes from choosing the preset.
    set (ids::profile, kSpeech);
    timerTick();
    recorder.events.clear();

    selectPreset (kKPop);

    expectValues ({ -9.0f, 0.8f, 15.0f, 15.0f, 1, 0, -0.8f });
    EXPECT_EQ (presetIndex(), kKPop);
    EXPECT_EQ (profileIndex(), kSpeech);
    // The row is written whole: the detection mode already sits at 0, yet it still gets its write.
    // The transient depth follows the profile, not the preset, so it gets none.
    for (const char* id : { ids::targetLufs, ids::levelerTime, ids::maxBoost, ids::maxCut, ids::ceiling,
                            ids::limiterMode, ids::detectionMode })
        expectGestureWrites (id, 1);
    EXPECT_TRUE (eventsFor (ids::profile).empty());
    EXPECT_TRUE (eventsFor (ids::transientDepth).empty());
}

TEST_F (PresetBookkeepingTest, RowsAreWrittenInTheirFixedOrder)
{
    selectPreset (kClassic);
    std::vector<int> order;
    for (const auto& event : recorder.events)
        if (event.kind == HostRecorder::Kind::begin)
            order.push_back (event.parameterIndex);
    const std::vector<int> expected { qvtest::parameterIndex (ids::targetLufs), qvtest::parameterIndex (ids::levelerTime),
                                      qvtest::parameterIndex (ids::maxBoost), qvtest::parameterIndex (ids::maxCut),
                                      qvtest::parameterIndex (ids::limiterMode), qvtest::parameterIndex (ids::detectionMode),
                                      qvtest::parameterIndex (ids::ceiling) };
    EXPECT_EQ (order, expected);
    expectValues ({ -20.0f, 4.0f, 8.0f, 8.0f, 0, 1, -2.0f });
}

TEST_F (PresetBookkeepingTest, EitherMessageThreadPathAppliesTheRowExactlyOnce)
{
    // The async update and the timer both see a preset change; whichever
    // runs first applies it and the other finds nothing to do.
    for (const bool timerFirst : { false, true })
    {
        SCOPED_TRACE (timerFirst ? "timer first" : "async first");
        // The framework has already called SetUp for this test, so each pass drops the current
        // processor before building a new one. The last one is left for the framework's own
        // TearDown.
        TearDown();
        SetUp();
        set (ids::preset, kStreaming);
        if (timerFirst)
        {
            timerTick();
            processor->handleAsyncUpdate();
        }
        else
        {
            processor->handleAsyncUpdate();
            timerTick();
        }
        // A further tick must neither write the row again nor take the row's own writes for a
        // user's move, which would turn the preset to Custom.
        timerTick();
        expectGestureWrites (ids::targetLufs, 1);
        EXPECT_EQ (presetIndex(), kStreaming);
        EXPECT_NEAR (get (ids::targetLufs), -14.0f, 1.0e-4f);
    }
}

TEST_F (PresetBookkeepingTest, ChoosingCustomWritesNothing)
{
    selectPreset (kKPop);
    recorder.events.clear();
    selectPreset (kCustom);
    timerTick();
    expectValues ({ -9.0f, 0.8f, 15.0f, 15.0f, 1, 0, -0.8f });
    ASSERT_EQ (recorder.events.size(), 1u);     // the user's own write of "preset"
    EXPECT_EQ (recorder.events[0].parameterIndex, qvtest::parameterIndex (ids::preset));
}

struct FallBackCase
{
    const char* name;
    const char* id;
    float newValue;
    bool becomesCustom;
};

TEST_F (PresetBookkeepingTest, MovingAPresetValueFallsBackToCustomWithinOneTick)
{
    // Each value is moved away from the EBU row. The leveler time has some slack: 1.55 is within
    // 0.05 s of 1.5 and keeps the preset, 1.56 doesn't. For the other numbers in the row a single
    // 0.1 step is enough.
    const FallBackCase cases[] = {
        { "target one step up", ids::targetLufs, -22.9f, true },
        { "leveler time within tolerance", ids::levelerTime, 1.55f, false },
        { "leveler time beyond tolerance", ids::levelerTime, 1.56f, true },
        { "max boost one step", ids::maxBoost, 12.1f, true },
        { "max cut one step", ids::maxCut, 11.9f, true },
        { "limiter mode changed", ids::limiterMode, 1.0f, true },
        { "detection mode changed", ids::detectionMode, 1.0f, true },
        { "ceiling one step down", ids::ceiling, -1.1f, true },
        { "a value the preset does not own", ids::transientDepth, 9.0f, false },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        TearDown();
        SetUp();
        selectPreset (kEbu);
        recorder.events.clear();

        set (testCase.id, testCase.newValue);
        timerTick();

        EXPECT_EQ (presetIndex(), testCase.becomesCustom ? kCustom : kEbu);
        EXPECT_NEAR (get (testCase.id), testCase.newValue, 1.0e-4f) << "the moved value stays";
        if (testCase.becomesCustom)
            EXPECT_EQ (processor->appliedPresetIndex.load(), kCustom) << "the audio path follows the fall back";

        // The fall back is one plain notifying write: no gesture.
        const auto presetEvents = eventsFor (ids::preset);
        if (testCase.becomesCustom)
        {
            ASSERT_EQ (presetEvents.size(), 1u);
            EXPECT_EQ (presetEvents[0].kind, HostRecorder::Kind::value);
            // Custom is index 4 of ten choices, so its normalised value is 4 / 9.
            EXPECT_NEAR (presetEvents[0].normalisedValue, 4.0f / 9.0f, 1.0e-6f);
        }
        else
        {
            EXPECT_TRUE (presetEvents.empty());
        }
        // The processor's own write is not echoed back as a preset change.
        EXPECT_FALSE (processor->presetChangePending.load());
        // Both paths run once more to show that neither writes the EBU row back over the moved
        // value.
        processor->handleAsyncUpdate();
        timerTick();
        EXPECT_NEAR (get (testCase.id), testCase.newValue, 1.0e-4f);
    }
}

struct ProfileCase
{
    const char* name;
    int fromProfile, toProfile;
    float targetBefore, levelerTimeBefore;
    int detectionBefore;
    float transientDepthBefore;
    float targetAfter, levelerTimeAfter;
    int detectionAfter;
    float transientDepthAfter;
    int expectedGestureWrites;
};

TEST_F (PresetBookkeepingTest, ProfileSwitchMovesOnlyValuesStillAtTheOldDefaults)
{
    // A value is written only if it still matches the old profile's default and the new default
    // differs. Speech to Music moves all four: -19 to -14, 1.5 to 3, 0 to 1 and 3 to 5. A target
    // of -20 isn't Speech's -19, which leaves three writes. Live to Speech writes the target
    // alone: leveler time and detection mode are equal in both, and 4.6 isn't Live's 4.5.
    const ProfileCase cases[] = {
        { "speech to music at the defaults", kSpeech, kMusic, -19.0f, 1.5f, 0, 3.0f, -14.0f, 3.0f, 1, 5.0f, 4 },
        { "speech to music, target of the user's own", kSpeech, kMusic, -20.0f, 1.5f, 0, 3.0f, -20.0f, 3.0f, 1, 5.0f, 3 },
        { "speech to music, leveler time within tolerance follows", kSpeech, kMusic, -19.0f, 1.54f, 0, 3.0f, -14.0f, 3.0f, 1, 5.0f, 4 },
        { "broadcast to universal moves nothing", kBroadcast, kUniversal, -23.0f, 1.5f, 0, 4.0f, -23.0f, 1.5f, 0, 4.0f, 0 },
        { "universal to broadcast moves nothing", kUniversal, kBroadcast, -23.0f, 1.5f, 0, 4.0f, -23.0f, 1.5f, 0, 4.0f, 0 },
        { "music to live", kMusic, kLive, -14.0f, 3.0f, 1, 5.0f, -16.0f, 1.5f, 0, 4.5f, 4 },
        { "live to speech, transient depth of the user's own", kLive, kSpeech, -16.0f, 1.5f, 0, 4.6f, -19.0f, 1.5f, 0, 4.6f, 1 },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        TearDown();
        SetUp();
        set (ids::profile, static_cast<float> (testCase.fromProfile));
        // The change to the old profile is handled before the values are written, so its defaults
        // can't land on top of them.
        timerTick();
        set (ids::targetLufs, testCase.targetBefore);
        set (ids::levelerTime, testCase.levelerTimeBefore);
        set (ids::detectionMode, static_cast<float> (testCase.detectionBefore));
        set (ids::transientDepth, testCase.transientDepthBefore);
        timerTick();
        recorder.events.clear();

        set (ids::profile, static_cast<float> (testCase.toProfile));
        timerTick();

        EXPECT_NEAR (get (ids::targetLufs), testCase.targetAfter, 1.0e-4f);
        EXPECT_NEAR (get (ids::levelerTime), testCase.levelerTimeAfter, 1.0e-4f);
        EXPECT_EQ (juce::roundToInt (get (ids::detectionMode)), testCase.detectionAfter);
        EXPECT_NEAR (get (ids::transientDepth), testCase.transientDepthAfter, 1.0e-4f);

        EXPECT_EQ (countGestures(), testCase.expectedGestureWrites);
        for (const char* id : { ids::targetLufs, ids::levelerTime, ids::detectionMode, ids::transientDepth })
        {
            const auto events = eventsFor (id);
            EXPECT_TRUE (events.empty() || events.size() == 3u) << id << ": a default is one gesture write";
        }
    }
}

TEST_F (PresetBookkeepingTest, ProfileMovingAPresetTargetTurnsThePresetCustomOnTheNextTick)
{
    selectPreset (kEbu);        // -23, equal to the Universal default
    // The target still equals the Universal default, so the profile treats it as untouched and
    // moves it, although a preset had set it. The preset reads EBU for one tick longer, and that
    // delay is part of what is checked.
    set (ids::profile, kLive);
    timerTick();                // the profile moves the target to -16
    EXPECT_NEAR (get (ids::targetLufs), -16.0f, 1.0e-4f);
    EXPECT_EQ (presetIndex(), kEbu);
    timerTick();                // the moved target is noticed
    EXPECT_EQ (presetIndex(), kCustom);
    EXPECT_NEAR (get (ids::targetLufs), -16.0f, 1.0e-4f);
}

TEST_F (PresetBookkeepingTest, PresetAndProfileChangedTogetherApplyTheRowAndNoProfileDefault)
{
    for (const bool asyncFirst : { true, false })
    {
        SCOPED_TRACE (asyncFirst ? "async update first" : "timer first");
        TearDown();
        SetUp();
        // Both automated in the same moment, before the message thread runs.
        set (ids::preset, kKPop);
        set (ids::profile, kMusic);
        if (asyncFirst)
            processor->handleAsyncUpdate();
        timerTick();
        timerTick();
        expectValues ({ -9.0f, 0.8f, 15.0f, 15.0f, 1, 0, -0.8f });
        // The most telling value here: K-Pop doesn't own it and 4 is Universal's default, so a
        // plain switch to Music would have moved it to 5.
        EXPECT_NEAR (get (ids::transientDepth), 4.0f, 1.0e-4f) << "Music's transient default is not applied";
        EXPECT_EQ (presetIndex(), kKPop);
        EXPECT_EQ (profileIndex(), kMusic);
    }
}

TEST_F (PresetBookkeepingTest, RestoredStateAppliesNeitherThePresetRowNorProfileDefaults)
{
    // A project saved with K-Pop and a transient depth of the user's own
    // under the Music profile, restored into an instance that sits on Speech.
    set (ids::profile, kMusic);
    timerTick();
    selectPreset (kKPop);
    set (ids::transientDepth, 7.0f);
    timerTick();
    // The transient depth isn't a preset value, so moving it must not have turned the preset to
    // Custom before the project is saved.
    ASSERT_EQ (presetIndex(), kKPop);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    TearDown();
    SetUp();
    // Speech and the default Custom both differ from the saved state, so the restore changes
    // profile and preset alike and could be mistaken for a user's choice.
    set (ids::profile, kSpeech);
    timerTick();
    recorder.events.clear();
    processor->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    processor->handleAsyncUpdate();
    timerTick();
    timerTick();

    EXPECT_EQ (presetIndex(), kKPop);
    EXPECT_EQ (profileIndex(), kMusic);
    expectValues ({ -9.0f, 0.8f, 15.0f, 15.0f, 1, 0, -0.8f });
    EXPECT_NEAR (get (ids::transientDepth), 7.0f, 1.0e-4f);
    // Only gestures are counted, so plain value events from the restore itself make no difference.
    EXPECT_EQ (countGestures(), 0) << "no write on the user's behalf after a restore";
}
} // namespace
