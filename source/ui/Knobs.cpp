/*
 * Draws a rotary knob in code, in layers from back to front: shadow, dome, knurls, cap, value arc
 * and pointer. geometryFor() fits the measurements to the bounds and shadesFor() derives the cap,
 * arc and pointer tones from one accent colour. knurledDome() combines both and holds no state
 * between calls. Later layers cover the edges of earlier ones, so the order of the drawing steps
 * matters.
 */
#include "Knobs.h"

#include <algorithm>
#include <cmath>

namespace qvui::knobs
{
namespace
{
constexpr float kDesignHalfSidePixels = 27.5f; // the knob is drawn for a 55-pixel square
constexpr float kMinScale = 0.4f;
constexpr float kMaxScale = 1.0f;
constexpr float kMaxShadeSaturation = 0.24f;
constexpr int kKnurlCount = 56;

// Arcs on the left and right of the dome, radians clockwise from twelve.
constexpr float kLeftArcFromRadians = 3.25f;
constexpr float kLeftArcToRadians = 5.95f;
constexpr float kRightArcFromRadians = 0.1f;
constexpr float kRightArcToRadians = 3.04f;

// Angle zero points up and grows clockwise, as in JUCE's arcs. Since y grows downwards, the cosine
// is subtracted: a quarter turn at radius 10 gives a point 10 pixels to the right of the centre.
juce::Point<float> pointAt (juce::Point<float> centre, float angleRadians, float radius) noexcept
{
    return { centre.x + radius * std::sin (angleRadians), centre.y - radius * std::cos (angleRadians) };
}

juce::Rectangle<float> circle (juce::Point<float> centre, float radius) noexcept
{
    return { centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius };
}

// A saturation below the floor is raised to it, and any other is capped at 0.24. With a floor of
// 0.15, 0.05 becomes 0.15, 0.2 stays and 0.3 becomes 0.24.
juce::Colour shade (float hue, float baseSaturation, float saturationFloor, float lightness)
{
    const float saturation = baseSaturation < saturationFloor ? saturationFloor
                                                              : std::min (kMaxShadeSaturation, baseSaturation);
    return juce::Colour::fromHSL (hue, saturation, lightness, 1.0f);
}

void strokeArc (juce::Graphics& g, juce::Point<float> centre, float radius, float fromRadians, float toRadians,
                const juce::PathStrokeType& stroke)
{
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, fromRadians, toRadians, true);
    g.strokePath (arc, stroke);
}

void strokeLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, float thickness)
{
    juce::Path line;
    line.startNewSubPath (from);
    line.lineTo (to);
    g.strokePath (line, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}
} // namespace

Geometry geometryFor (juce::Rectangle<float> bounds) noexcept
{
    Geometry geometry;
    // A 55-pixel square gives scale 1 and a 44-pixel one 22 / 27.5 = 0.8. Larger bounds keep the
    // design size, centred; below 22 pixels the scale stays at 0.4 and the knob stops shrinking
    // with its bounds.
    geometry.scale = juce::jlimit (kMinScale, kMaxScale,
                                   std::min (bounds.getWidth(), bounds.getHeight()) * 0.5f / kDesignHalfSidePixels);
    geometry.centre = bounds.getCentre();
    geometry.domeRadius = 17.9f * geometry.scale;
    geometry.capRadius = 13.9f * geometry.scale;
    geometry.arcRadius = 21.0f * geometry.scale;
    geometry.arcThickness = 2.7f * geometry.scale;
    return geometry;
}

