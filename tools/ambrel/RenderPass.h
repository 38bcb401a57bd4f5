#pragma once

#include "ChannelLayoutMap.h"
#include "Failure.h"
#include "FileRenderer.h"
#include "ParameterSetup.h"
#include "RenderReport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QuorvelAmbrelProcessor;

namespace qvam::ambrel
{
/** Everything a render checks and settles before its first sample: the
    settings, the input (opened once to be checked), its layout, the output's
    format and whether it is refused. The same for every pass of a delivery,
    which reads the input once per pass. */
struct RenderPlan
{
    /** Checks the request (usage errors first: preset, settings, state file;
        then the input, the layout, the output and every side file) without
        writing anything. `parameters` resolves the settings. */
    static std::variant<RenderPlan, Failure> make (const RenderRequest& request, juce::AudioProcessorValueTreeState& parameters);

    /** Opens the input again, from its first sample. */
    std::variant<std::unique_ptr<juce::AudioFormatReader>, Failure> openInput() const;

    /** The file named in messages: 'PATH'. */
    juce::String quotedInput() const;
    juce::String quotedOutput() const;

    RenderRequest request;
    std::optional<int> presetIndex;
    std::vector<ParameterAssignment> assignments;
    int blockSize = 512;
    std::optional<juce::MemoryBlock> savedState;

    ChannelLayoutMap layout;
    int numChannels = 0;
    double sampleRateHz = 0.0;
    int64_t inputLength = 0;
    bool inputIsWav = false;
    /** The input reader's metadata (carried into a written file of the same
        family) and its WAV channel mask, when it has one. */
    juce::StringPairArray inputMetadata;
    std::optional<uint32_t> inputChannelMask;

    /** The output's format (one of formats'), bit depth, and whether it goes
        straight into a device rather than through a temporary file. */
    juce::AudioFormat* outputFormat = nullptr;
    int outputBits = 0;
    bool writesIntoDevice = false;
    std::shared_ptr<juce::AudioFormatManager> formats;
};

/** What one pass through the processor adds to a plain render. */
struct PassSettings
{
    /** A delivery's settings for the engine (see LevelerEngine::setDelivery). */
    double preGainDb = 0.0;
    double targetOffsetLu = 0.0;
    int32_t lookaheadFrames = 0;
    bool isDelivery = false;
    /** Where the output goes: nothing (a measurement), the plan's own target
        (a plain render: a temporary file beside it, or the device itself),
        or a temporary file of the pass's own (a delivery keeps the pass that
        lands and drops the others). */
    enum class Output { none, target, ownTemporary };
    Output output = Output::target;
};

/** A finished pass: its report (figures, gains, settings; no side files
    yet) and, unless it wrote into a device, the temporary file that holds
    its output, complete and closed. */
struct PassResult
{
    RenderReport report;
    std::unique_ptr<juce::TemporaryFile> temporaryOutput;
};

/** One pass of a render: the processor set up as a host would (buses, saved
    state, preset and settings, prepare), the input read block by block, the
    output written aligned with it (the latency taken off the front and
    flushed at the end) and the report filled. */
Outcome runRenderPass (const RenderPlan& plan, QuorvelAmbrelProcessor& processor, const PassSettings& settings, PassResult& result);
} // namespace qvam::ambrel
