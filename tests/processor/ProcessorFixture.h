#pragma once

#include "PluginProcessor.h"
#include "params/ParameterIds.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qvtest
{
/** Records what the host is told, in order: gesture begins and ends and
    value changes, by parameter index. */
struct HostRecorder : juce::AudioProcessorListener
{
    enum class Kind { begin, value, end };
    struct Event
    {
        Kind kind;
        int parameterIndex;
        float normalisedValue;
    };
    std::vector<Event> events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ({ Kind::value, index, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ Kind::begin, index, 0.0f });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ Kind::end, index, 0.0f });
    }
};

/** Index of an ID in the host's parameter list. */
inline int parameterIndex (const char* id)
{
    for (int index = 0; index < qvam::ids::kNumParameters; ++index)
        if (juce::String (qvam::ids::all[index]) == id)
            return index;
    return -1;
}

/** A processor as a host holds it, with helpers that write parameters the way
    a host or the editor does (through the normalised value, notifying). */
class ProcessorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        recorder.events.clear();
        processor = std::make_unique<QuorvelAmbrelProcessor>();
        processor->addListener (&recorder);
    }

    void TearDown() override
    {
        if (processor != nullptr)
            processor->removeListener (&recorder);
        processor.reset();
    }

    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* found = processor->apvts.getParameter (id);
        if (found == nullptr)
            throw std::runtime_error (std::string ("no parameter ") + id);
        return *found;
    }

    /** A host or user write, value in the parameter's units. */
    void set (const char* id, float valueInUnits)
    {
        auto& target = parameter (id);
        target.setValueNotifyingHost (target.convertTo0to1 (valueInUnits));
    }

    float get (const char* id)
    {
        auto& source = parameter (id);
        return source.convertFrom0to1 (source.getValue());
    }

    int presetIndex() { return juce::roundToInt (get (qvam::ids::preset)); }
    int profileIndex() { return juce::roundToInt (get (qvam::ids::profile)); }

    /** Selects a preset and lets the message thread apply it, as after a
        user's choice in the editor. */
    void selectPreset (int index)
    {
        set (qvam::ids::preset, static_cast<float> (index));
        processor->handleAsyncUpdate();
        processor->timerCallback();
    }

    void timerTick() { processor->timerCallback(); }

    /** Runs the real message loop for a while: timers and async updates fire. */
    static void runMessageLoop (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    std::vector<HostRecorder::Event> eventsFor (const char* id) const
    {
        std::vector<HostRecorder::Event> matching;
        for (const auto& event : recorder.events)
            if (event.parameterIndex == parameterIndex (id))
                matching.push_back (event);
        return matching;
    }

    std::unique_ptr<QuorvelAmbrelProcessor> processor;
    HostRecorder recorder;
};
} // namespace qvtest
