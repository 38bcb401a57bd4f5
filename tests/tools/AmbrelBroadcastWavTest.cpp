// Broadcast WAV: the input's bext and iXML chunks are carried into the
// output, the coding history gains the render's line, and the bext holds
// the EBU Tech 3285 version 2 loudness of the written file, as libsndfile
// and ffprobe read it back; --bwf gives a plain WAV one.

#include "AmbrelTestSupport.h"
#include "Ebur128Reference.h"
#include "SndfileTestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
const std::string kIxml = "<?xml version=\"1.0\"?><BWFXML><PROJECT>Episode 12</PROJECT><SCENE>3</SCENE></BWFXML>";
const char* const kInputHistory = "A=PCM,F=48000,W=24,M=stereo,T=Field recorder\r\n";

/** A stereo broadcast WAV of speech-like bursts over a quiet bed. */
void writeBroadcastWav (const juce::File& file)
{
    qvtest::LongBroadcastInfo bext {};
    std::snprintf (bext.description, sizeof (bext.description), "Episode 12, scene 3");
    std::snprintf (bext.originator, sizeof (bext.originator), "Studio B");
    std::snprintf (bext.originator_reference, sizeof (bext.originator_reference), "QV-0012");
    std::memcpy (bext.origination_date, "2026-03-14", 10);
    std::memcpy (bext.origination_time, "09:30:00", 8);
    bext.time_reference_low = 1234567u;
    bext.time_reference_high = 2u;
    bext.version = 1;
    for (size_t index = 0; index < sizeof (bext.umid); ++index)
        bext.umid[index] = static_cast<char> (index + 1);
    std::snprintf (bext.coding_history, sizeof (bext.coding_history), "%s", kInputHistory);
    bext.coding_history_size = static_cast<uint32_t> (std::strlen (kInputHistory));
    const auto bed = qvtest::pinkNoise (-40.0, 6.0, 48000.0, 4);
    auto programme = qvtest::toneBursts (300.0, -24.0, 0.4, 0.3, 6.0, 48000.0);
    for (size_t index = 0; index < programme.size() && index < bed.size(); ++index)
        programme[index] += bed[index];
    qvtest::writeWithSndfile (file, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000.0, qvtest::replicate (programme, 2), &bext, kIxml);
}

/** ffprobe's tags of a file (it names the bext's description "comment" and
    its originator "encoded_by"). */
std::string ffprobeTags (const juce::File& file)
{
    return qvtest::runShell ("ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 '"
                             + file.getFullPathName().toStdString() + "'")
        .standardOutput;
}

/** An iXML chunk's document: what comes before the zeros that pad it. */
std::string documentOf (const std::string& chunk)
{
    return chunk.substr (0, chunk.find_last_not_of ('\0') + 1);
}

/** The chunk's stored figure (hundredths) of a reported one. */
int hundredths (const std::optional<double>& value)
{
    return value.has_value() ? static_cast<int> (std::lround (*value * 100.0)) : 0x7fff;
}

