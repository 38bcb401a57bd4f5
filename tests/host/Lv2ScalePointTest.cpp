// The LV2 bundles' scale points, read back through lilv as a host reads
// them for its labelled menus: each point's value is a plain value of its
// parameter's declared range, and its label is the text the parameter
// itself gives that value (asked of the same build through its VST3, whose
// host shows the plug-in's own texts).

#include "HostFixture.h"
#include "Lv2TestHost.h"

#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using qvhost::BuiltPlugin;

struct ScalePoint
{
    std::string label;
    float value;
};

struct DeclaredParameter
{
    std::string label;
    float minimum = 0.0f, maximum = 0.0f;
    std::vector<ScalePoint> points;
};

LilvNode* uriNode (LilvWorld* world, const char* uri) { return lilv_new_uri (world, uri); }

float floatOf (LilvWorld* world, const LilvNode* subject, const char* predicateUri)
{
    LilvNode* predicate = uriNode (world, predicateUri);
    LilvNode* value = lilv_world_get (world, subject, predicate, nullptr);
    const float result = value != nullptr ? lilv_node_as_float (value) : NAN;
    lilv_node_free (value);
    lilv_node_free (predicate);
    return result;
}

std::string stringOf (LilvWorld* world, const LilvNode* subject, const char* predicateUri)
{
    LilvNode* predicate = uriNode (world, predicateUri);
    LilvNode* value = lilv_world_get (world, subject, predicate, nullptr);
    const std::string result = value != nullptr ? lilv_node_as_string (value) : "";
    lilv_node_free (value);
    lilv_node_free (predicate);
    return result;
}

/** Every writable property of the plug-in, with its range and its scale
    points, as lilv reads them from the bundle. */
std::vector<DeclaredParameter> declaredParameters (qvhost::Lv2TestHost& host)
{
    LilvWorld* world = host.getWorld();
    LilvNode* writable = uriNode (world, LV2_PATCH__writable);
    LilvNode* scalePoint = uriNode (world, LV2_CORE__scalePoint);
    std::vector<DeclaredParameter> parameters;
    LilvNodes* properties = lilv_plugin_get_value (host.getPlugin(), writable);
    LILV_FOREACH (nodes, iterator, properties)
    {
        const LilvNode* property = lilv_nodes_get (properties, iterator);
        DeclaredParameter parameter;
        parameter.label = stringOf (world, property, "http://www.w3.org/2000/01/rdf-schema#label");
        parameter.minimum = floatOf (world, property, LV2_CORE__minimum);
        parameter.maximum = floatOf (world, property, LV2_CORE__maximum);
        LilvNodes* points = lilv_world_find_nodes (world, property, scalePoint, nullptr);
        LILV_FOREACH (nodes, pointIterator, points)
        {
            const LilvNode* point = lilv_nodes_get (points, pointIterator);
            parameter.points.push_back ({ stringOf (world, point, "http://www.w3.org/2000/01/rdf-schema#label"),
                                          floatOf (world, point, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value") });
        }
        lilv_nodes_free (points);
        parameters.push_back (std::move (parameter));
    }
    lilv_nodes_free (properties);
    lilv_node_free (scalePoint);
    lilv_node_free (writable);
    return parameters;
}

class Lv2ScalePointTest : public ::testing::TestWithParam<const BuiltPlugin*>
{
};

TEST_P (Lv2ScalePointTest, EveryChoiceAndSwitchIsLabelledAtItsPlainValues)
{
    qvhost::Lv2TestHost lv2 (GetParam()->lv2Bundle, GetParam()->lv2Uri);
    ASSERT_TRUE (lv2.isReady());
    const auto declared = declaredParameters (lv2);
    ASSERT_EQ (declared.size(), 17u);

    // The same build's VST3, for the parameters' own texts.
    const qvhost::HostCase vst3Case { GetParam(), qvhost::Format::vst3 };
    const auto format = qvhost::makeFormat (vst3Case);
    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, qvhost::identifierOf (vst3Case));
    ASSERT_EQ (found.size(), 1);
    juce::String error;
    const auto vst3 = format->createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (vst3, nullptr) << error;

    int labelled = 0;
    for (auto* parameter : vst3->getParameters())
    {
        if (parameter == vst3->getBypassParameter())
            continue;
        const auto name = parameter->getName (128).toStdString();
        SCOPED_TRACE (name);
        const DeclaredParameter* match = nullptr;
        for (const auto& candidate : declared)
            if (candidate.label == name)
                match = &candidate;
        ASSERT_NE (match, nullptr) << "the bundle declares no parameter labelled " << name;

        // Choices and switches take a handful of values; the numbers take
        // thousands and carry no scale points.
        const bool isChoiceOrSwitch = parameter->getNumSteps() <= 10;
        if (! isChoiceOrSwitch)
        {
            EXPECT_TRUE (match->points.empty());
            continue;
        }
        ++labelled;
        ASSERT_EQ (static_cast<int> (match->points.size()), parameter->getNumSteps());
        for (const auto& point : match->points)
        {
            SCOPED_TRACE (point.label);
            // A value of the declared range, in its units: for these, a
            // whole number from the minimum to the maximum.
            EXPECT_GE (point.value, match->minimum);
            EXPECT_LE (point.value, match->maximum);
            EXPECT_EQ (point.value, std::round (point.value));
            const float normalised = (point.value - match->minimum) / (match->maximum - match->minimum);
            EXPECT_EQ (parameter->getText (normalised, 128).toStdString(), point.label);
        }
    }
    // Standard Preset, Content Profile, the two modes and the six switches.
    EXPECT_EQ (labelled, 10);
    vst3->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Builds, Lv2ScalePointTest, ::testing::ValuesIn (qvhost::allBuilds()),
                          [] (const auto& info) { return qvhost::testNameOf (*info.param); });
} // namespace
