/*
 * Runs one LV2 plug-in through lilv without an audio device, passing parameter values as patch
 * messages. The constructor loads the bundle, instantiates the plug-in, gives every port memory
 * and activates it. After that, run() writes an atom sequence for the plug-in, processes one block
 * and decodes the patch:Set messages that come back, while saveState() and restoreState() use the
 * plug-in's state interface. All of them rely on one table of URIDs, filled by map() on behalf of
 * both the host and the plug-in. If loading fails there is no instance, and the calls return empty
 * results or false.
 */
#include "Lv2TestHost.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>

#include <cstring>

namespace qvhost
{
namespace
{
/** Room for a few hundred property messages each way. */
constexpr size_t kSequenceBytes = 65536;
/** The designation of a plug-in's enabled (not bypassed) port; newer than
    the LV2 headers of Debian 12. */
constexpr const char* kEnabledDesignation = "http://lv2plug.in/ns/lv2core#enabled";

/** A lilv node that frees itself. */
struct Node
{
    // Takes ownership of the node, so pass only nodes the caller must free, not ones borrowed from
    // a lilv collection.
    explicit Node (LilvNode* made) : node (made) {}
    ~Node() { lilv_node_free (node); }
    // A copy would free the same node twice.
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    LilvNode* node;
};
} // namespace

// The plug-in keeps raw pointers into these vectors from connect_port on, so none may be resized
// or reassigned while the instance lives.
struct Lv2TestHost::Buffers
{
    std::vector<std::vector<float>> ports;     ///< audio and control ports, by index
    std::vector<uint64_t> controlIn;           ///< atom sequences, 64-bit aligned
    std::vector<uint64_t> controlOut;
    int64_t controlInPort = -1, controlOutPort = -1;
};

Lv2TestHost::Lv2TestHost (const std::string& bundleFolder, const std::string& pluginUri)
    : buffers (std::make_unique<Buffers>())
{
    // LV2 calls back through plain C functions, so the object travels as the handle. Its address
    // must therefore stay the same for as long as the instance exists.
    mapFeatureData.handle = this;
    mapFeatureData.map = [] (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<Lv2TestHost*> (handle)->map (uri); };
    unmapFeatureData.handle = this;
    unmapFeatureData.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid) { return static_cast<Lv2TestHost*> (handle)->unmap (urid); };

    // The all-zero last entry ends the list; the plug-in reads entries until it meets one. The
    // values are passed by address, so the option members must outlive the instance.
    options = {
        { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &maxBlockOption },
        { LV2_OPTIONS_INSTANCE, 0, map (LV2_PARAMETERS__sampleRate), sizeof (float), map (LV2_ATOM__Float), &sampleRateOption },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    mapFeature = { LV2_URID__map, &mapFeatureData };
    unmapFeature = { LV2_URID__unmap, &unmapFeatureData };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedBlockFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedBlockFeature, nullptr };
    // The forge looks up its atom types through the map callback, so that must be set by now.
    lv2_atom_forge_init (&forge, &mapFeatureData);

