#include "PluginEditor.h"

#include "PluginProcessor.h"
#include "ui/FontCompat.h"

namespace
{
constexpr int kTitleHeight = 36;
}

QuorvelAmbrelEditor::QuorvelAmbrelEditor (QuorvelAmbrelProcessor& owner)
    : juce::AudioProcessorEditor (owner), parameterList (owner)
{
    addAndMakeVisible (parameterList);
    setResizable (true, true);
    setResizeLimits (860, 320, 1600, 1400);
    setSize (980, 420);
}

QuorvelAmbrelEditor::~QuorvelAmbrelEditor() = default;

void QuorvelAmbrelEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff14161a));
    g.setColour (juce::Colours::white);
    g.setFont (qvui::makeFont (20.0f, juce::Font::bold));
    g.drawText ("Quorvel Ambrel", getLocalBounds().removeFromTop (kTitleHeight), juce::Justification::centred);
}

void QuorvelAmbrelEditor::resized()
{
    parameterList.setBounds (getLocalBounds().withTrimmedTop (kTitleHeight));
}
