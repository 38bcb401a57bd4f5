#pragma once

// Helpers of the renderer tests: a temporary folder, audio files written and
// read back through the framework's formats, the built `ambrel` run as a
// child process (exit code, stdout, stderr and its peak memory), and an
// in-process render that leaves the processor for inspection.

#include "FileRenderer.h"
#include "PluginProcessor.h"
#include "RenderReport.h"
#include "SignalGenerators.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace qvtest
{
/** A fresh folder in the system's temporary folder, removed with everything
    in it when the object goes. */
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        // CTest runs test cases as parallel processes: the process id and a
        // random part keep their folders apart, and creating the folder is
        // the test that nobody else has it.
        const auto temporaryRoot = juce::File::getSpecialLocation (juce::File::tempDirectory);
        for (;;)
        {
            folder = temporaryRoot.getChildFile ("qv-ambrel-test-" + juce::String (static_cast<int> (getpid())) + "-"
                                                 + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
            if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0)
                break;
            if (errno != EEXIST)
            {
                ADD_FAILURE() << "cannot create a folder in " << temporaryRoot.getFullPathName();
                break;
            }
        }
    }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::String path (const juce::String& name) const { return file (name).getFullPathName(); }

    /** Names of everything in the folder, hidden files included, sorted. */
    juce::StringArray entries() const
    {
        juce::StringArray names;
        // Without ignoreHiddenFiles the search includes hidden files, so a
        // leftover hidden temporary file shows.
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (entry.getFileName());
        names.sort (false);
        return names;
    }

    juce::File folder;
};

/** The three file formats the renderer writes. */
enum class FileKind { wav, aiff, flac };

inline std::unique_ptr<juce::AudioFormat> makeFormat (FileKind kind)
{
    switch (kind)
    {
        case FileKind::wav: return std::make_unique<juce::WavAudioFormat>();
        case FileKind::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case FileKind::flac: return std::make_unique<juce::FlacAudioFormat>();
    }
    return nullptr;
}

/** Writes channels (all of one length) as an audio file. For a WAV, a
    non-empty layout sets the channel mask the header carries. */
inline void writeAudioFile (const juce::File& file, FileKind kind, double sampleRateHz, const ChannelBuffers& channels,
                            int bitsPerSample, const juce::AudioChannelSet& wavLayout = {})
{
    auto format = makeFormat (kind);
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    const auto numChannels = static_cast<int> (channels.size());
    juce::AudioFormatWriter* writer = nullptr;
    if (kind == FileKind::wav && ! wavLayout.isDisabled())
        writer = format->createWriterFor (stream.get(), sampleRateHz, wavLayout, bitsPerSample, {}, 0);
    else
        writer = format->createWriterFor (stream.get(), sampleRateHz, static_cast<unsigned int> (numChannels), bitsPerSample, {}, 0);
    ASSERT_NE (writer, nullptr) << "cannot create a writer for " << file.getFullPathName();
    stream.release();
    std::unique_ptr<juce::AudioFormatWriter> owner (writer);

    std::vector<const float*> pointers;
    for (const auto& channel : channels)
        pointers.push_back (channel.data());
    ASSERT_TRUE (owner->writeFromFloatArrays (pointers.data(), numChannels, static_cast<int> (numFrames (channels))));
}

/** An audio file as read back. */
struct AudioFileContents
{
    bool opened = false;
    juce::String formatName;
    double sampleRateHz = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    int64_t lengthInSamples = 0;
    juce::StringPairArray metadata;
    ChannelBuffers channels;
};

inline AudioFileContents readAudioFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    AudioFileContents contents;
    if (reader == nullptr)
        return contents;
    contents.opened = true;
    contents.formatName = reader->getFormatName();
    contents.sampleRateHz = reader->sampleRate;
    contents.numChannels = static_cast<int> (reader->numChannels);
    contents.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    contents.isFloat = reader->usesFloatingPointData;
    contents.lengthInSamples = reader->lengthInSamples;
    contents.metadata = reader->metadataValues;
    contents.channels.assign (static_cast<size_t> (contents.numChannels),
                              std::vector<float> (static_cast<size_t> (contents.lengthInSamples), 0.0f));
    std::vector<float*> pointers;
    for (auto& channel : contents.channels)
        pointers.push_back (channel.data());
    if (contents.lengthInSamples > 0)
        reader->read (pointers.data(), contents.numChannels, 0, static_cast<int> (contents.lengthInSamples));
    return contents;
}

/** What a run of the `ambrel` executable gave. */
struct ProcessResult
{
    int exitCode = -1;
    std::string standardOutput;
    std::string standardError;
    /** Peak resident memory of the child, kilobytes. */
    long maxResidentKb = 0;
};

/** Where a child's standard output goes: a file that is read back (the
    default), the given path (/dev/full), or a pipe whose reading end is
    closed before the child starts, as `| head -c 0` leaves it. */
