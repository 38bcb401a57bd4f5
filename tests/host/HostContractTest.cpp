// Loads the built VST3 and LV2 binaries of every plug-in build through
// JUCE's hosting classes, the way a host does, and checks what the host sees.
// Nothing of the plug-in's own code is linked here.

#include "HostFixture.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using qvhost::HostCase;
using qvhost::HostFixture;

/** What the host must see of each of the seventeen parameters. Texts are
    the framework's defaults: as many decimals as the step has. */
struct HostParameterRow
{
    const char* name;
    const char* label;
    float defaultNormalised;        ///< through the parameter's own (skewed) range, as VST3 shows it
    float linearDefaultNormalised;  ///< over min..max without skew, as LV2 declares ranges
    const char* defaultText;
    const char* minimumText;
    const char* maximumText;
};

// levelerTime: skew 0.35 puts 1.5 s at (1.3 / 9.8)^0.35 of the travel.
const float kLevelerTimeDefault = std::pow (1.3f / 9.8f, 0.35f);

const HostParameterRow kHostParameters[] = {
    { "Standard Preset", "", 4.0f / 9.0f, 4.0f / 9.0f, "Custom", "EBU R128 -23", "J-Rock Band" },
    { "Content Profile", "", 1.0f, 1.0f, "Universal", "Live", "Universal" },
    { "Leveler On", "", 1.0f, 1.0f, "On", "Off", "On" },
    { "Target LUFS", "LUFS", 13.0f / 30.0f, 13.0f / 30.0f, "-23.0", "-36.0", "-6.0" },
    { "Leveler Time", "s", kLevelerTimeDefault, 1.3f / 9.8f, "1.50", "0.20", "10.00" },
    { "Max Boost", "dB", 0.5f, 0.5f, "12.0", "0.0", "24.0" },
    { "Max Cut", "dB", 0.5f, 0.5f, "12.0", "0.0", "24.0" },
    { "Limiter On", "", 1.0f, 1.0f, "On", "Off", "On" },
    { "Limiter Mode", "", 0.0f, 0.0f, "Transparent", "Transparent", "Punch" },
    { "Detection Mode", "", 0.0f, 0.0f, "Peak", "Peak", "RMS" },
    { "True Peak Ceiling", "dBTP", 5.0f / 5.9f, 5.0f / 5.9f, "-1.0", "-6.0", "-0.1" },
    { "Internal Bypass", "", 0.0f, 0.0f, "Off", "Off", "On" },
    { "De-Clipper", "", 0.0f, 0.0f, "Off", "Off", "On" },
    { "Binaural Guard", "", 0.0f, 0.0f, "Off", "Off", "On" },
    { "Binaural Limit", "LUFS", 18.0f / 30.0f, 18.0f / 30.0f, "-18.0", "-36.0", "-6.0" },
    { "Tonal Keep Off", "", 0.0f, 0.0f, "Off", "Off", "On" },
    { "Transient Depth", "dB", 4.0f / 12.0f, 4.0f / 12.0f, "4.0", "0.0", "12.0" },
};
constexpr int kPluginParameters = 17;

using HostContractTest = HostFixture;

TEST_P (HostContractTest, IdentityAndMidi)
{
    EXPECT_EQ (description.name, GetParam().plugin->name);
    EXPECT_EQ (plugin->getName(), GetParam().plugin->name);
    EXPECT_FALSE (description.isInstrument);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
}

