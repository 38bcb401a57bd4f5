#pragma once

#include "EngineGainsHandOver.h"
#include "LevelerEngine.h"
#include "params/ABState.h"
#include "params/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

/** The host-facing object: owns the parameters, the preset and profile
    bookkeeping, the engine and the meter snapshot the editor reads. */
class QuorvelAmbrelProcessor : public juce::AudioProcessor,
                               public juce::Timer,
                               public juce::AsyncUpdater
{
public:
    /** A processor whose main buses start as defaultLayout, in and out, and
        that calls itself nameForHosts. Each plug-in build passes its own (a
        host that negotiates no layout keeps the default); a host may still
        choose any other layout the bus rule accepts. */
    explicit QuorvelAmbrelProcessor (const juce::String& nameForHosts = "Quorvel Ambrel",
                                     const juce::AudioChannelSet& defaultLayout = juce::AudioChannelSet::stereo());
    ~QuorvelAmbrelProcessor() override;

    //==========================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Every 100 ms: follow the preset, then the content profile. */
    void timerCallback() override;
    /** Runs a preset change that the listener reported. */
    void handleAsyncUpdate() override;

    //==========================================================================
    /** The per-block engine snapshot, built from the store and the preset table. */
    qvam::EngineParameters readParameters() const;
    /** True when the main output bus has six or more channels. */
    bool isBinauralGuardSupported() const;

    void syncPresetAndTarget();
    void syncProfileDefaults();
    /** Takes the current preset and profile as the new baseline without
        applying anything (after a state restore or an A/B switch). */
    void syncPresetBaseline();

    //==========================================================================
    juce::AudioProcessorValueTreeState apvts;
    qvam::LevelerEngine engine;
    std::vector<double> channelWeights;

    // The meter snapshot: written by the audio thread with sequentially
    // consistent exchanges after every block, read one value at a time by
    // the editor. Each is a lock-free 32-bit atomic.
    std::atomic<float> inMomentary { -120.0f }, inShortTerm { -120.0f }, inIntegrated { -120.0f }, inLra { 0.0f },
        inTruePeak { -240.0f };
    std::atomic<float> outMomentary { -120.0f }, outShortTerm { -120.0f }, outIntegrated { -120.0f }, outLra { 0.0f },
        outTruePeak { -240.0f };
    std::atomic<float> levelerGainDb { 0.0f }, transientCutDb { 0.0f }, limiterCutDb { 0.0f };
    std::atomic<float> tonalLowDb { 0.0f }, tonalHighDb { 0.0f };
    std::atomic<int32_t> tonalKeepActive { 0 };
    std::atomic<uint8_t> deClipOn { 0 };
    std::atomic<float> inPeakDbfs { -120.0f }, outPeakDbfs { -120.0f };
    std::atomic<float> binauralIntegrated { -120.0f }, binauralShortTerm { -120.0f }, binauralGapLu { 0.0f }, guardDb { 0.0f };
    std::atomic<int32_t> guardPulling { 0 }, binauralValid { 0 };
    std::atomic<int32_t> inIntegratedValid { 0 }, outIntegratedValid { 0 };
    std::atomic<int32_t> inHasProgramme { 0 }, outHasProgramme { 0 };
    std::atomic<int32_t> binauralGuardSupported { 0 };
    std::atomic<int32_t> outputChannels { 0 }, latencySamples { 0 };
    std::atomic<float> sampleRate { 48000.0f };

    /** The A/B comparison slots; the plug-in's own bypass is never captured. */
    qvui::ABState abState { juce::StringArray { qvam::ids::bypass } };

    bool uiExpanded = false;
    bool uiLanguageJapanese = false;

    int lastPresetIndex = -1;
    int lastProfileIndex = -1;

    std::atomic<bool> meterResetRequested { false };

    /** Watches "preset" and hands changes to the message thread. */
    class PresetListener : public juce::AudioProcessorValueTreeState::Listener
    {
    public:
        explicit PresetListener (QuorvelAmbrelProcessor& owner);
        ~PresetListener() override;
        void parameterChanged (const juce::String& parameterID, float newValue) override;

    private:
        QuorvelAmbrelProcessor& processor;
    };

    std::unique_ptr<PresetListener> presetListener;
    /** The thread that built the processor: the host's message thread. */
    const std::thread::id messageThreadId = std::this_thread::get_id();
    // Mutable: readParameters() (const, and also called by the editor) takes
    // over a new preset row by exchanging this index.
    mutable std::atomic<int> appliedPresetIndex { -1 };
    std::atomic<bool> presetChangePending { false };
    std::atomic<bool> suppressPresetEcho { false };

    std::vector<std::vector<float>> bypassHistory;
    int32_t bypassHistoryLength = 0;
    int32_t bypassHistoryWritePos = 0;

    /** True from a host-bypassed block until the next processed one. */
    bool hostBypassActive = false;

    /** Engine values restored from a saved state, on their way to the audio
        thread, which takes them at the start of its next processed block. */
    qvam::EngineGainsHandOver engineGainsHandOver;
    /** The text the values on their way came in, saved again as it was
        while they have not reached the engine. Message thread only. */
    juce::String pendingEngineGainsText;
    /** The engine's settling values as of the last processed block (or the
        last prepare), for the next save; written by the audio thread. */
    std::array<std::atomic<float>, qvam::EngineGains::kCount> publishedEngineGains {};

private:
    const juce::String pluginName;

    /** The store's raw values, looked up once so the audio thread never
        searches the store by name. A missing ID stays null and reads as 0. */
    struct RawParameters
    {
        std::atomic<float>* values[qvam::ids::kNumParameters] {};
        float read (int index) const noexcept;
    };
    RawParameters rawParameters;

    /** The latest latency's worth of input, in time order, replayed through
        the engine when processing resumes after the host's bypass; sized in
        prepare. */
    juce::AudioBuffer<float> resumeBuffer;
    void resumeAfterHostBypass (int engineChannels) noexcept;

    /** After a restore: every parameter exactly at its restored value, and
        every value told to the host. */
    void settleRestoredParameters();
    /** Tells the host every parameter's value, changed or not. */
    void announceParameterValues();

    void publishMeterSnapshot (int outputTotal) noexcept;
    void publishEngineGains() noexcept;
    void takeRestoredEngineGains() noexcept;
    void clearUnusedOutputs (juce::AudioBuffer<float>& buffer) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelAmbrelProcessor)
};
