/*
 * Paints a branded column with a fader that follows a gain. setGain moves the shown gain one step
 * towards its target per call and requests a repaint, so the glide needs repeated calls and its
 * speed depends on how often they come. paint lays out the text from the top down and hands the
 * fader, its readout and the icon to paintFader, which places them from a FaderLayout table. The
 * shown gain, not the target, drives both the handle and the readout.
 */
#include "BrandPanel.h"

#include "Colours.h"
#include "Fonts.h"

#include <algorithm>
#include <cmath>

namespace qvui
{
namespace
{
// Used both to clamp the target and to scale the track, so the handle's travel matches the allowed
// gains. The printed "+12" and "-12" labels are separate text and must be changed with it.
constexpr float kGainRangeDb = 12.0f;
// Share of the remaining distance the handle covers per timer tick.
constexpr float kGlideShare = 0.3f;
constexpr float kShownDeadBandDb = 0.005f;
constexpr float kTargetDeadBandDb = 0.01f;

// Below this height, or when compact, the panel takes its small layout.
constexpr int kSmallBelowHeight = 601;
// A small panel shorter than this has no room for the fader.
constexpr int kFaderNeedsHeight = 331;

constexpr float kLeft = 22.0f;
constexpr float kRightMargin = 42.0f;

/** Text colour at one of the panel's alpha bytes. */
juce::Colour textAt (const Product& product, juce::uint8 alphaByte)
{
    return Colours::withAlphaByte (product.textColour, alphaByte);
}

/** The fader's geometry in the two layouts. */
struct FaderLayout
{
    // faderLayoutFor fills these by position, so the order here must match its two lists. As they
    // are all floats, a swapped or inserted member would still compile and silently shift the
    // values after it.
    float trackX, trackTop, trackBottom, slotWidth;
    float handleWidth, handleHeight, gripWidth, gripHeight;
    float labelX, headerSize, scaleSize, headerY, zeroTickLength;
    float gainSize, gainOffsetY, gainLabelWidth, gainLabelHeight;
    float iconSize, iconY;
};

FaderLayout faderLayoutFor (bool small, float height)
{
    if (small)
        return { 156.0f, 196.0f, 300.0f, 5.0f, 42.0f, 16.0f, 28.0f, 2.0f, 114.0f, 10.5f, 11.0f, 182.0f, 14.0f,
                 12.5f, 6.0f, 88.0f, 16.0f, 64.0f, 208.0f };

    // The track grows with the panel until its bottom reaches 620: a height of 700 gives 550, and
    // from 770 on it stays at 620.
    const float trackBottom = juce::jlimit (380.0f, 620.0f, height - 150.0f);
    return { 168.0f, 250.0f, trackBottom, 7.0f, 68.0f, 24.0f, 46.0f, 2.8f, 118.0f, 12.5f, 13.0f, 230.0f, 18.0f,
             22.0f, 10.0f, 128.0f, 26.0f, 86.0f, trackBottom + 62.0f };
}

/** The closing line at the foot of the column. */
const char* const kBottomLine = "BROADCAST · STREAMING";
} // namespace

BrandPanel::BrandPanel (Product productToShow) : product (std::move (productToShow))
{
    setInterceptsMouseClicks (false, false);
}

void BrandPanel::setCompact (bool shouldBeCompact)
{
    compact = shouldBeCompact;
    repaint();
}

void BrandPanel::setGain (float gainDb)
{
    // A NaN gain passes through the clamp but fails both comparisons below, so it is dropped and
    // the handle stays put.
    const float target = juce::jlimit (-kGainRangeDb, kGainRangeDb, gainDb);
    // Each step covers a share of what remains, so the handle slows as it arrives: from 0 towards
    // 10 it shows 3, then 5.1, then 6.57.
    const float next = shownGain + (target - shownGain) * kGlideShare;
    // The first test ends the glide, as 30 % of a distance under about 0.0167 dB is below 0.005.
    // The second lets a new target be stored even when the step it causes is that small.
    if (std::abs (next - shownGain) > kShownDeadBandDb || std::abs (target - targetGain) > kTargetDeadBandDb)
    {
        shownGain = next;
        targetGain = target;
        repaint();
    }
}

void BrandPanel::paint (juce::Graphics& g)
{
    const float width = static_cast<float> (getWidth());
    const float height = static_cast<float> (getHeight());
    // This choice affects only the fader; the text above it depends on compact alone. A low panel
    // that is not compact therefore pairs the large text with the small fader.
    const bool small = getHeight() < kSmallBelowHeight || compact;
    const Fonts& fonts = Fonts::get();
    const float textWidth = width - kRightMargin;

    g.fillAll (product.colour);

    g.setColour (textAt (product, 0xd9));
    g.fillRect (juce::Rectangle<float> (width - 30.0f, 20.0f, 1.4f, height - 40.0f));

    {
        // The maker line reads downwards in the strip right of the rule.
        const juce::Graphics::ScopedSaveState savedState (g);
        // After the quarter turn, x runs down the panel and y runs to the left, so the 14-pixel
        // text box covers the strip from width - 23 to width - 9. The saved state undoes the
        // transform at the end of the block.
        g.addTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi).translated (width - 9.0f, 22.0f));
        g.setColour (textAt (product, 0xe6));
        g.setFont (fonts.sans (11.0f, false, 0.3f));
        g.drawText ("QUORVEL PLUGINS", juce::Rectangle<float> (0.0f, 0.0f, 220.0f, 14.0f), juce::Justification::centredLeft, false);
    }

    // This colour stays set for the wordmark, the rule, the product name and the tagline below.
    g.setColour (product.textColour);
    g.setFont (fonts.grotesk (compact ? 27.0f : 30.0f, true, 0.06f));
    g.drawText ("QUORVEL", juce::Rectangle<float> (kLeft, compact ? 18.0f : 24.0f, textWidth, 36.0f),
                juce::Justification::centredLeft, false);

    g.setFont (fonts.sans (11.0f, false, 0.28f));
    g.drawText ("SPATIAL AUDIO TOOLS", juce::Rectangle<float> (kLeft, compact ? 52.0f : 62.0f, textWidth, 14.0f),
                juce::Justification::centredLeft, false);

    g.fillRect (juce::Rectangle<float> (kLeft, compact ? 74.0f : 86.0f, width - 62.0f, 1.5f));

    const float nameSize = compact ? 27.0f : 34.0f;
    const float nameTop = compact ? 92.0f : 112.0f;
    g.setFont (fonts.sans (nameSize, true, 0.0f));
    g.drawText (product.nameLine1, juce::Rectangle<float> (kLeft, nameTop, textWidth, 1.2f * nameSize),
                juce::Justification::centredLeft, false);
    // The line count moves the tagline down. At size 34 it starts at about 158 under a one-line
    // name and at about 196 under two lines.
    int nameLines = 1;
    if (product.nameLine2.isNotEmpty())
    {
        g.drawText (product.nameLine2, juce::Rectangle<float> (kLeft, nameTop + 1.12f * nameSize, textWidth, 1.2f * nameSize),
                    juce::Justification::centredLeft, false);
        nameLines = 2;
    }

    g.setFont (fonts.sans (11.5f, false, 0.1f));
    g.drawText (product.tagline.toUpperCase(),
                juce::Rectangle<float> (kLeft, nameTop + 1.12f * nameSize * static_cast<float> (nameLines) + 8.0f, textWidth, 16.0f),
                juce::Justification::centredLeft, false);

    // Skipping the fader also skips the icon, which paintFader draws.
    if (! (small && getHeight() < kFaderNeedsHeight))
        paintFader (g, small, height);

    // The colour has to be set again because paintFader leaves its own behind.
    g.setColour (textAt (product, 0xe6));
    g.setFont (fonts.sans (10.5f, false, 0.16f));
    g.drawText (juce::String (juce::CharPointer_UTF8 (kBottomLine)),
                juce::Rectangle<float> (kLeft, height - 34.0f, textWidth, 16.0f), juce::Justification::centredLeft, false);
}