TEST_P (HostContractTest, SeventeenParametersWithNamesDefaultsTextsAndUnits)
{
    const auto parameters = pluginParameters (*plugin);
    ASSERT_EQ (parameters.size(), kPluginParameters);
    const bool isVst3 = GetParam().isVst3();

    for (int row = 0; row < kPluginParameters; ++row)
    {
        const auto& expected = kHostParameters[row];
        SCOPED_TRACE (expected.name);
        // The VST3 host lists parameters in the plug-in's order. JUCE's LV2
        // host lists them by property URI (alphabetically), whatever order
        // the bundle declares; the bundle's own order is checked below.
        auto* parameter = isVst3 ? parameters[row] : nullptr;
        if (! isVst3)
            for (auto* candidate : parameters)
                if (candidate->getName (128) == expected.name)
                    parameter = candidate;
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getName (128), expected.name);
        const float defaultNormalised = isVst3 ? expected.defaultNormalised : expected.linearDefaultNormalised;
        EXPECT_NEAR (parameter->getDefaultValue(), defaultNormalised, 1.0e-4f);
        EXPECT_NEAR (parameter->getValue(), defaultNormalised, 1.0e-4f);
        EXPECT_TRUE (parameter->isAutomatable());
        if (isVst3)
        {
            // The VST3 wrapper passes the plug-in's own label and texts.
            EXPECT_EQ (parameter->getLabel(), expected.label);
            EXPECT_EQ (parameter->getText (parameter->getValue(), 128), expected.defaultText);
            EXPECT_EQ (parameter->getText (0.0f, 128), expected.minimumText);
            EXPECT_EQ (parameter->getText (1.0f, 128), expected.maximumText);
        }
    }
}

TEST_P (HostContractTest, WrapperBypassParameterIsTheWrappersOwn)
{
    // The plug-in reports no host bypass, so each wrapper brings its own,
    // named "Bypass"; the plug-in's "Internal Bypass" stays an ordinary
    // parameter. VST3 appends it after the seventeen; LV2 exposes its
    // lv2:enabled port, which JUCE's LV2 host lists first.
    auto* bypass = plugin->getBypassParameter();
    const auto all = plugin->getParameters();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (all.size(), kPluginParameters + 1);
    EXPECT_EQ (bypass->getName (128), "Bypass");
    EXPECT_EQ (GetParam().isVst3() ? all.getLast() : all.getFirst(), bypass);
    EXPECT_EQ (bypass->getValue(), 0.0f) << "not bypassed on load";
}

using Lv2HostContractTest = HostContractTest;

TEST_P (Lv2HostContractTest, BundleDeclaresTheParametersInTableOrder)
{
    // JUCE's LV2 host sorts parameters by property URI ...
    juce::StringArray hostNames;
    for (auto* parameter : pluginParameters (*plugin))
        hostNames.add (parameter->getName (128));
    const juce::StringArray sortedById { "Binaural Guard", "Binaural Limit", "Internal Bypass", "True Peak Ceiling",
                                         "De-Clipper", "Detection Mode", "Leveler On", "Leveler Time", "Limiter Mode",
                                         "Limiter On", "Max Boost", "Max Cut", "Standard Preset", "Content Profile",
                                         "Target LUFS", "Tonal Keep Off", "Transient Depth" };
    EXPECT_EQ (hostNames, sortedById);

    // ... while the bundle itself declares them in the table's order.
    const auto ttl = juce::File (GetParam().plugin->lv2Bundle).getChildFile ("dsp.ttl").loadFileAsString();
    const auto writable = ttl.fromFirstOccurrenceOf ("patch:writable", false, false).upToFirstOccurrenceOf (";", false, false);
    juce::StringArray declared;
    declared.addTokens (writable.removeCharacters (" \t\n\r"), ",", "");
    const juce::StringArray expected { "plug:preset", "plug:profile", "plug:levelerOn", "plug:targetLufs", "plug:levelerTime",
                                       "plug:maxBoost", "plug:maxCut", "plug:limiterOn", "plug:limiterMode",
                                       "plug:detectionMode", "plug:ceiling", "plug:bypass", "plug:deClip",
                                       "plug:binauralGuard", "plug:binauralLimitLufs", "plug:tonalKeepOff",
                                       "plug:transientDepth" };
    EXPECT_EQ (declared, expected);
}

TEST_P (HostContractTest, OneProgramUnnamedSaveAsTheLv2Preset)
{
    // The plug-in has one unnamed program. An LV2 host lists it as the
    // bundle's one preset, whose label it shows in its menu: that one is
    // named (choosing it keeps every setting).
    EXPECT_LE (plugin->getNumPrograms(), 1);
    EXPECT_EQ (plugin->getCurrentProgram(), 0);
    if (GetParam().isVst3())
        EXPECT_TRUE (plugin->getProgramName (0).isEmpty());
    else
        EXPECT_EQ (plugin->getProgramName (0), "Current settings");
}