Shades shadesFor (juce::Colour accent) noexcept
{
    const int red = accent.getRed();
    const int green = accent.getGreen();
    const int blue = accent.getBlue();
    const int highest = std::max ({ red, green, blue });
    const int lowest = std::min ({ red, green, blue });

    Shades shades;
    // HSB saturation; black is handled apart because it would divide by zero.
    shades.accentSaturation = highest == 0 ? 0.0f : static_cast<float> (highest - lowest) / static_cast<float> (highest);

    // A saturation above zero means that highest and lowest differ, so the divisions by span are
    // sound. A grey accent has no hue and skips this.
    if (shades.accentSaturation > 0.0f)
    {
        // HSB hue in sixths of a turn, from the distances of each channel to
        // the largest one.
        const float span = static_cast<float> (highest - lowest);
        const float redDistance = static_cast<float> (highest - red) / span;
        const float greenDistance = static_cast<float> (highest - green) / span;
        const float blueDistance = static_cast<float> (highest - blue) / span;

        // For red 157, green 79, blue 57 the span is 100 and the distances are 0, 0.78 and 1,
        // which gives 0.22 sixths, a hue of about 0.037.
        float hueSixths = 0.0f;
        if (red == highest)
            hueSixths = blueDistance - greenDistance;
        else if (green == highest)
            hueSixths = 2.0f + redDistance - blueDistance;
        else
            hueSixths = 4.0f + greenDistance - redDistance;

        shades.hue = hueSixths / 6.0f;
        // Negative when red is highest and blue exceeds green: 200, 0, 100 gives -0.083, which
        // wraps to 0.917.
        if (shades.hue < 0.0f)
            shades.hue += 1.0f;
    }

    // The tones are much duller than the accent: a saturation of 0.637 gives 0.255, which shade()
    // then caps at 0.24. The member names carry the lightness in thousandths.
    const float baseSaturation = 0.4f * shades.accentSaturation;
    shades.l963 = shade (shades.hue, baseSaturation, 0.15f, 0.963f);
    shades.l857 = shade (shades.hue, baseSaturation, 0.15f, 0.857f);
    shades.l804 = shade (shades.hue, baseSaturation, 0.16f, 0.804f);
    shades.l700 = shade (shades.hue, baseSaturation, 0.125f, 0.7f);
    shades.l649 = shade (shades.hue, baseSaturation, 0.12f, 0.649f);
    shades.l549 = shade (shades.hue, baseSaturation, 0.12f, 0.549f);
    shades.l735 = shade (shades.hue, baseSaturation, 0.125f, 0.735f);
    shades.l290 = shade (shades.hue, baseSaturation, 0.11f, 0.29f);
    return shades;
}

