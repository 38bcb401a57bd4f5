// render --deliver through the real command line: programmes of every kind
// a delivery meets, at three targets, land on the target (by the project's
// meter and by libebur128), under the ceiling, without an entrance louder
// than the programme made it, louder for a higher target, aligned and as
// long as the input. The refusals write nothing.

#include "AmbrelTestSupport.h"
#include "DeliveryProgrammes.h"
#include "Ebur128Reference.h"
#include "LoudnessProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
namespace programmes = qvtest::programmes;

constexpr double kCeilingDbtp = -1.0;
/** The landing the delivery promises on the project's own meter, LU. */
constexpr double kLandingLu = 0.05;
/** The same file by an independent meter, LU. */
constexpr double kIndependentLu = 0.1;
/** An entrance may stand this much further above the target than the input's
    loudest moment stands above the input's integrated loudness, LU. */
constexpr double kEntranceAllowanceLu = 1.0;
/** The limiter's own detector and the 4x measure of the file agree within
    this, dB (the file holds 24 or 16 bits). */
constexpr double kCeilingMarginDb = 1.0e-3;

std::string path (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

juce::var parseJson (const std::string& text)
{
    juce::var json;
    EXPECT_TRUE (juce::JSON::parse (juce::String (text), json).wasOk()) << text;
    return json;
}

/** libebur128's roles for the channels of a file of this many channels. */
std::vector<int> ebur128Roles (size_t numChannels)
{
    if (numChannels == 1)
        return { EBUR128_CENTER };
    if (numChannels == 2)
        return { EBUR128_LEFT, EBUR128_RIGHT };
    return { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };
}

struct ProgrammeCase
{
    const char* name;
    programmes::Programme (*make)();
};

class AmbrelDelivery : public ::testing::TestWithParam<ProgrammeCase>
{
protected:
    qvtest::TemporaryFolder folder;
};

TEST_P (AmbrelDelivery, LandsOnEveryTargetUnderTheCeiling)
{
    const auto programme = GetParam().make();
    const auto input = folder.file ("in.wav");
    qvtest::writeAudioFile (input, qvtest::FileKind::wav, programme.sampleRateHz, programme.channels, programme.bitsPerSample);
    const auto inputLength = static_cast<int64_t> (qvtest::numFrames (programme.channels));

    double previousOutputLufs = -1000.0;
    for (const double target : { -23.0, -16.0, -14.0 })
    {
        SCOPED_TRACE ("target " + std::to_string (target));
        const auto output = folder.file ("out" + juce::String (static_cast<int> (-target)) + ".wav");
        const auto run = qvtest::runAmbrel ({ "render", path (input), path (output), "--deliver", "--target",
                                              juce::String (target, 1).toStdString(), "--ceiling", "-1", "--json", "-" });
        ASSERT_EQ (run.exitCode, 0) << run.standardError;
        const auto report = parseJson (run.standardOutput);
        const auto& delivery = report["delivery"];
        ASSERT_TRUE (delivery.isObject()) << run.standardOutput;
        EXPECT_TRUE (static_cast<bool> (delivery["delivered"]));
        EXPECT_LE (static_cast<int> (delivery["passes"]), 3) << "a delivery lands in two or three passes";
        EXPECT_NEAR (static_cast<double> (delivery["lookaheadSeconds"]), 1.2, 1.0e-3);
        EXPECT_LE (std::abs (static_cast<double> (delivery["finalErrorLu"])), kLandingLu);

        // The written file: the input's rate, channels and length.
        const auto written = qvtest::readAudioFile (output);
        ASSERT_TRUE (written.opened);
        EXPECT_EQ (written.sampleRateHz, programme.sampleRateHz);
        EXPECT_EQ (written.numChannels, static_cast<int> (programme.channels.size()));
        EXPECT_EQ (written.bitsPerSample, programme.bitsPerSample);
        EXPECT_EQ (written.lengthInSamples, inputLength);

        // On the target by the project's meter and by libebur128.
        const auto measured = qvtest::runAmbrel ({ "measure", path (output), "--json", "-" });
        ASSERT_EQ (measured.exitCode, 0) << measured.standardError;
        const double measuredLufs = parseJson (measured.standardOutput)["input"]["integratedLufs"];
        EXPECT_NEAR (measuredLufs, target, kLandingLu);
        const auto independent = qvtest::measureWithEbur128 (written.channels, programme.sampleRateHz, ebur128Roles (written.channels.size()));
        EXPECT_NEAR (independent.integratedLufs, target, kIndependentLu);

        // Under the ceiling by a 4x BS.1770-4 measure of the file.
        EXPECT_LE (qvtest::measureTruePeakDbtp (written.channels), kCeilingDbtp + kCeilingMarginDb);

        // No entrance louder than the programme made it.
        const double inputLoudest = static_cast<double> (report["input"]["maxMomentaryLufs"])
                                    - static_cast<double> (report["input"]["integratedLufs"]);
        const double outputLoudest = static_cast<double> (report["output"]["maxMomentaryLufs"]) - target;
        EXPECT_LE (outputLoudest, inputLoudest + kEntranceAllowanceLu);

        // A higher target never gives a quieter file.
        EXPECT_GT (measuredLufs, previousOutputLufs);
        previousOutputLufs = measuredLufs;
    }
}

INSTANTIATE_TEST_SUITE_P (Programmes, AmbrelDelivery,
                          ::testing::Values (ProgrammeCase { "PodcastWithAQuietIntro", [] { return programmes::podcast(); } },
                                             ProgrammeCase { "QuietSpeechMono", [] { return programmes::quietSpeechMono(); } },
                                             ProgrammeCase { "HardClippedMaster16Bit", [] { return programmes::clippedMaster(); } },
                                             ProgrammeCase { "OrchestralSwell", [] { return programmes::orchestral(); } },
                                             ProgrammeCase { "NewsWithLoudStings", [] { return programmes::newsWithStings(); } },
                                             ProgrammeCase { "Music44k16Bit", [] { return programmes::music44k16(); } },
                                             ProgrammeCase { "FivePointOne", [] { return programmes::fivePointOne(); } },
                                             ProgrammeCase { "Piano96k", [] { return programmes::piano96k(); } }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct RefusalCase
{
    const char* name;
    /** The programme, written as in.wav. */
    qvtest::ChannelBuffers (*programme)();
    std::vector<std::string> options;
    int exitCode;
    /** Words the one line on stderr must hold. */
    std::vector<std::string> saying;
};

void PrintTo (const RefusalCase& refusal, std::ostream* stream)
{
    *stream << refusal.name;
}

class AmbrelDeliveryRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

// A delivery that cannot land fails with one line and writes nothing: no
// output, no report, no temporary file, an existing output left as it was.
TEST_P (AmbrelDeliveryRefusal, SaysWhyAndWritesNothing)
{
    const auto& row = GetParam();
    qvtest::TemporaryFolder folder;
    const auto input = folder.file ("in.wav");
    qvtest::writeAudioFile (input, qvtest::FileKind::wav, 48000.0, row.programme(), 24);
    const auto output = folder.file ("out.wav");
    ASSERT_TRUE (output.replaceWithText ("the earlier output"));

    std::vector<std::string> arguments { "render", path (input), path (output), "--deliver", "--force", "--json",
                                         path (folder.file ("report.json")) };
    arguments.insert (arguments.end(), row.options.begin(), row.options.end());
    const auto run = qvtest::runAmbrel (arguments);
    EXPECT_EQ (run.exitCode, row.exitCode) << run.standardError;
    EXPECT_EQ (std::count (run.standardError.begin(), run.standardError.end(), '\n'), 1) << run.standardError;
    for (const auto& words : row.saying)
        EXPECT_NE (run.standardError.find (words), std::string::npos) << "'" << words << "' in: " << run.standardError;
    EXPECT_EQ (output.loadFileAsString(), juce::String ("the earlier output"));
    EXPECT_EQ (folder.entries(), juce::StringArray ({ "in.wav", "out.wav" }));
}

qvtest::ChannelBuffers silentProgramme()
{
    return qvtest::replicate (qvtest::silence (3.0, 48000.0), 2);
}

qvtest::ChannelBuffers nothingAboveTheGate()
{
    return qvtest::replicate (qvtest::pinkNoise (-80.0, 3.0, 48000.0, 5), 2);
}

qvtest::ChannelBuffers music()
{
    return programmes::music44k16().channels;
}

INSTANTIATE_TEST_SUITE_P (
    Refusals, AmbrelDeliveryRefusal,
    ::testing::Values (RefusalCase { "Silence", silentProgramme, {}, 1, { "no programme loudness", "silence" } },
                       RefusalCase { "NothingAboveTheGate", nothingAboveTheGate, {}, 1, { "no programme loudness", "-70 LUFS" } },
                       // -6 LUFS of a programme with a crest factor of a dozen dB
                       // under a -6 dBTP ceiling: the limiter cannot give it.
                       RefusalCase { "TargetOverTheCeiling", music, { "--target", "-6", "--ceiling", "-6" }, 1,
                                     { "cannot deliver -6.0 LUFS", "closest pass reached", "limiter holds", "nothing was written" } },
                       RefusalCase { "LimiterOffOverTheCeiling", music, { "--target", "-10", "--set", "limiterOn=off" }, 1,
                                     { "cannot deliver -10.0 LUFS", "limiter is off", "over the -1.0 dBTP ceiling" } },
                       RefusalCase { "BypassOn", music, { "--set", "bypass=on" }, 2, { "internal bypass" } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// With every stage that shapes the level off, a delivery is one static gain:
// each output sample is its input sample times that gain, sample for sample
// (the look-ahead's delay taken out like the latency).
TEST (AmbrelDeliveryAlignment, OutputIsTheInputTimesTheDeliveredGain)
{
    qvtest::TemporaryFolder folder;
    const auto programme = programmes::podcast (8.0, 2.0);
    const auto input = folder.file ("in.wav");
    qvtest::writeAudioFile (input, qvtest::FileKind::wav, programme.sampleRateHz, programme.channels, 24);
    const auto output = folder.file ("out.wav");
    const auto run = qvtest::runAmbrel ({ "render", path (input), path (output), "--deliver", "--float", "--target", "-20",
                                          "--set", "levelerOn=off", "--set", "limiterOn=off", "--set", "tonalKeepOff=on",
                                          "--set", "transientDepth=0", "--json", "-" });
    ASSERT_EQ (run.exitCode, 0) << run.standardError;
    const auto report = parseJson (run.standardOutput);
    const double preGainDb = report["delivery"]["preGainDb"];
    // A pure gain lands at once: the first pass (which only measures) at
    // offset 0, then the same pass in full.
    EXPECT_EQ (static_cast<double> (report["delivery"]["targetOffsetLu"]), 0.0);
    EXPECT_EQ (static_cast<int> (report["delivery"]["passes"]), 2);

    const auto in = qvtest::readAudioFile (input);
    const auto out = qvtest::readAudioFile (output);
    ASSERT_EQ (out.lengthInSamples, in.lengthInSamples);
    // The gain that maps input onto output (least squares), then what it
    // leaves: a float product's rounding where the samples line up, the
    // signal itself where they are a sample apart.
    double inputEnergy = 0.0, crossEnergy = 0.0;
    for (size_t channel = 0; channel < in.channels.size(); ++channel)
        for (size_t frame = 0; frame < in.channels[channel].size(); ++frame)
        {
            inputEnergy += static_cast<double> (in.channels[channel][frame]) * in.channels[channel][frame];
            crossEnergy += static_cast<double> (in.channels[channel][frame]) * out.channels[channel][frame];
        }
    const double gain = crossEnergy / inputEnergy;
    EXPECT_NEAR (20.0 * std::log10 (gain), preGainDb, 0.005) << "the gain the report gives (two decimals)";
    double largestResidue = 0.0;
    for (size_t channel = 0; channel < in.channels.size(); ++channel)
        for (size_t frame = 0; frame < in.channels[channel].size(); ++frame)
            largestResidue = std::max (largestResidue, std::abs (static_cast<double> (out.channels[channel][frame])
                                                                 - gain * static_cast<double> (in.channels[channel][frame])));
    EXPECT_LT (largestResidue, 1.0e-6);
    EXPECT_NEAR (qvtest::measureLoudness (out.channels, programme.sampleRateHz).integratedLufs, -20.0, kLandingLu);
}

// A batch delivers every file; the summary and the JSON carry each delivery.
TEST (AmbrelDeliveryBatch, EveryFileOfABatchIsDelivered)
{
    qvtest::TemporaryFolder folder;
    const auto quiet = programmes::quietSpeechMono();
    const auto loud = programmes::clippedMaster();
    qvtest::writeAudioFile (folder.file ("quiet.wav"), qvtest::FileKind::wav, quiet.sampleRateHz, quiet.channels, 24);
    qvtest::writeAudioFile (folder.file ("loud.wav"), qvtest::FileKind::wav, loud.sampleRateHz, loud.channels, 16);
    const auto run = qvtest::runAmbrel ({ "render", "--out-dir", path (folder.file ("delivered")), "-j", "2", "--deliver",
                                          "--target", "-16", "--json", "-", path (folder.file ("quiet.wav")),
                                          path (folder.file ("loud.wav")) });
    ASSERT_EQ (run.exitCode, 0) << run.standardError;
    const auto batch = parseJson (run.standardOutput);
    ASSERT_EQ (batch["files"].size(), 2);
    for (int index = 0; index < 2; ++index)
    {
        const auto& file = batch["files"][index];
        ASSERT_TRUE (static_cast<bool> (file["ok"]));
        EXPECT_TRUE (static_cast<bool> (file["report"]["delivery"]["delivered"]));
        const auto written = qvtest::readAudioFile (juce::File (file["output"].toString()));
        EXPECT_NEAR (qvtest::measureLoudness (written.channels, written.sampleRateHz).integratedLufs, -16.0, kLandingLu);
    }
}
} // namespace
