// Every saved-state input the fuzzer was seeded with or ever crashed on,
// replayed through a prepared processor: the restore must leave every
// parameter in its range and the audio finite.

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Reads the seed files and the crash files from disk and hands each file's bytes to a freshly
// prepared processor as saved state. The parameters are checked straight after the restore; one
// block of a quiet sine then runs through the restored settings, and its output and the leveler's
// gain are checked.
juce::Array<juce::File> filesIn (const char* folder)
{
    return juce::File (QV_FUZZ_INPUTS_DIR).getChildFile (folder).findChildFiles (juce::File::findFiles, false);
}

TEST (StateFuzzInputs, EveryKeptInputRestoresSafely)
{
    const auto regressions = filesIn ("regressions/StateBlobFuzz");
    // Just the crash folder has to hold files; an empty seed folder merely adds nothing to the
    // replay.
    ASSERT_FALSE (regressions.isEmpty()) << "the kept crash inputs are part of the replay";
    auto files = filesIn ("corpus/StateBlobFuzz");
    files.addArray (regressions);
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::MemoryBlock blob;
        ASSERT_TRUE (file.loadFileAsData (blob));

        // Built anew for each file, so nothing one input restored can carry over into the next.
        QuorvelAmbrelProcessor processor;
        processor.prepareToPlay (48000.0, 256);
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        for (auto* parameter : processor.getParameters())
        {
            const float value = parameter->getValue();
            EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << parameter->getName (64);
        }

        juce::AudioBuffer<float> buffer (2, 256);
        for (int sample = 0; sample < 256; ++sample)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, sample, 0.1f * std::sin (0.05f * static_cast<float> (sample)));
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        for (int sample = 0; sample < 256; ++sample)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, sample)));
        // The gain may be positive or negative, at most 48 dB either way.
        EXPECT_LE (std::abs (processor.engine.leveler.gainDb), 48.0);
        processor.releaseResources();
    }
}
} // namespace
