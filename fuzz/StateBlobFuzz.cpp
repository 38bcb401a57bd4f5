// Saved projects are outside input: whatever bytes a host hands to
// setStateInformation must never crash, hang or leave a parameter outside
// its range, and the engine must keep producing finite audio afterwards.

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
struct FuzzHost
{
    FuzzHost()
    {
        // A 5.1 bus, so the binaural guard's restore path is live too.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::create5point1());
        layout.outputBuses.add (juce::AudioChannelSet::create5point1());
        processor.setBusesLayout (layout);
        processor.prepareToPlay (48000.0, kBlockSize);
        buffer.setSize (6, kBlockSize);
    }

    static constexpr int kBlockSize = 64;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    QuorvelAmbrelProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

void checkParameters (QuorvelAmbrelProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const float normalised = parameter->getValue();
        require (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f);
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& range = ranged->getNormalisableRange();
            const float inUnits = ranged->convertFrom0to1 (normalised);
            require (inUnits >= range.start && inUnits <= range.end);
        }
    }
    for (const auto& slot : processor.abState.slots)
        require (slot.size() < 100000);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static FuzzHost host;
    auto& processor = host.processor;

    processor.setStateInformation (data, static_cast<int> (size));
    checkParameters (processor);

    // One block takes any restored engine values over; the output must stay
    // finite and the leveler's gain within what a state may restore.
    for (int channel = 0; channel < host.buffer.getNumChannels(); ++channel)
        for (int sample = 0; sample < host.buffer.getNumSamples(); ++sample)
            host.buffer.setSample (channel, sample, 0.1f * std::sin (0.07f * static_cast<float> (sample + channel)));
    processor.processBlock (host.buffer, host.midi);
    for (int channel = 0; channel < host.buffer.getNumChannels(); ++channel)
        for (int sample = 0; sample < host.buffer.getNumSamples(); ++sample)
            require (std::isfinite (host.buffer.getSample (channel, sample)));
    require (std::isfinite (processor.engine.leveler.gainDb) && std::abs (processor.engine.leveler.gainDb) <= 48.0);
    require (processor.engine.appliedAimOffset >= -24.0 && processor.engine.appliedAimOffset <= 0.0);

    // What the plug-in saves after any restore, it reads back.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    checkParameters (processor);
    return 0;
}
