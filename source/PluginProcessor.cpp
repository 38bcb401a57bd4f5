#include "PluginProcessor.h"

#include "BinauralLayout.h"
#include "ChannelWeights.h"
#include "EngineMath.h"
#include "PluginEditor.h"
#include "ScopedFlushDenormals.h"
#include "params/PresetActions.h"
#include "params/PresetTable.h"
#include "params/StateBlob.h"

namespace
{
constexpr int kMaxBusChannels = 12;
constexpr int kTimerPeriodMs = 100;
constexpr double kTailSeconds = 2.5;

// Tolerances of the preset and profile bookkeeping, in parameter units: a
// preset value counts as moved beyond 0.05, two profile defaults differ
// beyond 0.001.
constexpr float kPresetTolerance = 0.05f;
constexpr float kProfileDefaultsDiffer = 0.001f;
// The tolerance is inclusive, but a value on its parameter's grid comes back
// from the normalised range with float rounding (1.55 s reads 1.5500002).
// Every step is 0.01 or coarser, so this slack cannot change a decision for a
// value on the grid.
constexpr float kRoundingSlack = 1.0e-4f;

// Index of each ID in qvam::ids::all, for the raw-value cache.
enum ParameterSlot
{
    slotPreset, slotProfile, slotLevelerOn, slotTargetLufs, slotLevelerTime, slotMaxBoost, slotMaxCut,
    slotLimiterOn, slotLimiterMode, slotDetectionMode, slotCeiling, slotBypass, slotDeClip,
    slotBinauralGuard, slotBinauralLimitLufs, slotTonalKeepOff, slotTransientDepth
};

/** Clears the flag on every exit, also when the write in between throws. */
struct EchoSuppression
{
    explicit EchoSuppression (std::atomic<bool>& flagToHold) : flag (flagToHold) { flag.store (true); }
    ~EchoSuppression() { flag.store (false); }
    std::atomic<bool>& flag;
};

float valueInUnits (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getValue());
}

int choiceIndexInUnits (const juce::RangedAudioParameter& parameter)
{
    return juce::roundToInt (valueInUnits (parameter));
}
} // namespace

//==============================================================================
QuorvelAmbrelProcessor::QuorvelAmbrelProcessor (const juce::String& nameForHosts, const juce::AudioChannelSet& defaultLayout)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", defaultLayout, true)
                                .withOutput ("Output", defaultLayout, true)),
      apvts (*this, nullptr, qvam::kStateRootName, qvam::createParameterLayout()),
      channelWeights (qvam::channelWeightsFor (defaultLayout)),
      pluginName (nameForHosts)
{
    for (int slot = 0; slot < qvam::ids::kNumParameters; ++slot)
        rawParameters.values[slot] = apvts.getRawParameterValue (qvam::ids::all[slot]);

    // The indices are -1 up to here; taking the current ones now means
    // nothing is applied at start-up.
    lastPresetIndex = qvam::presetIndexOf (apvts);
    appliedPresetIndex.store (lastPresetIndex);
    lastProfileIndex = qvam::profileIndexOf (apvts);

    presetListener = std::make_unique<PresetListener> (*this);
    apvts.addParameterListener (qvam::ids::preset, presetListener.get());

    startTimer (kTimerPeriodMs);
}

QuorvelAmbrelProcessor::~QuorvelAmbrelProcessor()
{
    // Listener first, so no new async update can be queued; then drop a
    // queued one and stop the timer before any member goes.
    presetListener.reset();
    cancelPendingUpdate();
    stopTimer();
}

//==============================================================================
QuorvelAmbrelProcessor::PresetListener::PresetListener (QuorvelAmbrelProcessor& owner) : processor (owner) {}

QuorvelAmbrelProcessor::PresetListener::~PresetListener()
{
    processor.apvts.removeParameterListener (qvam::ids::preset, this);
}

void QuorvelAmbrelProcessor::PresetListener::parameterChanged (const juce::String& parameterID, float)
{
    // May run on the audio thread (host automation): atomics only there.
    // Triggering the async update posts a message, which allocates, locks
    // and writes to a pipe, so only the message thread does it; a change
    // that arrives on any other thread is written back by the next timer
    // tick (within 100 ms), while the audio path already takes the row from
    // the very next block through readParameters().
    if (parameterID != qvam::ids::preset)
        return;
    if (processor.suppressPresetEcho.load())
        return;
    processor.presetChangePending.store (true);
    // The framework's own message-thread check takes a mutex, so the thread
    // is told by the id kept at construction.
    if (std::this_thread::get_id() == processor.messageThreadId)
        processor.triggerAsyncUpdate();
}