    // This bundle only: a test never loads someone else's plug-ins.
    world = lilv_world_new();
    // A bundle URI has to end in a slash for lilv to resolve the files inside it: "/a/b.lv2"
    // becomes "/a/b.lv2/".
    const std::string folder = bundleFolder.back() == '/' ? bundleFolder : bundleFolder + "/";
    const Node bundleUri (lilv_new_file_uri (world, nullptr, folder.c_str()));
    lilv_world_load_bundle (world, bundleUri.node);
    const Node uri (lilv_new_uri (world, pluginUri.c_str()));
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri.node);
    if (plugin == nullptr)
        return;

    instance = lilv_plugin_instantiate (plugin, 48000.0, features.data());
    if (instance == nullptr)
        return;

    const Node audioClass (lilv_new_uri (world, LV2_CORE__AudioPort));
    const Node atomClass (lilv_new_uri (world, LV2_ATOM__AtomPort));
    const Node inputClass (lilv_new_uri (world, LV2_CORE__InputPort));
    const Node enabledDesignation (lilv_new_uri (world, kEnabledDesignation));
    const Node designationPredicate (lilv_new_uri (world, LV2_CORE__designation));
    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    // Sized once, before any pointer is handed out. Entries of atom ports stay empty, since those
    // use the sequence buffers instead.
    buffers->ports.resize (numPorts);
    // 65536 bytes make 8192 elements of 8 bytes.
    buffers->controlIn.assign (kSequenceBytes / sizeof (uint64_t), 0);
    buffers->controlOut.assign (kSequenceBytes / sizeof (uint64_t), 0);
    for (uint32_t index = 0; index < numPorts; ++index)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, index);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass.node);
        if (lilv_port_is_a (plugin, port, atomClass.node))
        {
            // There is one buffer for each direction, so atom ports of the same direction would
            // share it.
            auto& sequence = isInput ? buffers->controlIn : buffers->controlOut;
            (isInput ? buffers->controlInPort : buffers->controlOutPort) = index;
            lilv_instance_connect_port (instance, index, sequence.data());
            continue;
        }
        auto& data = buffers->ports[index];
        if (lilv_port_is_a (plugin, port, audioClass.node))
            data.assign (kMaxBlock, 0.0f);
        else
        {
            // Control ports: the latency out, free-wheeling off, and the
            // enabled port on (not bypassed).
            LilvNode* designation = lilv_port_get (plugin, port, designationPredicate.node);
            // A port without a designation gives null here and counts as an ordinary control port.
            const bool isEnabledPort = designation != nullptr && lilv_node_equals (designation, enabledDesignation.node);
            lilv_node_free (designation);
            data.assign (1, isEnabledPort ? 1.0f : 0.0f);
        }
        lilv_instance_connect_port (instance, index, data.data());
    }
    // Comes last because every port has to be connected before the plug-in runs.
    lilv_instance_activate (instance);
}

