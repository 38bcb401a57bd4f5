// The audio thread and the message thread at once, as in a host while a user
// works: processBlock (with host automation of "preset" and "profile" and
// the host's bypass) runs on its own thread while this thread does what the
// message thread does: timer ticks, preset and profile changes, A/B switches
// and copies, save and restore, meter resets, editors created, refreshed and
// destroyed, and the message loop in between. Built and run under
// ThreadSanitizer by the test script, where any data race fails the run.

#include "SnapshotValues.h"
#include "params/ParameterIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

namespace
{
namespace ids = qvam::ids;

/** A write on the user's behalf, as the editor makes it. */
void userWrites (juce::RangedAudioParameter& parameter, float valueInUnits)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (valueInUnits));
    parameter.endChangeGesture();
}

TEST (ProcessorConcurrency, AudioAndMessageThreadsShareOnlyWhatIsMadeToBeShared)
{
    auto processor = std::make_unique<QuorvelAmbrelProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::create5point1());
    layout.outputBuses.add (juce::AudioChannelSet::create5point1());
    ASSERT_TRUE (processor->setBusesLayout (layout));
    processor->prepareToPlay (48000.0, 256);

    auto& apvts = processor->apvts;
    auto* presetParameter = apvts.getParameter (ids::preset);
    auto* profileParameter = apvts.getParameter (ids::profile);
    ASSERT_NE (presetParameter, nullptr);
    ASSERT_NE (profileParameter, nullptr);

    std::atomic<bool> stop { false };
    std::atomic<int64_t> blocks { 0 };
    std::atomic<int64_t> nonFiniteSamples { 0 };

    std::thread audioThread ([&] {
        std::mt19937 random (3);
        juce::AudioBuffer<float> buffer (6, 256);
        juce::MidiBuffer midi;
        juce::Random noise (9);
        while (! stop.load())
        {
            for (int channel = 0; channel < 6; ++channel)
                for (int sample = 0; sample < 256; ++sample)
                    buffer.setSample (channel, sample, 0.2f * noise.nextFloat() - 0.1f);
            if (random() % 16 == 0)
                qvtest::hostAutomates (random() % 2 == 0 ? *presetParameter : *profileParameter,
                                       static_cast<float> (random() % 1000) / 999.0f);
            if (random() % 20 == 0)
                processor->processBlockBypassed (buffer, midi);
            else
                processor->processBlock (buffer, midi);
            for (int channel = 0; channel < 6; ++channel)
                for (int sample = 0; sample < 256; ++sample)
                    if (! std::isfinite (buffer.getSample (channel, sample)))
                        nonFiniteSamples.fetch_add (1);
            blocks.fetch_add (1);
        }
    });

    std::mt19937 random (4);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::MemoryBlock saved;
    int editorsCreated = 0;
    float meterSum = 0.0f;
    constexpr int kRounds = 120;
    constexpr int kBlocksPerRound = 2;
    for (int round = 0; round < kRounds; ++round)
    {
        // Keep both threads busy together however slow the machine (or the
        // sanitizer) is: each round waits for the audio thread to move on.
        while (blocks.load() < static_cast<int64_t> (round) * kBlocksPerRound)
            std::this_thread::yield();
        processor->timerCallback();
        switch (round % 8)
        {
            case 0: userWrites (*presetParameter, static_cast<float> (random() % 10)); break;
            case 1: userWrites (*profileParameter, static_cast<float> (random() % 5)); break;
            case 2:
                processor->abState.select (apvts, static_cast<int> (random() % 2));
                processor->syncPresetBaseline();
                break;
            case 3: processor->abState.copy (apvts); break;
            case 4: processor->getStateInformation (saved); break;
            case 5: processor->setStateInformation (saved.getData(), static_cast<int> (saved.getSize())); break;
            case 6: processor->meterResetRequested.store (true); break;
            default: userWrites (*apvts.getParameter (ids::targetLufs), -30.0f + static_cast<float> (random() % 20)); break;
        }

        if (round % 5 == 0)
        {
            if (editor == nullptr)
            {
                editor.reset (processor->createEditor());
                ++editorsCreated;
            }
            else
            {
                editor.reset();
            }
        }
        if (editor != nullptr)
        {
            // What the editor's refresh reads: the snapshot, value by value,
            // and a parameter snapshot of its own.
            for (const auto& [name, value] : qvtest::snapshotFloats (*processor))
                meterSum += std::isfinite (value->load()) ? 0.0f : 1.0f;
            const auto parameters = processor->readParameters();
            meterSum += std::isfinite (parameters.targetLufs) ? 0.0f : 1.0f;
            editor->setSize (900 + round, 400 + round);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    editor.reset();

    // Let the audio thread run on while the message thread is idle, then stop.
    const auto blocksBeforeIdle = blocks.load();
    while (blocks.load() < blocksBeforeIdle + 20)
        std::this_thread::yield();
    stop.store (true);
    audioThread.join();

    EXPECT_GE (blocks.load(), static_cast<int64_t> (kRounds) * kBlocksPerRound);
    EXPECT_EQ (nonFiniteSamples.load(), 0);
    EXPECT_EQ (meterSum, 0.0f) << "a snapshot or parameter value read by the editor was not finite";
    EXPECT_GE (editorsCreated, 10);
    processor.reset();
}
} // namespace
