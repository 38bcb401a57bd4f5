#include "RenderPass.h"

#include "AudioFileFormat.h"
#include "BlockPipeline.h"
#include "MeterTracker.h"
#include "PluginProcessor.h"
#include "ProcessorLifetime.h"
#include "ProgressLine.h"
#include "SideFile.h"
#include "params/ParameterIds.h"
#include "params/ParameterLayout.h"
#include "params/PresetActions.h"
#include "params/StateBlob.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qvam::ambrel
{
namespace
{
/** EBU Tech 3342 needs at least this many gated short-term values before a
    loudness range means anything. */
constexpr int64_t kMinimumRangeReadings = 10;
/** The sample rates the encoders take: LAME's MPEG-1, -2 and -2.5 rates,
    and Opus's own. */
constexpr int kMp3Rates[] = { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
constexpr int kOpusRates[] = { 8000, 12000, 16000, 24000, 48000 };
/** Channels an MP3 frame holds, and an Opus stream of libsndfile's mapping. */
constexpr int kMp3MaxChannels = 2;
constexpr int kOpusMaxChannels = 8;
/** The length a render takes for a stream that does not say how long it
    is, until it ends: far beyond any programme, and far from overflowing. */
constexpr int64_t kUnknownLength = std::numeric_limits<int64_t>::max() / 4;
/** Blocks in the render's pipeline: one being read, one processed, one
    written and one to spare, so no stage waits on another's turn. */
constexpr int kPipelineBlocks = 4;

/** Frames of one of the pipeline's blocks: one 100 ms meter update, as the
    meter rounds it (round(fs / 10), at least 1). */
int pipelineBlockFrames (double sampleRateHz) noexcept
{
    return std::max (1, static_cast<int> (std::lround (sampleRateHz / 10.0)));
}
/** Bytes copied at a time from standard input into a delivery's copy of it. */
constexpr size_t kSpoolBytes = 1 << 16;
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


/** Standard input copied whole into a file, every write checked. */
Outcome spoolStandardInput (const juce::File& target)
{
    const int descriptor = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return Failure::io ("cannot keep standard input for the delivery: " + juce::String::fromUTF8 (std::strerror (errno)));
    DescriptorOutputStream copy (descriptor);
    std::vector<char> buffer (kSpoolBytes);
    for (;;)
    {
        const auto count = ::read (STDIN_FILENO, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Failure::io ("cannot read standard input: " + juce::String::fromUTF8 (std::strerror (errno)));
        if (count == 0)
            break;
        if (! copy.write (buffer.data(), static_cast<size_t> (count)))
            return Failure::io ("cannot keep standard input for the delivery: " + copy.failureReason());
    }
    if (! copy.close())
        return Failure::io ("cannot keep standard input for the delivery: " + copy.failureReason());
    return std::nullopt;
}

/** The sample coding of the output: a lossy format's own, else the input's
    when the container takes it, else the nearest it takes (floats as
    floats, integers at the next larger depth, or its largest), and 24-bit
    integers for what a lossy or codec input decodes to. */
SampleCoding chooseCoding (const AudioFileFormat& format, const SampleCoding& inputCoding, int inputSubtype, bool inputSameContainer,
                           int numChannels, int sampleRateHz)
{
    if (format.isLossy())
        return SampleCoding::ofSubtype (format.lossyCoding);
    const auto takes = [&] (int subtype)
    {
        SF_INFO info {};
        info.channels = numChannels;
        info.samplerate = sampleRateHz;
        info.format = format.majorFormat | subtype;
        return sf_format_check (&info) == SF_TRUE;
    };
    // A codec the container holds (a-law, ADPCM) stays as it was.
    if (inputCoding.bitsPerSample == 0 && inputSameContainer && takes (inputSubtype))
        return SampleCoding::ofSubtype (inputSubtype);
    if (inputCoding.isFloat)
    {
        for (const int subtype : { inputSubtype, static_cast<int> (SF_FORMAT_FLOAT), static_cast<int> (SF_FORMAT_DOUBLE) })
            if (takes (subtype))
                return SampleCoding::ofSubtype (subtype);
    }
    const int wantedBits = inputCoding.isInteger() ? inputCoding.bitsPerSample : 24;
    constexpr int kIntegerSubtypes[] = { SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32 };
    std::optional<SampleCoding> chosen;
    for (const int subtype : kIntegerSubtypes)
    {
        const auto coding = SampleCoding::ofSubtype (subtype);
        if (! takes (subtype) || coding.bitsPerSample < wantedBits)
            continue;
        if (! chosen.has_value() || coding.bitsPerSample < chosen->bitsPerSample)
            chosen = coding;
    }
    if (! chosen.has_value())
        for (const int subtype : kIntegerSubtypes)
            if (takes (subtype) && (! chosen.has_value() || SampleCoding::ofSubtype (subtype).bitsPerSample > chosen->bitsPerSample))
                chosen = SampleCoding::ofSubtype (subtype);
    return chosen.value_or (SampleCoding::ofSubtype (SF_FORMAT_FLOAT));
}

/** What an encoder refuses that libsndfile only finds once the first frames
    are encoded: MP3's and Opus's sample rates and channel counts. */
std::optional<juce::String> encoderRefusal (const AudioFileFormat& format, int numChannels, int sampleRateHz)
{
    const auto ratesText = [] (const auto& rates)
    {
        juce::StringArray texts;
        for (const int rate : rates)
            texts.add (juce::String (rate));
        return texts.joinIntoString (", ");
    };
    if (format.lossyCoding == SF_FORMAT_MPEG_LAYER_III)
    {
        if (numChannels > kMp3MaxChannels)
            return "an MP3 holds 1 or 2 channels, not " + juce::String (numChannels);
        if (std::find (std::begin (kMp3Rates), std::end (kMp3Rates), sampleRateHz) == std::end (kMp3Rates))
            return "an MP3 takes " + ratesText (kMp3Rates) + " Hz, not " + juce::String (sampleRateHz);
    }
    if (format.lossyCoding == SF_FORMAT_OPUS)
    {
        if (numChannels > kOpusMaxChannels)
            return "an Opus file holds 1 to 8 channels, not " + juce::String (numChannels);
        if (std::find (std::begin (kOpusRates), std::end (kOpusRates), sampleRateHz) == std::end (kOpusRates))
            return "Opus takes " + ratesText (kOpusRates) + " Hz, not " + juce::String (sampleRateHz);
    }
    return std::nullopt;
}

/** The speakers a written file names: the input's own mask when it had one
    that fits, the layout's when the input was not a WAV (a WAV without a
    mask keeps none), else none. */
std::optional<uint32_t> outputChannelMaskFor (const RenderPlan& plan, bool inputIsWav)
{
    const int numChannels = plan.numChannels;
    const auto fits = [numChannels] (uint32_t mask)
    { return ! ChannelLayoutMap::sndfileChannelMapOf (mask, numChannels).empty(); };
    if (plan.inputFacts.channelMask.has_value() && fits (*plan.inputFacts.channelMask))
        return plan.inputFacts.channelMask;
    if (inputIsWav)
        return std::nullopt;
    const auto layoutMask = ChannelLayoutMap::waveChannelMaskOf (plan.layout.name);
    if (numChannels > 2 && fits (layoutMask))
        return layoutMask;
    return std::nullopt;
}

/** The coding history's line for this render (EBU R 98): the coding
    written and what the chain aimed at. */
juce::String codingHistoryLine (const RenderPlan& plan, const qvam::EngineParameters& parameters)
{
    const auto& coding = plan.output.coding;
    const juce::String mode = plan.numChannels == 1 ? "mono" : plan.numChannels == 2 ? "stereo" : "multitrack";
    return "A=PCM,F=" + juce::String (juce::roundToInt (plan.sampleRateHz)) + ",W=" + juce::String (coding.bitsPerSample) + ",M="
           + mode + ",T=Quorvel Ambrel " + QV_AMBREL_VERSION + " levelled to " + juce::String (parameters.targetLufs, 1)
           + " LUFS, ceiling " + juce::String (parameters.ceiling, 1) + " dBTP";
}

/** A descriptor for the pass's output: the temporary file, the device, or
    standard output. */
std::variant<int, Failure> openDescriptor (const juce::File& target, bool intoStandardOutput, const juce::String& quotedName)
{
    const int descriptor = intoStandardOutput ? ::fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                                              : ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return Failure::io ("cannot write " + quotedName + ": " + juce::String::fromUTF8 (std::strerror (errno)));
    return descriptor;
}

/** The writer of a pass and the temporary file it writes (none when it
    writes straight into a device or standard output). */
struct PassWriter
{
    std::unique_ptr<juce::TemporaryFile> temporaryOutput;
    std::unique_ptr<AudioFileWriter> writer;
};

Outcome openWriter (const RenderPlan& plan, PassSettings::Output output, const AudioFileWriter::Settings& settings, PassWriter& opened)
{
    const auto& outputFile = plan.request.outputFile;
    const bool intoFile = plan.outputTarget == RenderPlan::Target::file;
    const auto extension = settings.format.extensions[0];
    if (output == PassSettings::Output::ownTemporary || (output == PassSettings::Output::target && ! intoFile && plan.spoolsOutput))
    {
        // A delivery writes every pass to a file of its own and keeps the one
        // that lands: beside the target, or in the temporary folder when the
        // target is a device or standard output, which only gets the
        // finished file.
        opened.temporaryOutput = intoFile ? std::make_unique<juce::TemporaryFile> (replacementTargetOf (outputFile),
                                                                                   juce::TemporaryFile::useHiddenFile)
                                          : std::make_unique<juce::TemporaryFile> (extension);
    }
    else if (intoFile)
    {
        // Beside the file a link names, and renamed onto it: replacing the
        // link itself would cut it (for root, even /dev/stdout).
        opened.temporaryOutput = std::make_unique<juce::TemporaryFile> (replacementTargetOf (outputFile),
                                                                        juce::TemporaryFile::useHiddenFile);
    }
    const auto target = opened.temporaryOutput != nullptr ? opened.temporaryOutput->getFile() : outputFile;
    auto descriptor = openDescriptor (target, opened.temporaryOutput == nullptr && plan.outputTarget == RenderPlan::Target::standardOutput,
                                      plan.quotedOutput());
    if (auto* failure = std::get_if<Failure> (&descriptor))
        return *failure;
    auto writer = AudioFileWriter::open (std::get<int> (descriptor), settings, pipelineBlockFrames (plan.sampleRateHz), plan.quotedOutput());
    if (auto* failure = std::get_if<Failure> (&writer))
        return *failure;
    opened.writer = std::move (std::get<std::unique_ptr<AudioFileWriter>> (writer));
    return std::nullopt;
}

/** The figures of a written lossy file as it decodes: the file measured
    with the input meter alone, as `measure` reads a file, in the render's
    layout, so an encoder's overshoot shows. */
std::variant<RenderReport::Figures, Failure> measureDecoded (const RenderPlan& plan, const juce::File& written)
{
    RenderPlan measurePlan = plan;
    measurePlan.request.inputFile = written;
    measurePlan.request.inputIsStandardInput = false;
    measurePlan.request.measureOnly = true;
    measurePlan.request.afterBlock = nullptr;
    measurePlan.request.passStarted = nullptr;
    measurePlan.request.quiet = true;
    measurePlan.pendingInput = nullptr;
    measurePlan.spooledInput = nullptr;
    measurePlan.savedState.reset();
    {
        auto opened = measurePlan.openInput();
        if (auto* failure = std::get_if<Failure> (&opened))
            return Failure::io ("cannot decode the written " + plan.output.format.displayName + " for " + plan.quotedOutput()
                                + ": " + failure->message);
        measurePlan.inputLength = std::get<std::unique_ptr<AudioFileReader>> (opened)->facts().lengthInFrames;
    }
    auto processor = makeProcessor();
    PassSettings settings;
    settings.output = PassSettings::Output::none;
    PassResult measured;
    if (auto failure = runRenderPass (measurePlan, *processor, settings, measured))
        return *failure;
    return measured.report.input;
}
} // namespace

juce::String RenderPlan::quotedInput() const
{
    return request.inputIsStandardInput ? juce::String ("standard input") : quoted (request.inputFile);
}

juce::String RenderPlan::quotedOutput() const
{
    return outputTarget == Target::standardOutput ? juce::String ("standard output") : quoted (request.outputFile);
}

std::variant<std::unique_ptr<AudioFileReader>, Failure> RenderPlan::openInput() const
{
    if (pendingInput != nullptr && *pendingInput != nullptr)
        return std::move (*pendingInput);
    if (spooledInput != nullptr)
        return AudioFileReader::openFile (spooledInput->getFile(), quotedInput());
    if (request.inputIsStandardInput)
        return Failure::io ("cannot read " + quotedInput() + " twice");
    return AudioFileReader::openFile (request.inputFile, quotedInput());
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
    std::unique_ptr<AudioFileReader> reader;
    if (request.inputIsStandardInput)
    {
        if (request.deliver && ! request.measureOnly)
        {
            // A delivery reads the programme once per pass: standard input
            // is kept whole in a temporary file, which goes with the plan.
            plan.spooledInput = std::make_shared<juce::TemporaryFile> (".audio");
            if (auto failure = spoolStandardInput (plan.spooledInput->getFile()))
                return *failure;
        }
        auto opened = plan.spooledInput != nullptr ? AudioFileReader::openFile (plan.spooledInput->getFile(), plan.quotedInput())
                                                   : AudioFileReader::openStandardInput (plan.quotedInput());
        if (auto* failure = std::get_if<Failure> (&opened))
            return *failure;
        reader = std::move (std::get<std::unique_ptr<AudioFileReader>> (opened));
    }
    else
    {
        if (inputFile.isDirectory())
            return Failure::io ("cannot read " + quoted (inputFile) + ": it is a folder");
        if (! inputFile.existsAsFile())
            return Failure::io ("cannot read " + quoted (inputFile) + ": no such file");
        auto opened = AudioFileReader::openFile (inputFile, quoted (inputFile));
        if (auto* failure = std::get_if<Failure> (&opened))
            return *failure;
        reader = std::move (std::get<std::unique_ptr<AudioFileReader>> (opened));
    }
    plan.inputFacts = reader->facts();
    plan.numChannels = plan.inputFacts.numChannels;
    plan.sampleRateHz = plan.inputFacts.sampleRateHz;
    plan.inputLength = plan.inputFacts.lengthInFrames;
    if (request.inputIsStandardInput && plan.spooledInput == nullptr)
        plan.pendingInput = std::make_shared<std::unique_ptr<AudioFileReader>> (std::move (reader));
    const auto inputFormat = AudioFileFormat::ofFileFormat (plan.inputFacts.sndfileFormat);
    const bool inputIsWav = inputFormat.has_value() && inputFormat->majorFormat == SF_FORMAT_WAV;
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
    else if (plan.inputFacts.channelMask.has_value())
    {
        plan.layout = ChannelLayoutMap::forWaveChannelMask (*plan.inputFacts.channelMask, numChannels);
    }
    else
    {
        plan.layout = ChannelLayoutMap::forChannelCount (numChannels);
    }

    // The output: refused before anything is written.
    const auto& outputFile = request.outputFile;
    if (! request.measureOnly)
    {
        if (request.outputIsStandardOutput)
        {
            plan.outputTarget = Target::standardOutput;
        }
        else
        {
            const auto outputKind = kindOf (outputFile);
            if (! request.inputIsStandardInput && isSameFile (inputFile, outputFile))
                return Failure::usage ("the output " + quoted (outputFile) + " is the input file; choose another name");
            if (outputKind == PathKind::folder)
                return Failure::usage ("the output " + quoted (outputFile) + " is a folder");
            if (outputKind == PathKind::other)
                return Failure::usage ("the output " + quoted (outputFile) + " is neither a file nor a device");
            if (outputKind == PathKind::regularFile && ! request.force)
                return Failure::usage ("the output " + quoted (outputFile) + " exists; add --force to replace it");
            // A device (/dev/null, a sound card's file) is written into as it is;
            // renaming a finished file over it would replace the device itself.
            plan.outputTarget = outputKind == PathKind::device ? Target::device : Target::file;
            if (plan.outputTarget == Target::file)
            {
                const auto folder = outputFile.getParentDirectory();
                if (! folder.isDirectory())
                    return Failure::io ("cannot write " + quoted (outputFile) + ": its folder does not exist");
                if (! folder.hasWriteAccess())
                    return Failure::io ("cannot write " + quoted (outputFile) + ": its folder " + quoted (folder) + " cannot be written");
            }
        }

        // The format: --float's float WAV, --format's, a WAV into standard
        // output, else the input's own.
        std::optional<AudioFileFormat> format;
        const auto inputCoding = SampleCoding::ofSubtype (plan.inputFacts.sndfileFormat & SF_FORMAT_SUBMASK);
        auto codingWanted = inputCoding;
        if (request.writeFloat)
        {
            format = AudioFileFormat::forOption ("wav");
            codingWanted = SampleCoding::ofSubtype (SF_FORMAT_FLOAT);
        }
        else if (request.formatName.isNotEmpty())
        {
            format = AudioFileFormat::forOption (request.formatName);
            if (! format.has_value())
                return Failure::usage ("unknown format '" + request.formatName + "' (formats: " + AudioFileFormat::optionsText() + ")");
        }
        else if (plan.outputTarget == Target::standardOutput)
        {
            format = AudioFileFormat::forOption ("wav");
        }
        else
        {
            format = inputFormat;
            if (! format.has_value())
                return Failure::usage ("cannot write the input's format; add --format (" + AudioFileFormat::optionsText()
                                       + ") or --float for a 32-bit float WAV");
        }
        const int rate = juce::roundToInt (plan.sampleRateHz);
        if (auto refused = encoderRefusal (*format, numChannels, rate))
            return Failure::usage ("cannot write " + plan.quotedOutput() + " as " + format->displayName + ": " + *refused);
        const bool sameContainer = inputFormat.has_value() && inputFormat->majorFormat == format->majorFormat;
        plan.output.format = *format;
        plan.output.coding = chooseCoding (*format, codingWanted, codingWanted.subtype, sameContainer, numChannels, rate);
        plan.output.numChannels = numChannels;
        plan.output.sampleRateHz = plan.sampleRateHz;
        plan.output.lengthInFrames = plan.inputLength;
        if (! format->isLossy())
            plan.output.channelMask = outputChannelMaskFor (plan, inputIsWav);
        if (format->carriesBroadcastChunks())
        {
            plan.output.broadcast = plan.inputFacts.broadcast;
            if (! plan.output.broadcast.has_value() && request.addBroadcastChunk)
                plan.output.broadcast = BroadcastChunk::madeNow();
            plan.output.ixml = plan.inputFacts.ixml;
        }
        else if (request.addBroadcastChunk)
        {
            return Failure::usage ("--bwf adds a broadcast chunk to a WAV; the output is " + format->displayName);
        }

        if (plan.outputTarget == Target::file && ! format->fitsFileName (outputFile.getFileName()))
        {
            const auto ending = ": give it a name ending in " + format->extensionsText();
            if (request.writeFloat)
                return Failure::usage ("the output is a 32-bit float WAV (--float)" + ending);
            if (request.formatName.isNotEmpty())
                return Failure::usage ("the output is " + format->displayName + " (--format " + request.formatName + ")" + ending);
            return Failure::usage ("the output keeps the input's format (" + format->displayName + ")" + ending
                                   + ", or choose another with --format");
        }
        // Into a device or standard output block by block where that can
        // be done; otherwise the finished file is copied in at the end.
        if (plan.outputTarget != Target::file)
        {
            const int probe = plan.outputTarget == Target::standardOutput ? STDOUT_FILENO : -1;
            const bool seekable = probe >= 0 ? AudioFileWriter::canSeek (probe) : true;
            plan.spoolsOutput = format->isLossy() || plan.output.broadcast.has_value()
                                || (! seekable && format->majorFormat != SF_FORMAT_WAV);
        }
        // libsndfile's own refusal of the combination (FLAC of more than 8
        // channels, a rate a container cannot hold) comes now, before a
        // block is rendered: a writer opened onto nothing.
        {
            const int nowhere = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
            if (nowhere < 0)
                return Failure::io ("cannot open /dev/null");
            auto probeWriter = AudioFileWriter::open (nowhere, plan.output, 1, plan.quotedOutput());
            if (auto* failure = std::get_if<Failure> (&probeWriter))
                return Failure::usage (failure->message);
        }
    }
    // Every side file is refused now, before a block is rendered, as the
    // output is.
    juce::Array<juce::File> audioFiles;
    if (! request.inputIsStandardInput)
        audioFiles.add (inputFile);
    if (! request.measureOnly && plan.outputTarget != Target::standardOutput)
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
    auto reader = std::move (std::get<std::unique_ptr<AudioFileReader>> (opened));
    const int numChannels = plan.numChannels;
    const double sampleRateHz = plan.sampleRateHz;
    const int blockSize = plan.blockSize;
    const auto& layout = plan.layout;
    // A stream that does not say how long it is is read until it ends.
    int64_t inputLength = plan.inputLength.value_or (kUnknownLength);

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
    // The ceiling the user asked for, which the output is held to; a lossy
    // delivery's pass lowers the limiter's below it.
    const double ceilingInForceDbtp = std::min (static_cast<double> (processor.readParameters().ceiling), 0.0);
    if (settings.ceilingDropDb > 0.0)
        if (auto* ceiling = processor.apvts.getParameter (qvam::ids::ceiling))
            ceiling->setValueNotifyingHost (ceiling->convertTo0to1 (static_cast<float> (ceilingInForceDbtp - settings.ceilingDropDb)));

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRateHz, blockSize);
    processor.prepareToPlay (sampleRateHz, blockSize);
    if (settings.isDelivery)
        processor.engine.setDelivery (settings.preGainDb, settings.targetOffsetLu, settings.lookaheadFrames);
    // The engine's own latency: the plug-in's, plus a delivery's look-ahead.
    const int latency = std::max (0, processor.engine.getLatencySamples());
    if (settings.measuresOnly)
        processor.engine.meteringWork = { false, false, false };
    else
        MeterTracker::trackWindows (processor, inputLength);

    PassWriter output;
    const bool writes = ! request.measureOnly && ! settings.measuresOnly && settings.output != PassSettings::Output::none;
    if (writes)
    {
        auto writerSettings = plan.output;
        if (writerSettings.broadcast.has_value())
            writerSettings.broadcast->addCodingHistoryLine (codingHistoryLine (plan, processor.readParameters()));
        if (auto failure = openWriter (plan, settings.output, writerSettings, output))
            return failure;
    }
    auto* writer = output.writer.get();

    MeterTracker tracker;
    tracker.prepare (sampleRateHz);

    // The stream goes through three stages at once (BlockPipeline): a
    // reader thread reads and decodes the next blocks, this thread runs the
    // processor, a writer thread converts, encodes and writes the last. A
    // pipeline block is one 100 ms meter update, so the processor's blocks
    // (at most blockSize, never across an update) are the ones a single
    // loop would give it, and the meters are read at every update.
    const int hopFrames = pipelineBlockFrames (sampleRateHz);
    BlockPipeline pipeline (numChannels, hopFrames, kPipelineBlocks);
    reader->prepare (hopFrames);
    juce::AudioBuffer<float> blockView;
    juce::MidiBuffer noMidi;
    std::vector<float*> readPointers (static_cast<size_t> (numChannels));
    std::vector<const float*> writePointers (static_cast<size_t> (numChannels));

    auto progress = ProgressLine::forTerminal (request.quiet);
    if (request.passStarted)
        request.passStarted();

    // The input's length once the reader has met the end of a stream that
    // did not announce it; the queues between the stages order its writes
    // before the blocks that follow.
    std::atomic<int64_t> knownInputLength { inputLength };
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    const auto untouched = [&plan, &request]
    {
        if (request.measureOnly)
            return juce::String ("nothing measured");
        return "the output " + plan.quotedOutput() + " is untouched";
    };

    const auto read = [&] (BlockPipeline::Block& block) -> Outcome
    {
        const int64_t start = block.startFrame;
        int64_t length = knownInputLength.load();
        const int64_t updateEnd = (start / hopFrames + 1) * hopFrames;
        int64_t end = std::min (updateEnd, length + latency);
        const int readable = static_cast<int> (std::clamp<int64_t> (length - start, 0, end - start));
        for (int fileChannel = 0; fileChannel < numChannels; ++fileChannel)
            readPointers[static_cast<size_t> (fileChannel)]
                = block.channelPointers[static_cast<size_t> (layout.busChannelOfFileChannel[static_cast<size_t> (fileChannel)])];
        const int got = readable > 0 ? reader->read (readPointers.data(), readable) : 0;
        if (got < 0)
            return Failure::io ("cannot read " + plan.quotedInput() + " at sample " + juce::String (start) + ": " + reader->failureReason());
        if (got < readable)
        {
            if (plan.inputLength.has_value())
                return Failure::io ("cannot read " + plan.quotedInput() + ": the file is truncated or its header lies about its "
                                    "length: its header announces " + juce::String (length) + " sample frames, the file holds "
                                    + juce::String (start + got));
            // The stream has ended: its length is known now.
            length = start + got;
            knownInputLength.store (length);
            end = std::min (end, length + latency);
        }
        block.numFrames = static_cast<int> (std::max<int64_t> (0, end - start));
        block.lastBlock = end >= length + latency;
        for (auto* channel : block.channelPointers)
        {
            std::fill (channel + got, channel + std::max (got, block.numFrames), 0.0f);
            inputPeak = std::max (inputPeak, largestMagnitude (channel, got));
        }
        return std::nullopt;
    };

    const auto process = [&] (BlockPipeline::Block& block) -> Outcome
    {
        const int64_t length = knownInputLength.load();
        const int64_t totalSoFar = plan.inputLength.has_value() ? length + latency : 0;
        for (int offset = 0; offset < block.numFrames;)
        {
            const int count = std::min (blockSize, block.numFrames - offset);
            std::array<float*, ChannelLayoutMap::kMaxChannels> pointers {};
            for (int channel = 0; channel < numChannels; ++channel)
                pointers[static_cast<size_t> (channel)] = block.channelPointers[static_cast<size_t> (channel)] + offset;
            blockView.setDataToReferTo (pointers.data(), numChannels, count);
            processor.processBlock (blockView, noMidi);
            tracker.afterBlock (processor);
            offset += count;
            if (request.afterBlock)
                request.afterBlock (processor, block.startFrame + offset, totalSoFar);
        }
        if (plan.inputLength.has_value())
            progress.update (block.startFrame + block.numFrames, length + latency, sampleRateHz);
        return std::nullopt;
    };

    const auto write = [&] (BlockPipeline::Block& block) -> Outcome
    {
        // Output sample n is processed sample n + latency.
        const int64_t length = knownInputLength.load();
        const int64_t writeStart = std::max (block.startFrame, static_cast<int64_t> (latency));
        const int64_t writeEnd = std::min (block.startFrame + block.numFrames, static_cast<int64_t> (latency) + length);
        if (writeEnd <= writeStart)
            return std::nullopt;
        const int offset = static_cast<int> (writeStart - block.startFrame);
        const int count = static_cast<int> (writeEnd - writeStart);
        for (int fileChannel = 0; fileChannel < numChannels; ++fileChannel)
        {
            const float* samples
                = block.channelPointers[static_cast<size_t> (layout.busChannelOfFileChannel[static_cast<size_t> (fileChannel)])] + offset;
            outputPeak = std::max (outputPeak, largestMagnitude (samples, count));
            writePointers[static_cast<size_t> (fileChannel)] = samples;
        }
        if (writer != nullptr && ! writer->write (writePointers.data(), count))
            return Failure::io ("cannot write " + plan.quotedOutput() + ": " + writer->failureReason()
                                + (output.temporaryOutput == nullptr ? juce::String() : juce::String ("; nothing was replaced")));
        return std::nullopt;
    };

    if (auto failure = pipeline.run (read, process, write, request.cancelRequested, Failure::io ("interrupted; " + untouched())))
    {
        progress.finish();
        return failure;
    }
    inputLength = knownInputLength.load();
    progress.finish();
    tracker.finish (processor);
    processor.releaseResources();

    auto& report = result.report;
    report = {};
    report.input = figuresOf (processor.inIntegrated.load(), processor.inLra.load(), processor.inTruePeak.load(),
                              static_cast<double> (inputPeak), tracker.input);
    report.output = figuresOf (processor.outIntegrated.load(), processor.outLra.load(), processor.outTruePeak.load(),
                               static_cast<double> (outputPeak), tracker.output);

    if (writer != nullptr)
    {
        // The broadcast chunk takes the written programme's figures before
        // closing writes the header; closing writes the last of the audio.
        const bool intoTarget = output.temporaryOutput == nullptr;
        const auto& figures = report.output;
        if (! writer->setLoudness ({ figures.integratedLufs, figures.lraLu, figures.truePeakDbtp, figures.maxMomentaryLufs,
                                     figures.maxShortTermLufs }))
            return Failure::io ("cannot write " + plan.quotedOutput() + ": its broadcast chunk is refused");
        auto closed = output.writer->close();
        output.writer.reset();
        if (closed.has_value())
            return Failure::io (closed->message + (intoTarget ? juce::String() : juce::String ("; nothing was replaced")));
        if (! intoTarget && output.temporaryOutput->getFile().getSize() <= 0)
            return Failure::io ("cannot move the finished output into place as " + plan.quotedOutput());
        // A lossy file is what its decoder makes of it, not what went into
        // the encoder: its figures are measured on the file.
        if (plan.output.format.isLossy() && ! intoTarget)
        {
            auto decoded = measureDecoded (plan, output.temporaryOutput->getFile());
            if (auto* failure = std::get_if<Failure> (&decoded))
                return *failure;
            report.output = std::get<RenderReport::Figures> (decoded);
            report.outputMeasuredDecoded = true;
        }
    }
    const double processingSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;

    report.inputPath = request.inputIsStandardInput ? juce::String ("-") : request.inputFile.getFullPathName();
    report.hasOutput = ! request.measureOnly;
    if (report.hasOutput)
    {
        report.outputPath = plan.outputTarget == RenderPlan::Target::standardOutput ? juce::String ("-")
                                                                                    : request.outputFile.getFullPathName();
        report.outputFormatName = plan.output.format.displayName;
        report.outputBitsPerSample = plan.output.coding.bitsPerSample;
        report.ceilingDbtp = ceilingInForceDbtp;
    }
    report.sampleRateHz = sampleRateHz;
    report.channels = numChannels;
    report.layoutName = layout.name;
    report.lengthInSamples = inputLength;
    report.durationSeconds = static_cast<double> (inputLength) / sampleRateHz;
    report.latencySamples = latency;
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
