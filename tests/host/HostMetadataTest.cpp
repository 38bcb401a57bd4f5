// What a host lists about the built plug-ins before it loads one: category,
// manufacturer and version, as JUCE's VST3 and LV2 hosts read them from the
// binaries and the LV2 bundle's metadata.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
struct MetadataCase
{
    const char* name;
    bool isVst3;
    /** The category a host sorts the plug-in under. */
    const char* category;
};

class HostMetadataTest : public ::testing::TestWithParam<MetadataCase>
{
protected:
    juce::PluginDescription describe() const
    {
        std::unique_ptr<juce::AudioPluginFormat> format;
        juce::String identifier;
        if (GetParam().isVst3)
        {
            format = std::make_unique<juce::VST3PluginFormat>();
            identifier = QV_VST3_BUNDLE;
        }
        else
        {
            format = std::make_unique<juce::LV2PluginFormat>();
            // This bundle and the system's LV2 vocabulary bundles only: the
            // class labels come from the core vocabulary's own bundle.
            juce::FileSearchPath searchPath (QV_LV2_BUNDLE_DIR);
            searchPath.add (juce::File ("/usr/lib/lv2"));
            format->searchPathsForPlugins (searchPath, false, false);
            identifier = QV_LV2_URI;
        }
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, identifier);
        if (found.size() != 1)
        {
            ADD_FAILURE() << "found " << found.size() << " plug-ins at " << identifier;
            return {};
        }
        return *found[0];
    }
};

TEST_P (HostMetadataTest, CategoryManufacturerAndVersion)
{
    const auto description = describe();
    EXPECT_EQ (description.category, GetParam().category);
    EXPECT_EQ (description.manufacturerName, "Quorvel");
    EXPECT_FALSE (description.isInstrument);
    if (GetParam().isVst3)
        EXPECT_EQ (description.version, QV_VERSION);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostMetadataTest,
                          ::testing::Values (MetadataCase { "VST3", true, "Fx|Dynamics" },
                                             MetadataCase { "LV2", false, "Dynamics Plugin" }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
