// What a host lists about the built plug-ins before it loads one: category,
// manufacturer and version, as JUCE's VST3 and LV2 hosts read them from the
// binaries and the LV2 bundles' metadata.

#include "HostFixture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace
{
using qvhost::HostCase;

/** The category a host sorts each build under, by test name. */
const std::map<std::string, std::string> kCategories {
    { "QuorvelAmbrel_VST3", "Fx|Dynamics" },
    { "QuorvelAmbrel_LV2", "Dynamics Plugin" },
    { "QuorvelAmbrel51_VST3", "Fx|Dynamics|Surround" },
    { "QuorvelAmbrel51_LV2", "Dynamics Plugin" },
    { "QuorvelAmbrel714_VST3", "Fx|Dynamics|Surround" },
    { "QuorvelAmbrel714_LV2", "Dynamics Plugin" },
};

class HostMetadataTest : public ::testing::TestWithParam<HostCase>
{
protected:
    juce::PluginDescription describe() const
    {
        // The LV2 class labels come from the core vocabulary's own bundle.
        const auto format = qvhost::makeFormat (GetParam(), true);
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, qvhost::identifierOf (GetParam()));
        if (found.size() != 1)
        {
            ADD_FAILURE() << "found " << found.size() << " plug-ins at " << qvhost::identifierOf (GetParam());
            return {};
        }
        return *found[0];
    }
};

TEST_P (HostMetadataTest, CategoryManufacturerAndVersion)
{
    const auto expectedCategory = kCategories.find (GetParam().name());
    ASSERT_NE (expectedCategory, kCategories.end()) << "no category listed for " << GetParam().name();
    const auto description = describe();
    EXPECT_EQ (description.name, GetParam().plugin->name);
    EXPECT_EQ (description.category.toStdString(), expectedCategory->second);
    EXPECT_EQ (description.manufacturerName, "Quorvel");
    EXPECT_FALSE (description.isInstrument);
    if (GetParam().isVst3())
        EXPECT_EQ (description.version, QV_VERSION);
}

TEST (HostMetadata, EachBuildHasItsOwnIdentity)
{
    // Hosts key saved projects to the VST3 class id (which JUCE's host
    // hashes into the unique id) and to the LV2 URI: no two builds may share
    // one, and the stereo build keeps the URI it was first released with.
    juce::StringArray vst3Ids, lv2Uris;
    for (const auto& hostCase : qvhost::hostCases())
    {
        const auto format = qvhost::makeFormat (hostCase);
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, qvhost::identifierOf (hostCase));
        ASSERT_EQ (found.size(), 1) << hostCase.name();
        if (hostCase.isVst3())
            vst3Ids.add (juce::String::toHexString (found[0]->uniqueId));
        else
            lv2Uris.add (found[0]->fileOrIdentifier);
    }
    for (const auto* ids : { &vst3Ids, &lv2Uris })
    {
        juce::StringArray distinct (*ids);
        distinct.removeDuplicates (false);
        EXPECT_EQ (distinct.size(), ids->size()) << ids->joinIntoString (", ");
    }
    ASSERT_FALSE (lv2Uris.isEmpty());
    EXPECT_EQ (lv2Uris[0], "https://quorvel.audio/plugins/ambrel");
}

INSTANTIATE_TEST_SUITE_P (Builds, HostMetadataTest, ::testing::ValuesIn (qvhost::hostCases()), qvhost::hostCaseName);
} // namespace
