#include "RenderPass.h"

#include "AudioInput.h"
#include "MeterTracker.h"
#include "PluginProcessor.h"
#include "ProgressLine.h"
#include "SideFile.h"
#include "params/ParameterIds.h"
#include "params/ParameterLayout.h"
#include "params/PresetActions.h"
#include "params/StateBlob.h"

#include <algorithm>
#include <cmath>

namespace qvam::ambrel
{
namespace
{
/** EBU Tech 3342 needs at least this many gated short-term values before a
    loudness range means anything. */
constexpr int64_t kMinimumRangeReadings = 10;
/** Bit depth of the float WAV that --float writes. */
constexpr int kFloatBits = 32;
/** FLAC compression level of the written files: the reference encoder's default. */
constexpr int kFlacDefaultQuality = 5;
/** A saved state is a few kilobytes; anything far larger is not one. */
constexpr juce::int64 kLargestStateFileBytes = 16 * 1024 * 1024;

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

/** Reads a file saved with --save-state (the plug-in's own state blob, as a
    host stores it) and checks that the plug-in would accept it. */
std::variant<juce::MemoryBlock, Failure> readStateFile (const juce::File& stateFile)
{
    const auto name = "'" + stateFile.getFullPathName() + "'";
    if (stateFile.isDirectory())
        return Failure::usage ("the state " + name + " is a folder");
    if (! stateFile.existsAsFile())
        return Failure::io ("cannot read the state " + name + ": no such file");
    if (stateFile.getSize() > kLargestStateFileBytes)
        return Failure::usage (name + " is not a saved plug-in state (too large)");
    juce::MemoryBlock blob;
    if (! stateFile.loadFileAsData (blob))
        return Failure::io ("cannot read the state " + name);
    const auto xml = qvam::readStateXml (blob.getData(), static_cast<int> (blob.getSize()));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (qvam::kStateRootName))
        return Failure::usage (name + " is not a saved plug-in state (write one with --save-state)");
    return blob;
}

juce::String failureOf (const juce::FileOutputStream& stream)
{
    const auto reason = stream.getStatus().getErrorMessage();
    return reason.isNotEmpty() ? reason : juce::String ("the write failed");
}

bool isWavFormat (const juce::AudioFormat& format)
{
    return dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr;
}

bool isWritableFormat (const juce::AudioFormat& format)
{
    return isWavFormat (format) || dynamic_cast<const juce::AiffAudioFormat*> (&format) != nullptr
           || dynamic_cast<const juce::FlacAudioFormat*> (&format) != nullptr;
}

juce::AudioFormat* wavFormatOf (juce::AudioFormatManager& formats)
{
    for (auto* format : formats)
        if (isWavFormat (*format))
            return format;
    return nullptr;
}

/** The WAV channel mask the file's header carries, or nothing. */
std::optional<uint32_t> waveChannelMaskOf (const juce::AudioFormatReader& reader)
{
    const auto maskText = reader.metadataValues.getValue ("ChannelMask", {});
    if (maskText.isEmpty())
        return std::nullopt;
    return static_cast<uint32_t> (maskText.getLargeIntValue());
}

/** The bit depth to write: the input's own when the format can hold it,
    else the nearest it can (the next larger, or its largest). */
int chooseBitDepth (juce::AudioFormat& format, int wantedBits)
{
    const auto possible = format.getPossibleBitDepths();
    if (possible.contains (wantedBits))
        return wantedBits;
    int chosen = 0;
    for (int bits : possible)
        if (bits >= wantedBits && (chosen == 0 || bits < chosen))
            chosen = bits;
    if (chosen == 0)
        for (int bits : possible)
            chosen = std::max (chosen, bits);
    return chosen;
}

/** The speakers a written WAV names: the input's own mask when it had one
    that fits, the layout's when the input was not a WAV, else none. The
    framework's WAV writer derives the mask from the channel types, one type
    per mask bit, in the file's channel order. */
juce::AudioChannelSet writerLayoutFor (const RenderPlan& plan)
{
    const int numChannels = plan.numChannels;
    const auto usableMask = [numChannels] (uint32_t mask)
    { return mask != 0 && mask < (1u << 18) && juce::countNumberOfBits (mask) == numChannels; };

    if (plan.inputIsWav)
    {
        if (plan.inputChannelMask.has_value() && usableMask (*plan.inputChannelMask))
            return juce::AudioChannelSet::fromWaveChannelMask (static_cast<int> (*plan.inputChannelMask));
        return juce::AudioChannelSet::discreteChannels (numChannels);
    }
    const auto layoutMask = ChannelLayoutMap::waveChannelMaskOf (plan.layout.name);
    if (usableMask (layoutMask) && numChannels > 2)
        return juce::AudioChannelSet::fromWaveChannelMask (static_cast<int> (layoutMask));
    return juce::AudioChannelSet::discreteChannels (numChannels);
}

/** Float samples to the 32-bit integers the framework's writers take, with
    rounding to the written bit depth: a sample read from a file of that
    depth comes back as the same code, so a bypassed render is bit exact.
    Beyond full scale the code clips. */
void floatsToCodes (const float* source, int* destination, int numSamples, int bitsPerSample) noexcept
{
    const double scale = std::ldexp (1.0, bitsPerSample - 1);
    const double largestCode = scale - 1.0;
    const int64_t codeStep = int64_t { 1 } << (32 - bitsPerSample);
    for (int index = 0; index < numSamples; ++index)
    {
        const double sample = static_cast<double> (source[index]);
        const double code = std::isnan (sample) ? 0.0 : std::clamp (std::nearbyint (sample * scale), -scale, largestCode);
        destination[index] = static_cast<int> (static_cast<int64_t> (code) * codeStep);
    }
}

float largestMagnitude (const float* samples, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
    return std::max (-range.getStart(), range.getEnd());
}

RenderReport::Figures figuresOf (float integratedLufs, float lraLu, float truePeakDbtp, double samplePeak,
                                 const MeterTracker::Maxima& maxima)
{
    RenderReport::Figures figures;
    figures.integratedLufs = RenderReport::loudnessOrMissing (integratedLufs);
    if (figures.integratedLufs.has_value() && maxima.gatedShortTermReadings >= kMinimumRangeReadings
        && std::isfinite (lraLu))
        figures.lraLu = static_cast<double> (lraLu);
    figures.truePeakDbtp = RenderReport::levelOrMissing (truePeakDbtp);
    figures.samplePeakDbfs = RenderReport::peakDbOrMissing (samplePeak);
    figures.maxMomentaryLufs = maxima.maxMomentaryLufs;
    figures.maxShortTermLufs = maxima.maxShortTermLufs;
    return figures;
}

void fillSettings (QuorvelAmbrelProcessor& processor, RenderReport& report)
{
    const auto names = qvam::presetNames();
    const int presetIndex = qvam::presetIndexOf (processor.apvts);
    report.presetInForce = presetIndex >= 0 ? names[presetIndex] : juce::String ("Custom");
    report.settings.clear();
    for (const char* id : qvam::ids::all)
    {
        auto* parameter = processor.apvts.getParameter (id);
        if (parameter == nullptr)
            continue;
        auto displayText = ParameterSetup::valueText (*parameter);
        if (parameter->getLabel().isNotEmpty())
            displayText << " " << parameter->getLabel();
        report.settings.push_back ({ id, ParameterSetup::valueJson (*parameter), displayText });
    }
}

/** The saved state first (its messages name it "the state"), then the side
    files in the order given; each is checked against the audio files and
    the side files before it. */
Outcome checkSideTargets (const RenderRequest& request, const juce::Array<juce::File>& audioFiles)
{
    juce::Array<juce::File> earlier;
    if (request.saveStateFile != juce::File())
    {
        if (auto failure = SideFile::checkTarget (request.saveStateFile, "the state", audioFiles, earlier, request.force))
            return failure;
        earlier.add (request.saveStateFile);
    }
    for (const auto& side : request.sideTargets)
    {
        if (auto failure = SideFile::checkTarget (side.file, side.what, audioFiles, earlier, side.force.value_or (request.force)))
            return failure;
        earlier.add (side.file);
    }
    return std::nullopt;
}

/** The writer of a pass, on a temporary file (or straight into a device).
    Declared in this order so that the writer goes first, then the stream,
    then the temporary file. */
struct PassWriter
{
    std::unique_ptr<juce::TemporaryFile> temporaryOutput;
    std::unique_ptr<juce::FileOutputStream> outputStream;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

Outcome openWriter (const RenderPlan& plan, PassSettings::Output output, PassWriter& opened)
{
    const auto& outputFile = plan.request.outputFile;
    auto target = outputFile;
    if (output == PassSettings::Output::ownTemporary)
    {
        // A delivery writes every pass to a file of its own and keeps the one
        // that lands: beside the target, or in the temporary folder when the
        // target is a device, which is only written once the delivery is done.
        opened.temporaryOutput = plan.writesIntoDevice
                                     ? std::make_unique<juce::TemporaryFile> (plan.outputFormat->getFileExtensions()[0])
                                     : std::make_unique<juce::TemporaryFile> (replacementTargetOf (outputFile),
                                                                              juce::TemporaryFile::useHiddenFile);
        target = opened.temporaryOutput->getFile();
    }
    else if (! plan.writesIntoDevice)
    {
        // Beside the file a link names, and renamed onto it: replacing the
        // link itself would cut it (for root, even /dev/stdout).
        opened.temporaryOutput = std::make_unique<juce::TemporaryFile> (replacementTargetOf (outputFile),
                                                                        juce::TemporaryFile::useHiddenFile);
        target = opened.temporaryOutput->getFile();
    }
    // Unbuffered: a write the disk refuses fails in the call that made it,
    // one block at a time, instead of in a later flush.
    opened.outputStream = std::make_unique<juce::FileOutputStream> (target, 0);
    if (opened.outputStream->failedToOpen())
        return Failure::io ("cannot write " + plan.quotedOutput() + ": " + failureOf (*opened.outputStream));

    auto* format = plan.outputFormat;
    const int numChannels = plan.numChannels;
    auto stream = std::make_unique<BorrowedOutputStream> (*opened.outputStream);
    const bool sameFamily = ! plan.request.writeFloat || plan.inputIsWav;
    const auto metadata = sameFamily ? plan.inputMetadata : juce::StringPairArray();
    juce::AudioFormatWriter* created = nullptr;
    if (isWavFormat (*format))
        created = format->createWriterFor (stream.get(), plan.sampleRateHz, writerLayoutFor (plan), plan.outputBits, metadata, 0);
    else if (dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr)
        created = format->createWriterFor (stream.get(), plan.sampleRateHz, static_cast<unsigned int> (numChannels),
                                           plan.outputBits, {}, kFlacDefaultQuality);
    else
        created = format->createWriterFor (stream.get(), plan.sampleRateHz, static_cast<unsigned int> (numChannels),
                                           plan.outputBits, metadata, 0);
    if (created == nullptr)
        return Failure::io ("cannot write " + plan.quotedOutput() + " as " + format->getFormatName() + " with "
                            + juce::String (numChannels) + " channels at " + juce::String (plan.outputBits) + " bits");
    // The writer owns the borrowing stream from here on.
    stream.release();
    opened.writer.reset (created);
    return std::nullopt;
}
} // namespace

juce::String RenderPlan::quotedInput() const
{
    return quoted (request.inputFile);
}

juce::String RenderPlan::quotedOutput() const
{
    return quoted (request.outputFile);
}

std::variant<std::unique_ptr<juce::AudioFormatReader>, Failure> RenderPlan::openInput() const
{
    auto opened = AudioInput::open (*formats, request.inputFile.createInputStream(), quotedInput());
    if (auto* failure = std::get_if<Failure> (&opened))
        return *failure;
    return std::move (std::get<AudioInput> (opened).reader);
}

std::variant<RenderPlan, Failure> RenderPlan::make (const RenderRequest& request, juce::AudioProcessorValueTreeState& parameters)
{
    RenderPlan plan;
    plan.request = request;

    // The settings first: they need no file, and a typo in them is the
    // commonest mistake.
    if (request.presetText.isNotEmpty())
    {
        auto resolved = ParameterSetup::resolvePreset (request.presetText);
        if (auto* failure = std::get_if<Failure> (&resolved))
            return *failure;
        plan.presetIndex = std::get<int> (resolved);
    }
    for (const auto& text : request.assignments)
    {
        auto resolved = ParameterSetup::resolveAssignment (parameters, text);
        if (auto* failure = std::get_if<Failure> (&resolved))
            return *failure;
        plan.assignments.push_back (std::get<ParameterAssignment> (resolved));
    }
    plan.blockSize = juce::jlimit (1, CommandLine::kMaxBlockSize, request.blockSize);

    if (request.stateFile != juce::File())
    {
        auto loaded = readStateFile (request.stateFile);
        if (auto* failure = std::get_if<Failure> (&loaded))
            return *failure;
        plan.savedState = std::move (std::get<juce::MemoryBlock> (loaded));
    }

    // The input.
    const auto& inputFile = request.inputFile;
    if (inputFile.isDirectory())
        return Failure::io ("cannot read " + quoted (inputFile) + ": it is a folder");
    if (! inputFile.existsAsFile())
        return Failure::io ("cannot read " + quoted (inputFile) + ": no such file");
    {
        juce::FileInputStream probe (inputFile);
        if (! probe.openedOk())
            return Failure::io ("cannot read " + quoted (inputFile) + ": " + probe.getStatus().getErrorMessage());
    }

    plan.formats = std::make_shared<juce::AudioFormatManager>();
    plan.formats->registerBasicFormats();
    auto opened = AudioInput::open (*plan.formats, inputFile.createInputStream(), quoted (inputFile));
    if (auto* failure = std::get_if<Failure> (&opened))
        return *failure;
    auto& input = std::get<AudioInput> (opened);
    const auto& reader = *input.reader;

    plan.numChannels = static_cast<int> (reader.numChannels);
    plan.sampleRateHz = reader.sampleRate;
    plan.inputLength = reader.lengthInSamples;
    plan.inputMetadata = reader.metadataValues;
    auto* inputFormat = input.format;
    plan.inputIsWav = inputFormat != nullptr && isWavFormat (*inputFormat);
    if (plan.inputIsWav)
        plan.inputChannelMask = waveChannelMaskOf (reader);
    const int numChannels = plan.numChannels;

    // The channel layout.
    if (request.layoutName.isNotEmpty())
    {
        auto named = ChannelLayoutMap::forName (request.layoutName, numChannels);
        if (! named.has_value())
        {
            if (! ChannelLayoutMap::layoutNames().contains (request.layoutName.trim().toLowerCase()))
                return Failure::usage ("unknown layout '" + request.layoutName + "' (layouts: "
                                       + ChannelLayoutMap::layoutNames().joinIntoString (", ") + ")");
            return Failure::usage ("layout " + request.layoutName + " does not fit " + quoted (inputFile) + ", which has "
                                   + juce::String (numChannels) + (numChannels == 1 ? " channel" : " channels"));
        }
        plan.layout = *named;
    }
    else if (plan.inputChannelMask.has_value())
    {
        plan.layout = ChannelLayoutMap::forWaveChannelMask (*plan.inputChannelMask, numChannels);
    }
    else
    {
        plan.layout = ChannelLayoutMap::forChannelCount (numChannels);
    }

    // The output: refused before anything is written.
    const auto& outputFile = request.outputFile;
    if (! request.measureOnly)
    {
        const auto outputKind = kindOf (outputFile);
        if (isSameFile (inputFile, outputFile))
            return Failure::usage ("the output " + quoted (outputFile) + " is the input file; choose another name");
        if (outputKind == PathKind::folder)
            return Failure::usage ("the output " + quoted (outputFile) + " is a folder");
        if (outputKind == PathKind::other)
            return Failure::usage ("the output " + quoted (outputFile) + " is neither a file nor a device");
        if (outputKind == PathKind::regularFile && ! request.force)
            return Failure::usage ("the output " + quoted (outputFile) + " exists; add --force to replace it");
        // A device (/dev/null, a sound card's file) is written into as it is;
        // renaming a finished file over it would replace the device itself.
        plan.writesIntoDevice = outputKind == PathKind::device;
        if (! plan.writesIntoDevice)
        {
            const auto folder = outputFile.getParentDirectory();
            if (! folder.isDirectory())
                return Failure::io ("cannot write " + quoted (outputFile) + ": its folder does not exist");
            if (! folder.hasWriteAccess())
                return Failure::io ("cannot write " + quoted (outputFile) + ": its folder " + quoted (folder) + " cannot be written");
        }

        if (request.writeFloat)
        {
            plan.outputFormat = wavFormatOf (*plan.formats);
            plan.outputBits = kFloatBits;
        }
        else
        {
            if (inputFormat == nullptr || ! isWritableFormat (*inputFormat))
                return Failure::usage ("cannot write " + reader.getFormatName() + " files; add --float for a 32-bit float WAV");
            plan.outputFormat = inputFormat;
            plan.outputBits = chooseBitDepth (*plan.outputFormat, reader.usesFloatingPointData ? kFloatBits
                                                                                             : static_cast<int> (reader.bitsPerSample));
        }
        if (plan.outputFormat == nullptr)
            return Failure::io ("no WAV writer available");
        if (! plan.writesIntoDevice && ! plan.outputFormat->canHandleFile (outputFile))
            return Failure::usage ("the output keeps the input's format (" + plan.outputFormat->getFormatName()
                                   + (request.writeFloat ? ", 32-bit float" : "") + "): give it a name ending in "
                                   + plan.outputFormat->getFileExtensions().joinIntoString (" or "));
    }
    // Every side file is refused now, before a block is rendered, as the
    // output is.
    juce::Array<juce::File> audioFiles { inputFile };
    if (! request.measureOnly)
        audioFiles.add (outputFile);
    if (auto failure = checkSideTargets (request, audioFiles))
        return *failure;
    return plan;
}

Outcome runRenderPass (const RenderPlan& plan, QuorvelAmbrelProcessor& processor, const PassSettings& settings, PassResult& result)
{
    const auto& request = plan.request;
    auto opened = plan.openInput();
    if (auto* failure = std::get_if<Failure> (&opened))
        return *failure;
    auto reader = std::move (std::get<std::unique_ptr<juce::AudioFormatReader>> (opened));
    const int numChannels = plan.numChannels;
    const double sampleRateHz = plan.sampleRateHz;
    const int64_t inputLength = plan.inputLength;
    const int blockSize = plan.blockSize;
    const auto& layout = plan.layout;

    // The processor, set up as a host would: buses, settings, prepare.
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout.busLayout);
    buses.outputBuses.add (layout.busLayout);
    if (! processor.setBusesLayout (buses))
        return Failure::io ("the processor refuses a " + layout.name + " bus of " + juce::String (numChannels) + " channels");

