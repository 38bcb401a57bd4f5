/*
 * Draws a value as a filled bar in a cream box with an ink outline. The setters only store state
 * and request a repaint; paint then hands the stored value and range to barFor, which turns them
 * into a pixel rectangle without touching the component. The zero tick in paint repeats barFor's
 * arithmetic for the zero point, so the two have to change together.
 */
#include "BarMeter.h"

#include "AccentColour.h"
#include "Colours.h"

#include <algorithm>
#include <cmath>

namespace qvui
{
namespace
{
// The 1.4-pixel outline is drawn inside a box inset by 0.7 pixel, like every
// boxed control; the track starts at its inner edge, 2.1 pixels in.
constexpr float kOutlineInset = 0.7f;
constexpr float kOutlineThickness = 1.4f;
constexpr float kTrackInset = 2.1f;
constexpr float kZeroTickWidth = 1.0f;
// The tick overshoots the box by 2.3 pixels at each end; the component's
// clip cuts it at its edges, so it runs across the whole height.
constexpr float kZeroTickOvershoot = 2.3f;

float proportionOf (float shownValue, float minimumValue, float maximumValue) noexcept
{
    // The division relies on the maximum being above the minimum. Over -12 to 12, a 6 gives 18 /
    // 24 = 0.75.
    return std::clamp ((shownValue - minimumValue) / (maximumValue - minimumValue), 0.0f, 1.0f);
}

float trackLength (float side) noexcept { return std::max (0.0f, side - 2.0f * kTrackInset); }
} // namespace

BarMeter::BarMeter (Style meterStyle, float minimumValue, float maximumValue)
    : style (meterStyle), minimum (minimumValue), maximum (maximumValue)
{
}

void BarMeter::setValue (float newValue)
{
    // The negated comparison also turns a NaN away; once stored, it would make later comparisons
    // fail and freeze the bar. Distance is measured from the stored value, so a slow drift adds up
    // until it passes the dead band.
    if (! (std::abs (newValue - value) > kDeadBand))
        return;
    value = newValue;
    repaint();
}

void BarMeter::setBarColour (juce::Colour colour)
{
    barColour = colour;
    repaint();
}

juce::Rectangle<float> BarMeter::barFor (Style meterStyle, float minimumValue, float maximumValue, float shownValue,
                                         float width, float height) noexcept
{
    const float trackWidth = trackLength (width);
    const float trackHeight = trackLength (height);
    const float filled = proportionOf (shownValue, minimumValue, maximumValue);

    if (meterStyle == Style::fromMinimum)
        return { kTrackInset, kTrackInset, std::min (trackWidth, filled * trackWidth), trackHeight };

    // Clamping puts zero at the nearer end when the range excludes it. With -12 to 12 and a width
    // of 100, zero lies at 50: a 6 fills from 50 to 73.95, a -6 from 26.05 to 50.
    const float zero = proportionOf (0.0f, minimumValue, maximumValue);
    const float left = std::min (filled, zero) * trackWidth + kTrackInset;
    const float right = std::max (filled, zero) * trackWidth + kTrackInset;
    return { left, kTrackInset, right - left, trackHeight };
}

void BarMeter::paint (juce::Graphics& g)
{
    const float width = static_cast<float> (getWidth());
    const float height = static_cast<float> (getHeight());
    const juce::Rectangle<float> box (kOutlineInset, kOutlineInset, std::max (0.0f, width - kOutlineThickness),
                                      std::max (0.0f, height - kOutlineThickness));
    g.setColour (Colours::cream);
    g.fillRect (box);

    juce::Colour colour = Colours::ink;
    // Alpha 0 means no colour was chosen, and ink remains when there is no accent either.
    if (barColour.getAlpha() != 0)
        colour = barColour;
    else if (const auto accent = lookAndFeelAccent (*this))
        colour = *accent;
    g.setColour (colour);
    g.fillRect (barFor (style, minimum, maximum, value, width, height));

    if (style == Style::fromZero)
    {
        const float zeroX = proportionOf (0.0f, minimum, maximum) * trackLength (width) + kTrackInset;
        g.setColour (Colours::ink);
        g.fillRect (juce::Rectangle<float> (zeroX - 0.5f * kZeroTickWidth, -kZeroTickOvershoot, kZeroTickWidth,
                                            height + 2.0f * kZeroTickOvershoot));
    }

    g.setColour (Colours::ink);
    g.drawRect (box, kOutlineThickness);
}
} // namespace qvui