//==============================================================================
const juce::String QuorvelAmbrelProcessor::getName() const { return pluginName; }
double QuorvelAmbrelProcessor::getTailLengthSeconds() const { return kTailSeconds; }
bool QuorvelAmbrelProcessor::acceptsMidi() const { return false; }
bool QuorvelAmbrelProcessor::producesMidi() const { return false; }
bool QuorvelAmbrelProcessor::isMidiEffect() const { return false; }
bool QuorvelAmbrelProcessor::hasEditor() const { return true; }
juce::AudioProcessorEditor* QuorvelAmbrelProcessor::createEditor() { return new QuorvelAmbrelEditor (*this); }

// Factory presets are chosen through the "preset" parameter, not as programs.
int QuorvelAmbrelProcessor::getNumPrograms() { return 1; }
int QuorvelAmbrelProcessor::getCurrentProgram() { return 0; }
void QuorvelAmbrelProcessor::setCurrentProgram (int) {}
const juce::String QuorvelAmbrelProcessor::getProgramName (int) { return {}; }
void QuorvelAmbrelProcessor::changeProgramName (int, const juce::String&) {}

bool QuorvelAmbrelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto inputSet = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.inputBuses.getReference (0);
    const auto outputSet = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.outputBuses.getReference (0);
    const int inputs = inputSet.size();
    const int outputs = outputSet.size();
    return inputs >= 1 && inputs <= kMaxBusChannels && outputs >= 1 && outputs <= kMaxBusChannels;
}

bool QuorvelAmbrelProcessor::isBinauralGuardSupported() const
{
    // A headphone fold-down is only worth guarding from 5.1 upward.
    return getMainBusNumOutputChannels() >= 6;
}

//==============================================================================
float QuorvelAmbrelProcessor::RawParameters::read (int index) const noexcept
{
    auto* value = values[index];
    return value != nullptr ? value->load() : 0.0f;
}

qvam::EngineParameters QuorvelAmbrelProcessor::readParameters() const
{
    qvam::EngineParameters snapshot;
    const auto& raw = rawParameters;

    // The audio path truncates the raw choice value (the message thread rounds
    // the normalised one); for a choice parameter both give the same index.
    const int presetIndex = juce::jlimit (0, qvam::kNumPresets - 1, static_cast<int> (raw.read (slotPreset)));
    const auto& row = qvam::presetRow (presetIndex);
    bool presetJustChanged = false;
    if (! row.isCustom && presetIndex != appliedPresetIndex.load())
    {
        // Whoever sees the new index first (audio thread or editor) takes the
        // row for its snapshot, so the change is heard before the message
        // thread has written the row into the parameters.
        presetJustChanged = appliedPresetIndex.exchange (presetIndex) != presetIndex;
    }

    snapshot.deClip = raw.read (slotDeClip) > 0.5f;
    snapshot.levelerOn = raw.read (slotLevelerOn) > 0.5f;
    snapshot.targetLufs = row.isCustom ? raw.read (slotTargetLufs) : row.targetLufs;

    snapshot.levelerTime = presetJustChanged ? row.levelerTime : raw.read (slotLevelerTime);
    snapshot.maxBoost = presetJustChanged ? row.maxBoost : raw.read (slotMaxBoost);
    snapshot.maxCut = presetJustChanged ? row.maxCut : raw.read (slotMaxCut);

    snapshot.profile = juce::jlimit (0, qvam::kNumProfiles - 1, static_cast<int> (raw.read (slotProfile)));
    snapshot.transientDepth = raw.read (slotTransientDepth);

    snapshot.tonalKeep = rawParameters.values[slotTonalKeepOff] == nullptr || raw.read (slotTonalKeepOff) < 0.5f;
    snapshot.limiterOn = raw.read (slotLimiterOn) > 0.5f;

    if (presetJustChanged)
    {
        snapshot.limiterMode = row.limiterMode == 1 ? 1 : 0;
        snapshot.detectionMode = row.detectionMode == 1 ? 1 : 0;
        snapshot.ceiling = row.ceilingDbtp;
    }
    else
    {
        snapshot.limiterMode = static_cast<int> (raw.read (slotLimiterMode)) == 1 ? 1 : 0;
        snapshot.detectionMode = static_cast<int> (raw.read (slotDetectionMode)) == 1 ? 1 : 0;
        snapshot.ceiling = raw.read (slotCeiling);
    }

    snapshot.bypass = raw.read (slotBypass) > 0.5f;
    snapshot.binauralGuard = raw.read (slotBinauralGuard) > 0.5f && isBinauralGuardSupported();
    snapshot.binauralLimitLufs = raw.read (slotBinauralLimitLufs);
    return snapshot;
}

