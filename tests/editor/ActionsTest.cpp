/*
 * Tests that pressing the editor's A/B, copy and meter-reset buttons changes the processor's
 * state, and that the editor shows this state. Buttons are pressed by calling onClick directly, so
 * the handler has finished when the call returns. What the editor does later, on its timer or in
 * queued messages, needs settle() or a direct call to timerCallback() or refreshMeters(). The slot
 * tests share processor->abState, where slot 0 is A and slot 1 is B, and compare it with the live
 * parameters and the top bar.
 */
#include "EditorFixture.h"

#include "params/ParameterIds.h"

namespace
{
using qvam::editortest::EditorTest;
using qvam::editortest::parameterValue;
using qvam::editortest::setParameter;

constexpr int kEbuPreset = 0;
constexpr int kJazzPreset = 6;

// Runs the message loop for a quarter of a second, so timers and queued callbacks take effect
// before the next check.
void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (250); }

/** Overwrites one captured value of a slot, in the parameter's own units. */
void setSlotValue (QuorvelAmbrelProcessor& processor, int slot, const char* id, float value)
{
    // Slots hold normalised 0 to 1 values, hence the conversion below. Only the stored copy
    // changes, not the live parameter, so the new value shows up once the slot is selected.
    for (auto& [slotId, normalised] : processor.abState.slots[static_cast<size_t> (slot)])
        if (slotId == id)
        {
            normalised = processor.apvts.getParameter (id)->convertTo0to1 (value);
            return;
        }
    ADD_FAILURE() << id << " is not in the slot";
}

void expectSlotShown (QuorvelAmbrelEditor& editor, int slot)
{
    // The copy text names the active slot as the source, so it must turn round together with the
    // toggle states.
    EXPECT_EQ (editor.topBar.slotA.getToggleState(), slot == 0);
    EXPECT_EQ (editor.topBar.slotB.getToggleState(), slot == 1);
    EXPECT_EQ (editor.topBar.copy.getButtonText(), slot == 0 ? "COPY A>B" : "COPY B>A");
}

TEST_F (EditorTest, SlotButtonsRestoreTheSlotsOwnValuesWithoutAPresetRow)
{
    setParameter (*processor, qvam::ids::preset, kEbuPreset);
    settle();
    const float ebuCeiling = parameterValue (*processor, qvam::ids::ceiling);
    expectSlotShown (*editor, 0);

    // First press of B: a copy of A, nothing changes.
    editor->topBar.slotB.onClick();
    settle();
    expectSlotShown (*editor, 1);
    EXPECT_TRUE (processor->abState.valid[0] && processor->abState.valid[1]);
    EXPECT_FLOAT_EQ (parameterValue (*processor, qvam::ids::ceiling), ebuCeiling);

    // Back on A, give B the "Jazz" preset with a ceiling of its own.
    editor->topBar.slotA.onClick();
    settle();
    expectSlotShown (*editor, 0);
    // B now holds preset 6 together with a ceiling and a boost set by hand. Restoring it changes
    // the preset parameter too, which must not pull in the preset's own row over these two values.
    setSlotValue (*processor, 1, qvam::ids::preset, kJazzPreset);
    setSlotValue (*processor, 1, qvam::ids::ceiling, -4.5f);
    setSlotValue (*processor, 1, qvam::ids::maxBoost, 3.0f);

    editor->topBar.slotB.onClick();
    settle();
    expectSlotShown (*editor, 1);
    // Had the "Jazz" row been applied, its ceiling and boost would stand.
    EXPECT_NEAR (parameterValue (*processor, qvam::ids::ceiling), -4.5f, 0.05f);
    EXPECT_NEAR (parameterValue (*processor, qvam::ids::maxBoost), 3.0f, 0.05f);

    // A must come back with its preset and ceiling untouched by the edits made to B.
    editor->topBar.slotA.onClick();
    settle();
    EXPECT_NEAR (parameterValue (*processor, qvam::ids::preset), kEbuPreset, 0.05f);
    EXPECT_NEAR (parameterValue (*processor, qvam::ids::ceiling), ebuCeiling, 0.05f);
}

TEST_F (EditorTest, CopyMakesTheOtherSlotEqualAndKeepsTheActiveOne)
{
    // The live value is changed without a slot switch, so the copy has to take in the current
    // parameters for the switch to B below to keep -19.
    setParameter (*processor, qvam::ids::targetLufs, -19.0f);
    editor->topBar.copy.onClick();
    EXPECT_EQ (processor->abState.active, 0);
    EXPECT_TRUE (processor->abState.valid[0] && processor->abState.valid[1]);
    EXPECT_EQ (processor->abState.slots[0], processor->abState.slots[1]);
    expectSlotShown (*editor, 0);

    // Nothing is written by the switch to the identical slot.
    editor->topBar.slotB.onClick();
    EXPECT_NEAR (parameterValue (*processor, qvam::ids::targetLufs), -19.0f, 0.01f);
}

