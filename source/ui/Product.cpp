/*
 * Builds the record the brand panel shows for this plug-in, including the function that draws its
 * icon.
 */
#include "Product.h"

#include "Colours.h"

namespace qvui
{
namespace
{
constexpr float kUpperLineThickness = 2.2f;
constexpr float kLowerLineThickness = 3.0f;
constexpr float kKnobDiameter = 12.0f;

void drawLevelIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    const float x = area.getX();
    const float y = area.getY();
    const float w = area.getWidth();
    const float h = area.getHeight();

    g.setColour (colour);
    // Positions follow the area, while strokes and knob keep fixed pixel sizes. In a 40 x 40 area
    // the lines lie at y 14 and 27.2, and the 12-pixel knob is centred at (20, 27.2).
    g.drawLine (x, y + 0.35f * h, x + 0.82f * w, y + 0.35f * h, kUpperLineThickness);
    g.drawLine (x, y + 0.68f * h, x + w, y + 0.68f * h, kLowerLineThickness);
    g.fillEllipse (juce::Rectangle<float> (kKnobDiameter, kKnobDiameter).withCentre ({ x + 0.5f * w, y + 0.68f * h }));
}
} // namespace

Product levelerProduct()
{
    Product product;
    product.colour = Colours::leveler;
    product.textColour = Colours::cream;
    product.nameLine1 = "Ambrel";
    product.tagline = juce::String (juce::CharPointer_UTF8 ("Loudness · BS.1770-4"));
    product.icon = drawLevelIcon;
    return product;
}
} // namespace qvui
