// A restored state sets every parameter to exactly the saved value, whatever
// raw value a host left it at. The sequence of a plug-in validator's state
// restoration check: odd normalised values written through the host
// interface, a saved state restored, every value compared.

#include "ProcessorFixture.h"

#include <memory>
#include <utility>
#include <vector>

namespace
{
namespace ids = qvam::ids;

enum class HostWrite
{
    notifying,  ///< setValueNotifyingHost, as a host's automation arrives
    plain,      ///< setValue alone, as a host that sets and then asks
};

struct RawWriteRow
{
    const char* name;
    HostWrite write;
    /** The raw normalised value written to every switch... */
    float switchValue;
    /** ... and to every other parameter. */
    float otherValue;
    /** How far a restored switch may be from the saved 0 or 1. */
    float switchTolerance;
    /** How far any other restored parameter may be, normalised. */
    float otherTolerance;
};

// A raw value above one half reads as on, below as off; the saved state has
// switches both on and off, so every row leaves some switch on the saved
// side but off 0 and 1.
const RawWriteRow kRawWrites[] = {
    { "just above half, notifying", HostWrite::notifying, 0.507f, 0.3172f, 0.0f, 1.0e-6f },
    { "just below half, notifying", HostWrite::notifying, 0.493f, 0.8119f, 0.0f, 1.0e-6f },
    { "exactly half, plain", HostWrite::plain, 0.5f, 0.5f, 0.0f, 1.0e-6f },
    { "near the top, plain", HostWrite::plain, 0.999f, 0.001f, 0.0f, 1.0e-6f },
    { "near the bottom, notifying", HostWrite::notifying, 0.001f, 0.999f, 0.0f, 1.0e-6f },
};

/** Switches on and off, choices and numbers away from their ends, in units. */
const std::pair<const char*, float> kDistinctSetting[] = {
    { ids::profile, 3.0f },       { ids::targetLufs, -16.4f },      { ids::levelerTime, 3.25f },
    { ids::maxBoost, 7.5f },      { ids::maxCut, 18.2f },           { ids::limiterMode, 1.0f },
    { ids::detectionMode, 1.0f }, { ids::ceiling, -2.3f },          { ids::binauralLimitLufs, -27.5f },
    { ids::transientDepth, 6.1f }, { ids::levelerOn, 1.0f },        { ids::limiterOn, 0.0f },
    { ids::bypass, 1.0f },        { ids::deClip, 1.0f },            { ids::binauralGuard, 0.0f },
    { ids::tonalKeepOff, 1.0f },
};

bool isSwitch (const juce::RangedAudioParameter& parameter)
{
    return dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr;
}

class StateRestoreTest : public qvtest::ProcessorFixture
{
protected:
    /** A setting unlike the defaults, saved as a host saves it. */
    juce::MemoryBlock saveDistinctSetting()
    {
        for (const auto& [id, valueInUnits] : kDistinctSetting)
            set (id, valueInUnits);
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);
        return blob;
    }

    /** Each parameter's saved value as the blob carries it (in units),
        normalised by the parameter's own range. */
    std::vector<float> savedNormalised (const juce::MemoryBlock& blob)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
        std::vector<float> values;
        for (const char* id : ids::all)
        {
            const juce::XmlElement* saved = nullptr;
            for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
                if (child->getStringAttribute ("id") == id)
                    saved = child;
            if (saved == nullptr)
                throw std::runtime_error (std::string ("the blob saves no ") + id);
            values.push_back (parameter (id).convertTo0to1 (static_cast<float> (saved->getDoubleAttribute ("value"))));
        }
        return values;
    }

    void writeRaw (const RawWriteRow& row)
    {
        for (const char* id : ids::all)
        {
            auto& target = parameter (id);
            const float value = isSwitch (target) ? row.switchValue : row.otherValue;
            if (row.write == HostWrite::notifying)
                target.setValueNotifyingHost (value);
            else
                target.setValue (value);
        }
    }
};

TEST_F (StateRestoreTest, EveryParameterTakesTheSavedValueWhateverRawValueItHeld)
{
    const auto blob = saveDistinctSetting();
    const auto saved = savedNormalised (blob);

    for (const auto& row : kRawWrites)
    {
        SCOPED_TRACE (row.name);
        writeRaw (row);
        processor->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

        for (int index = 0; index < ids::kNumParameters; ++index)
        {
            const char* id = ids::all[index];
            auto& restored = parameter (id);
            const float tolerance = isSwitch (restored) ? row.switchTolerance : row.otherTolerance;
            EXPECT_NEAR (restored.getValue(), saved[static_cast<size_t> (index)], tolerance) << id;
            // The engine reads the store's raw value in units: the same.
            EXPECT_NEAR (processor->apvts.getRawParameterValue (id)->load(),
                         restored.convertFrom0to1 (saved[static_cast<size_t> (index)]), 1.0e-4f)
                << id << " as the engine reads it";
        }
    }
}

TEST_F (StateRestoreTest, ARestoreTellsTheHostEveryValue)
{
    // A host that keeps no values of its own (LV2) learns the restored ones
    // from the plug-in alone, also those the restore left where they were.
    const auto blob = saveDistinctSetting();
    const auto saved = savedNormalised (blob);
    recorder.events.clear();

    processor->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

    for (int index = 0; index < ids::kNumParameters; ++index)
    {
        const auto events = eventsFor (ids::all[index]);
        ASSERT_FALSE (events.empty()) << ids::all[index] << " is not announced";
        EXPECT_EQ (events.back().kind, qvtest::HostRecorder::Kind::value) << ids::all[index];
        EXPECT_NEAR (events.back().normalisedValue, saved[static_cast<size_t> (index)], 1.0e-6f) << ids::all[index];
    }
}
} // namespace
