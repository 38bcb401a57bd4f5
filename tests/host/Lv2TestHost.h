#pragma once

// A minimal LV2 host on lilv, the library most Linux LV2 hosts are built
// on (here the copy JUCE's LV2 host compiles in, with its headers): it
// instantiates one plug-in from its bundle, runs it block by block and
// speaks the patch extension on its control ports, so a test sees the
// property messages a host like Ardour would receive.

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qvhost
{
class Lv2TestHost
{
public:
    /** The plug-in of this URI from its .lv2 bundle folder, instantiated and
        activated at 48 kHz with blocks of up to kMaxBlock frames. Check
        isReady() before anything else. */
    Lv2TestHost (const std::string& bundleFolder, const std::string& pluginUri);
    ~Lv2TestHost();

    Lv2TestHost (const Lv2TestHost&) = delete;
    Lv2TestHost& operator= (const Lv2TestHost&) = delete;

    static constexpr uint32_t kMaxBlock = 512;

    bool isReady() const { return instance != nullptr; }
    LilvWorld* getWorld() const { return world; }
    const LilvPlugin* getPlugin() const { return plugin; }

    /** A property message in plain units, by the property's full URI. */
    struct PropertyValue
    {
        std::string property;
        float value;
    };

    /** Runs one block of silence with the given messages on the control
        input (patch:Set for each value, then a patch:Get when asked) and
        returns the patch:Set messages the plug-in wrote, in order. */
    std::vector<PropertyValue> run (const std::vector<PropertyValue>& valuesToSet = {}, bool requestAll = false);

    /** The plug-in's state as its state interface stores it, key by key. */
    struct StoredValue
    {
        std::vector<uint8_t> bytes;
        uint32_t type;
        uint32_t flags;
    };
    using State = std::map<uint32_t, StoredValue>;
    State saveState();
    /** Hands the plug-in a state saved by saveState(), as a host does when
        it opens a project. */
    bool restoreState (const State& state);

    uint32_t map (const char* uri);
    const char* unmap (uint32_t urid);

private:
    struct Buffers;

    const LV2_State_Interface* stateInterface() const;

    std::mutex uridLock;
    std::map<std::string, uint32_t> uridsByUri;
    std::vector<std::string> urisByUrid;

    LV2_URID_Map mapFeatureData;
    LV2_URID_Unmap unmapFeatureData;
    std::vector<LV2_Options_Option> options;
    int32_t maxBlockOption = static_cast<int32_t> (kMaxBlock);
    float sampleRateOption = 48000.0f;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedBlockFeature {};
    std::vector<const LV2_Feature*> features;

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::unique_ptr<Buffers> buffers;
    LV2_Atom_Forge forge {};
};
} // namespace qvhost
