// Whole programmes through the processor, as a delivery would go: after the
// leveler has had 20 s to find the programme, the output's integrated
// loudness must sit on the preset's target and its true peak under the
// preset's ceiling.

#include "DemoProgramme.h"
#include "LoudnessProbe.h"
#include "PluginProcessor.h"
#include "SignalGenerators.h"
#include "params/ParameterIds.h"
#include "params/PresetTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// Every programme must outlast this by more than 20 s, so that the figures read at the end rest on
// a fair stretch of settled output.
constexpr double kSettleSeconds = 20.0;

using Programme = std::function<qvtest::ChannelBuffers()>;

/** Stereo pink noise (independent channels) at an integrated loudness. */
qvtest::ChannelBuffers noiseAt (double loudnessLufs, double seconds)
{
    // The -20 is only a starting level, because the gain below replaces it. The two seeds must
    // differ, or both channels would carry the same noise.
    qvtest::ChannelBuffers noise { qvtest::pinkNoise (-20.0, seconds, kRate, 101),
                                   qvtest::pinkNoise (-20.0, seconds, kRate, 202) };
    // Both channels are measured together and get one common gain, which keeps their balance.
    // Noise measured at -17 LUFS and wanted at -33 gets -33 - (-17) = -16 dB.
    const double measured = qvtest::measureLoudness (noise, kRate).integratedLufs;
    for (auto& channel : noise)
        channel = qvtest::withGainDb (std::move (channel), loudnessLufs - measured);
    return noise;
}

/** Noise phrases of 4 s at a loudness, separated by 6 s of silence: the
    gate and the hold must keep the pauses from being pumped up. */
qvtest::ChannelBuffers phrasesWithLongPauses (double phraseLufs, double seconds)
{
    // The level is set before the pauses are cut, so phraseLufs describes the phrases themselves
    // and not the programme with its silences.
    auto programme = noiseAt (phraseLufs, seconds);
    const auto phrase = qvtest::secondsToSamples (4.0, kRate);
    const auto period = qvtest::secondsToSamples (10.0, kRate);
    // At 48 kHz a period is 480000 samples and a phrase 192000: sample 200000 is silenced, while
    // sample 480000 wraps to 0 and opens the next phrase.
    for (auto& channel : programme)
        for (size_t sample = 0; sample < channel.size(); ++sample)
            if (sample % period >= phrase)
                channel[sample] = 0.0f;
    return programme;
}

qvtest::ChannelBuffers demoProgramme()
{
    // No rate is passed to the demo. The test plays its samples at kRate as they come, in one
    // render of the full length.
    qvam::ambrel::DemoProgramme demo;
    const auto length = static_cast<size_t> (demo.lengthInSamples());
    qvtest::ChannelBuffers programme (2, std::vector<float> (length));
    demo.render (programme[0].data(), programme[1].data(), static_cast<int> (length));
    return programme;
}

// The programme is held as a function, so its audio is built when the case runs and not when the
// suite is registered.
struct EndToEndCase
{
    const char* name;
    Programme programme;
    int presetIndex;
};

// Lets GoogleTest print a case by its name instead of dumping the bytes of the struct.
std::ostream& operator<< (std::ostream& stream, const EndToEndCase& row) { return stream << row.name; }

class EndToEndLoudness : public ::testing::TestWithParam<EndToEndCase>
{
};

