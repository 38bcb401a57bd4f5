#include "ProcessorFixture.h"

namespace
{
namespace ids = qvam::ids;
using qvtest::HostRecorder;

constexpr int kA = 0, kB = 1;

/** The editor's "A" and "B" buttons: a switch, then the preset baseline. */
class ABStateTest : public qvtest::ProcessorFixture
{
protected:
    void press (int slot)
    {
        processor->abState.select (processor->apvts, slot);
        processor->syncPresetBaseline();
    }

    int gestureWrites() const
    {
        int writes = 0;
        for (const auto& event : recorder.events)
            writes += event.kind == HostRecorder::Kind::begin ? 1 : 0;
        return writes;
    }

    qvui::ABState& ab() { return processor->abState; }
};

TEST_F (ABStateTest, FreshInstanceHasAActiveAndNoSlotCaptured)
{
    EXPECT_EQ (ab().active, kA);
    EXPECT_FALSE (ab().valid[0]);
    EXPECT_FALSE (ab().valid[1]);
    EXPECT_TRUE (ab().slots[0].empty());
    EXPECT_EQ (ab().excludedIds, juce::StringArray { "bypass" });
}

TEST_F (ABStateTest, CaptureTakesSixteenParametersInOrderWithoutBypass)
{
    qvui::ABState::Slot slot;
    ab().capture (processor->apvts, slot);
    ASSERT_EQ (slot.size(), 16u);
    EXPECT_EQ (slot.front().first, "preset");
    EXPECT_EQ (slot.back().first, "transientDepth");
    size_t index = 0;
    for (const char* id : ids::all)
    {
        if (juce::String (id) == ids::bypass)
            continue;
        ASSERT_LT (index, slot.size());
        EXPECT_EQ (slot[index].first, id);
        EXPECT_FLOAT_EQ (slot[index].second, parameter (id).getValue());
        ++index;
    }
}

TEST_F (ABStateTest, FirstPressOfBCopiesAAndChangesNothing)
{
    set (ids::targetLufs, -30.0f);
    recorder.events.clear();
    press (kB);
    EXPECT_EQ (ab().active, kB);
    EXPECT_TRUE (ab().valid[0]);
    EXPECT_TRUE (ab().valid[1]);
    EXPECT_EQ (ab().slots[0], ab().slots[1]);
    EXPECT_TRUE (recorder.events.empty()) << "nothing audible changes";
    EXPECT_NEAR (get (ids::targetLufs), -30.0f, 1.0e-4f);
}

TEST_F (ABStateTest, EachSlotKeepsItsOwnValuesAndBypassStaysWhereItIs)
{
    set (ids::targetLufs, -30.0f);
    press (kB);
    set (ids::targetLufs, -16.0f);
    set (ids::ceiling, -2.0f);
    set (ids::bypass, 1.0f);

    recorder.events.clear();
    press (kA);
    EXPECT_NEAR (get (ids::targetLufs), -30.0f, 1.0e-4f);
    EXPECT_NEAR (get (ids::ceiling), -1.0f, 1.0e-4f);
    EXPECT_EQ (get (ids::bypass), 1.0f) << "the plug-in's own bypass is never switched";
    // Only the two values that differ are written, each as a gesture.
    EXPECT_EQ (gestureWrites(), 2);
    for (size_t event = 0; event < recorder.events.size(); event += 3)
    {
        EXPECT_EQ (recorder.events[event].kind, HostRecorder::Kind::begin);
        EXPECT_EQ (recorder.events[event + 1].kind, HostRecorder::Kind::value);
        EXPECT_EQ (recorder.events[event + 2].kind, HostRecorder::Kind::end);
    }

    set (ids::bypass, 0.0f);
    press (kB);
    EXPECT_NEAR (get (ids::targetLufs), -16.0f, 1.0e-4f);
    EXPECT_NEAR (get (ids::ceiling), -2.0f, 1.0e-4f);
    EXPECT_EQ (get (ids::bypass), 0.0f);
}

TEST_F (ABStateTest, PressingTheActiveSlotCapturesNothing)
{
    press (kB);
    const auto slotBefore = ab().slots[kB];
    set (ids::maxBoost, 3.0f);
    recorder.events.clear();
    press (kB);
    EXPECT_EQ (ab().slots[kB], slotBefore);
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (ABStateTest, CopyMakesTheOtherSlotIdenticalAndWritesNothing)
{
    set (ids::transientDepth, 8.0f);
    recorder.events.clear();
    ab().copy (processor->apvts);
    EXPECT_TRUE (recorder.events.empty());
    EXPECT_EQ (ab().active, kA);
    EXPECT_TRUE (ab().valid[0]);
    EXPECT_TRUE (ab().valid[1]);
    EXPECT_EQ (ab().slots[0], ab().slots[1]);

    press (kB);
    EXPECT_TRUE (recorder.events.empty()) << "switching to the copy writes nothing";

    // Copy with B active goes the other way.
    set (ids::transientDepth, 2.0f);
    ab().copy (processor->apvts);
    press (kA);
    EXPECT_NEAR (get (ids::transientDepth), 2.0f, 1.0e-4f);
}

TEST_F (ABStateTest, ValuesWithinAMillionthAreNotWritten)
{
    press (kB);
    auto& slotA = ab().slots[kA];
    for (auto& [id, value] : slotA)
        if (id == "maxCut")
            value += 0.5e-6f;
    recorder.events.clear();
    press (kA);
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (ABStateTest, SwitchingToAJazzSlotKeepsTheSlotsOwnValuesOverThePresetRow)
{
    // Slot A: Jazz, with a boost of the user's own captured before the
    // message thread noticed it (so the slot still says "Jazz").
    selectPreset (6);
    set (ids::maxBoost, 3.0f);
    set (ids::transientDepth, 9.0f);
    press (kB);

    // Slot B: EBU R128.
    selectPreset (0);
    ASSERT_EQ (presetIndex(), 0);

    recorder.events.clear();
    press (kA);
    // The switch's write of "preset" queued an update; the baseline makes it
    // apply nothing, so the Jazz row (boost 9 dB) is not written over the
    // slot's own 3 dB. The timer then finds a moved value and turns the
    // preset to Custom, keeping every value.
    processor->handleAsyncUpdate();
    timerTick();
    EXPECT_NEAR (get (ids::maxBoost), 3.0f, 1.0e-4f);
    EXPECT_NEAR (get (ids::targetLufs), -18.0f, 1.0e-4f);
    EXPECT_NEAR (get (ids::levelerTime), 3.0f, 1.0e-4f);
    EXPECT_EQ (juce::roundToInt (get (ids::detectionMode)), 1);
    EXPECT_NEAR (get (ids::ceiling), -1.5f, 1.0e-4f);
    EXPECT_NEAR (get (ids::transientDepth), 9.0f, 1.0e-4f);
    EXPECT_EQ (presetIndex(), 4);
    for (const auto& event : eventsFor (ids::maxBoost))
        if (event.kind == HostRecorder::Kind::value)
            EXPECT_NEAR (event.normalisedValue, parameter (ids::maxBoost).convertTo0to1 (3.0f), 1.0e-6f)
                << "only the slot's own boost is ever written";
}
} // namespace