void knurledDome (juce::Graphics& g, juce::Rectangle<float> bounds, float sliderPos,
                  float startAngle, float endAngle, juce::Colour accent, bool enabled)
{
    const Geometry geometry = geometryFor (bounds);
    const Shades shades = shadesFor (accent);
    const float k = geometry.scale;
    const juce::Point<float> c = geometry.centre;
    const float domeRadius = geometry.domeRadius;
    const float capRadius = geometry.capRadius;
    // sliderPos runs from 0 to 1 across the range: angles 4 to 8 with position 0.25 give 5. The
    // value arc below relies on endAngle being the larger.
    const float valueAngle = startAngle + sliderPos * (endAngle - startAngle);

    const auto plainStroke = [] (float thickness)
    {
        return juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    };

    // Drop shadow: six stacked translucent discs shifted downwards; their
    // overlap darkens towards the middle, a soft shadow without a blur pass.
    g.setColour (juce::Colour (0x0417140fu));
    for (const float growth : { 1.32f, 1.1f, 0.88f, 0.66f, 0.44f, 0.22f })
    {
        // At scale 1 the widest disc reaches about 3 pixels below the dome, while its top stays
        // hidden behind it.
        const float radius = domeRadius + k * growth;
        g.fillEllipse (c.x - radius, c.y - radius + 1.7f * k, 2.0f * radius, 2.0f * radius);
    }

    // Dome: lit from the upper left.
    {
        juce::ColourGradient domeGradient (juce::Colour (0xffe5e2dau), c.x - 0.72f * domeRadius, c.y - 0.72f * domeRadius,
                                           juce::Colour (0xffb5b1a7u), c.x + 0.85f * domeRadius, c.y + 0.85f * domeRadius,
                                           false);
        domeGradient.addColour (0.55, juce::Colour (0xffccc8beu));
        g.setGradientFill (domeGradient);
        g.fillEllipse (circle (c, domeRadius));
    }

    // Knurls: dark and light ridges alternate, the first at twelve o'clock.
    for (int knurlIndex = 0; knurlIndex < kKnurlCount; ++knurlIndex)
    {
        // The count must stay even, or two dark ridges would meet at twelve o'clock.
        const float angle = static_cast<float> (knurlIndex) * juce::MathConstants<float>::twoPi / static_cast<float> (kKnurlCount);
        g.setColour (juce::Colour (knurlIndex % 2 == 0 ? 0x24b0aca2u : 0x2eedeae1u));
        // The inner ends start just inside the cap's radius, so the cap, painted later, hides them
        // and no gap shows.
        strokeLine (g, pointAt (c, angle, 0.98f * capRadius), pointAt (c, angle, 0.99f * domeRadius), 0.9f * k);
    }

    g.setColour (juce::Colour (0x66f7f4ebu));
    strokeArc (g, c, 0.955f * domeRadius, kLeftArcFromRadians, kLeftArcToRadians, plainStroke (k));

    g.setColour (juce::Colour (0x1f8e897eu));
    g.drawEllipse (circle (c, 1.05f * capRadius), 1.3f * k);

    g.setColour (juce::Colour (0x1f9a958au));
    strokeArc (g, c, 1.08f * capRadius, kRightArcFromRadians, kRightArcToRadians, plainStroke (1.6f * k));

    // Cap: a radial gradient whose bright centre sits up and left.
    const juce::Point<float> capLight (c.x - 0.4f * capRadius, c.y - 0.48f * capRadius);
    {
        // The second point only sets the gradient's radius, about 2.29 cap radii. The cap's
        // farthest edge lies about 1.62 cap radii from the light, at position 0.71, so the rim
        // there is just darker than l804.
        juce::ColourGradient capGradient (shades.l963, capLight,
                                          shades.l649, capLight + juce::Point<float> (1.62f * capRadius, 1.62f * capRadius),
                                          true);
        capGradient.addColour (0.34, shades.l857);
        capGradient.addColour (0.66, shades.l804);
        capGradient.addColour (0.9, shades.l700);
        g.setGradientFill (capGradient);
        g.fillEllipse (circle (c, capRadius));
    }
    {
        // Fades to the same colour at alpha zero, so only the opacity changes. It ends about 0.65
        // cap radii from the light; beyond that the fill is transparent.
        juce::ColourGradient sheenGradient (shades.l963.withAlpha (static_cast<juce::uint8> (0x2e)), capLight,
                                            shades.l963.withAlpha (static_cast<juce::uint8> (0)),
                                            capLight + juce::Point<float> (0.46f * capRadius, 0.46f * capRadius),
                                            true);
        g.setGradientFill (sheenGradient);
        g.fillEllipse (circle (c, capRadius));
    }

    g.setColour (shades.l963.withAlpha (static_cast<juce::uint8> (0x42)));
    strokeArc (g, c, 0.92f * capRadius, kLeftArcFromRadians, kLeftArcToRadians, plainStroke (k));

    g.setColour (shades.l649.withAlpha (static_cast<juce::uint8> (0x59)));
    g.drawEllipse (circle (c, capRadius), 0.8f * k);

    // Value arc, left out at the very start of the range so that a knob at
    // its minimum shows no dot.
    if (valueAngle > startAngle + 0.001f)
    {
        g.setColour (enabled ? shades.l549 : shades.l735);
        strokeArc (g, c, geometry.arcRadius, startAngle, valueAngle,
                   juce::PathStrokeType (geometry.arcThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (enabled ? shades.l290 : juce::Colour (0xff8f8a7eu));
    // The pointer uses the same angle as the end of the value arc and stays inside the cap,
    // reaching 11.4 of its 13.9 units. Drawn before the cap, it would be covered.
    strokeLine (g, pointAt (c, valueAngle, 2.2f * k), pointAt (c, valueAngle, 11.4f * k), 2.6f * k);

    // Redrawn over the finished dome to give it a crisp edge; at scale 1 it lies well inside the
    // value arc, whose inner edge is at 19.65.
    g.setColour (juce::Colour (0x549f9a8du));
    g.drawEllipse (circle (c, domeRadius), 0.7f * k);
}
} // namespace qvui::knobs
