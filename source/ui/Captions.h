#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qvui
{
/** Draws a caption: the text in upper case, Noto Sans JP Regular at
    sizePixels with wide letter spacing (0.14 of the height), in colour,
    placed in area with justification, never shortened with an ellipsis. */
void drawCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                  juce::Justification justification, juce::Colour colour, float sizePixels);

/** The width in pixels a caption's text takes when drawn with drawCaption
    at sizePixels. */
float captionWidth (const juce::String& text, float sizePixels);

/** Draws a caption as drawCaption does, but narrowed horizontally (down to
    minimumHorizontalScale of its width) rather than cut short when it is
    wider than area. */
void drawFittedCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                        juce::Justification justification, juce::Colour colour, float sizePixels,
                        float minimumHorizontalScale);

/** Draws a section header: the title in upper case, bold, at the left of
    area (pixels), and a one-pixel half-ink hairline from 12 pixels past the
    title to the right edge of area, left out when there is no room. */
void drawSectionHeader (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area);
} // namespace qvui
