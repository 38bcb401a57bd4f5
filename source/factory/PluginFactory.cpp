// Compiled into each plug-in build's own shared code, once per build (see
// cmake/Plugin.cmake): the framework's wrappers create the processor here,
// with that build's name (JucePlugin_Name) and default buses.
#include "PluginProcessor.h"

#ifndef QV_DEFAULT_BUS_LAYOUT
  #error "QV_DEFAULT_BUS_LAYOUT must name the juce::AudioChannelSet factory of this build's default buses"
#endif

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuorvelAmbrelProcessor (JucePlugin_Name, juce::AudioChannelSet::QV_DEFAULT_BUS_LAYOUT());
}
