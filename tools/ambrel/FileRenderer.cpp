#include "FileRenderer.h"

#include "AudioInput.h"
#include "ChannelLayoutMap.h"
#include "MeterTracker.h"
#include "ParameterSetup.h"
#include "PluginProcessor.h"
#include "ProgressLine.h"
#include "SideFile.h"
#include "params/ParameterIds.h"
#include "params/ParameterLayout.h"
#include "params/PresetActions.h"
#include "params/StateBlob.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <variant>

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

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

/** A saved state is a few kilobytes; anything far larger is not one. */
constexpr juce::int64 kLargestStateFileBytes = 16 * 1024 * 1024;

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
juce::AudioChannelSet writerLayoutFor (const juce::AudioFormatReader& reader, bool inputIsWav,
                                       const ChannelLayoutMap& layout, int numChannels)
{
    const auto usableMask = [numChannels] (uint32_t mask)
    { return mask != 0 && mask < (1u << 18) && juce::countNumberOfBits (mask) == numChannels; };

    if (inputIsWav)
    {
        const auto mask = waveChannelMaskOf (reader);
        if (mask.has_value() && usableMask (*mask))
            return juce::AudioChannelSet::fromWaveChannelMask (static_cast<int> (*mask));
        return juce::AudioChannelSet::discreteChannels (numChannels);
    }
    const auto layoutMask = ChannelLayoutMap::waveChannelMaskOf (layout.name);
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
} // namespace

RenderRequest RenderRequest::fromCommandLine (const CommandLine& commandLine)
{
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    RenderRequest request;
    request.inputFile = workingFolder.getChildFile (commandLine.inputPath);
    request.measureOnly = commandLine.command == CommandLine::Command::measure;
    if (! request.measureOnly)
        request.outputFile = workingFolder.getChildFile (commandLine.outputPath);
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
    return request;
}