    // A saved state first, as a host restores a project; a preset and
    // settings given as well then change it, as a user would after opening.
    if (plan.savedState.has_value())
        processor.setStateInformation (plan.savedState->getData(), static_cast<int> (plan.savedState->getSize()));
    if (! request.measureOnly)
        ParameterSetup::apply (processor, plan.presetIndex, plan.assignments);

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRateHz, blockSize);
    processor.prepareToPlay (sampleRateHz, blockSize);
    if (settings.isDelivery)
        processor.engine.setDelivery (settings.preGainDb, settings.targetOffsetLu, settings.lookaheadFrames);
    // The engine's own latency: the plug-in's, plus a delivery's look-ahead.
    const int latency = std::max (0, processor.engine.getLatencySamples());
    MeterTracker::trackWindows (processor, inputLength);

    PassWriter output;
    if (! request.measureOnly && settings.output != PassSettings::Output::none)
        if (auto failure = openWriter (plan, settings.output, output))
            return failure;
    auto& writer = output.writer;

    // Every buffer the loop touches, sized once.
    juce::AudioBuffer<float> busBuffer (numChannels, blockSize);
    busBuffer.clear();
    juce::AudioBuffer<float> blockView;
    juce::MidiBuffer noMidi;
    std::vector<float*> readPointers (static_cast<size_t> (numChannels));
    for (int fileChannel = 0; fileChannel < numChannels; ++fileChannel)
        readPointers[static_cast<size_t> (fileChannel)]
            = busBuffer.getWritePointer (layout.busChannelOfFileChannel[static_cast<size_t> (fileChannel)]);
    // Null-terminated, as the writers expect.
    std::vector<const int*> writePointers (static_cast<size_t> (numChannels) + 1, nullptr);
    const bool writesFloats = writer != nullptr && writer->isFloatingPoint();
    std::vector<std::vector<int>> codeBuffers;
    if (writer != nullptr && ! writesFloats)
        codeBuffers.assign (static_cast<size_t> (numChannels), std::vector<int> (static_cast<size_t> (blockSize), 0));

    MeterTracker tracker;
    tracker.prepare (sampleRateHz);
    auto progress = ProgressLine::forTerminal (request.quiet);
    if (request.passStarted)
        request.passStarted();

    const int64_t totalToProcess = inputLength + latency;
    int64_t processed = 0;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    const auto untouched = [&plan, &request]
    {
        if (request.measureOnly)
            return juce::String ("nothing measured");
        return "the output " + plan.quotedOutput() + " is untouched";
    };

    while (processed < totalToProcess)
    {
        if (request.cancelRequested != nullptr && request.cancelRequested->load())
        {
            progress.finish();
            return Failure::io ("interrupted; " + untouched());
        }

        // Blocks never cross a 100 ms meter update, so every update is read.
        const int64_t toHopBoundary = tracker.hopLengthSamples - processed % tracker.hopLengthSamples;
        const int blockLength = static_cast<int> (std::min ({ static_cast<int64_t> (blockSize), toHopBoundary,
                                                              totalToProcess - processed }));

        const int readable = static_cast<int> (std::clamp<int64_t> (inputLength - processed, 0, blockLength));
        if (readable > 0 && ! reader->read (readPointers.data(), numChannels, processed, readable))
        {
            progress.finish();
            return Failure::io ("cannot read " + plan.quotedInput() + " at sample " + juce::String (processed));
        }
        for (int channel = 0; channel < numChannels; ++channel)
        {
            if (readable < blockLength)
                busBuffer.clear (channel, readable, blockLength - readable);
            inputPeak = std::max (inputPeak, largestMagnitude (busBuffer.getReadPointer (channel), readable));
        }

        blockView.setDataToReferTo (busBuffer.getArrayOfWritePointers(), numChannels, blockLength);
        processor.processBlock (blockView, noMidi);
        tracker.afterBlock (processor);
        if (request.afterBlock)
            request.afterBlock (processor, processed + blockLength, totalToProcess);

        // Output sample n is processed sample n + latency.
        const int64_t writeStart = std::max (processed, static_cast<int64_t> (latency));
        const int64_t writeEnd = std::min (processed + blockLength, static_cast<int64_t> (latency) + inputLength);
        if (writeEnd > writeStart)
        {
            const int offset = static_cast<int> (writeStart - processed);
            const int count = static_cast<int> (writeEnd - writeStart);
            for (int fileChannel = 0; fileChannel < numChannels; ++fileChannel)
            {
                const float* samples = busBuffer.getReadPointer (layout.busChannelOfFileChannel[static_cast<size_t> (fileChannel)], offset);
                outputPeak = std::max (outputPeak, largestMagnitude (samples, count));
                if (writer == nullptr)
                    continue;
                if (writesFloats)
                {
                    writePointers[static_cast<size_t> (fileChannel)] = reinterpret_cast<const int*> (samples);
                }
                else
                {
                    auto& codes = codeBuffers[static_cast<size_t> (fileChannel)];
                    floatsToCodes (samples, codes.data(), count, plan.outputBits);
                    writePointers[static_cast<size_t> (fileChannel)] = codes.data();
                }
            }
            if (writer != nullptr && ! writer->write (writePointers.data(), count))
            {
                progress.finish();
                return Failure::io ("cannot write " + plan.quotedOutput() + ": " + failureOf (*output.outputStream)
                                    + (plan.writesIntoDevice ? juce::String() : juce::String ("; nothing was replaced")));
            }
        }

        processed += blockLength;
        progress.update (processed, totalToProcess, sampleRateHz);
    }
    progress.finish();
    tracker.finish (processor);
    processor.releaseResources();

    if (writer != nullptr)
    {
        // Closing the writer writes the last of the audio and completes the
        // header; whatever of that the disk refused shows in the stream.
        writer.reset();
        const bool closedWhole = ! output.outputStream->getStatus().failed();
        const auto closeFailure = failureOf (*output.outputStream);
        output.outputStream.reset();
        const bool intoDevice = output.temporaryOutput == nullptr;
        if (! closedWhole)
            return Failure::io ("cannot write " + plan.quotedOutput() + ": " + closeFailure
                                + (intoDevice ? juce::String() : juce::String ("; nothing was replaced")));
        if (! intoDevice && output.temporaryOutput->getFile().getSize() <= 0)
            return Failure::io ("cannot move the finished output into place as " + plan.quotedOutput());
    }
    const double processingSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;

    auto& report = result.report;
    report = {};
    report.inputPath = request.inputFile.getFullPathName();
    report.hasOutput = ! request.measureOnly;
    if (report.hasOutput)
    {
        report.outputPath = request.outputFile.getFullPathName();
        report.outputFormatName = plan.outputFormat->getFormatName();
        report.outputBitsPerSample = plan.outputBits;
    }
    report.sampleRateHz = sampleRateHz;
    report.channels = numChannels;
    report.layoutName = layout.name;
    report.lengthInSamples = inputLength;
    report.durationSeconds = static_cast<double> (inputLength) / sampleRateHz;
    report.latencySamples = latency;
    report.input = figuresOf (processor.inIntegrated.load(), processor.inLra.load(), processor.inTruePeak.load(),
                              static_cast<double> (inputPeak), tracker.input);
    report.output = figuresOf (processor.outIntegrated.load(), processor.outLra.load(), processor.outTruePeak.load(),
                               static_cast<double> (outputPeak), tracker.output);
    report.gainMinDb = tracker.gainMinDb;
    report.gainMaxDb = tracker.gainMaxDb;
    report.gainFinalDb = tracker.gainFinalDb;
    report.limiterMaxCutDb = tracker.limiterMaxCutDb;
    if (processor.binauralGuardSupported.load() != 0)
    {
        RenderReport::BinauralFigures binaural;
        binaural.integratedLufs = RenderReport::loudnessOrMissing (processor.binauralIntegrated.load());
        if (processor.binauralValid.load() != 0)
            binaural.gapLu = static_cast<double> (processor.binauralGapLu.load());
        binaural.guardMaxDb = tracker.guardMaxDb;
        binaural.pulled = tracker.guardPulled;
        report.binaural = binaural;
    }
    report.processingSeconds = processingSeconds;
    report.realtimeFactor = processingSeconds > 0.0 ? report.durationSeconds / processingSeconds : 0.0;
    report.blockSize = blockSize;
    if (plan.presetIndex.has_value())
        report.requestedPreset = qvam::presetNames()[*plan.presetIndex];
    fillSettings (processor, report);
    result.temporaryOutput = std::move (output.temporaryOutput);
    return std::nullopt;
}
} // namespace qvam::ambrel
