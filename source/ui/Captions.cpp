/*
 * Draws and measures upper-case captions and section headers in the shared sans font. The
 * functions keep no state of their own, but each drawing call leaves its font and colour set on
 * the graphics context. Measuring repeats the upper-casing, size and letter spacing used for
 * drawing, since a difference in any of them would make the widths wrong.
 */
#include "Captions.h"

#include "Colours.h"
#include "Fonts.h"

#include <algorithm>

namespace qvui
{
namespace
{
constexpr float kCaptionTracking = 0.14f;
constexpr float kHeaderSizePixels = 12.5f;
constexpr float kHeaderTracking = 0.18f;
constexpr float kHeaderGapPixels = 12.0f;
} // namespace

void drawCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                  juce::Justification justification, juce::Colour colour, float sizePixels)
{
    g.setColour (colour);
    g.setFont (Fonts::get().sans (sizePixels, false, kCaptionTracking));
    g.drawText (text.toUpperCase(), area, justification, false);
}

float captionWidth (const juce::String& text, float sizePixels)
{
    juce::GlyphArrangement glyphs;
    // Laid out at the origin because only the width matters. The -1 below takes in all glyphs, and
    // true counts spaces too.
    glyphs.addLineOfText (Fonts::get().sans (sizePixels, false, kCaptionTracking), text.toUpperCase(), 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

void drawFittedCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                        juce::Justification justification, juce::Colour colour, float sizePixels,
                        float minimumHorizontalScale)
{
    g.setColour (colour);
    g.setFont (Fonts::get().sans (sizePixels, false, kCaptionTracking));
    // Fitted text takes whole pixels, so the area is rounded outwards: 10.4 to 20.2 becomes 10 to
    // 21. The 1 keeps it to a single line.
    g.drawFittedText (text.toUpperCase(), area.getSmallestIntegerContainer(), justification, 1, minimumHorizontalScale);
}

void drawSectionHeader (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area)
{
    const juce::Font font = Fonts::get().sans (kHeaderSizePixels, true, kHeaderTracking);
    const juce::String title = text.toUpperCase();

    g.setFont (font);
    g.setColour (Colours::ink);

    juce::GlyphArrangement titleGlyphs;
    titleGlyphs.addLineOfText (font, title, 0.0f, 0.0f);
    const float titleWidth = titleGlyphs.getBoundingBox (0, -1, true).getWidth();

    // Two spare pixels beyond the measured width keep rounding from cutting off the last letter.
    g.drawText (title, juce::Rectangle<float> (area.getX(), area.getY(), std::max (0.0f, titleWidth + 2.0f), area.getHeight()),
                juce::Justification::centredLeft, false);

    g.setColour (Colours::withAlphaByte (Colours::ink, Colours::alpha50));
    const float hairlineStartX = area.getX() + titleWidth + kHeaderGapPixels;
    // The test also prevents a negative width. In an area from 0 to 200, a title 80 wide gives a
    // line from 92 that is 108 long.
    if (area.getRight() > hairlineStartX)
        g.fillRect (juce::Rectangle<float> (hairlineStartX, area.getY() + area.getHeight() * 0.5f,
                                            area.getRight() - hairlineStartX, 1.0f));
}
} // namespace qvui