//==============================================================================
void QuorvelAmbrelProcessor::prepareToPlay (double newSampleRate, int)
{
    const double designRate = qvam::sanitiseSampleRate (newSampleRate);
    const int engineChannels = juce::jmax (1, getTotalNumOutputChannels());

    channelWeights = qvam::channelWeightsFor (getChannelLayoutOfBus (false, 0));
    qvam::setBinauralLayout (engine, getChannelLayoutOfBus (false, 0));

    // The engine settles its internal-bypass crossfade on the switch it holds
    // when it is prepared. Handing it the current snapshot first means a
    // plug-in prepared with its bypass on starts bypassed, instead of fading
    // from processed audio to the dry signal over its first milliseconds.
    const auto snapshot = readParameters();
    engine.params = snapshot;
    engine.prepare (designRate, engineChannels, channelWeights.data(), static_cast<int> (channelWeights.size()));
    engine.setParameters (snapshot);
    engine.resetMeters();
    publishEngineGains();

    const int latency = engine.getLatencySamples();
    setLatencySamples (latency);

    // One slot more than the latency, so the write and the delayed read of a
    // sample never collide.
    bypassHistoryLength = juce::jmax (1, engine.getLimiterDelaySamples() + 129);
    bypassHistory.assign (static_cast<size_t> (engineChannels), std::vector<float> (static_cast<size_t> (bypassHistoryLength), 0.0f));
    bypassHistoryWritePos = 0;
    resumeBuffer.setSize (engineChannels, latency, false, true, false);
    hostBypassActive = false;

    outputChannels.exchange (engineChannels);
    latencySamples.exchange (latency);
    sampleRate.exchange (static_cast<float> (newSampleRate));
    binauralGuardSupported.exchange (isBinauralGuardSupported() ? 1 : 0);

    // An LV2 host keeps no parameter values of its own: it shows what the
    // plug-in's messages tell it, and the framework's wrapper sends one only
    // for a parameter that reports a change (a host's request for all of
    // them goes unanswered). The wrapper prepares the plug-in when the host
    // instantiates it, so announcing every value here puts them all into
    // its first run's messages.
    if (wrapperType == wrapperType_LV2)
        announceParameterValues();
}

void QuorvelAmbrelProcessor::releaseResources()
{
    engine.reset();
}

void QuorvelAmbrelProcessor::clearUnusedOutputs (juce::AudioBuffer<float>& buffer) const noexcept
{
    if (buffer.hasBeenCleared())
        return;
    const int lastChannel = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int channel = getTotalNumInputChannels(); channel < lastChannel; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

void QuorvelAmbrelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const qvam::ScopedFlushDenormals flushDenormals;

    clearUnusedOutputs (buffer);

    const int numSamples = buffer.getNumSamples();
    const int outputTotal = getTotalNumOutputChannels();
    if (outputTotal < 1 || numSamples < 1)
        return;

    engine.setParameters (readParameters());
    takeRestoredEngineGains();
    if (meterResetRequested.exchange (false))
        engine.resetMeters();

    const int engineChannels = juce::jmin (engine.numChannels, outputTotal, buffer.getNumChannels());
    if (hostBypassActive)
        resumeAfterHostBypass (engineChannels);

    // Keep the host-bypass history current, so a switch to the host's bypass
    // continues the programme without a gap.
    if (bypassHistoryLength >= 2)
    {
        const int historyChannels = juce::jmin (buffer.getNumChannels(), static_cast<int> (bypassHistory.size()));
        int writePos = bypassHistoryWritePos;
        for (int sample = 0; sample < numSamples; ++sample)
        {
            for (int channel = 0; channel < historyChannels; ++channel)
                bypassHistory[static_cast<size_t> (channel)][static_cast<size_t> (writePos)] = buffer.getSample (channel, sample);
            writePos = (writePos + 1) % bypassHistoryLength;
        }
        bypassHistoryWritePos = writePos;
    }

    if (engineChannels >= 1)
        engine.process (buffer.getArrayOfWritePointers(), engineChannels, numSamples);

    publishMeterSnapshot (outputTotal);
    publishEngineGains();
}

