#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qvam::editortest
{
/** A processor on a bus of the given width, prepared at 48 kHz. */
inline std::unique_ptr<QuorvelAmbrelProcessor> makeProcessor (int channels)
{
    auto processor = std::make_unique<QuorvelAmbrelProcessor>();
    const auto set = juce::AudioChannelSet::discreteChannels (channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channels == 2 ? juce::AudioChannelSet::stereo() : set);
    layout.outputBuses.add (channels == 2 ? juce::AudioChannelSet::stereo() : set);
    processor->setBusesLayout (layout);
    processor->prepareToPlay (48000.0, 512);
    return processor;
}

/** Sets a parameter by id to a value in its own units, as the host would. */
inline void setParameter (QuorvelAmbrelProcessor& processor, const char* id, float value)
{
    juce::RangedAudioParameter* parameter = processor.apvts.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float parameterValue (QuorvelAmbrelProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

/** A stereo processor with an open editor. */
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = makeProcessor (channels());
        editor = std::make_unique<QuorvelAmbrelEditor> (*processor);
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    virtual int channels() const { return 2; }

    void reopen()
    {
        editor.reset();
        editor = std::make_unique<QuorvelAmbrelEditor> (*processor);
    }

    std::unique_ptr<QuorvelAmbrelProcessor> processor;
    std::unique_ptr<QuorvelAmbrelEditor> editor;
};
} // namespace qvam::editortest
