#pragma once

#include "params/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <thread>
#include <vector>

namespace qvui::testing
{
/** A processor that does nothing but hold the plug-in's seventeen
    parameters in a store, as the editor's controls see them. */
class ParameterStore : public juce::AudioProcessor
{
public:
    ParameterStore() : apvts (*this, nullptr, "PARAMETERS", qvam::createParameterLayout()) {}

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        juce::RangedAudioParameter* found = apvts.getParameter (id);
        jassert (found != nullptr);
        return *found;
    }

    /** The parameter's value in its own units. */
    float valueOf (const juce::String& id) { return parameter (id).convertFrom0to1 (parameter (id).getValue()); }

    /** Writes the value in units as a host does, from the calling thread. */
    void setFromHost (const juce::String& id, float valueInUnits)
    {
        juce::RangedAudioParameter& target = parameter (id);
        target.setValueNotifyingHost (target.convertTo0to1 (valueInUnits));
    }

    const juce::String getName() const override { return "ParameterStore"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState apvts;
};

/** What a host hears from a processor: value changes and gesture edges,
    in order, by parameter index. */
class HostRecorder : public juce::AudioProcessorListener
{
public:
    enum class Kind
    {
        gestureBegin,
        change,
        gestureEnd
    };
    struct Event
    {
        Kind kind;
        int parameterIndex;
        float normalisedValue;
    };

    explicit HostRecorder (juce::AudioProcessor& processorToWatch) : processor (processorToWatch)
    {
        processor.addListener (this);
    }
    ~HostRecorder() override { processor.removeListener (this); }
    HostRecorder (const HostRecorder&) = delete;
    HostRecorder& operator= (const HostRecorder&) = delete;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ({ Kind::change, index, value });
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ Kind::gestureBegin, index, 0.0f });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ Kind::gestureEnd, index, 0.0f });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<Event> events;

private:
    juce::AudioProcessor& processor;
};

/** Runs the message loop for a while: posted clicks and the attachments'
    async updates are delivered. */
inline void pumpMessages (int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Where a host's automation comes from. */
enum class HostThread
{
    message, // the attachment applies the change at once
    audio    // the attachment applies it on the message thread, asynchronously
};

inline const char* nameOf (HostThread thread) { return thread == HostThread::message ? "message thread" : "audio thread"; }

/** Runs write on the given thread, then lets the message loop deliver what
    the attachments queued. */
inline void writeAsHost (HostThread thread, const std::function<void()>& write)
{
    if (thread == HostThread::message)
        write();
    else
        std::thread (write).join();
    pumpMessages();
}
} // namespace qvui::testing
