// The render's picture and its meter history: curves, the target and the
// ceiling land where their values say, read back pixel by pixel; the CSV
// history carries the meters of the render it came from.

#include "AmbrelTestSupport.h"
#include "BatchRenderer.h"
#include "MeterHistory.h"
#include "RenderPlot.h"

#include <gtest/gtest.h>

namespace
{
using qvam::ambrel::MeterHistory;
using qvam::ambrel::RenderPlot;
using Curve = RenderPlot::Curve;

/** 20 s of updates: output short-term at -14 LUFS for 10 s, then -30; input
    short-term at -40; momentary never measured; leveler +6 dB, limiter
    -3 dB and guard -6 dB after 10 s; true peak -4 dBTP; target -23 LUFS,
    ceiling -1 dBTP. */
MeterHistory steppedHistory (double laterOutputLufs = -30.0)
{
    MeterHistory history;
    history.prepare (48000.0, 20 * 48000);
    history.targetLufs = -23.0;
    history.ceilingDbtp = -1.0;
    for (int update = 1; update <= 200; ++update)
    {
        MeterHistory::Row row;
        row.timeSeconds = update * 0.1;
        const bool later = row.timeSeconds > 10.0;
        row.outShortTermLufs = later ? laterOutputLufs : -14.0;
        row.inShortTermLufs = -40.0;
        row.levelerGainDb = 6.0;
        row.limiterCutDb = later ? -3.0 : 0.0;
        row.guardDb = later ? -6.0 : 0.0;
        row.outTruePeakDbtp = -4.0;
        history.rows.push_back (row);
    }
    return history;
}

enum class Panel { loudness, gain };

struct PixelCase
{
    const char* name;
    double seconds;
    Panel panel;
    double value;
    Curve curve;
    /** Dashed lines: some pixel within one dash period to the right shows it. */
    bool dashed;
};

const PixelCase kPixelCases[] = {
    { "OutputShortTermEarly", 5.0, Panel::loudness, -14.0, Curve::outShortTerm, false },
    { "OutputShortTermLate", 15.0, Panel::loudness, -30.0, Curve::outShortTerm, false },
    { "InputShortTerm", 5.0, Panel::loudness, -40.0, Curve::inShortTerm, false },
    { "TargetLine", 2.0, Panel::loudness, -23.0, Curve::target, true },
    { "LevelerGain", 5.0, Panel::gain, 6.0, Curve::levelerGain, false },
    { "LimiterReduction", 15.0, Panel::gain, -3.0, Curve::limiterGain, false },
    { "GuardPull", 15.0, Panel::gain, -6.0, Curve::guard, false },
    { "OutputTruePeak", 5.0, Panel::gain, -4.0, Curve::outTruePeak, false },
    { "CeilingLine", 2.0, Panel::gain, -1.0, Curve::ceiling, true },
};

bool sameColour (juce::Colour drawn, juce::Colour expected)
{
    // The centre of a line of two pixels or more is covered in full.
    constexpr int kTolerance = 3;
    return std::abs (drawn.getRed() - expected.getRed()) <= kTolerance
           && std::abs (drawn.getGreen() - expected.getGreen()) <= kTolerance
           && std::abs (drawn.getBlue() - expected.getBlue()) <= kTolerance;
}

/** Pixel (i, j) covers [i, i + 1) x [j, j + 1): the one holding (x, y) lies
    wholly inside a line of two pixels or more centred on y. */
bool showsColourNear (const juce::Image& image, float x, float y, juce::Colour colour, int spanPixels)
{
    for (int dx = 0; dx <= spanPixels; ++dx)
        if (sameColour (image.getPixelAt (static_cast<int> (std::floor (x)) + dx, static_cast<int> (std::floor (y))), colour))
            return true;
    return false;
}

class RenderPlotPixelTest : public ::testing::TestWithParam<PixelCase>
{
};

TEST_P (RenderPlotPixelTest, LineIsDrawnWhereItsValueIs)
{
    const auto& row = GetParam();
    const auto history = steppedHistory();
    const auto image = RenderPlot::draw (history, "test");
    ASSERT_EQ (image.getWidth(), RenderPlot::kWidthPixels);
    ASSERT_EQ (image.getHeight(), RenderPlot::kHeightPixels);

    const auto geometry = RenderPlot::layout (history);
    const float x = geometry.xOf (row.seconds);
    const auto yOf = [&] (double value) { return row.panel == Panel::loudness ? geometry.yOfLoudness (value) : geometry.yOfGain (value); };
    const int span = row.dashed ? 16 : 0;
    EXPECT_TRUE (showsColourNear (image, x, yOf (row.value), RenderPlot::colourOf (row.curve), span))
        << "no " << row.name << " colour at (" << x << ", " << yOf (row.value) << ")";
    // Five units away on the same axis the line is not there.
    EXPECT_FALSE (showsColourNear (image, x, yOf (row.value - 5.0), RenderPlot::colourOf (row.curve), span))
        << row.name << " colour also 5 units lower";
}

INSTANTIATE_TEST_SUITE_P (Lines, RenderPlotPixelTest, ::testing::ValuesIn (kPixelCases),
                          [] (const auto& row) { return std::string (row.param.name); });

// The momentary curves are thin and translucent, so they are found as the
// difference they make to the same picture without them.
TEST (RenderPlot, MomentaryCurvesAreDrawnWhereTheirValuesAre)
{
    const struct
    {
        const char* name;
        double lufs;
        double MeterHistory::Row::*field;
    } cases[] = {
        { "input momentary", -35.0, &MeterHistory::Row::inMomentaryLufs },
        { "output momentary", -18.0, &MeterHistory::Row::outMomentaryLufs },
    };
    const auto without = steppedHistory();
    const auto plain = RenderPlot::draw (without, "test");
    const auto geometry = RenderPlot::layout (without);
    const float x = geometry.xOf (5.0);
    const auto differs = [&] (const juce::Image& image, double lufs)
    {
        const int column = static_cast<int> (std::floor (x));
        const int centre = static_cast<int> (std::floor (geometry.yOfLoudness (lufs)));
        for (int row = centre - 1; row <= centre + 1; ++row)
            if (image.getPixelAt (column, row) != plain.getPixelAt (column, row))
                return true;
        return false;
    };
    for (const auto& c : cases)
    {
        auto history = without;
        for (auto& row : history.rows)
            row.*c.field = c.lufs;
        const auto image = RenderPlot::draw (history, "test");
        EXPECT_TRUE (differs (image, c.lufs)) << c.name << " not drawn at " << c.lufs << " LUFS";
        EXPECT_FALSE (differs (image, c.lufs - 5.0)) << c.name << " also drawn 5 LU lower";
    }
}

TEST (RenderPlot, CurveFollowsTheData)
{
    // Same picture but the output stays at -20 after 10 s: nothing at -30.
    const auto history = steppedHistory (-20.0);
    const auto image = RenderPlot::draw (history, "test");
    const auto geometry = RenderPlot::layout (history);
    const auto colour = RenderPlot::colourOf (Curve::outShortTerm);
    EXPECT_TRUE (showsColourNear (image, geometry.xOf (15.0), geometry.yOfLoudness (-20.0), colour, 0));
    EXPECT_FALSE (showsColourNear (image, geometry.xOf (15.0), geometry.yOfLoudness (-30.0), colour, 0));
}

TEST (RenderPlot, GainRangeHoldsEveryGainInSixDecibelSteps)
{
    struct RangeCase
    {
        double levelerGainDb, limiterCutDb;
        double expectedTopDb, expectedBottomDb;
    };
    const RangeCase cases[] = {
        { 6.0, -3.0, 12.0, -12.0 },
        { 15.0, -3.0, 18.0, -12.0 },
        { -2.0, -19.5, 12.0, -24.0 },
    };
    for (const auto& range : cases)
    {
        auto history = steppedHistory();
        history.rows[50].levelerGainDb = range.levelerGainDb;
        history.rows[150].limiterCutDb = range.limiterCutDb;
        const auto geometry = RenderPlot::layout (history);
        EXPECT_DOUBLE_EQ (geometry.gainTopDb, range.expectedTopDb) << range.levelerGainDb;
        EXPECT_DOUBLE_EQ (geometry.gainBottomDb, range.expectedBottomDb) << range.limiterCutDb;
    }
}

/** The CSV history back as rows (every column the plot uses). */
MeterHistory parseHistory (const juce::String& csv, juce::StringArray& header)
{
    MeterHistory history;
    auto lines = juce::StringArray::fromLines (csv.trimEnd());
    header = juce::StringArray::fromTokens (lines[0], ",", {});
    for (int index = 1; index < lines.size(); ++index)
    {
        const auto cells = juce::StringArray::fromTokens (lines[index], ",", {});
        if (cells.size() != header.size())
        {
            ADD_FAILURE() << "line " << index << " has " << cells.size() << " cells: " << lines[index];
            continue;
        }
        MeterHistory::Row row;
        row.timeSeconds = cells[0].getDoubleValue();
        row.inMomentaryLufs = cells[1].getDoubleValue();
        row.inShortTermLufs = cells[2].getDoubleValue();
        row.outMomentaryLufs = cells[3].getDoubleValue();
        row.outShortTermLufs = cells[4].getDoubleValue();
        row.levelerGainDb = cells[5].getDoubleValue();
        row.transientCutDb = cells[6].getDoubleValue();
        row.limiterCutDb = cells[7].getDoubleValue();
        row.guardDb = cells[8].getDoubleValue();
        row.outTruePeakDbtp = cells[9].getDoubleValue();
        history.targetLufs = cells[10].getDoubleValue();
        history.ceilingDbtp = cells[11].getDoubleValue();
        history.rows.push_back (row);
    }
    return history;
}

TEST (RenderPlot, RenderWritesHistoryAndPictureOfTheSameMeters)
{
    qvtest::TemporaryFolder folder;
    constexpr double kRateHz = 48000.0;
    constexpr double kSeconds = 6.0;
    const auto input = folder.file ("tone.wav");
    qvtest::writeAudioFile (input, qvtest::FileKind::wav, kRateHz, qvtest::replicate (qvtest::sineDbfs (997.0, -30.0, kSeconds, kRateHz), 2), 24);

    auto request = qvtest::renderRequest (input, folder.file ("tone-out.wav"));
    request.presetText = "Streaming -14";
    qvam::ambrel::RenderReport report;
    const auto plotFile = folder.file ("tone.png");
    const auto historyFile = folder.file ("tone.csv");
    const auto failure = qvam::ambrel::BatchRenderer::renderOne (request, plotFile, historyFile, report);
    ASSERT_FALSE (failure.has_value()) << failure->message;

    juce::StringArray header;
    const auto history = parseHistory (historyFile.loadFileAsString(), header);
    EXPECT_EQ (header.joinIntoString (","),
               "time_s,in_momentary_lufs,in_short_term_lufs,out_momentary_lufs,out_short_term_lufs,leveler_gain_db,"
               "transient_cut_db,limiter_gain_db,guard_db,out_true_peak_dbtp,target_lufs,ceiling_dbtp");
    // One row per 100 ms update of everything processed (input plus latency).
    const auto expectedRows = (report.lengthInSamples + report.latencySamples) / 4800;
    ASSERT_EQ (static_cast<int64_t> (history.rows.size()), expectedRows);
    for (size_t index = 0; index < history.rows.size(); ++index)
        ASSERT_NEAR (history.rows[index].timeSeconds, 0.1 * static_cast<double> (index + 1), 1.0e-9);
    EXPECT_DOUBLE_EQ (history.targetLufs, -14.0) << "the preset's target";

    // The report's short-term maxima are those of every window position;
    // the history's full windows on the 100 ms grid are among them, and on a
    // steady tone whose gain rises slowly the best placement between two
    // updates reads at most a tenth of a LU more.
    double inMaxShortTerm = -1000.0, outMaxShortTerm = -1000.0;
    for (size_t index = 29; index < history.rows.size(); ++index)
    {
        inMaxShortTerm = std::max (inMaxShortTerm, history.rows[index].inShortTermLufs);
        outMaxShortTerm = std::max (outMaxShortTerm, history.rows[index].outShortTermLufs);
    }
    ASSERT_TRUE (report.input.maxShortTermLufs.has_value());
    ASSERT_TRUE (report.output.maxShortTermLufs.has_value());
    // 0.006 LU: the history's values are written with two decimals.
    EXPECT_GE (*report.input.maxShortTermLufs, inMaxShortTerm - 0.006);
    EXPECT_LE (*report.input.maxShortTermLufs, inMaxShortTerm + 0.1);
    EXPECT_GE (*report.output.maxShortTermLufs, outMaxShortTerm - 0.006);
    EXPECT_LE (*report.output.maxShortTermLufs, outMaxShortTerm + 0.1);
    // The leveler lifts a -30 dBFS tone toward -14 LUFS.
    EXPECT_GT (history.rows.back().levelerGainDb, 3.0);

    // The picture shows the output's short-term loudness where the history says.
    const auto image = juce::ImageFileFormat::loadFrom (plotFile);
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), RenderPlot::kWidthPixels);
    const auto geometry = RenderPlot::layout (history);
    const auto& late = history.rows[50];
    EXPECT_TRUE (showsColourNear (image, geometry.xOf (late.timeSeconds), geometry.yOfLoudness (late.outShortTermLufs),
                                  RenderPlot::colourOf (Curve::outShortTerm), 0));
    EXPECT_TRUE (showsColourNear (image, geometry.xOf (1.0), geometry.yOfLoudness (-14.0), RenderPlot::colourOf (Curve::target), 16));
}
} // namespace
