#include "PictureSupport.h"

#include "ui/Colours.h"
#include "ui/Knobs.h"
#include "ui/LookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
using qvui::Colours;
using qvui::testing::pixelIs;

constexpr float kPi = juce::MathConstants<float>::pi;
constexpr float kStartAngle = 1.25f * kPi; // the editor's knobs: seven-thirty ...
constexpr float kEndAngle = 2.75f * kPi;   // ... to four-thirty, clockwise

TEST (KnobGeometry, ScalesFromTheBoundsWithinLimits)
{
    struct Row
    {
        const char* name;
        juce::Rectangle<float> bounds;
        float scale, domeRadius, capRadius, arcRadius, arcThickness;
        juce::Point<float> centre;
    };
    const Row rows[] = {
        { "20 x 20: held at 0.4", { 0, 0, 20, 20 }, 0.4f, 7.16f, 5.56f, 8.4f, 1.08f, { 10, 10 } },
        { "200 x 100: held at 1", { 0, 0, 200, 100 }, 1.0f, 17.9f, 13.9f, 21.0f, 2.7f, { 100, 50 } },
        { "design size 55", { 10, 20, 55, 55 }, 1.0f, 17.9f, 13.9f, 21.0f, 2.7f, { 37.5f, 47.5f } },
        { "44 x 80: min side 44", { 0, 0, 44, 80 }, 0.8f, 14.32f, 11.12f, 16.8f, 2.16f, { 22, 40 } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        const qvui::knobs::Geometry geometry = qvui::knobs::geometryFor (row.bounds);
        EXPECT_NEAR (geometry.scale, row.scale, 1e-5f);
        EXPECT_NEAR (geometry.domeRadius, row.domeRadius, 1e-4f);
        EXPECT_NEAR (geometry.capRadius, row.capRadius, 1e-4f);
        EXPECT_NEAR (geometry.arcRadius, row.arcRadius, 1e-4f);
        EXPECT_NEAR (geometry.arcThickness, row.arcThickness, 1e-4f);
        EXPECT_EQ (geometry.centre, row.centre);
    }
}

TEST (KnobShades, DerivedFromTheAccentHueAndSaturation)
{
    // Expected RGB bytes: HSL of the stated hue, saturation and lightness,
    // worked out independently of the code under test.
    struct Row
    {
        const char* name;
        juce::Colour accent;
        float hue, accentSaturation;
        juce::uint32 l549, l735, l290;
    };
    const Row rows[] = {
        // S = 100/157, s0 = 0.255 > 0.24: every shade at 0.24, hue 0.22/6.
        { "leveler accent", Colours::leveler, 0.0366667f, 0.636943f, 0xffa87d70u, 0xffccb2abu, 0xff5c4038u },
        // Greys and black: hue 0, each shade at its own saturation floor.
        { "mid grey", juce::Colour (0xff808080u), 0.0f, 0.0f, 0xff9a7e7eu, 0xffc4b3b3u, 0xff524242u },
        { "black", juce::Colour (0xff000000u), 0.0f, 0.0f, 0xff9a7e7eu, 0xffc4b3b3u, 0xff524242u },
        // Green and blue largest (green taken): h = (2 + dr - db) / 6 with
        // dr = 1, db = 0, i.e. 0.5; s0 = 0.333 is held at 0.24.
        { "cyan-ish", juce::Colour (0xff20c0c0u), 0.5f, 0.833333f, 0xff70a8a8u, 0xffabccccu, 0xff385c5cu },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        const qvui::knobs::Shades shades = qvui::knobs::shadesFor (row.accent);
        EXPECT_NEAR (shades.hue, row.hue, 1e-4f);
        EXPECT_NEAR (shades.accentSaturation, row.accentSaturation, 1e-4f);
        EXPECT_LE (qvui::testing::channelDistance (shades.l549, juce::Colour (row.l549)), 1) << shades.l549.toDisplayString (false);
        EXPECT_LE (qvui::testing::channelDistance (shades.l735, juce::Colour (row.l735)), 1) << shades.l735.toDisplayString (false);
        EXPECT_LE (qvui::testing::channelDistance (shades.l290, juce::Colour (row.l290)), 1) << shades.l290.toDisplayString (false);
        EXPECT_EQ (shades.l549.getAlpha(), 0xff);
    }
}

// A 64-pixel square picture with the knob at its 55-pixel design size (k = 1)
// centred on (32, 32).
constexpr int kPictureSide = 64;
const juce::Point<float> kCentre { 32.0f, 32.0f };

juce::Point<int> pixelAt (float angleRadians, float radius)
{
    return { static_cast<int> (std::floor (kCentre.x + radius * std::sin (angleRadians))),
             static_cast<int> (std::floor (kCentre.y - radius * std::cos (angleRadians))) };
}

juce::Image paintKnob (float sliderPos, bool enabled)
{
    return qvui::testing::renderPicture (kPictureSide, kPictureSide, Colours::cream, [&] (juce::Graphics& g)
    {
        qvui::knobs::knurledDome (g, { 0, 0, static_cast<float> (kPictureSide), static_cast<float> (kPictureSide) },
                                  sliderPos, kStartAngle, kEndAngle, Colours::leveler, enabled);
    });
}

struct KnobRow
{
    const char* name;
    float sliderPos;
    bool enabled;
};

class KnobArcEnd : public ::testing::TestWithParam<KnobRow>
{
};

TEST_P (KnobArcEnd, ArcEndsWherePointerPoints)
{
    const KnobRow& row = GetParam();
    const juce::Image image = paintKnob (row.sliderPos, row.enabled);
    qvui::testing::savePicture (image, juce::String ("knob-") + row.name);

    const qvui::knobs::Shades shades = qvui::knobs::shadesFor (Colours::leveler);
    const juce::Colour arcColour = row.enabled ? shades.l549 : shades.l735;
    const juce::Colour pointerColour = row.enabled ? shades.l290 : juce::Colour (0xff8f8a7eu);
    const float valueAngle = kStartAngle + row.sliderPos * (kEndAngle - kStartAngle);
    constexpr float arcRadius = 21.0f;
    constexpr int tolerance = 3;

    // The pointer, 2.6 pixels wide, along the value angle from radius 2.2
    // to 11.4.
    for (const float radius : { 4.0f, 7.0f, 10.0f })
    {
        const juce::Point<int> pixel = pixelAt (valueAngle, radius);
        EXPECT_TRUE (pixelIs (image, pixel.x, pixel.y, pointerColour, tolerance)) << "pointer at radius " << radius;
    }
    // Off the pointer, at the same radius but a quarter turn away: the cap.
    {
        const juce::Point<int> pixel = pixelAt (valueAngle + 0.5f * kPi, 7.0f);
        EXPECT_GT (qvui::testing::channelDistance (image.getPixelAt (pixel.x, pixel.y), pointerColour), 60) << "cap beside the pointer";
    }

    // Past the end of the arc (4 pixels beyond its rounded end) there is
    // only the background.
    {
        const juce::Point<int> pixel = pixelAt (valueAngle + 0.2f, arcRadius);
        EXPECT_TRUE (pixelIs (image, pixel.x, pixel.y, Colours::cream, tolerance)) << "past the arc end";
    }

    if (row.sliderPos > 0.0f)
    {
        // Just before its end and halfway along, the arc's colour.
        for (const float angle : { valueAngle - 0.08f, 0.5f * (kStartAngle + valueAngle) })
        {
            const juce::Point<int> pixel = pixelAt (angle, arcRadius);
            EXPECT_TRUE (pixelIs (image, pixel.x, pixel.y, arcColour, tolerance)) << "arc at " << angle << " rad";
        }
    }
    else
    {
        // At 0 nothing of the arc is drawn, not even a dot of its round cap.
        for (const float angle : { kStartAngle, kStartAngle + 0.5f, kStartAngle + 2.0f })
        {
            const juce::Point<int> pixel = pixelAt (angle, arcRadius);
            EXPECT_TRUE (pixelIs (image, pixel.x, pixel.y, Colours::cream, tolerance)) << "no arc at " << angle << " rad";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Positions, KnobArcEnd,
                          ::testing::Values (KnobRow { "at-0", 0.0f, true },
                                             KnobRow { "at-half", 0.5f, true },
                                             KnobRow { "at-1", 1.0f, true },
                                             KnobRow { "disabled-at-0.7", 0.7f, false }),
                          [] (const ::testing::TestParamInfo<KnobRow>& info)
                          {
                              return juce::String (info.param.name).removeCharacters ("-.").toStdString();
                          });

TEST (KnobPointer, PointsAtSevenThirtyAtZeroAndFourThirtyAtOne)
{
    // Where the pointer lies, read from the picture: the darkest pixel on a
    // circle of radius 8 around the centre.
    const auto darkestAngle = [] (float sliderPos)
    {
        const juce::Image image = paintKnob (sliderPos, true);
        float bestAngle = 0.0f;
        float bestBrightness = 2.0f;
        for (int step = 0; step < 360; ++step)
        {
            const float angle = static_cast<float> (step) * kPi / 180.0f;
            const juce::Point<int> pixel = pixelAt (angle, 8.0f);
            if (const float brightness = image.getPixelAt (pixel.x, pixel.y).getPerceivedBrightness(); brightness < bestBrightness)
            {
                bestBrightness = brightness;
                bestAngle = angle;
            }
        }
        return bestAngle;
    };
    // Seven-thirty is 225 degrees clockwise from twelve, four-thirty 135.
    EXPECT_NEAR (darkestAngle (0.0f) * 180.0f / kPi, 225.0f, 6.0f);
    EXPECT_NEAR (darkestAngle (1.0f) * 180.0f / kPi, 135.0f, 6.0f);
    EXPECT_NEAR (darkestAngle (0.5f) * 180.0f / kPi, 0.0f, 6.0f);
}

TEST (KnobPainter, SmallBoundsDrawAtTheMinimumScale)
{
    // 20 x 20: the dome (radius 7.16) fills almost the whole square, the
    // value arc (radius 8.4, 1.08 wide) reaches to within a pixel of its edge.
    const juce::Image image = qvui::testing::renderPicture (20, 20, Colours::cream, [] (juce::Graphics& g)
    {
        qvui::knobs::knurledDome (g, { 0, 0, 20, 20 }, 1.0f, kStartAngle, kEndAngle, Colours::leveler, true);
    });
    qvui::testing::savePicture (image, "knob-20px");
    // The arc's middle at twelve o'clock: pixel row 10 - 8.4 = 1.6.
    const juce::Colour arcPixel = image.getPixelAt (10, 1);
    const juce::Colour arcColour = qvui::knobs::shadesFor (Colours::leveler).l549;
    EXPECT_LT (qvui::testing::channelDistance (arcPixel, arcColour), qvui::testing::channelDistance (arcPixel, Colours::cream));
    // Outside the arc, in the corner, nothing is drawn.
    EXPECT_TRUE (pixelIs (image, 0, 0, Colours::cream, 1));
}
} // namespace