struct StandardOutputTarget
{
    enum class Kind { captured, path, closedPipe };
    Kind kind = Kind::captured;
    std::string path;

    static StandardOutputTarget intoPath (std::string target) { return { Kind::path, std::move (target) }; }
    static StandardOutputTarget closedPipe() { return { Kind::closedPipe, {} }; }
};

/** Runs a program (the first argument) with the rest as its arguments,
    stdout and stderr captured in files of a private folder (never a
    terminal, so no progress line); standard input is /dev/null. */
inline ProcessResult runProgram (std::vector<std::string> argumentCopies, const StandardOutputTarget& standardOutput = {})
{
    TemporaryFolder captureFolder;
    const auto outPath = captureFolder.path ("stdout.txt").toStdString();
    const auto errPath = captureFolder.path ("stderr.txt").toStdString();

    std::vector<char*> argv;
    for (auto& argument : argumentCopies)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    int pipeEnds[2] { -1, -1 };
    switch (standardOutput.kind)
    {
        case StandardOutputTarget::Kind::captured:
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            break;
        case StandardOutputTarget::Kind::path:
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, standardOutput.path.c_str(), O_WRONLY, 0);
            break;
        case StandardOutputTarget::Kind::closedPipe:
            if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
            {
                ADD_FAILURE() << "cannot make a pipe";
                return {};
            }
            posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
            // Closed before the child writes a byte: its first write meets a pipe nobody reads.
            ::close (pipeEnds[0]);
            break;
    }
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    ProcessResult result;
    pid_t child = 0;
    const int spawned = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (pipeEnds[1] >= 0)
        ::close (pipeEnds[1]);
    if (spawned != 0)
    {
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }

    int status = 0;
    rusage usage {};
    wait4 (child, &status, 0, &usage);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    result.maxResidentKb = usage.ru_maxrss;
    result.standardOutput = juce::File (outPath).loadFileAsString().toStdString();
    result.standardError = juce::File (errPath).loadFileAsString().toStdString();
    return result;
}

/** Runs the built `ambrel` with the arguments. */
inline ProcessResult runAmbrel (const std::vector<std::string>& arguments, const StandardOutputTarget& standardOutput = {})
{
    std::vector<std::string> argumentCopies { QV_AMBREL_EXECUTABLE };
    argumentCopies.insert (argumentCopies.end(), arguments.begin(), arguments.end());
    return runProgram (std::move (argumentCopies), standardOutput);
}

/** Runs a shell command line (a pipeline of ffmpeg and the built `ambrel`,
    which it finds as $AMBREL), with TMPDIR set to temporaryFolder when one
    is given, stdout and stderr captured; standard input is /dev/null. */
inline ProcessResult runShell (const std::string& commandLine, const juce::String& temporaryFolder = {})
{
    std::string script = "AMBREL='" + std::string (QV_AMBREL_EXECUTABLE) + "'; ";
    if (temporaryFolder.isNotEmpty())
        script += "TMPDIR='" + temporaryFolder.toStdString() + "'; export TMPDIR; ";
    script += "set -o pipefail; " + commandLine;
    return runProgram ({ "/bin/bash", "-c", script });
}

/** A render in this process, with the processor kept for inspection. */
struct InProcessRender
{
    std::unique_ptr<QuorvelAmbrelProcessor> processor;
    qvam::ambrel::RenderReport report;
    qvam::ambrel::Outcome failure;
};

inline InProcessRender renderInProcess (const qvam::ambrel::RenderRequest& request)
{
    InProcessRender render;
    render.processor = std::make_unique<QuorvelAmbrelProcessor>();
    render.failure = qvam::ambrel::FileRenderer::run (request, *render.processor, render.report);
    return render;
}

/** A request to render input into output, everything else at its default. */
inline qvam::ambrel::RenderRequest renderRequest (const juce::File& input, const juce::File& output)
{
    qvam::ambrel::RenderRequest request;
    request.inputFile = input;
    request.outputFile = output;
    request.quiet = true;
    return request;
}

/** A parameter's value in its units. */
inline float parameterValue (QuorvelAmbrelProcessor& processor, const char* id)
{
    auto* parameter = processor.apvts.getParameter (id);
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : -1.0e9f;
}

/** The largest |sample| of a signal, linear. */
inline double peakOf (const std::vector<float>& samples)
{
    double peak = 0.0;
    for (float sample : samples)
        peak = std::max (peak, static_cast<double> (std::abs (sample)));
    return peak;
}

/** Index of the largest |sample|. */
inline size_t indexOfPeak (const std::vector<float>& samples)
{
    size_t best = 0;
    for (size_t index = 1; index < samples.size(); ++index)
        if (std::abs (samples[index]) > std::abs (samples[best]))
            best = index;
    return best;
}
} // namespace qvtest