void BrandPanel::paintFader (juce::Graphics& g, bool small, float height)
{
    const FaderLayout fader = faderLayoutFor (small, height);
    const Fonts& fonts = Fonts::get();
    const float trackLength = fader.trackBottom - fader.trackTop;
    // The middle stands for 0 dB because the gain range is symmetric.
    const float middle = (fader.trackTop + fader.trackBottom) * 0.5f;

    g.setColour (textAt (product, 0xbf));
    g.setFont (fonts.sans (fader.headerSize, false, 0.22f));
    g.drawText ("AUTO FADER", juce::Rectangle<float> (fader.labelX, fader.headerY, 100.0f, 16.0f),
                juce::Justification::centredLeft, false);

    g.setColour (Colours::withAlphaByte (juce::Colours::black, 0x38));
    g.fillRoundedRectangle (juce::Rectangle<float> (fader.trackX - fader.slotWidth / 2.0f, fader.trackTop, fader.slotWidth, trackLength),
                            fader.slotWidth / 2.0f);

    g.setColour (textAt (product, 0x73));
    g.fillRect (juce::Rectangle<float> (fader.trackX - 0.6f, fader.trackTop + 2.0f, 1.2f, trackLength - 4.0f));

    g.setFont (fonts.sans (fader.scaleSize, false, 0.06f));
    g.setColour (textAt (product, 0xe6));
    const float halfScale = fader.scaleSize / 2.0f;
    g.drawText ("+12", juce::Rectangle<float> (fader.labelX, fader.trackTop - halfScale, 40.0f, 14.0f),
                juce::Justification::centredRight, false);
    g.drawText ("0", juce::Rectangle<float> (fader.labelX, middle - halfScale, 40.0f, 14.0f), juce::Justification::centredRight, false);
    g.drawText ("-12", juce::Rectangle<float> (fader.labelX, fader.trackBottom - halfScale, 40.0f, 14.0f),
                juce::Justification::centredRight, false);

    g.setColour (textAt (product, 0x8c));
    g.fillRect (juce::Rectangle<float> (fader.trackX + fader.slotWidth + 3.0f, middle - 0.75f, fader.zeroTickLength, 1.5f));

    // +12 dB at the top of the track, -12 dB at the bottom.
    const float position = juce::jlimit (0.0f, 1.0f, (kGainRangeDb - shownGain) / (2.0f * kGainRangeDb));
    // In the small layout, whose track runs from 196 to 300, +6 dB gives a position of 0.25 and a
    // centre at 222.
    const float handleCentreY = fader.trackTop + position * trackLength;
    const juce::Rectangle<float> handle (fader.trackX - fader.handleWidth / 2.0f, handleCentreY - fader.handleHeight / 2.0f,
                                         fader.handleWidth, fader.handleHeight);
    constexpr float corner = 3.0f;
    // Painted back to front: the shadow 1.5 pixels lower, the body, the grip in the panel colour,
    // then the outline.
    g.setColour (Colours::withAlphaByte (juce::Colours::black, 0x2e));
    g.fillRoundedRectangle (handle.translated (0.0f, 1.5f), corner);
    g.setColour (textAt (product, 0xeb));
    g.fillRoundedRectangle (handle, corner);
    g.setColour (product.colour);
    g.fillRect (juce::Rectangle<float> (fader.gripWidth, fader.gripHeight).withCentre (handle.getCentre()));
    g.setColour (textAt (product, 0xe6));
    g.drawRoundedRectangle (handle, corner, 1.2f);

    g.setFont (fonts.grotesk (fader.gainSize, true, 0.0f));
    // The sign threshold follows the rounding to one decimal: 0.04 reads "0.0 dB" without a plus,
    // 0.06 reads "+0.1 dB".
    const juce::String gainText = (shownGain >= 0.05f ? "+" : "") + juce::String (shownGain, 1) + " dB";
    g.drawText (gainText,
                juce::Rectangle<float> (fader.labelX - 4.0f, fader.trackBottom + fader.gainOffsetY, fader.gainLabelWidth, fader.gainLabelHeight),
                juce::Justification::centredLeft, false);

    // The icon must end above the closing line, which starts at height - 34. In the large layout
    // it ends 148 pixels below the track, so it appears only once the track has stopped growing
    // and the height exceeds 808.
    if (product.icon && fader.iconY + fader.iconSize < height - 40.0f)
        product.icon (g, juce::Rectangle<float> (kLeft, fader.iconY, fader.iconSize, fader.iconSize), textAt (product, 0xd9));
}
} // namespace qvui
