// What an LV2 host learns of the parameters. An LV2 host keeps no values of
// its own: its generic controls show what the plug-in's patch:Set messages
// tell it. Each build is loaded through a lilv host of the tests' own and
// must announce every value in its first block, and every restored value in
// the block after a state is restored, the way a host reopening a project
// restores one.

#include "BuiltPlugins.h"
#include "Lv2TestHost.h"

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using qvhost::BuiltPlugin;
using qvhost::Lv2TestHost;

/** The last value each property was given, by property id (the part of the
    URI after the plug-in's own). */
std::map<std::string, float> byId (const BuiltPlugin& plugin, const std::vector<Lv2TestHost::PropertyValue>& messages)
{
    const std::string prefix = std::string (plugin.lv2Uri) + ":";
    std::map<std::string, float> values;
    for (const auto& message : messages)
        if (message.property.rfind (prefix, 0) == 0)
            values[message.property.substr (prefix.size())] = message.value;
    return values;
}

/** Every property the bundle declares writable, with its lv2:default. */
std::map<std::string, float> declaredDefaults (const BuiltPlugin& plugin, Lv2TestHost& host)
{
    LilvWorld* world = host.getWorld();
    LilvNode* writable = lilv_new_uri (world, LV2_PATCH__writable);
    LilvNode* defaultPredicate = lilv_new_uri (world, LV2_CORE__default);
    const std::string prefix = std::string (plugin.lv2Uri) + ":";
    std::map<std::string, float> defaults;
    LilvNodes* properties = lilv_plugin_get_value (host.getPlugin(), writable);
    LILV_FOREACH (nodes, iterator, properties)
    {
        const LilvNode* property = lilv_nodes_get (properties, iterator);
        LilvNode* value = lilv_world_get (world, property, defaultPredicate, nullptr);
        const std::string uri = lilv_node_as_uri (property);
        if (value != nullptr && uri.rfind (prefix, 0) == 0)
            defaults[uri.substr (prefix.size())] = lilv_node_as_float (value);
        lilv_node_free (value);
    }
    lilv_nodes_free (properties);
    lilv_node_free (defaultPredicate);
    lilv_node_free (writable);
    return defaults;
}

class Lv2PatchTest : public ::testing::TestWithParam<const BuiltPlugin*>
{
protected:
    std::unique_ptr<Lv2TestHost> load() const
    {
        auto host = std::make_unique<Lv2TestHost> (GetParam()->lv2Bundle, GetParam()->lv2Uri);
        if (! host->isReady())
            ADD_FAILURE() << "cannot instantiate " << GetParam()->lv2Uri;
        return host;
    }

    std::string property (const char* id) const { return std::string (GetParam()->lv2Uri) + ":" + id; }
};

TEST_P (Lv2PatchTest, TheFirstBlockAnnouncesEveryValue)
{
    // A freshly loaded plug-in: the host learns all seventeen values at
    // once, at their defaults (a -23 LUFS target, not 0).
    auto host = load();
    ASSERT_TRUE (host->isReady());
    const auto defaults = declaredDefaults (*GetParam(), *host);
    ASSERT_EQ (defaults.size(), 17u);

    const auto announced = byId (*GetParam(), host->run());

    EXPECT_EQ (announced.size(), defaults.size());
    for (const auto& [id, value] : defaults)
    {
        const auto found = announced.find (id);
        ASSERT_NE (found, announced.end()) << id << " is not announced";
        EXPECT_NEAR (found->second, value, 1.0e-4f) << id;
    }
    EXPECT_NEAR (announced.at ("targetLufs"), -23.0f, 1.0e-4f);
}

TEST_P (Lv2PatchTest, ARestoredStateIsAnnouncedInFull)
{
    // A project saved with a -16 LUFS target and the de-clipper on, opened
    // into a plug-in that has run a while: every value is announced again,
    // the restored ones and those the project left at their defaults.
    auto original = load();
    ASSERT_TRUE (original->isReady());
    original->run ({ { property ("targetLufs"), -16.0f }, { property ("deClip"), 1.0f } });
    original->run();
    const auto saved = original->saveState();
    ASSERT_FALSE (saved.empty());

    auto reopened = load();
    ASSERT_TRUE (reopened->isReady());
    const auto defaults = declaredDefaults (*GetParam(), *reopened);
    reopened->run();
    reopened->run();
    ASSERT_TRUE (reopened->restoreState (saved));

    const auto announced = byId (*GetParam(), reopened->run());

    EXPECT_EQ (announced.size(), defaults.size());
    for (const auto& [id, value] : defaults)
    {
        const auto found = announced.find (id);
        ASSERT_NE (found, announced.end()) << id << " is not announced after the restore";
        const float expected = id == "targetLufs" ? -16.0f : id == "deClip" ? 1.0f : value;
        EXPECT_NEAR (found->second, expected, 1.0e-4f) << id;
    }
}

INSTANTIATE_TEST_SUITE_P (Builds, Lv2PatchTest, ::testing::ValuesIn (qvhost::allBuilds()),
                          [] (const auto& info) { return qvhost::testNameOf (*info.param); });
} // namespace
