/*
 * Turns a meter history into one fixed-size picture: a loudness panel above a gain panel on a
 * shared time scale, with a legend below. Drawing starts by computing a Geometry from the history;
 * its three mapping functions place the grid, the labels and the curves, so grid and curves agree.
 * Rows become paths that break at missing values, and one stroking helper gives curves and legend
 * swatches the same colour, width and dashes. Mapping does not clamp, so curves are drawn under a
 * clip region. One mutex covers layout and drawing; the PNG functions wrap both in a producer.
 */
#include "RenderPlot.h"

#include "ui/Colours.h"
#include "ui/Fonts.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qvam::ambrel
{
namespace
{
using qvui::Colours;

constexpr float kLeftMargin = 78.0f;
constexpr float kRightMargin = 24.0f;
constexpr float kTitleHeight = 56.0f;
constexpr float kLoudnessPanelHeight = 340.0f;
constexpr float kPanelGap = 44.0f;
constexpr float kGainPanelHeight = 190.0f;
/** Loudness at or below this is nothing measured: the line breaks there. */
constexpr double kMissingLoudnessLufs = -99.0;
/** Levels at or below this are nothing measured, dB. */
constexpr double kMissingLevelDb = -150.0;
/** The gain panel's range grows in these steps, dB. */
constexpr double kGainStepDb = 6.0;
constexpr double kLoudnessGridStepLu = 6.0;

std::mutex& drawingMutex()
{
    static std::mutex mutex;
    return mutex;
}

double niceTimeStep (double durationSeconds) noexcept
{
    // The steps must stay in ascending order, as the first one that cuts the duration into at most
    // 12 intervals wins: 95 s gives 19 intervals at 5 s but 9.5 at 10 s, so the step is 10.
    constexpr double kSteps[] = { 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600 };
    for (double step : kSteps)
        if (durationSeconds / step <= 12.0)
            return step;
    return 7200.0;
}

juce::String timeLabel (double seconds, double step)
{
    if (step < 1.0)
        return juce::String (seconds, 1);
    const auto whole = static_cast<int> (std::lround (seconds));
    // Minutes are not folded into hours: 45 gives "45 s", 90 gives "1:30" and 3600 gives "60:00".
    if (whole < 60)
        return juce::String (whole) + " s";
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

juce::String signedDb (double value)
{
    const auto whole = static_cast<int> (std::lround (value));
    return (whole > 0 ? "+" : "") + juce::String (whole);
}

float strokeOf (RenderPlot::Curve curve) noexcept
{
    switch (curve)
    {
        case RenderPlot::Curve::inMomentary:
        case RenderPlot::Curve::outMomentary: return 1.2f;
        case RenderPlot::Curve::outShortTerm:
        case RenderPlot::Curve::levelerGain: return 3.0f;
        default: return 2.2f;
    }
}

bool isDashed (RenderPlot::Curve curve) noexcept
{
    // The two constant levels are dashed. In the gain panel this sets the ceiling apart from the
    // limiter's curve, which has the same colour and width.
    return curve == RenderPlot::Curve::target || curve == RenderPlot::Curve::ceiling;
}

/** A line through the rows; values the predicate calls missing break it. */
template <typename Value, typename Map>
juce::Path curvePath (const MeterHistory& history, Value value, double missingAtOrBelow, Map map, const RenderPlot::Geometry& geometry)
{
    juce::Path path;
    bool drawing = false;
    for (const auto& row : history.rows)
    {
        const double v = value (row);
        // Non-finite values need their own test because a NaN compares false against the floor and
        // would otherwise reach the path. With a floor of -99, the values -23, -22, -100, -24, -25
        // give two separate pieces of two points.
        if (! std::isfinite (v) || v <= missingAtOrBelow)
        {
            drawing = false;
            continue;
        }
        const juce::Point<float> point (geometry.xOf (row.timeSeconds), map (v));
        if (drawing)
            path.lineTo (point);
        else
            path.startNewSubPath (point);
        drawing = true;
    }
    return path;
}

void strokeCurve (juce::Graphics& g, const juce::Path& path, RenderPlot::Curve curve)
{
    g.setColour (RenderPlot::colourOf (curve));
    const juce::PathStrokeType stroke (strokeOf (curve), juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    if (isDashed (curve))
    {
        const float dashes[] = { 10.0f, 6.0f };
        juce::Path dashed;
        // The result is an outline already thickened by the stroke, hence the fill below; stroking
        // it again would trace around the dashes. The 2 is the number of entries in the array: 10
        // pixels drawn, 6 skipped.
        stroke.createDashedStroke (dashed, path, dashes, 2);
        g.fillPath (dashed);
    }
    else
    {
        g.strokePath (path, stroke);
    }
}

juce::Path horizontalLine (const juce::Rectangle<float>& area, float y)
{
    juce::Path path;
    path.startNewSubPath (area.getX(), y);
    path.lineTo (area.getRight(), y);
    return path;
}

void drawPanelFrame (juce::Graphics& g, const RenderPlot::Geometry& geometry, const juce::Rectangle<float>& area,
                     const juce::String& axisLabel, double top, double bottom, double step, bool signedLabels,
                     const std::function<float (double)>& yOf)
{
    g.setColour (Colours::withAlphaByte (Colours::hair, Colours::alpha35));
    g.fillRect (area);
    const auto labelFont = qvui::Fonts::get().grotesk (13.0f, false, 0.0f);
    g.setFont (labelFont);
    // The first grid value is the lowest multiple of the step not under the bottom: -60 with a
    // step of 6 stays -60, while -50 would start at -48. The small allowance keeps the top line
    // when repeated addition lands a hair above it.
    for (double value = std::ceil (bottom / step) * step; value <= top + 1.0e-9; value += step)
    {
        const float y = yOf (value);
        g.setColour (Colours::hair);
        g.drawHorizontalLine (static_cast<int> (std::lround (y)), area.getX(), area.getRight());
        g.setColour (Colours::mute);
        const auto text = signedLabels ? signedDb (value) : juce::String (static_cast<int> (std::lround (value)));
        g.drawText (text, juce::Rectangle<float> (area.getX() - 52.0f, y - 8.0f, 46.0f, 16.0f), juce::Justification::centredRight);
    }

    const double timeStep = niceTimeStep (geometry.durationSeconds);
    for (double seconds = 0.0; seconds <= geometry.durationSeconds + 1.0e-9; seconds += timeStep)
    {
        const float x = geometry.xOf (seconds);
        g.setColour (Colours::hair);
        g.drawVerticalLine (static_cast<int> (std::lround (x)), area.getY(), area.getBottom());
        g.setColour (Colours::mute);
        g.drawText (timeLabel (seconds, timeStep), juce::Rectangle<float> (x - 30.0f, area.getBottom() + 3.0f, 60.0f, 16.0f),
                    juce::Justification::centredTop);
    }

    g.setColour (Colours::ink);
    g.drawRect (area, 1.0f);

    g.setFont (qvui::Fonts::get().sans (13.0f, true, 0.0f));
    juce::Graphics::ScopedSaveState rotated (g);
    const float labelX = area.getX() - 62.0f;
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, labelX, area.getCentreY()));
    // The box is laid out as if unrotated, as wide as the panel is tall and centred on the pivot,
    // so the quarter turn makes it run up the panel's side. The saved state undoes the rotation on
    // return, before the caller draws curves.
    g.drawText (axisLabel, juce::Rectangle<float> (labelX - area.getHeight() / 2.0f, area.getCentreY() - 9.0f, area.getHeight(), 18.0f),
                juce::Justification::centred);
}

struct LegendEntry
{
    RenderPlot::Curve curve;
    const char* text;
};

void drawLegend (juce::Graphics& g, juce::Rectangle<float> area)
{
    constexpr LegendEntry kEntries[] = {
        { RenderPlot::Curve::inShortTerm, "input short-term" },
        { RenderPlot::Curve::inMomentary, "input momentary" },
        { RenderPlot::Curve::outShortTerm, "output short-term" },
        { RenderPlot::Curve::outMomentary, "output momentary" },
        { RenderPlot::Curve::target, "target" },
        { RenderPlot::Curve::levelerGain, "leveler gain" },
        { RenderPlot::Curve::limiterGain, "limiter reduction" },
        { RenderPlot::Curve::guard, "binaural guard" },
        { RenderPlot::Curve::outTruePeak, "output true peak" },
        { RenderPlot::Curve::ceiling, "true-peak ceiling" },
    };
    // Ten entries fill two rows, 22 pixels apart: index 7 lands in column 2 of row 1, counted from
    // zero. An eleventh would start a third row, below the 46 pixels of height that draw passes
    // in.
    constexpr int kPerRow = 5;
    const float entryWidth = area.getWidth() / static_cast<float> (kPerRow);
    g.setFont (qvui::Fonts::get().sans (13.0f, false, 0.0f));
    for (int index = 0; index < static_cast<int> (std::size (kEntries)); ++index)
    {
        const auto& entry = kEntries[index];
        const float x = area.getX() + entryWidth * static_cast<float> (index % kPerRow);
        const float y = area.getY() + 22.0f * static_cast<float> (index / kPerRow) + 11.0f;
        juce::Path swatch;
        swatch.startNewSubPath (x, y);
        swatch.lineTo (x + 28.0f, y);
        strokeCurve (g, swatch, entry.curve);
        g.setColour (Colours::ink);
        g.drawText (entry.text, juce::Rectangle<float> (x + 36.0f, y - 9.0f, entryWidth - 40.0f, 18.0f), juce::Justification::centredLeft);
    }
}
} // namespace

float RenderPlot::Geometry::xOf (double seconds) const noexcept
{
    // The lower bound avoids a division by zero when a Geometry has no duration; layout itself
    // gives at least 0.1 s. For 30 s of 60 s, x is 78 + 0.5 * 1178 = 667.
    const double share = seconds / std::max (durationSeconds, 1.0e-6);
    return loudnessArea.getX() + static_cast<float> (share) * loudnessArea.getWidth();
}

float RenderPlot::Geometry::yOfLoudness (double lufs) const noexcept
{
    // The share is measured from the top because y grows downwards: -23 LUFS is 23/60 of the way,
    // about 130 pixels below the top edge at 56, so y is about 186. Loudness below -60 lands under
    // the panel.
    const double share = (kLoudnessTopLufs - lufs) / (kLoudnessTopLufs - kLoudnessBottomLufs);
    return loudnessArea.getY() + static_cast<float> (share) * loudnessArea.getHeight();
}

float RenderPlot::Geometry::yOfGain (double decibels) const noexcept
{
    // The top and bottom must differ, which layout ensures by starting from -12 and 12. With that
    // range 0 dB falls halfway, at 440 + 95 = 535.
    const double share = (gainTopDb - decibels) / (gainTopDb - gainBottomDb);
    return gainArea.getY() + static_cast<float> (share) * gainArea.getHeight();
}

RenderPlot::Geometry RenderPlot::layout (const MeterHistory& history)
{
    Geometry geometry;
    const float plotWidth = static_cast<float> (kWidthPixels) - kLeftMargin - kRightMargin;
    geometry.loudnessArea = { kLeftMargin, kTitleHeight, plotWidth, kLoudnessPanelHeight };
    geometry.gainArea = { kLeftMargin, kTitleHeight + kLoudnessPanelHeight + kPanelGap, plotWidth, kGainPanelHeight };
    // The last row's time is taken as the length, so the rows must be in time order. Without rows
    // the axis runs to 1 s.
    geometry.durationSeconds = history.rows.empty() ? 1.0 : std::max (history.rows.back().timeSeconds, 0.1);

    double lowest = std::min (-12.0, history.ceilingDbtp);
    double highest = std::max (12.0, history.ceilingDbtp);
    for (const auto& row : history.rows)
    {
        // This is the same sum that draw plots as the leveler's curve; the two must change
        // together, or the curve could leave the range found here.
        const double gainDb = row.levelerGainDb + row.transientCutDb;
        for (double value : { gainDb, row.limiterCutDb, row.guardDb })
            if (std::isfinite (value))
            {
                lowest = std::min (lowest, value);
                highest = std::max (highest, value);
            }
        // The true peak can raise the top but does not lower the bottom, so quiet passages run off
        // the lower edge instead of squeezing the gain curves.
        if (std::isfinite (row.outTruePeakDbtp) && row.outTruePeakDbtp > kMissingLevelDb)
            highest = std::max (highest, row.outTruePeakDbtp);
    }
    // Rounding outwards to whole steps puts a grid line on both edges: a lowest value of -13.2
    // gives floor(-2.2) * 6 = -18, and a highest of 12 stays 12.
    geometry.gainBottomDb = std::floor (lowest / kGainStepDb) * kGainStepDb;
    geometry.gainTopDb = std::ceil (highest / kGainStepDb) * kGainStepDb;
    return geometry;
}

juce::Colour RenderPlot::colourOf (Curve curve) noexcept
{
    switch (curve)
    {
        case Curve::inMomentary: return Colours::withAlphaByte (Colours::mute, Colours::alpha35);
        case Curve::inShortTerm: return Colours::mute;
        case Curve::outMomentary: return Colours::withAlphaByte (Colours::leveler, Colours::alpha50);
        case Curve::outShortTerm: return Colours::leveler;
        case Curve::target: return Colours::ink;
        case Curve::levelerGain: return Colours::leveler;
        case Curve::limiterGain: return Colours::ink;
        case Curve::guard: return Colours::dim;
        case Curve::outTruePeak: return Colours::mute;
        case Curve::ceiling: return Colours::ink;
    }
    return Colours::ink;
}

juce::Image RenderPlot::draw (const MeterHistory& history, const juce::String& title)
{
    // Taken before the first font is fetched and held until the return. The mutex is not
    // recursive, so nothing called from here may call draw again.
    const std::lock_guard<std::mutex> lock (drawingMutex());
    const auto geometry = layout (history);
    juce::Image image (juce::Image::ARGB, kWidthPixels, kHeightPixels, true);
    juce::Graphics g (image);
    g.fillAll (Colours::cream);

    g.setColour (Colours::ink);
    g.setFont (qvui::Fonts::get().sans (20.0f, true, 0.0f));
    g.drawText (title, juce::Rectangle<float> (kLeftMargin, 12.0f, geometry.loudnessArea.getWidth(), 28.0f),
                juce::Justification::centredLeft, true);

    const auto loudnessY = [&geometry] (double lufs) { return geometry.yOfLoudness (lufs); };
    const auto gainY = [&geometry] (double decibels) { return geometry.yOfGain (decibels); };

    drawPanelFrame (g, geometry, geometry.loudnessArea, "loudness (LUFS)", kLoudnessTopLufs, kLoudnessBottomLufs,
                    kLoudnessGridStepLu, false, loudnessY);
    {
        juce::Graphics::ScopedSaveState clipped (g);
        // Keeps curves inside the panel, for example a pause at -70 LUFS, which maps below its
        // lower edge. The saved state lifts the clip at the end of the block; otherwise the gain
        // panel's frame would be cut away.
        g.reduceClipRegion (geometry.loudnessArea.toNearestInt());
        using Row = MeterHistory::Row;
        // Later strokes cover earlier ones, so the faint momentary curves go first and the
        // output's short-term loudness ends up on top.
        strokeCurve (g, curvePath (history, [] (const Row& row) { return row.inMomentaryLufs; }, kMissingLoudnessLufs, loudnessY, geometry), Curve::inMomentary);
        strokeCurve (g, curvePath (history, [] (const Row& row) { return row.outMomentaryLufs; }, kMissingLoudnessLufs, loudnessY, geometry), Curve::outMomentary);
        strokeCurve (g, curvePath (history, [] (const Row& row) { return row.inShortTermLufs; }, kMissingLoudnessLufs, loudnessY, geometry), Curve::inShortTerm);
        strokeCurve (g, horizontalLine (geometry.loudnessArea, loudnessY (history.targetLufs)), Curve::target);
        strokeCurve (g, curvePath (history, [] (const Row& row) { return row.outShortTermLufs; }, kMissingLoudnessLufs, loudnessY, geometry), Curve::outShortTerm);
    }

    drawPanelFrame (g, geometry, geometry.gainArea, "gain, peak (dB)", geometry.gainTopDb, geometry.gainBottomDb, kGainStepDb,
                    true, gainY);
    {
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (geometry.gainArea.toNearestInt());
        using Row = MeterHistory::Row;
        // With minus infinity as the floor, a line breaks just at non-finite values. A reduction
        // of 0 dB is a real reading and is drawn.
        const double noFloor = -std::numeric_limits<double>::infinity();
        strokeCurve (g, horizontalLine (geometry.gainArea, gainY (history.ceilingDbtp)), Curve::ceiling);
        strokeCurve (g, curvePath (history, [] (const Row& row) { return row.outTruePeakDbtp; }, kMissingLevelDb, gainY, geometry), Curve::outTruePeak);
        strokeCurve (g, curvePath (history, [] (const Row& row) { return row.guardDb; }, noFloor, gainY, geometry), Curve::guard);
        strokeCurve (g, curvePath (history, [] (const Row& row) { return row.limiterCutDb; }, noFloor, gainY, geometry), Curve::limiterGain);
        strokeCurve (g, curvePath (history, [] (const Row& row) { return row.levelerGainDb + row.transientCutDb; }, noFloor, gainY, geometry), Curve::levelerGain);
    }

    g.setColour (Colours::mute);
    g.setFont (qvui::Fonts::get().sans (13.0f, true, 0.0f));
    g.drawText ("time", juce::Rectangle<float> (geometry.gainArea.getX(), geometry.gainArea.getBottom() + 18.0f, geometry.gainArea.getWidth(), 16.0f),
                juce::Justification::centred);
    drawLegend (g, juce::Rectangle<float> (kLeftMargin, geometry.gainArea.getBottom() + 40.0f, geometry.gainArea.getWidth(), 46.0f));
    return image;
}

SideFile::Producer RenderPlot::pngProducer (const MeterHistory& history, const juce::String& title)
{
    // The title is copied, so the caller's string may go away first. Nothing is drawn until the
    // producer is called, so the picture shows the history as it stands at that moment.
    return [&history, title] (juce::OutputStream& stream)
    {
        const auto image = draw (history, title);
        juce::PNGImageFormat png;
        return png.writeImageToStream (image, stream);
    };
}

Outcome RenderPlot::writePng (const MeterHistory& history, const juce::String& title, const juce::File& file)
{
    return SideFile::writeNow (file, "the plot", pngProducer (history, title));
}
} // namespace qvam::ambrel
