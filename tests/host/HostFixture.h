#pragma once

// Loads one plug-in build in one format through JUCE's hosting classes, the
// way a host does: found by file (VST3) or by URI on a search path (LV2),
// instantiated at 48 kHz, no bus layout negotiated.

#include "BuiltPlugins.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qvhost
{
enum class Format { vst3, lv2 };


struct HostCase
{
    const BuiltPlugin* plugin;
    Format format;

    bool isVst3() const { return format == Format::vst3; }

    /** A test name: the build's, and the format. */
    std::string name() const { return testNameOf (*plugin) + (isVst3() ? "_VST3" : "_LV2"); }
};

inline std::ostream& operator<< (std::ostream& stream, const HostCase& hostCase) { return stream << hostCase.name(); }

/** Every build in both formats, or only the builds whose default buses have
    at least minimumChannels. */
inline std::vector<HostCase> hostCases (int minimumChannels = 1)
{
    std::vector<HostCase> cases;
    for (const auto& plugin : kBuiltPlugins)
        if (plugin.channels >= minimumChannels)
            for (auto format : { Format::vst3, Format::lv2 })
                cases.push_back ({ &plugin, format });
    return cases;
}

inline std::string hostCaseName (const ::testing::TestParamInfo<HostCase>& info) { return info.param.name(); }

/** The format's host object, ready to find this build. */
inline std::unique_ptr<juce::AudioPluginFormat> makeFormat (const HostCase& hostCase, bool withSystemVocabularies = false)
{
    if (hostCase.isVst3())
        return std::make_unique<juce::VST3PluginFormat>();

    auto format = std::make_unique<juce::LV2PluginFormat>();
    // The LV2 host finds bundles by search path and plug-ins by URI. Only
    // this build's folder is searched (and, for the class labels, the
    // system's vocabulary bundles): loading every plug-in installed on a
    // machine can crash on someone else's bundle.
    juce::FileSearchPath searchPath (hostCase.plugin->lv2BundleDirectory);
    if (withSystemVocabularies)
        searchPath.add (juce::File ("/usr/lib/lv2"));
    format->searchPathsForPlugins (searchPath, false, false);
    return format;
}

inline juce::String identifierOf (const HostCase& hostCase)
{
    return hostCase.isVst3() ? juce::String (hostCase.plugin->vst3Bundle) : juce::String (hostCase.plugin->lv2Uri);
}

/** A host holding one instance of the build under test. */
class HostFixture : public ::testing::TestWithParam<HostCase>
{
protected:
    static constexpr double kRate = 48000.0;

    void SetUp() override
    {
        format = makeFormat (GetParam());
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, identifierOf (GetParam()));
        ASSERT_EQ (found.size(), 1) << "no plug-in found at " << identifierOf (GetParam());
        description = *found[0];
        plugin = makeInstance (512);
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
        format.reset();
    }

    /** Another instance of the same build, not prepared. */
    std::unique_ptr<juce::AudioPluginInstance> makeInstance (int blockSize)
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (description, kRate, blockSize, error);
        if (instance == nullptr)
            ADD_FAILURE() << error;
        return instance;
    }

    /** The parameters that are ours: the wrappers' own bypass is left out. */
    static juce::Array<juce::AudioProcessorParameter*> pluginParameters (juce::AudioPluginInstance& instance)
    {
        juce::Array<juce::AudioProcessorParameter*> ours;
        for (auto* parameter : instance.getParameters())
            if (parameter != instance.getBypassParameter())
                ours.add (parameter);
        return ours;
    }

    static juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (128) == name)
                return parameter;
        ADD_FAILURE() << "no parameter named " << name;
        return nullptr;
    }

    /** A write from the host's side, as a normalised value. */
    static void setParameter (juce::AudioPluginInstance& instance, const juce::String& name, float normalised)
    {
        if (auto* parameter = parameterNamed (instance, name))
            parameter->setValueNotifyingHost (normalised);
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace qvhost