TEST_P (EndToEndLoudness, IntegratedOnTargetAndTruePeakUnderCeilingAfterTwentySeconds)
{
    const auto& row = GetParam();
    const auto& preset = qvam::presetRow (row.presetIndex);
    auto programme = row.programme();
    const auto length = qvtest::numFrames (programme);
    ASSERT_GT (length, qvtest::secondsToSamples (kSettleSeconds + 20.0, kRate));

    QuorvelAmbrelProcessor processor;
    auto* presetParameter = processor.apvts.getParameter (qvam::ids::preset);
    presetParameter->setValueNotifyingHost (presetParameter->convertTo0to1 (static_cast<float> (row.presetIndex)));
    // Both callbacks are called by hand, since no message loop runs here to deliver them, and
    // before prepareToPlay so that they precede the first block.
    processor.handleAsyncUpdate();
    processor.timerCallback();
    processor.prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    const auto settleSamples = qvtest::secondsToSamples (kSettleSeconds, kRate);
    float inputLraAtSettle = 0.0f;
    for (size_t start = 0; start < length; start += kBlock)
    {
        const int numSamples = static_cast<int> (std::min<size_t> (kBlock, length - start));
        // The last block may be shorter than 512 samples. The storage is reused, and the old
        // content needn't be kept because the copy below overwrites it.
        buffer.setSize (2, numSamples, false, false, true);
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, programme[static_cast<size_t> (channel)].data() + start, numSamples);

        // True for exactly one block, the one that holds sample 960000. That is 1875 * 512, so the
        // block starting there matches, and the one before it, ending at 960000 exclusive,
        // doesn't.
        if (start <= settleSamples && settleSamples < start + static_cast<size_t> (kBlock))
        {
            // The loudness range of the input over the whole programme is the
            // reference; the output's is read from 20 s on, after the reset.
            inputLraAtSettle = processor.inLra.load();
            // Requested after the input range has been read and before this block is processed.
            // The 20 s mark is also where a phrase begins in the programmes with pauses.
            processor.meterResetRequested.store (true);
        }
        processor.processBlock (buffer, midi);
    }

    const double outputIntegrated = processor.outIntegrated.load();
    const double outputTruePeak = processor.outTruePeak.load();
    // A positive error means too loud, a positive margin means the peak stays below the ceiling: a
    // ceiling of -1 and a peak of -1.5 leave 0.5 dB.
    const double errorLu = outputIntegrated - preset.targetLufs;
    const double marginDb = preset.ceilingDbtp - outputTruePeak;
    std::cout << "[ figures  ] " << row.name << ": target " << preset.targetLufs << " LUFS, output integrated "
              << outputIntegrated << " LUFS (error " << errorLu << " LU), true peak " << outputTruePeak
              << " dBTP (margin " << marginDb << " dB under " << preset.ceilingDbtp << "), LRA in "
              << inputLraAtSettle << " / from 20 s: in " << processor.inLra.load() << " out " << processor.outLra.load()
              << " LU" << std::endl;

    // The loudness figure counts only when flagged valid. It may miss the target by 1 LU either
    // way, while the peak gets just 0.001 dB above the ceiling.
    EXPECT_EQ (processor.outIntegratedValid.load(), 1);
    EXPECT_NEAR (outputIntegrated, preset.targetLufs, 1.0);
    EXPECT_LE (outputTruePeak, preset.ceilingDbtp + 1.0e-3);
}

// These must follow the order of the preset table. The parameter and the expected figures share
// the index, so a reordered table would quietly test another preset.
constexpr int kEbu = 0, kAtsc = 1, kStreaming = 2, kAtmos = 3, kClassic = 5, kKPop = 8;

INSTANTIATE_TEST_SUITE_P (
    Programmes, EndToEndLoudness,
    ::testing::Values (EndToEndCase { "NoiseMinus33ToEbu", [] { return noiseAt (-33.0, 60.0); }, kEbu },
                       EndToEndCase { "NoiseMinus23ToStreaming", [] { return noiseAt (-23.0, 60.0); }, kStreaming },
                       EndToEndCase { "NoiseMinus13ToAtsc", [] { return noiseAt (-13.0, 60.0); }, kAtsc },
                       EndToEndCase { "NoiseMinus13ToKPop", [] { return noiseAt (-13.0, 60.0); }, kKPop },
                       EndToEndCase { "DemoToEbu", demoProgramme, kEbu },
                       EndToEndCase { "DemoToAtmos", demoProgramme, kAtmos },
                       EndToEndCase { "DemoToClassic", demoProgramme, kClassic },
                       EndToEndCase { "LongPausesToStreaming", [] { return phrasesWithLongPauses (-20.0, 80.0); }, kStreaming },
                       EndToEndCase { "QuietLongPausesToEbu", [] { return phrasesWithLongPauses (-30.0, 80.0); }, kEbu }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