void QuorvelAmbrelProcessor::resumeAfterHostBypass (int engineChannels) noexcept
{
    // The engine did not run while the host bypassed it, so its delay lines
    // still hold the audio from before the bypass: resuming straight away
    // would play that stale latency's worth again and skip what came since.
    // Replaying the newest latency's worth of input (which the bypass history
    // holds) refills every delay line, so the first processed sample follows
    // the last bypassed one. The replayed output is discarded; the meters see
    // these samples once, as they never saw them while bypassed.
    hostBypassActive = false;
    const int replayLength = juce::jmin (resumeBuffer.getNumSamples(), bypassHistoryLength - 1);
    const int replayChannels = juce::jmin (engineChannels, resumeBuffer.getNumChannels(), static_cast<int> (bypassHistory.size()));
    if (replayLength < 1 || replayChannels < 1)
        return;

    for (int channel = 0; channel < replayChannels; ++channel)
    {
        const auto& ring = bypassHistory[static_cast<size_t> (channel)];
        auto* replay = resumeBuffer.getWritePointer (channel);
        for (int sample = 0; sample < replayLength; ++sample)
            replay[sample] = ring[static_cast<size_t> ((bypassHistoryWritePos + bypassHistoryLength - replayLength + sample)
                                                       % bypassHistoryLength)];
    }
    engine.process (resumeBuffer.getArrayOfWritePointers(), replayChannels, replayLength);
}

void QuorvelAmbrelProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    hostBypassActive = true;

    const qvam::ScopedFlushDenormals flushDenormals;

    clearUnusedOutputs (buffer);

    const int numSamples = buffer.getNumSamples();
    const int historyChannels = juce::jmin (buffer.getNumChannels(), static_cast<int> (bypassHistory.size()));
    if (bypassHistoryLength >= 2 && historyChannels >= 1 && numSamples >= 1)
    {
        const int delay = juce::jlimit (0, bypassHistoryLength - 1, engine.getLatencySamples());
        int writePos = bypassHistoryWritePos;
        for (int sample = 0; sample < numSamples; ++sample)
        {
            const int readPos = (writePos + bypassHistoryLength - delay) % bypassHistoryLength;
            for (int channel = 0; channel < historyChannels; ++channel)
            {
                auto& ring = bypassHistory[static_cast<size_t> (channel)];
                ring[static_cast<size_t> (writePos)] = buffer.getSample (channel, sample);
                buffer.setSample (channel, sample, ring[static_cast<size_t> (readPos)]);
            }
            writePos = (writePos + 1) % bypassHistoryLength;
        }
        bypassHistoryWritePos = writePos;
    }

    latencySamples.exchange (engine.getLatencySamples());
    outputChannels.exchange (juce::jmax (0, getTotalNumOutputChannels()));
}

