#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class QuorvelAmbrelProcessor;

/** The plug-in window. For now it shows the product name over the framework's
    generic parameter list; the real layout and meter page replace it. */
class QuorvelAmbrelEditor : public juce::AudioProcessorEditor
{
public:
    explicit QuorvelAmbrelEditor (QuorvelAmbrelProcessor& owner);
    ~QuorvelAmbrelEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::GenericAudioProcessorEditor parameterList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelAmbrelEditor)
};