TEST (AmbrelBroadcastWav, CarriesBextAndIxmlWithTheRendersHistoryLineAndTheWrittenFilesLoudness)
{
    qvtest::TemporaryFolder folder;
    writeBroadcastWav (folder.file ("in.wav"));
    auto request = qvtest::renderRequest (folder.file ("in.wav"), folder.file ("out.wav"));
    request.assignments = { "targetLufs=-16" };
    const auto render = qvtest::renderInProcess (request);
    ASSERT_FALSE (render.failure.has_value()) << render.failure->message;

    const auto written = qvtest::readWithSndfile (folder.file ("out.wav"));
    ASSERT_TRUE (written.broadcast.has_value());
    const auto& bext = *written.broadcast;
    EXPECT_STREQ (bext.description, "Episode 12, scene 3");
    EXPECT_STREQ (bext.originator, "Studio B");
    EXPECT_STREQ (bext.originator_reference, "QV-0012");
    EXPECT_EQ (std::string (bext.origination_date, 10), "2026-03-14");
    EXPECT_EQ (bext.time_reference_low, 1234567u);
    EXPECT_EQ (bext.time_reference_high, 2u);
    EXPECT_EQ (bext.umid[63], 64);
    EXPECT_EQ (bext.version, 2);
    const std::string history (bext.coding_history, std::min<size_t> (bext.coding_history_size, sizeof (bext.coding_history)));
    EXPECT_EQ (history.rfind (kInputHistory, 0), 0u) << history;
    EXPECT_NE (history.find ("A=PCM,F=48000,W=24,M=stereo,T=Quorvel Ambrel"), std::string::npos) << history;
    EXPECT_NE (history.find ("levelled to -16.0 LUFS, ceiling -1.0 dBTP\r\n"), std::string::npos) << history;
    EXPECT_EQ (documentOf (written.ixml), kIxml);

    // The figures are the written file's: the report's output, which
    // libebur128 confirms on the file itself.
    const auto& output = render.report.output;
    EXPECT_EQ (bext.loudness_value, hundredths (output.integratedLufs));
    EXPECT_EQ (bext.loudness_range, hundredths (output.lraLu));
    EXPECT_EQ (bext.max_true_peak_level, hundredths (output.truePeakDbtp));
    EXPECT_EQ (bext.max_momentary_loudness, hundredths (output.maxMomentaryLufs));
    EXPECT_EQ (bext.max_shortterm_loudness, hundredths (output.maxShortTermLufs));
    const auto independent = qvtest::measureWithEbur128 (written.channels, 48000.0, { EBUR128_LEFT, EBUR128_RIGHT }, true);
    EXPECT_NEAR (bext.loudness_value / 100.0, independent.integratedLufs, 0.05);
    EXPECT_NEAR (bext.max_shortterm_loudness / 100.0, independent.maxShortTermLufs, 0.1);

    const auto tags = ffprobeTags (folder.file ("out.wav"));
    EXPECT_NE (tags.find ("TAG:comment=Episode 12, scene 3"), std::string::npos) << tags;
    EXPECT_NE (tags.find ("TAG:encoded_by=Studio B"), std::string::npos) << tags;
    EXPECT_NE (tags.find ("TAG:time_reference=" + std::to_string ((uint64_t { 2 } << 32) + 1234567u)), std::string::npos) << tags;
    EXPECT_NE (tags.find ("TAG:originator_reference=QV-0012"), std::string::npos) << tags;
    EXPECT_NE (tags.find ("TAG:coding_history=A=PCM,F=48000,W=24,M=stereo,T=Field recorder"), std::string::npos) << tags;
    EXPECT_NE (tags.find ("T=Quorvel Ambrel"), std::string::npos) << tags;
}

// --bwf gives a WAV that had no bext one, dated and signed by the renderer,
// with the figures; without it a plain WAV stays plain.
TEST (AmbrelBroadcastWav, BwfAddsTheChunkToAPlainWavAndOnlyThen)
{
    qvtest::TemporaryFolder folder;
    qvtest::writeAudioFile (folder.file ("in.wav"), qvtest::FileKind::wav, 48000.0,
                            qvtest::replicate (qvtest::pinkNoise (-26.0, 4.0, 48000.0, 2), 2), 16);
    const auto plain = qvtest::runAmbrel ({ "render", folder.path ("in.wav").toStdString(), folder.path ("plain.wav").toStdString() });
    const auto added = qvtest::runAmbrel ({ "render", folder.path ("in.wav").toStdString(), folder.path ("bwf.wav").toStdString(),
                                            "--bwf", "--json", folder.path ("bwf.json").toStdString() });
    ASSERT_EQ (plain.exitCode, 0) << plain.standardError;
    ASSERT_EQ (added.exitCode, 0) << added.standardError;
    EXPECT_FALSE (qvtest::readWithSndfile (folder.file ("plain.wav")).broadcast.has_value());

    const auto written = qvtest::readWithSndfile (folder.file ("bwf.wav"));
    ASSERT_TRUE (written.broadcast.has_value());
    EXPECT_STREQ (written.broadcast->originator, "Quorvel Ambrel");
    EXPECT_EQ (std::string (written.broadcast->origination_date, 10), juce::Time::getCurrentTime().formatted ("%Y-%m-%d").toStdString());
    const auto report = juce::JSON::parse (folder.file ("bwf.json"));
    const double integrated = report["output"]["integratedLufs"];
    EXPECT_NEAR (written.broadcast->loudness_value / 100.0, integrated, 0.006);
    EXPECT_NE (ffprobeTags (folder.file ("bwf.wav")).find ("TAG:encoded_by=Quorvel Ambrel"), std::string::npos);
}

