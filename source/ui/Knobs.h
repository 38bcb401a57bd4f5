#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qvui::knobs
{
/** Where the parts of a knob go, scaled from the knob's bounds. The knob is
    designed for a 55-pixel square at scale 1. All lengths in pixels. */
struct Geometry
{
    float scale = 1.0f;          // k: min side / 55, held within [0.4, 1]
    juce::Point<float> centre;   // centre of the bounds
    float domeRadius = 0.0f;     // R = 17.9 k
    float capRadius = 0.0f;      // r = 13.9 k
    float arcRadius = 0.0f;      // value arc, 21 k
    float arcThickness = 0.0f;   // value arc stroke, 2.7 k
};

/** Geometry of a knob drawn in bounds (pixels). */
Geometry geometryFor (juce::Rectangle<float> bounds) noexcept;

/** The cap, arc and pointer shades derived from one accent colour: HSL
    colours of the accent's hue at fixed lightnesses, their saturation
    40 % of the accent's (HSB) saturation held between a per-shade floor and
    0.24, so that any product colour gives a muted, warm-grey tint. */
struct Shades
{
    float hue = 0.0f;             // accent's HSB hue, fraction of a turn
    float accentSaturation = 0.0f; // accent's HSB saturation, 0..1
    juce::Colour l963, l857, l804, l700, l649, l549, l735, l290;
};

/** Shades of an accent colour; recomputed on every knob paint. */
Shades shadesFor (juce::Colour accent) noexcept;

/** Paints a rotary control: a knurled warm-grey dome with a drop shadow, a
    tinted cap, a value arc and a pointer.
    bounds: area in pixels; sliderPos: value position 0..1; startAngle and
    endAngle: the rotary arc in radians clockwise from twelve o'clock;
    accent: colour the shades derive from; enabled: false draws the arc and
    the pointer in neutral greys. */
void knurledDome (juce::Graphics& g, juce::Rectangle<float> bounds, float sliderPos,
                  float startAngle, float endAngle, juce::Colour accent, bool enabled);
} // namespace qvui::knobs