void QuorvelAmbrelProcessor::publishMeterSnapshot (int outputTotal) noexcept
{
    const qvam::MeterValues meters = engine.readMeters();

    inMomentary.exchange (meters.inMomentary);
    inShortTerm.exchange (meters.inShortTerm);
    inIntegrated.exchange (meters.inIntegrated);
    inLra.exchange (meters.inLra);
    inTruePeak.exchange (meters.inTruePeak);
    outMomentary.exchange (meters.outMomentary);
    outShortTerm.exchange (meters.outShortTerm);
    outIntegrated.exchange (meters.outIntegrated);
    outLra.exchange (meters.outLra);
    outTruePeak.exchange (meters.outTruePeak);
    levelerGainDb.exchange (meters.levelerGainDb);
    transientCutDb.exchange (meters.transientCutDb);
    limiterCutDb.exchange (meters.limiterCutDb);
    tonalLowDb.exchange (meters.tonalLowDb);
    tonalHighDb.exchange (meters.tonalHighDb);
    tonalKeepActive.exchange (meters.tonalKeepActive ? 1 : 0);
    deClipOn.exchange (meters.deClipOn ? 1 : 0);
    inPeakDbfs.exchange (meters.inPeakDbfs);
    outPeakDbfs.exchange (meters.outPeakDbfs);
    binauralIntegrated.exchange (meters.binauralIntegrated);
    binauralShortTerm.exchange (meters.binauralShortTerm);
    binauralGapLu.exchange (meters.binauralGapLu);
    guardDb.exchange (meters.guardDb);
    guardPulling.exchange (meters.guardPulling ? 1 : 0);
    binauralValid.exchange (meters.binauralValid ? 1 : 0);
    inIntegratedValid.exchange (meters.inIntegratedValid ? 1 : 0);
    outIntegratedValid.exchange (meters.outIntegratedValid ? 1 : 0);
    inHasProgramme.exchange (meters.inHasProgramme ? 1 : 0);
    outHasProgramme.exchange (meters.outHasProgramme ? 1 : 0);
    latencySamples.exchange (meters.latencySamples);
    outputChannels.exchange (outputTotal);
    sampleRate.exchange (meters.sampleRate);
    binauralGuardSupported.exchange (isBinauralGuardSupported() ? 1 : 0);
}

//==============================================================================
namespace
{
const juce::Identifier kAbElement { "AB" };
const juce::Identifier kParamElement { "PARAM" };
const juce::Identifier kIdAttribute { "id" };
const juce::Identifier kValueAttribute { "value" };
const juce::Identifier kUiExpandedAttribute { "uiExpanded" };
const juce::Identifier kUiLanguageAttribute { "uiLanguage" };
const juce::Identifier kEngineGainsAttribute { "engineGains" };

void removeAbChildren (juce::ValueTree& tree)
{
    for (auto child = tree.getChildWithName (kAbElement); child.isValid(); child = tree.getChildWithName (kAbElement))
        tree.removeChild (child, nullptr);
}
} // namespace

void QuorvelAmbrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState() flushes every parameter into its "PARAM" child and copies
    // the tree deeply, holding the store's own lock.
    auto saved = apvts.copyState();
    removeAbChildren (saved);

    // Saving captures the active slot, so after a save it holds exactly the
    // values that were saved.
    const auto activeSlot = static_cast<size_t> (abState.active);
    abState.capture (apvts, abState.slots[activeSlot]);
    abState.valid[activeSlot] = true;
    saved.appendChild (abState.toValueTree(), nullptr);

    saved.setProperty (kUiExpandedAttribute, uiExpanded, nullptr);
    saved.setProperty (kUiLanguageAttribute, uiLanguageJapanese ? "JP" : "EN", nullptr);

    // Only a prepared engine has values worth keeping. While a restored set
    // has not reached the engine yet, the text it came in is saved again as
    // it was (a later restore without engine values changes nothing there).
    if (engineGainsHandOver.isPending())
        saved.setProperty (kEngineGainsAttribute, pendingEngineGainsText, nullptr);
    else if (bypassHistoryLength > 0)
    {
        qvam::EngineGains gains;
        for (size_t index = 0; index < gains.values.size(); ++index)
            gains.values[index] = publishedEngineGains[index].load (std::memory_order_relaxed);
        saved.setProperty (kEngineGainsAttribute, juce::String (qvam::formatEngineGains (gains)), nullptr);
    }

    if (const auto xml = saved.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuorvelAmbrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A project file can come from anyone: what cannot be read changes nothing.
    const auto xml = qvam::readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    // Rebuilt under the store's own type, so a root written in another case
    // is saved again as the store names it.
    juce::ValueTree restored { apvts.state.getType() };
    restored.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    const auto savedSlots = restored.getChildWithName (kAbElement).createCopy();

    uiExpanded = static_cast<bool> (restored.getProperty (kUiExpandedAttribute, false));
    uiLanguageJapanese = restored.getProperty (kUiLanguageAttribute, "EN").toString().equalsIgnoreCase ("JP");

    const auto engineGainsText = restored.getProperty (kEngineGainsAttribute).toString();

    removeAbChildren (restored);

    // The store hands each "value" to its parameter as it stands, and a
    // parameter given something that is no finite number would hold it
    // outside its range: such a value keeps the parameter's current setting.
    // Each value is handed over as the number read here, so that the
    // framework never reads the text itself (see readStateNumber).
    for (auto child : restored)
    {
        if (! child.hasType (kParamElement) || ! child.hasProperty (kValueAttribute))
            continue;
        auto* parameter = apvts.getParameter (child.getProperty (kIdAttribute).toString());
        if (parameter == nullptr)
            continue;
        const double value = qvam::readStateNumber (child.getProperty (kValueAttribute));
        child.setProperty (kValueAttribute, std::isfinite (value) ? value : parameter->convertFrom0to1 (parameter->getValue()), nullptr);
    }

    apvts.replaceState (restored);
    settleRestoredParameters();

    if (savedSlots.isValid())
        abState.restoreFrom (savedSlots);
    else
        abState.restoreWithoutSaved();
    const auto activeSlot = static_cast<size_t> (abState.active);
    abState.capture (apvts, abState.slots[activeSlot]);
    abState.valid[activeSlot] = true;

    syncPresetBaseline();

    if (engineGainsText.isEmpty())
        return;
    std::array<float, qvam::EngineGains::kCount> numbers {};
    const int count = qvam::parseEngineGains (engineGainsText.toStdString(), numbers.data(), static_cast<int> (numbers.size()));
    if (count >= qvam::EngineGains::kMinimumRestoredCount)
    {
        pendingEngineGainsText = engineGainsText;
        engineGainsHandOver.post (numbers.data(), count);
    }
}