TEST_P (HostContractTest, LatencyAndTailAfterPrepare)
{
    plugin->prepareToPlay (48000.0, 512);
    // The VST3 host learns the latency from the plug-in's restart request,
    // which arrives through the message loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    if (! GetParam().isVst3())
    {
        // The LV2 host reads the latency from the plug-in's latency port,
        // which is written by the first run.
        juce::AudioBuffer<float> buffer (GetParam().plugin->channels, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
    }
    // 2 ms of limiter look-ahead (96 samples) plus 141.
    EXPECT_EQ (plugin->getLatencySamples(), 237);
    if (GetParam().isVst3())
        EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 2.5);
    else
        EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 0.0) << "LV2 carries no tail";
}

struct HostLayoutCase
{
    const char* name;
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
    bool accepted;
};

TEST_P (HostContractTest, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    const HostLayoutCase cases[] = {
        { "mono", Set::mono(), Set::mono(), true },
        { "stereo", Set::stereo(), Set::stereo(), true },
        { "5.1", Set::create5point1(), Set::create5point1(), true },
        { "7.1.4", Set::create7point1point4(), Set::create7point1point4(), true },
        { "1 in, 12 out", Set::mono(), Set::create7point1point4(), true },
        { "13 out", Set::stereo(), Set::discreteChannels (13), false },
        { "13 in", Set::discreteChannels (13), Set::stereo(), false },
    };

    for (const auto& layoutCase : cases)
    {
        SCOPED_TRACE (layoutCase.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (layoutCase.input);
        layout.outputBuses.add (layoutCase.output);
        const bool accepted = plugin->checkBusesLayoutSupported (layout);
        if (GetParam().isVst3())
            EXPECT_EQ (accepted, layoutCase.accepted);
        else
            // LV2 ports are fixed when the bundle is built: the build's own
            // layout, as its port designations describe it, is the one an
            // LV2 host can have (for the stereo build, the "stereo" row).
            EXPECT_EQ (accepted, layout == plugin->getBusesLayout());
    }
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (plugin->getBusesLayout()));

    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (Set::stereo());
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (noInput));
}

TEST_P (HostContractTest, ProcessesAudio)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    plugin->prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()),
                                     blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;
    double outputEnergy = 0.0;
    for (int block = 0; block < 40; ++block)
    {
        for (int sample = 0; sample < blockSize; ++sample)
        {
            const float value = 0.25f * static_cast<float> (std::sin (phase));
            phase += 2.0 * juce::MathConstants<double>::pi * 997.0 / rate;
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.setSample (channel, sample, value);
        }
        plugin->processBlock (buffer, midi);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int sample = 0; sample < blockSize; ++sample)
            {
                const float value = buffer.getSample (channel, sample);
                ASSERT_TRUE (std::isfinite (value));
                outputEnergy += static_cast<double> (value) * value;
            }
    }
    EXPECT_GT (outputEnergy, 0.0) << "the programme comes out after the latency";
}

/** A quiet 997 Hz sine on every channel, so the leveler lifts it. */
double renderQuietSine (juce::AudioPluginInstance& instance, int numBlocks, double& phase,
                        double firstMeasuredSecond, std::vector<float>* keptOutput = nullptr)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    juce::AudioBuffer<float> buffer (juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()),
                                     blockSize);
    juce::MidiBuffer midi;
    double energy = 0.0;
    int64_t measuredSamples = 0;
    for (int block = 0; block < numBlocks; ++block)
    {
        for (int sample = 0; sample < blockSize; ++sample)
        {
            const float value = 0.02f * static_cast<float> (std::sin (phase));
            phase += 2.0 * juce::MathConstants<double>::pi * 997.0 / rate;
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.setSample (channel, sample, value);
        }
        instance.processBlock (buffer, midi);
        const double blockStartSecond = block * blockSize / rate;
        for (int sample = 0; sample < blockSize; ++sample)
        {
            const float value = buffer.getSample (0, sample);
            if (keptOutput != nullptr)
                keptOutput->push_back (value);
            if (blockStartSecond + sample / rate >= firstMeasuredSecond)
            {
                energy += static_cast<double> (value) * value;
                ++measuredSamples;
            }
        }
    }
    return measuredSamples > 0 ? 10.0 * std::log10 (energy / static_cast<double> (measuredSamples) + 1.0e-30) : -300.0;
}