Lv2TestHost::~Lv2TestHost()
{
    if (instance != nullptr)
    {
        // The reverse of construction: deactivate, free the instance, then free the world its
        // plug-in data belongs to.
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
    lilv_world_free (world);
}

uint32_t Lv2TestHost::map (const char* uri)
{
    // The plug-in maps from its own threads too.
    const std::scoped_lock lock (uridLock);
    const auto found = uridsByUri.find (uri);
    if (found != uridsByUri.end())
        return found->second;
    urisByUrid.emplace_back (uri);
    // The size after appending is the number, so the first URI gets 1 and 0 stays free, which LV2
    // reserves for "no URID".
    const auto urid = static_cast<uint32_t> (urisByUrid.size());
    uridsByUri.emplace (uri, urid);
    return urid;
}

const char* Lv2TestHost::unmap (uint32_t urid)
{
    const std::scoped_lock lock (uridLock);
    // Numbers start at 1 and indices at 0, hence the shift; 0 or a number not yet handed out gives
    // null.
    return urid >= 1 && urid <= urisByUrid.size() ? urisByUrid[urid - 1].c_str() : nullptr;
}

// Processes one block of kMaxBlock frames. Values to set go in ahead of the request for all
// values, everything at frame 0, and the replies come back in the order the plug-in wrote them.
std::vector<Lv2TestHost::PropertyValue> Lv2TestHost::run (const std::vector<PropertyValue>& valuesToSet, bool requestAll)
{
    std::vector<PropertyValue> received;
    if (instance == nullptr)
        return received;

    const uint32_t patchSet = map (LV2_PATCH__Set), patchGet = map (LV2_PATCH__Get);
    const uint32_t patchProperty = map (LV2_PATCH__property), patchValue = map (LV2_PATCH__value);

    // Starts again at the front of the buffer, so messages from the previous block are not sent
    // twice.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (buffers->controlIn.data()), kSequenceBytes);
    LV2_Atom_Forge_Frame sequenceFrame;
    lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
    for (const auto& toSet : valuesToSet)
    {
        LV2_Atom_Forge_Frame objectFrame;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &objectFrame, 0, patchSet);
        lv2_atom_forge_key (&forge, patchProperty);
        lv2_atom_forge_urid (&forge, map (toSet.property.c_str()));
        lv2_atom_forge_key (&forge, patchValue);
        lv2_atom_forge_float (&forge, toSet.value);
        lv2_atom_forge_pop (&forge, &objectFrame);
    }
    if (requestAll)
    {
        // No subject and no property: every property of the plug-in.
        LV2_Atom_Forge_Frame objectFrame;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &objectFrame, 0, patchGet);
        lv2_atom_forge_pop (&forge, &objectFrame);
    }
    lv2_atom_forge_pop (&forge, &sequenceFrame);

    // The output port's size is the room the plug-in may write into.
    auto* output = reinterpret_cast<LV2_Atom_Sequence*> (buffers->controlOut.data());
    // Set again before every block, because the plug-in overwrites this header with its own
    // sequence. The size leaves out the 8-byte atom header: 65536 - 8 = 65528.
    output->atom.type = map (LV2_ATOM__Chunk);
    output->atom.size = static_cast<uint32_t> (kSequenceBytes - sizeof (LV2_Atom));

    lilv_instance_run (instance, kMaxBlock);

    // Still a chunk means the plug-in wrote no sequence, so there is nothing to decode.
    if (output->atom.type != map (LV2_ATOM__Sequence))
        return received;
    const uint32_t objectType = map (LV2_ATOM__Object), floatType = map (LV2_ATOM__Float), uridType = map (LV2_ATOM__URID);
    LV2_ATOM_SEQUENCE_FOREACH (output, event)
    {
        if (event->body.type != objectType)
            continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype != patchSet)
            continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // Keys absent from the object leave their pointers null; the final 0 ends the list of
        // keys.
        lv2_atom_object_get (object, patchProperty, &property, patchValue, &value, 0);
        // Only float values are reported; a property sent as another atom type is skipped.
        if (property == nullptr || value == nullptr || property->type != uridType || value->type != floatType)
            continue;
        const char* uri = unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
        received.push_back ({ uri != nullptr ? uri : "", reinterpret_cast<const LV2_Atom_Float*> (value)->body });
    }
    return received;
}

// Null without an instance or when the plug-in offers no state interface; saving then gives an
// empty state and restoring gives false.
const LV2_State_Interface* Lv2TestHost::stateInterface() const
{
    return instance != nullptr
        ? static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface))
        : nullptr;
}

// Keys and types in the result are URIDs, so the state means the same to another host only where
// its map() gives the same numbers.
Lv2TestHost::State Lv2TestHost::saveState()
{
    State state;
    const auto* interface = stateInterface();
    if (interface == nullptr)
        return state;
    const LV2_Feature* const noFeatures[] = { nullptr };
    interface->save (
        lilv_instance_get_handle (instance),
        [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags) {
            // The bytes are copied because the plug-in's pointer need only be valid during this
            // call.
            const auto* bytes = static_cast<const uint8_t*> (value);
            (*static_cast<State*> (handle))[key] = { std::vector<uint8_t> (bytes, bytes + size), type, flags };
            return LV2_STATE_SUCCESS;
        },
        &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, noFeatures);
    return state;
}

bool Lv2TestHost::restoreState (const State& state)
{
    const auto* interface = stateInterface();
    if (interface == nullptr)
        return false;
    // The null entry ends the feature list, which is empty here.
    const LV2_Feature* const noFeatures[] = { nullptr };
    const auto status = interface->restore (
        lilv_instance_get_handle (instance),
        [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
            const auto& saved = *static_cast<const State*> (handle);
            const auto found = saved.find (key);
            if (found == saved.end())
                return nullptr;
            *size = found->second.bytes.size();
            *type = found->second.type;
            *flags = found->second.flags;
            // Points into the caller's state without copying, so that state must stay unchanged
            // until restore returns.
            return found->second.bytes.data();
        },
        const_cast<State*> (&state), 0, noFeatures);
    return status == LV2_STATE_SUCCESS;
}
} // namespace qvhost