// Into a pipe a broadcast WAV cannot have its figures written into a header
// that has already gone: the finished file is copied in, figures and all.
TEST (AmbrelBroadcastWav, IntoAPipeTheChunkStillCarriesTheFigures)
{
    qvtest::TemporaryFolder folder;
    qvtest::TemporaryFolder temporaries;
    writeBroadcastWav (folder.file ("in.wav"));
    const auto piped = qvtest::runShell ("$AMBREL render " + folder.path ("in.wav").toStdString() + " - --json "
                                             + folder.path ("r.json").toStdString() + " | cat > " + folder.path ("out.wav").toStdString(),
                                         temporaries.folder.getFullPathName());
    ASSERT_EQ (piped.exitCode, 0) << piped.standardError;
    const auto written = qvtest::readWithSndfile (folder.file ("out.wav"));
    ASSERT_TRUE (written.broadcast.has_value());
    const double integrated = juce::JSON::parse (folder.file ("r.json"))["output"]["integratedLufs"];
    EXPECT_NEAR (written.broadcast->loudness_value / 100.0, integrated, 0.006);
    EXPECT_EQ (documentOf (written.ixml), kIxml);
    EXPECT_TRUE (temporaries.entries().isEmpty()) << temporaries.entries().joinIntoString (", ");
}
// From a pipe libsndfile cannot seek back to an iXML chunk, and reading it
// there took the audio that follows instead, so the render ended short. A
// broadcast WAV from a pipe renders whole, as from the file, with its bext;
// only the iXML stays behind.
TEST (AmbrelBroadcastWav, FromAPipeTheAudioIsWholeAndTheBextIsCarried)
{
    qvtest::TemporaryFolder folder;
    writeBroadcastWav (folder.file ("in.wav"));
    const auto piped = qvtest::runShell ("cat " + folder.path ("in.wav").toStdString() + " | $AMBREL render - "
                                         + folder.path ("piped.wav").toStdString() + " --quiet");
    ASSERT_EQ (piped.exitCode, 0) << piped.standardError;
    const auto fromFile = qvtest::runAmbrel ({ "render", folder.path ("in.wav").toStdString(), folder.path ("file.wav").toStdString(), "--quiet" });
    ASSERT_EQ (fromFile.exitCode, 0) << fromFile.standardError;

    const auto written = qvtest::readWithSndfile (folder.file ("piped.wav"));
    const auto reference = qvtest::readWithSndfile (folder.file ("file.wav"));
    EXPECT_EQ (documentOf (reference.ixml), kIxml);
    ASSERT_EQ (written.channels.size(), reference.channels.size());
    for (size_t channel = 0; channel < reference.channels.size(); ++channel)
        EXPECT_TRUE (written.channels[channel] == reference.channels[channel]) << "channel " << channel;
    ASSERT_TRUE (written.broadcast.has_value());
    EXPECT_STREQ (written.broadcast->description, "Episode 12, scene 3");
    EXPECT_TRUE (written.ixml.empty());
}
} // namespace
