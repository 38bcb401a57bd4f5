/*
 * Exercises a processor from construction to destruction without preparing it for playback. Moving
 * the preset raises presetChangePending and triggers an asynchronous update, and later results
 * depend on the message loop, so tests that wait for such results run that loop themselves. Most
 * tests use the fixture's processor and read its fields directly, while the teardown test builds
 * its own in order to decide when the object dies.
 */
#include "ProcessorFixture.h"

namespace
{
namespace ids = qvam::ids;

using ProcessorLifecycleTest = qvtest::ProcessorFixture;

TEST_F (ProcessorLifecycleTest, ConstructionTakesTheCurrentIndicesAndStartsTheTimer)
{
    EXPECT_EQ (processor->lastPresetIndex, 4);
    EXPECT_EQ (processor->appliedPresetIndex.load(), 4);
    EXPECT_EQ (processor->lastProfileIndex, 4);
    EXPECT_TRUE (processor->isTimerRunning());
    EXPECT_EQ (processor->getTimerInterval(), 100);
    EXPECT_FALSE (processor->isUpdatePending());
    EXPECT_FALSE (processor->presetChangePending.load());
    EXPECT_EQ (processor->bypassHistoryLength, 0);
    EXPECT_EQ (processor->channelWeights, (std::vector<double> { 1.0, 1.0 }));
    EXPECT_FALSE (processor->uiExpanded);
    EXPECT_FALSE (processor->uiLanguageJapanese);
}

TEST_F (ProcessorLifecycleTest, ListenerWatchesPresetOnly)
{
    for (const char* id : ids::all)
    {
        // The preset is skipped because moving it here would raise the flag that the first pair of
        // expectations needs clear; its own turn comes below.
        if (juce::String (id) == ids::preset)
            continue;
        auto& other = parameter (id);
        // Jumping to the far end of the range makes a real change from wherever the parameter
        // starts: 0.3 goes to 1, 0.8 goes to 0. Writing back the current value could pass without
        // proving anything.
        other.setValueNotifyingHost (other.getValue() > 0.5f ? 0.0f : 1.0f);
    }
    EXPECT_FALSE (processor->presetChangePending.load());
    EXPECT_FALSE (processor->isUpdatePending());

    set (ids::preset, 2.0f);
    EXPECT_TRUE (processor->presetChangePending.load());
    EXPECT_TRUE (processor->isUpdatePending());
}

TEST_F (ProcessorLifecycleTest, ListenerIgnoresThePresetWhileEchoIsSuppressed)
{
    processor->suppressPresetEcho.store (true);
    set (ids::preset, 2.0f);
    EXPECT_FALSE (processor->presetChangePending.load());
    processor->suppressPresetEcho.store (false);
}

/** Counts async updates delivered to a processor, through a counter that
    outlives it. */
class CountingProcessor : public QuorvelAmbrelProcessor
{
public:
    // The counter is held by reference, so the int must outlive the processor. The teardown test
    // declares it outside the inner scope for that reason.
    explicit CountingProcessor (int& counterToBump) : counter (counterToBump) {}
    void handleAsyncUpdate() override
    {
        ++counter;
        QuorvelAmbrelProcessor::handleAsyncUpdate();
    }

private:
    int& counter;
};

TEST (ProcessorTeardown, DeletingWithAPendingPresetChangeDeliversNothingAfterwards)
{
    int delivered = 0;
    {
        CountingProcessor pending (delivered);
        auto* presetParameter = pending.apvts.getParameter (ids::preset);
        presetParameter->setValueNotifyingHost (presetParameter->convertTo0to1 (8.0f));
        // If nothing were pending, the deletion below would prove nothing, so the test stops here.
        ASSERT_TRUE (pending.isUpdatePending());
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (250);
    EXPECT_EQ (delivered, 0);

    // The same sequence without the deletion does deliver: the counter works.
    CountingProcessor living (delivered);
    auto* presetParameter = living.apvts.getParameter (ids::preset);
    presetParameter->setValueNotifyingHost (presetParameter->convertTo0to1 (8.0f));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (250);
    // The counter still stands at 0 from the first half, so 1 means a single delivery for the one
    // preset change.
    EXPECT_EQ (delivered, 1);
}

TEST_F (ProcessorLifecycleTest, BookkeepingRunsEvery100MsOnAProcessorNeverPrepared)
{
    // No prepareToPlay: the real timer alone must notice the moved target.
    set (ids::preset, 0.0f);
    // 250 ms leaves room for two periods of the 100 ms timer. Preset 0 first brings the target to
    // -23; moving the target by 0.1 must then turn the preset index into 4 and leave -22.9 in
    // place.
    runMessageLoop (250);
    EXPECT_NEAR (get (ids::targetLufs), -23.0f, 1.0e-4f);
    set (ids::targetLufs, -22.9f);
    runMessageLoop (250);
    EXPECT_EQ (presetIndex(), 4);
    EXPECT_NEAR (get (ids::targetLufs), -22.9f, 1.0e-4f);
}

TEST_F (ProcessorLifecycleTest, NeverPreparedProcessorStillAnswersTheStateCalls)
{
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    EXPECT_GT (saved.getSize(), 8u);
    processor->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (presetIndex(), 4);
}

TEST_F (ProcessorLifecycleTest, ProgramInterfaceIsOneUnnamedProgram)
{
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    for (const int index : { -1, 0, 1, 9, 1000 })
        EXPECT_TRUE (processor->getProgramName (index).isEmpty()) << index;

    // Earlier events are dropped, so whatever the recorder holds afterwards comes from the two
    // calls below.
    recorder.events.clear();
    processor->setCurrentProgram (3);
    processor->changeProgramName (0, "renamed");
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_TRUE (processor->getProgramName (0).isEmpty());
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (ProcessorLifecycleTest, HostContractAnswers)
{
    EXPECT_EQ (processor->getName(), "Quorvel Ambrel");
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 2.5);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getBypassParameter(), nullptr);
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());
}

struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
    // Tells a layout without an input bus, which is accepted, from one whose input bus exists but
    // is disabled, which is refused. An empty channel set alone could not express both.
    bool hasInputBus;
    bool accepted;
};

TEST_F (ProcessorLifecycleTest, BusRuleAcceptsOneToTwelveChannelsInAnyPairing)
{
    using Set = juce::AudioChannelSet;
    const LayoutCase cases[] = {
        { "mono", Set::mono(), Set::mono(), true, true },
        { "stereo", Set::stereo(), Set::stereo(), true, true },
        { "5.1", Set::create5point1(), Set::create5point1(), true, true },
        { "7.1.4", Set::create7point1point4(), Set::create7point1point4(), true, true },
        { "1 in, 12 out", Set::mono(), Set::discreteChannels (12), true, true },
        { "12 discrete in, stereo out", Set::discreteChannels (12), Set::stereo(), true, true },
        { "13 in", Set::discreteChannels (13), Set::stereo(), true, false },
        { "13 out", Set::stereo(), Set::discreteChannels (13), true, false },
        { "no input bus", Set(), Set::stereo(), false, false },
        { "empty input set", Set::disabled(), Set::stereo(), true, false },
        { "empty output set", Set::stereo(), Set::disabled(), true, false },
    };

    for (const auto& testCase : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        if (testCase.hasInputBus)
            layout.inputBuses.add (testCase.input);
        layout.outputBuses.add (testCase.output);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), testCase.accepted) << testCase.name;
    }
}
} // namespace