void QuorvelAmbrelProcessor::settleRestoredParameters()
{
    // The store hands a restored value to its parameter only when it differs,
    // in units, from the value it holds, and a switch keeps whatever
    // normalised value a host gave it: a raw 0.507 reads as on, so a state
    // that says on left it at 0.507. Every parameter is set to the exact
    // normalised form of the value the store now holds instead, a switch to
    // exactly 0 or 1, and each is announced, changed or not: an LV2 host
    // keeps no values of its own and learns the restored ones only from
    // these (a VST3 host hears nothing while it restores a state).
    for (int slot = 0; slot < qvam::ids::kNumParameters; ++slot)
        if (auto* parameter = apvts.getParameter (qvam::ids::all[slot]))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (rawParameters.read (slot)));
}

void QuorvelAmbrelProcessor::announceParameterValues()
{
    for (auto* parameter : getParameters())
        parameter->setValueNotifyingHost (parameter->getValue());
}

void QuorvelAmbrelProcessor::publishEngineGains() noexcept
{
    const auto gains = engine.captureGains();
    for (size_t index = 0; index < gains.values.size(); ++index)
        publishedEngineGains[index].store (gains.values[index], std::memory_order_relaxed);
}

void QuorvelAmbrelProcessor::takeRestoredEngineGains() noexcept
{
    std::array<float, qvam::EngineGains::kCount> numbers {};
    int count = 0;
    uint32_t ticket = 0;
    if (! engineGainsHandOver.read (numbers, count, ticket))
        return;
    engine.restoreGains (numbers.data(), count);
    // Published before the post stops being pending: a save in between
    // either still finds it pending (and saves its text) or reads these.
    publishEngineGains();
    engineGainsHandOver.acknowledge (ticket);
}

//==============================================================================
void QuorvelAmbrelProcessor::timerCallback()
{
    // A preset change reported from the audio thread, which posts nothing.
    if (presetChangePending.load())
        handleAsyncUpdate();
    syncPresetAndTarget();
    syncProfileDefaults();
}

void QuorvelAmbrelProcessor::handleAsyncUpdate()
{
    if (! presetChangePending.exchange (false))
        return;

    const int presetIndex = qvam::presetIndexOf (apvts);
    if (presetIndex == lastPresetIndex)
        return;

    lastPresetIndex = presetIndex;
    if (! qvam::presetRow (presetIndex).isCustom)
    {
        const EchoSuppression suppression (suppressPresetEcho);
        qvam::applyPreset (apvts, presetIndex);
    }
    // A profile that changed together with the preset moves no value.
    lastProfileIndex = qvam::profileIndexOf (apvts);
}

