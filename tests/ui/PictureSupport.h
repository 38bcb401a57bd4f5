#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <algorithm>

namespace qvui::testing
{
/** Largest difference of the red, green and blue bytes of two colours. */
inline int channelDistance (juce::Colour first, juce::Colour second)
{
    return std::max ({ std::abs (first.getRed() - second.getRed()),
                       std::abs (first.getGreen() - second.getGreen()),
                       std::abs (first.getBlue() - second.getBlue()) });
}

/** The opaque colour seen when over, at its own alpha, is painted on the
    opaque colour under (source-over compositing). */
inline juce::Colour blendOver (juce::Colour under, juce::Colour over)
{
    const double alpha = over.getAlpha() / 255.0;
    const auto mix = [alpha] (int below, int above)
    { return static_cast<juce::uint8> (std::lround (below * (1.0 - alpha) + above * alpha)); };
    return juce::Colour (mix (under.getRed(), over.getRed()), mix (under.getGreen(), over.getGreen()),
                         mix (under.getBlue(), over.getBlue()));
}

/** An opaque picture of width x height pixels filled with background, then
    drawn by paint. */
inline juce::Image renderPicture (int width, int height, juce::Colour background,
                                  const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);
    paint (g);
    return image;
}

/** Writes the picture as PNG into the build tree's picture folder, for a
    person to look at what the assertions check. */
inline void savePicture (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (QV_UI_PICTURES_DIR);
    folder.createDirectory();
    const juce::File file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    ASSERT_TRUE (stream.openedOk() && png.writeImageToStream (image, stream)) << file.getFullPathName();
}

/** The pixel at (x, y) has the expected colour within tolerance (bytes). */
inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance)
{
    if (! juce::isPositiveAndBelow (x, image.getWidth()) || ! juce::isPositiveAndBelow (y, image.getHeight()))
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") outside the picture";

    const juce::Colour actual = image.getPixelAt (x, y);
    const int distance = channelDistance (actual, expected);
    if (distance <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is #" << actual.toDisplayString (false)
                                         << ", expected #" << expected.toDisplayString (false) << " within "
                                         << tolerance << " (off by " << distance << ")";
}

/** Number of pixels in area (clipped to the picture) that differ from
    colour by more than tolerance. */
inline int countPixelsUnlike (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    area = area.getIntersection (image.getBounds());
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (channelDistance (image.getPixelAt (x, y), colour) > tolerance)
                ++count;
    return count;
}

/** The pixel of area farthest from colour: where a glyph covers most. */
inline juce::Colour pixelFarthestFrom (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    area = area.getIntersection (image.getBounds());
    juce::Colour farthest = colour;
    int farthestDistance = -1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const juce::Colour pixel = image.getPixelAt (x, y);
            if (const int distance = channelDistance (pixel, colour); distance > farthestDistance)
            {
                farthestDistance = distance;
                farthest = pixel;
            }
        }
    return farthest;
}
} // namespace qvui::testing
