#pragma once

#include "AudioFileReader.h"
#include "AudioFileWriter.h"
#include "ChannelLayoutMap.h"
#include "Failure.h"
#include "FileRenderer.h"
#include "ParameterSetup.h"
#include "RenderReport.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
    format and where it goes, and whether it is refused. The same for every
    pass of a delivery, which reads the input once per pass. */
struct RenderPlan
{
    /** Checks the request (usage errors first: preset, settings, state file;
        then the input, the layout, the output and every side file) without
        writing anything. `parameters` resolves the settings. */
    static std::variant<RenderPlan, Failure> make (const RenderRequest& request, juce::AudioProcessorValueTreeState& parameters);

    /** Opens the input again, from its first sample. Standard input is read
        once: its first opening (by make()) is handed over here, and a
        delivery reads the copy make() kept of it in a temporary file. */
    std::variant<std::unique_ptr<AudioFileReader>, Failure> openInput() const;

    /** The file named in messages: 'PATH', or standard input / output. */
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
    /** Nothing for a stream that does not say how long it is. */
    std::optional<int64_t> inputLength;
    /** The input's header: format, channel mask, broadcast chunks. */
    AudioFileReader::Facts inputFacts;
    /** Standard input as make() opened it, until the first pass takes it. */
    std::shared_ptr<std::unique_ptr<AudioFileReader>> pendingInput;
    /** Standard input kept whole for a delivery's passes; removed with the
        last copy of the plan. */
    std::shared_ptr<juce::TemporaryFile> spooledInput;

    /** Where the output goes: a file (written beside it and renamed onto
        it), a device such as /dev/null (written into), or standard output. */
    enum class Target { file, device, standardOutput };
    Target outputTarget = Target::file;
    /** A device or standard output that gets the finished file copied into
        it once the render is done, rather than block by block: a format that
        must seek (all but WAV) into a pipe, a broadcast chunk whose figures
        go in the header, a lossy file that is decoded to be measured. */
    bool spoolsOutput = false;
    AudioFileWriter::Settings output;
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
    /** How far below the ceiling in force the limiter holds the true peak,
        dB: a lossy delivery whose decoded file overshot the ceiling renders
        again with the limiter's ceiling lowered by the overshoot. */
    double ceilingDropDb = 0.0;
    /** A pass that only measures the output's loudness (a delivery's first,
        which rarely lands and is never kept as it is): it writes nothing and
        leaves out the measurements that never reach the audio (the input's
        meters, the output's true peak and loudest windows, the binaural
        fold-down while the guard is off), so it costs less than a render;
        its output loudness is the same to the bit. */
    bool measuresOnly = false;
};

/** A finished pass: its report (figures, gains, settings; no side files
    yet; the output's figures measured on the decoded file when its format
    is lossy) and, unless it wrote into a device, the temporary file that
    holds its output, complete and closed. */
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
