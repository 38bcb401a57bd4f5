#pragma once

#include "Failure.h"
#include "MeterHistory.h"
#include "SideFile.h"

#include <juce_graphics/juce_graphics.h>

namespace qvam::ambrel
{
/** A picture of a render, drawn with the editor's palette and typefaces:
    above, momentary and short-term loudness of input and output over time
    with the target; below, the leveler's gain, the limiter's and the
    binaural guard's reductions and the output's true peak against the
    ceiling. Both panels have labelled axes; a legend names every line. */
struct RenderPlot
{
    enum class Curve
    {
        inMomentary,
        inShortTerm,
        outMomentary,
        outShortTerm,
        target,
        levelerGain,
        limiterGain,
        guard,
        outTruePeak,
        ceiling
    };

    static constexpr int kWidthPixels = 1280;
    static constexpr int kHeightPixels = 760;
    /** The loudness panel's range, LUFS: everything a delivery target and
        quiet speech need; pauses fall off the bottom. */
    static constexpr double kLoudnessTopLufs = 0.0;
    static constexpr double kLoudnessBottomLufs = -60.0;

    /** Where values land on the picture. */
    struct Geometry
    {
        juce::Rectangle<float> loudnessArea;
        juce::Rectangle<float> gainArea;
        double durationSeconds = 1.0;
        double gainTopDb = 12.0;
        double gainBottomDb = -12.0;

        float xOf (double seconds) const noexcept;
        float yOfLoudness (double lufs) const noexcept;
        float yOfGain (double decibels) const noexcept;
    };

    /** The layout for a history: the time axis spans its rows, the gain
        panel's range (in steps of 6 dB, at least -12 to +12) holds every
        gain, the true peaks and the ceiling. */
    static Geometry layout (const MeterHistory& history);

    static juce::Colour colourOf (Curve curve) noexcept;

    /** The picture; title names the render. Safe to call from any thread:
        drawing is serialised, as the typefaces are shared. */
    static juce::Image draw (const MeterHistory& history, const juce::String& title);

    /** Draws the picture into a side file's stream as a PNG; the history
        must outlive the producer. */
    static SideFile::Producer pngProducer (const MeterHistory& history, const juce::String& title);

    /** Draws and writes a PNG, as a side file (see SideFile). */
    static Outcome writePng (const MeterHistory& history, const juce::String& title, const juce::File& file);
};
} // namespace qvam::ambrel