Outcome FileRenderer::run (const RenderRequest& request, QuorvelAmbrelProcessor& processor, RenderReport& report)
{
    // The settings first: they need no file, and a typo in them is the
    // commonest mistake.
    std::optional<int> presetIndex;
    if (request.presetText.isNotEmpty())
    {
        auto resolved = ParameterSetup::resolvePreset (request.presetText);
        if (auto* failure = std::get_if<Failure> (&resolved))
            return *failure;
        presetIndex = std::get<int> (resolved);
    }
    std::vector<ParameterAssignment> assignments;
    for (const auto& text : request.assignments)
    {
        auto resolved = ParameterSetup::resolveAssignment (processor.apvts, text);
        if (auto* failure = std::get_if<Failure> (&resolved))
            return *failure;
        assignments.push_back (std::get<ParameterAssignment> (resolved));
    }
    const int blockSize = juce::jlimit (1, CommandLine::kMaxBlockSize, request.blockSize);

    std::optional<juce::MemoryBlock> savedState;
    if (request.stateFile != juce::File())
    {
        auto loaded = readStateFile (request.stateFile);
        if (auto* failure = std::get_if<Failure> (&loaded))
            return *failure;
        savedState = std::move (std::get<juce::MemoryBlock> (loaded));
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

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto opened = AudioInput::open (formats, inputFile.createInputStream(), quoted (inputFile));
    if (auto* failure = std::get_if<Failure> (&opened))
        return *failure;
    auto& input = std::get<AudioInput> (opened);
    std::unique_ptr<juce::AudioFormatReader> reader = std::move (input.reader);

    const int numChannels = static_cast<int> (reader->numChannels);
    const double sampleRateHz = reader->sampleRate;
    const int64_t inputLength = reader->lengthInSamples;

    auto* inputFormat = input.format;
    const bool inputIsWav = inputFormat != nullptr && isWavFormat (*inputFormat);

    // The channel layout.
    ChannelLayoutMap layout;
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
        layout = *named;
    }
    else if (const auto mask = inputIsWav ? waveChannelMaskOf (*reader) : std::nullopt; mask.has_value())
    {
        layout = ChannelLayoutMap::forWaveChannelMask (*mask, numChannels);
    }
    else
    {
        layout = ChannelLayoutMap::forChannelCount (numChannels);
    }

    // The output: refused before anything is written.
    juce::AudioFormat* outputFormat = nullptr;
    int outputBits = 0;
    bool writesIntoDevice = false;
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
        writesIntoDevice = outputKind == PathKind::device;
        if (! writesIntoDevice)
        {
            const auto folder = outputFile.getParentDirectory();
            if (! folder.isDirectory())
                return Failure::io ("cannot write " + quoted (outputFile) + ": its folder does not exist");
            if (! folder.hasWriteAccess())
                return Failure::io ("cannot write " + quoted (outputFile) + ": its folder " + quoted (folder) + " cannot be written");
        }

        if (request.writeFloat)
        {
            outputFormat = wavFormatOf (formats);
            outputBits = kFloatBits;
        }
        else
        {
            if (inputFormat == nullptr || ! isWritableFormat (*inputFormat))
                return Failure::usage ("cannot write " + reader->getFormatName()
                                       + " files; add --float for a 32-bit float WAV");
            outputFormat = inputFormat;
            outputBits = chooseBitDepth (*outputFormat, reader->usesFloatingPointData ? kFloatBits
                                                                                      : static_cast<int> (reader->bitsPerSample));
        }
        if (outputFormat == nullptr)
            return Failure::io ("no WAV writer available");
        if (! writesIntoDevice && ! outputFormat->canHandleFile (outputFile))
            return Failure::usage ("the output keeps the input's format (" + outputFormat->getFormatName()
                                   + (request.writeFloat ? ", 32-bit float" : "") + "): give it a name ending in "
                                   + outputFormat->getFileExtensions().joinIntoString (" or "));
    }
    // Every side file is refused now, before a block is rendered, as the
    // output is.
    {
        juce::Array<juce::File> audioFiles { inputFile };
        if (! request.measureOnly)
            audioFiles.add (outputFile);
        if (auto failure = checkSideTargets (request, audioFiles))
            return *failure;
    }

    // The processor, set up as a host would: buses, settings, prepare.
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout.busLayout);
    buses.outputBuses.add (layout.busLayout);
    if (! processor.setBusesLayout (buses))
        return Failure::io ("the processor refuses a " + layout.name + " bus of " + juce::String (numChannels) + " channels");

    // A saved state first, as a host restores a project; a preset and
    // settings given as well then change it, as a user would after opening.
    if (savedState.has_value())
        processor.setStateInformation (savedState->getData(), static_cast<int> (savedState->getSize()));
    if (! request.measureOnly)
        ParameterSetup::apply (processor, presetIndex, assignments);

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRateHz, blockSize);
    processor.prepareToPlay (sampleRateHz, blockSize);
    const int latency = std::max (0, processor.getLatencySamples());
    MeterTracker::trackWindows (processor, inputLength);

    // The writer, on a hidden temporary file beside the target (or straight
    // into a device). Declared in this order so that the writer goes first,
    // then the stream, then the temporary file.
    std::unique_ptr<juce::TemporaryFile> temporaryOutput;
    std::unique_ptr<juce::FileOutputStream> outputStream;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (! request.measureOnly)
    {
        auto target = outputFile;
        if (! writesIntoDevice)
        {
            // Beside the file a link names, and renamed onto it: replacing
            // the link itself would cut it (for root, even /dev/stdout).
            temporaryOutput = std::make_unique<juce::TemporaryFile> (replacementTargetOf (outputFile),
                                                                     juce::TemporaryFile::useHiddenFile);
            target = temporaryOutput->getFile();
        }
        // Unbuffered: a write the disk refuses fails in the call that made
        // it, one block at a time, instead of in a later flush.
        outputStream = std::make_unique<juce::FileOutputStream> (target, 0);
        if (outputStream->failedToOpen())
            return Failure::io ("cannot write " + quoted (outputFile) + ": " + failureOf (*outputStream));

        auto stream = std::make_unique<BorrowedOutputStream> (*outputStream);
        const bool sameFamily = ! request.writeFloat || inputIsWav;
        const auto metadata = sameFamily ? reader->metadataValues : juce::StringPairArray();
        juce::AudioFormatWriter* created = nullptr;
        if (isWavFormat (*outputFormat))
            created = outputFormat->createWriterFor (stream.get(), sampleRateHz,
                                                     writerLayoutFor (*reader, inputIsWav, layout, numChannels),
                                                     outputBits, metadata, 0);
        else if (dynamic_cast<juce::FlacAudioFormat*> (outputFormat) != nullptr)
            created = outputFormat->createWriterFor (stream.get(), sampleRateHz, static_cast<unsigned int> (numChannels),
                                                     outputBits, {}, kFlacDefaultQuality);
        else
            created = outputFormat->createWriterFor (stream.get(), sampleRateHz, static_cast<unsigned int> (numChannels),
                                                     outputBits, metadata, 0);
        if (created == nullptr)
            return Failure::io ("cannot write " + quoted (outputFile) + " as " + outputFormat->getFormatName() + " with "
                                + juce::String (numChannels) + " channels at " + juce::String (outputBits) + " bits");
        // The writer owns the borrowing stream from here on.
        stream.release();
        writer.reset (created);
    }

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

    const int64_t totalToProcess = inputLength + latency;
    int64_t processed = 0;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    const double startMs = juce::Time::getMillisecondCounterHiRes();

    while (processed < totalToProcess)
    {
        if (request.cancelRequested != nullptr && request.cancelRequested->load())
        {
            progress.finish();
            return Failure::io ("interrupted; " + (request.measureOnly ? juce::String ("nothing measured")
                                                                       : "the output " + quoted (outputFile) + " is untouched"));
        }

        // Blocks never cross a 100 ms meter update, so every update is read.
        const int64_t toHopBoundary = tracker.hopLengthSamples - processed % tracker.hopLengthSamples;
        const int blockLength = static_cast<int> (std::min ({ static_cast<int64_t> (blockSize), toHopBoundary,
                                                              totalToProcess - processed }));

        const int readable = static_cast<int> (std::clamp<int64_t> (inputLength - processed, 0, blockLength));
        if (readable > 0 && ! reader->read (readPointers.data(), numChannels, processed, readable))
        {
            progress.finish();
            return Failure::io ("cannot read " + quoted (inputFile) + " at sample " + juce::String (processed));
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
                    floatsToCodes (samples, codes.data(), count, outputBits);
                    writePointers[static_cast<size_t> (fileChannel)] = codes.data();
                }
            }
            if (writer != nullptr && ! writer->write (writePointers.data(), count))
            {
                progress.finish();
                return Failure::io ("cannot write " + quoted (outputFile) + ": " + failureOf (*outputStream)
                                    + (writesIntoDevice ? juce::String() : juce::String ("; nothing was replaced")));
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
        const bool closedWhole = ! outputStream->getStatus().failed();
        const auto closeFailure = failureOf (*outputStream);
        outputStream.reset();
        if (! closedWhole)
            return Failure::io ("cannot write " + quoted (outputFile) + ": " + closeFailure
                                + (writesIntoDevice ? juce::String() : juce::String ("; nothing was replaced")));
        if (temporaryOutput != nullptr && temporaryOutput->getFile().getSize() <= 0)
            return Failure::io ("cannot move the finished output into place as " + quoted (outputFile));
    }
    const double processingSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;

    report = {};
    report.inputPath = inputFile.getFullPathName();
    report.hasOutput = ! request.measureOnly;
    if (report.hasOutput)
    {
        report.outputPath = outputFile.getFullPathName();
        report.outputFormatName = outputFormat->getFormatName();
        report.outputBitsPerSample = outputBits;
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
    if (presetIndex.has_value())
        report.requestedPreset = qvam::presetNames()[*presetIndex];
    fillSettings (processor, report);

    // The side files, complete but not yet in place: one that fails leaves
    // everything as it was.
    PendingSideFiles pending;
    if (request.saveStateFile != juce::File())
    {
        // Saved once the render is complete, so the state carries the
        // leveler's gain as the programme left it.
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        auto written = SideFile::write (request.saveStateFile, "the state", [&state] (juce::OutputStream& stream)
                                        { return stream.write (state.getData(), state.getSize()); });
        if (auto* failure = std::get_if<Failure> (&written))
            return *failure;
        pending.push_back (std::move (std::get<std::unique_ptr<SideFile>> (written)));
    }
    if (request.writeSideFiles)
        if (auto failure = request.writeSideFiles (processor, report, pending))
            return failure;

    if (temporaryOutput != nullptr && ! temporaryOutput->overwriteTargetFileWithTemporary())
        return Failure::io ("cannot move the finished output into place as " + quoted (outputFile));
    return commitAll (pending);
}
} // namespace qvam::ambrel