TEST_F (EditorTest, ASlotChangeByAStateReloadShowsWithinOneTick)
{
    // The state is saved while B is active, then A is selected again, so the reload has to change
    // the active slot by itself.
    processor->abState.select (processor->apvts, 1);
    juce::MemoryBlock savedOnB;
    processor->getStateInformation (savedOnB);
    processor->abState.select (processor->apvts, 0);
    editor->timerCallback();
    expectSlotShown (*editor, 0);

    processor->setStateInformation (savedOnB.getData(), static_cast<int> (savedOnB.getSize()));
    // The processor has switched already, but the editor learns of it only by looking at abState
    // on its tick.
    ASSERT_EQ (processor->abState.active, 1);
    editor->timerCallback();
    expectSlotShown (*editor, 1);
}

TEST_F (EditorTest, OpeningOnSlotBShowsBAndTheCopyDirection)
{
    // The slot changes before the new editor exists and no tick runs after reopen(), so the
    // constructor alone must show B.
    processor->abState.select (processor->apvts, 1);
    reopen();
    expectSlotShown (*editor, 1);
}

TEST_F (EditorTest, ResetMetersClearsThePublishedValuesAtOnceAndTheMetersOnTheNextBlock)
{
    // Six seconds of a -10 dBFS tone give valid integrated values on both sides.
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // Captured by reference, so the tone's phase runs on across blocks and across calls of
    // runBlocks.
    double phase = 0.0;
    const auto runBlocks = [&] (float amplitude, int count)
    {
        for (int b = 0; b < count; ++b)
        {
            // processBlock writes its output into the same buffer, so the input is filled in
            // afresh for every block.
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const float sample = amplitude * static_cast<float> (std::sin (phase));
                phase += 2.0 * juce::MathConstants<double>::pi * 997.0 / 48000.0;
                block.setSample (0, i, sample);
                block.setSample (1, i, sample);
            }
            processor->processBlock (block, midi);
        }
    };
    // 288000 / 512 rounds down to 562 blocks, just under six seconds. An amplitude of 0.316 is 20
    // * log10 (0.316), about -10 dBFS.
    runBlocks (0.316f, 48000 * 6 / 512);
    // Half a second of silence empties the detectors' delay lines.
    runBlocks (0.0f, 48000 / 2 / 512);
    ASSERT_NE (processor->outIntegratedValid.load(), 0);
    ASSERT_NEAR (processor->inTruePeak.load(), -10.0f, 0.5f);
    editor->refreshMeters();
    ASSERT_TRUE (editor->outReadout.getNote().startsWith ("I -"));

    editor->resetButton.onClick();
    // No block has run since the press, so the request is still pending while the published values
    // are already cleared.
    EXPECT_TRUE (processor->meterResetRequested.load());
    EXPECT_EQ (processor->inTruePeak.load(), -240.0f);
    EXPECT_EQ (processor->outTruePeak.load(), -240.0f);
    for (const std::atomic<float>* loudness : { &processor->inIntegrated, &processor->outIntegrated,
                                                &processor->binauralIntegrated, &processor->binauralShortTerm })
        EXPECT_EQ (loudness->load(), -120.0f);
    for (const std::atomic<float>* range : { &processor->inLra, &processor->outLra, &processor->binauralGapLu })
        EXPECT_EQ (range->load(), 0.0f);
    for (const std::atomic<int32_t>* flag : { &processor->guardPulling, &processor->binauralValid,
                                              &processor->inIntegratedValid, &processor->outIntegratedValid })
        EXPECT_EQ (flag->load(), 0);

    // The next tick shows the cleared state.
    editor->refreshMeters();
    EXPECT_EQ (editor->outReadout.getNote(), "I measuring...");
    EXPECT_EQ (editor->gainReadout.getNote(), "TP " + juce::String::fromUTF8 ("\xe2\x80\x94"));

    // The audio thread takes the request: the peak hold starts again from
    // the quieter tone that follows instead of keeping the -10 dBTP.
    runBlocks (0.0316f, 4);
    EXPECT_FALSE (processor->meterResetRequested.load());
    EXPECT_NEAR (processor->inTruePeak.load(), -30.0f, 0.5f);
}
} // namespace