void QuorvelAmbrelProcessor::syncPresetAndTarget()
{
    auto* presetParameter = apvts.getParameter (qvam::ids::preset);
    if (presetParameter == nullptr || apvts.getParameter (qvam::ids::targetLufs) == nullptr)
        return;

    const int presetIndex = qvam::presetIndexOf (apvts);
    const auto& row = qvam::presetRow (presetIndex);

    if (presetIndex != lastPresetIndex)
    {
        // A preset change that the async update has not handled yet.
        lastPresetIndex = presetIndex;
        appliedPresetIndex.store (presetIndex);
        if (! row.isCustom)
        {
            const EchoSuppression suppression (suppressPresetEcho);
            qvam::applyPreset (apvts, presetIndex);
        }
        lastProfileIndex = qvam::profileIndexOf (apvts);
        return;
    }

    if (row.isCustom)
        return;

    const auto withinTolerance = [this] (const char* id, float expected)
    {
        auto* parameter = apvts.getParameter (id);
        const float current = parameter != nullptr ? valueInUnits (*parameter) : 0.0f;
        return std::abs (current - expected) <= kPresetTolerance + kRoundingSlack;
    };
    const auto sameIndex = [this] (const char* id, int expected)
    {
        auto* parameter = apvts.getParameter (id);
        return (parameter != nullptr ? choiceIndexInUnits (*parameter) : 0) == expected;
    };

    if (withinTolerance (qvam::ids::targetLufs, row.targetLufs)
        && withinTolerance (qvam::ids::levelerTime, row.levelerTime)
        && withinTolerance (qvam::ids::maxBoost, row.maxBoost)
        && withinTolerance (qvam::ids::maxCut, row.maxCut)
        && withinTolerance (qvam::ids::ceiling, row.ceilingDbtp)
        && sameIndex (qvam::ids::limiterMode, row.limiterMode)
        && sameIndex (qvam::ids::detectionMode, row.detectionMode))
        return;

    // The user moved a value the preset controls: the preset becomes Custom
    // and every value stays where it is. A plain notifying write, no gesture:
    // this is the plug-in's own consequence, not a user action to record.
    {
        const EchoSuppression suppression (suppressPresetEcho);
        presetParameter->setValueNotifyingHost (presetParameter->convertTo0to1 (static_cast<float> (qvam::kCustomPresetIndex)));
    }
    lastPresetIndex = qvam::kCustomPresetIndex;
    appliedPresetIndex.store (qvam::kCustomPresetIndex);
}

void QuorvelAmbrelProcessor::syncProfileDefaults()
{
    const int profileIndex = qvam::profileIndexOf (apvts);
    if (profileIndex == lastProfileIndex)
        return;

    const int oldProfileIndex = lastProfileIndex;
    lastProfileIndex = profileIndex;
    if (oldProfileIndex < 0)
        return;

    const auto oldDefaults = qvam::profileDefaults (oldProfileIndex);
    const auto newDefaults = qvam::profileDefaults (profileIndex);

    const auto follow = [this] (const char* id, float oldDefault, float newDefault)
    {
        if (std::abs (newDefault - oldDefault) < kProfileDefaultsDiffer)
            return;
        auto* parameter = apvts.getParameter (id);
        if (parameter == nullptr)
            return;
        // A value more than 0.05 away from the old default is the user's own.
        if (std::abs (valueInUnits (*parameter) - oldDefault) > kPresetTolerance + kRoundingSlack)
            return;
        qvam::writeWithGesture (apvts, id, newDefault);
    };

    follow (qvam::ids::targetLufs, oldDefaults.targetLufs, newDefaults.targetLufs);
    follow (qvam::ids::levelerTime, oldDefaults.levelerTime, newDefaults.levelerTime);
    follow (qvam::ids::detectionMode, static_cast<float> (oldDefaults.detectionMode), static_cast<float> (newDefaults.detectionMode));
    follow (qvam::ids::transientDepth, oldDefaults.transientDepth, newDefaults.transientDepth);
}

void QuorvelAmbrelProcessor::syncPresetBaseline()
{
    if (apvts.getParameter (qvam::ids::preset) != nullptr)
    {
        lastPresetIndex = qvam::presetIndexOf (apvts);
        appliedPresetIndex.store (lastPresetIndex);
    }
    lastProfileIndex = qvam::profileIndexOf (apvts);
}
