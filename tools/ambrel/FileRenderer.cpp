#include "FileRenderer.h"

#include "Delivery.h"
#include "PluginProcessor.h"
#include "RenderPass.h"
#include "SideFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <variant>

namespace qvam::ambrel
{
namespace
{
/** Bytes copied at a time from a finished file into a device or a pipe. */
constexpr size_t kCopyBytes = 1 << 16;

/** A finished output copied into the device or standard output it was
    asked for, every write checked. */
Outcome copyIntoTarget (const juce::File& finished, const RenderPlan& plan)
{
    const bool intoStandardOutput = plan.outputTarget == RenderPlan::Target::standardOutput;
    const auto quotedTarget = plan.quotedOutput();
    juce::FileInputStream source (finished);
    if (! source.openedOk())
        return Failure::io ("cannot read back the finished output for " + quotedTarget);
    const int descriptor = intoStandardOutput ? ::fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                                              : ::open (plan.request.outputFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return Failure::io ("cannot write " + quotedTarget + ": " + juce::String::fromUTF8 (std::strerror (errno)));
    // Unbuffered, so every write reaches the device or fails there; no
    // flush, which a device such as /dev/null refuses (it has nothing to sync).
    DescriptorOutputStream target (descriptor);
    juce::HeapBlock<char> buffer (kCopyBytes);
    for (;;)
    {
        const int count = source.read (buffer.get(), static_cast<int> (kCopyBytes));
        if (count <= 0)
            break;
        if (! target.write (buffer.get(), static_cast<size_t> (count)))
            return Failure::io ("cannot write " + quotedTarget + ": " + target.failureReason());
    }
    if (! target.close())
        return Failure::io ("cannot write " + quotedTarget + ": " + target.failureReason());
    return std::nullopt;
}
} // namespace

RenderRequest RenderRequest::fromCommandLine (const CommandLine& commandLine)
{
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    RenderRequest request;
    request.inputIsStandardInput = commandLine.inputPath == "-";
    if (! request.inputIsStandardInput)
        request.inputFile = workingFolder.getChildFile (commandLine.inputPath);
    request.measureOnly = commandLine.command == CommandLine::Command::measure;
    request.outputIsStandardOutput = ! request.measureOnly && commandLine.outputPath == "-";
    if (! request.measureOnly && ! request.outputIsStandardOutput)
        request.outputFile = workingFolder.getChildFile (commandLine.outputPath);
    request.formatName = commandLine.formatName;
    request.addBroadcastChunk = commandLine.addBroadcastChunk;
    request.presetText = commandLine.presetText;
    request.assignments = commandLine.assignments;
    request.blockSize = commandLine.blockSize;
    request.writeFloat = commandLine.writeFloat;
    request.layoutName = commandLine.layoutName;
    request.force = commandLine.force;
    request.quiet = commandLine.quiet;
    if (commandLine.statePath.isNotEmpty())
        request.stateFile = workingFolder.getChildFile (commandLine.statePath);
    if (commandLine.saveStatePath.isNotEmpty())
        request.saveStateFile = workingFolder.getChildFile (commandLine.saveStatePath);
    request.deliver = commandLine.deliver;
    return request;
}

Outcome FileRenderer::run (const RenderRequest& request, QuorvelAmbrelProcessor& processor, RenderReport& report)
{
    auto made = RenderPlan::make (request, processor.apvts);
    if (auto* failure = std::get_if<Failure> (&made))
        return *failure;
    const auto& plan = std::get<RenderPlan> (made);

    // A plain render is one pass through the caller's processor; a delivery
    // renders until it lands and keeps the pass that did, with the processor
    // it ran on.
    PassResult kept;
    OwnedProcessor keptProcessor;
    if (request.deliver && ! request.measureOnly)
    {
        auto failure = runDelivery (plan, processor, kept, keptProcessor);
        report = std::move (kept.report);
        if (failure)
            return failure;
    }
    else
    {
        PassSettings settings;
        settings.output = request.measureOnly ? PassSettings::Output::none : PassSettings::Output::target;
        if (auto failure = runRenderPass (plan, processor, settings, kept))
            return failure;
        report = std::move (kept.report);
    }
    auto& finalProcessor = keptProcessor != nullptr ? *keptProcessor : processor;

    // The side files, complete but not yet in place: one that fails leaves
    // everything as it was.
    PendingSideFiles pending;
    if (request.saveStateFile != juce::File())
    {
        // Saved once the render is complete, so the state carries the
        // leveler's gain as the programme left it.
        juce::MemoryBlock state;
        finalProcessor.getStateInformation (state);
        auto written = SideFile::write (request.saveStateFile, "the state", [&state] (juce::OutputStream& stream)
                                        { return stream.write (state.getData(), state.getSize()); });
        if (auto* failure = std::get_if<Failure> (&written))
            return *failure;
        pending.push_back (std::move (std::get<std::unique_ptr<SideFile>> (written)));
    }
    if (request.writeSideFiles)
        if (auto failure = request.writeSideFiles (finalProcessor, report, pending))
            return failure;

    if (kept.temporaryOutput != nullptr)
    {
        if (plan.outputTarget != RenderPlan::Target::file)
        {
            if (auto failure = copyIntoTarget (kept.temporaryOutput->getFile(), plan))
                return failure;
        }
        else if (! kept.temporaryOutput->overwriteTargetFileWithTemporary())
        {
            return Failure::io ("cannot move the finished output into place as " + plan.quotedOutput());
        }
    }
    return commitAll (pending);
}
} // namespace qvam::ambrel
