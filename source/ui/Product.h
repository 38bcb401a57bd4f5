#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace qvui
{
/** What the brand panel shows about a product: its colours, name, tagline
    and icon. */
struct Product
{
    /** The panel's background, the product's accent. */
    juce::Colour colour;
    /** Colour of every text and drawing on the panel, used at several alphas. */
    juce::Colour textColour;
    /** The name on one or two lines; nameLine2 may be empty. */
    juce::String nameLine1;
    juce::String nameLine2;
    juce::String tagline;
    /** Draws the icon into the area in the colour given; may be empty. */
    std::function<void (juce::Graphics&, juce::Rectangle<float>, juce::Colour)> icon;
};

/** This plug-in's record: "Ambrel" in cream on the leveler colour, with
    the level icon (a short line over a long line carrying a fader knob). */
Product levelerProduct();
} // namespace qvui