TEST_P (HostContractTest, StateRoundTripGivesTheSameParametersAndTheSameAudio)
{
    // The original: a target of -16 LUFS and 18 dB of boost on a quiet
    // programme (near -35 LUFS on a stereo bus), run long enough for the
    // leveler to settle high.
    const std::pair<const char*, float> settings[] = {
        { "Target LUFS", 20.0f / 30.0f }, { "Max Boost", 0.75f }, { "De-Clipper", 1.0f }, { "Transient Depth", 0.5f } };

    plugin->prepareToPlay (48000.0, 480);
    for (const auto& [name, value] : settings)
        setParameter (*plugin, name, value);
    double originalPhase = 0.0;
    renderQuietSine (*plugin, 1000, originalPhase, 1.0e9);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 9u);

    const auto preparedInstance = [this] {
        auto instance = makeInstance (480);
        if (instance != nullptr)
            instance->prepareToPlay (48000.0, 480);
        return instance;
    };
    auto restored = preparedInstance();
    auto restoredAgain = preparedInstance();
    auto configuredByHand = preparedInstance();
    ASSERT_TRUE (restored != nullptr && restoredAgain != nullptr && configuredByHand != nullptr);
    restored->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    restoredAgain->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    for (const auto& [name, value] : settings)
        setParameter (*configuredByHand, name, value);
    // Half a second of the same programme, measured after the first 100 ms
    // (past the latency and the filters' start): the restored instance goes
    // on at the level the original has, while one set up by hand starts from
    // 0 dB of gain and is far below.
    double restoredPhase = originalPhase, restoredAgainPhase = originalPhase, byHandPhase = originalPhase;
    std::vector<float> restoredOutput, restoredAgainOutput;
    const double originalDb = renderQuietSine (*plugin, 50, originalPhase, 0.1);
    const double restoredDb = renderQuietSine (*restored, 50, restoredPhase, 0.1, &restoredOutput);
    renderQuietSine (*restoredAgain, 50, restoredAgainPhase, 0.1, &restoredAgainOutput);
    const double byHandDb = renderQuietSine (*configuredByHand, 50, byHandPhase, 0.1);

    EXPECT_NEAR (restoredDb, originalDb, 0.2);
    EXPECT_LT (byHandDb, originalDb - 6.0) << "the saved gain is what keeps the level";
    EXPECT_EQ (restoredOutput, restoredAgainOutput) << "one saved state, one sound";

    // JUCE's LV2 wrapper keeps the parameters inside the plug-in and tells
    // the host about restored values from its next run, which the host
    // takes over on its message thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    const auto originalParameters = plugin->getParameters();
    const auto restoredParameters = restored->getParameters();
    ASSERT_EQ (originalParameters.size(), restoredParameters.size());
    for (int index = 0; index < originalParameters.size(); ++index)
        EXPECT_NEAR (restoredParameters[index]->getValue(), originalParameters[index]->getValue(), 1.0e-6f)
            << originalParameters[index]->getName (128);

    for (auto* instance : { restored.get(), restoredAgain.get(), configuredByHand.get() })
        instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Builds, HostContractTest, ::testing::ValuesIn (qvhost::hostCases()), qvhost::hostCaseName);

std::vector<HostCase> lv2Cases()
{
    std::vector<HostCase> cases;
    for (const auto& hostCase : qvhost::hostCases())
        if (! hostCase.isVst3())
            cases.push_back (hostCase);
    return cases;
}
INSTANTIATE_TEST_SUITE_P (Builds, Lv2HostContractTest, ::testing::ValuesIn (lv2Cases()), qvhost::hostCaseName);
} // namespace
