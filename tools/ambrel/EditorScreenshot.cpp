/*
 * Paints the plug-in's editor into a PNG after the demo signal has run through its processor.
 * write() first settles what can be refused (bus layout, preset, assignments, folder), so a bad
 * request ends before any audio is processed. It then prepares the processor, applies the
 * settings, streams the programme through processBlock, sets the view flags, ticks the editor by
 * hand and encodes the snapshot. The steps share one processor object: the editor is built on the
 * same instance the audio went through.
 */
#include "EditorScreenshot.h"

#include "DemoProgramme.h"
#include "ParameterSetup.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace qvam::ambrel
{
namespace
{
// Given to prepareToPlay as the block size and used as the step of the render loop, so no block is
// longer than the processor was prepared for.
constexpr int kBlockSize = 512;
/** Timer ticks before the picture: the brand panel's fader moves 30 % of the
    way per tick, so after 30 it sits within a hair of the leveler gain. */
constexpr int kTicks = 30;
/** The demo's stereo pair feeds the front pair; every other channel of a
    wider bus gets the same pair 6 dB down, so surrounds and heights carry
    programme too. */
constexpr float kOtherChannelsGain = 0.5f;

// A count outside the list becomes that many unnamed discrete channels; whether such a bus is
// accepted is left to setBusesLayout in write().
juce::AudioChannelSet busFor (int channels)
{
    switch (channels)
    {
        case 1: return juce::AudioChannelSet::mono();
        case 2: return juce::AudioChannelSet::stereo();
        case 6: return juce::AudioChannelSet::create5point1();
        case 8: return juce::AudioChannelSet::create7point1();
        case 10: return juce::AudioChannelSet::create7point1point2();
        case 12: return juce::AudioChannelSet::create7point1point4();
        default: return juce::AudioChannelSet::discreteChannels (channels);
    }
}

// Renders at most the programme's own length, however many seconds are asked for; zero or negative
// seconds process nothing. One second is 48000 samples: 93 full blocks and a last one of 384.
void runProgramme (QuorvelAmbrelProcessor& processor, int channels, double seconds)
{
    DemoProgramme programme;
    const auto totalSamples = std::min (static_cast<int64_t> (std::llround (seconds * DemoProgramme::kSampleRateHz)),
                                        programme.lengthInSamples());
    juce::AudioBuffer<float> block (channels, kBlockSize);
    juce::AudioBuffer<float> stereo (2, kBlockSize);
    juce::MidiBuffer midi;
    for (int64_t done = 0; done < totalSamples; done += kBlockSize)
    {
        const int numSamples = static_cast<int> (std::min<int64_t> (kBlockSize, totalSamples - done));
        programme.render (stereo.getWritePointer (0), stereo.getWritePointer (1), numSamples);
        // The buffer shrinks to the short last block, so the processor sees only valid samples;
        // the final argument keeps the existing allocation.
        block.setSize (channels, numSamples, false, false, true);
        for (int channel = 0; channel < channels; ++channel)
        {
            // Even channels take the left signal and odd ones the right. On a six-channel bus,
            // channels 0 and 1 play at full level and 2 to 5 at half; a mono bus gets the left
            // signal alone.
            const int source = channel % 2;
            const float gain = channel < 2 ? 1.0f : kOtherChannelsGain;
            block.copyFrom (channel, 0, stereo, channels == 1 ? 0 : source, 0, numSamples);
            block.applyGain (channel, 0, numSamples, gain);
        }
        processor.processBlock (block, midi);
    }
}
} // namespace

juce::String EditorScreenshot::fileNameFor (bool expanded, bool japanese, int channels)
{
    // View, language and channel count are all in the name, so different variants can share a
    // folder: expanded, Japanese and six channels give "editor-expanded-ja-6ch.png".
    return juce::String ("editor-") + (expanded ? "expanded" : "compact") + (japanese ? "-ja-" : "-en-")
         + juce::String (channels) + "ch.png";
}

std::variant<juce::File, Failure> EditorScreenshot::write (const CommandLine& commandLine)
{
    QuorvelAmbrelProcessor processor;
    const int channels = commandLine.screenshotChannels;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (busFor (channels));
    layout.outputBuses.add (busFor (channels));
    if (! processor.setBusesLayout (layout))
        return Failure::usage ("the plug-in does not take a bus of " + juce::String (channels) + " channels");

    // Stays empty when no preset was named, which is how apply() below is told so.
    std::optional<int> presetIndex;
    if (commandLine.presetText.isNotEmpty())
    {
        auto resolved = ParameterSetup::resolvePreset (commandLine.presetText);
        if (auto* failure = std::get_if<Failure> (&resolved))
            return *failure;
        presetIndex = std::get<int> (resolved);
    }
    std::vector<ParameterAssignment> assignments;
    for (const auto& text : commandLine.assignments)
    {
        auto resolved = ParameterSetup::resolveAssignment (processor.apvts, text);
        if (auto* failure = std::get_if<Failure> (&resolved))
            return *failure;
        assignments.push_back (std::get<ParameterAssignment> (resolved));
    }

    // A relative folder is resolved against the working directory and an absolute one is taken as
    // it is; a folder that already exists counts as success.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.screenshotFolder);
    if (! folder.createDirectory())
        return Failure::io ("cannot create the folder '" + folder.getFullPathName() + "'");

    processor.prepareToPlay (DemoProgramme::kSampleRateHz, kBlockSize);
    // Applied before the first block, so the whole programme runs under the requested settings.
    ParameterSetup::apply (processor, presetIndex, assignments);
    runProgramme (processor, channels, commandLine.screenshotSeconds);

    // Set before the editor is constructed, so it finds the requested view and language from the
    // start.
    processor.uiExpanded = commandLine.screenshotExpanded;
    processor.uiLanguageJapanese = commandLine.screenshotJapanese;
    // Declared outside the inner scope so the picture outlives the editor, which is destroyed
    // before the processor releases its resources.
    juce::Image picture;
    {
        QuorvelAmbrelEditor editor (processor);
        // Called directly because no message loop runs here to fire the timer. At 30 % per tick,
        // 0.7 to the power of 30 leaves about 0.00002 of the fader's starting distance.
        for (int tick = 0; tick < kTicks; ++tick)
            editor.timerCallback();
        picture = editor.createComponentSnapshot (editor.getLocalBounds(), true);
    }
    processor.releaseResources();

    const juce::File file = folder.getChildFile (fileNameFor (commandLine.screenshotExpanded, commandLine.screenshotJapanese, channels));
    // A FileOutputStream appends to an existing file, so without this a second run would leave the
    // old picture at the front.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (picture, stream))
        return Failure::io ("cannot write '" + file.getFullPathName() + "'");
    return file;
}
} // namespace qvam::ambrel
