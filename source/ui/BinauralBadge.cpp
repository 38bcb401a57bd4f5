/*
 * Shows a loudness gap, a second loudness figure and a guard state as three stacked rows of text.
 * setState filters incoming readings against the ones last stored and requests a repaint only when
 * something moved; paint then builds its strings through valueText, unitText and statusText, which
 * read the same stored fields. Those three choose their wording from the flags, so a number is
 * shown only when the flags say it means something.
 */
#include "BinauralBadge.h"

#include "Captions.h"
#include "Colours.h"
#include "Fonts.h"

#include <algorithm>
#include <cmath>

namespace
{
using qvui::Colours;

constexpr float kGapDeadBandLu = 0.005f;
constexpr float kBinauralDeadBandLu = 0.05f;
constexpr float kReductionDeadBandDb = 0.005f;

// From this height on the badge uses its larger sizes.
constexpr int kTallFromHeight = 57;
// Gaps closer to zero than this read as zero at one decimal.
constexpr float kZeroBelow = 0.05f;
constexpr float kSquareSide = 7.0f;
constexpr float kSquareColumn = 11.0f;
constexpr float kUnitMinimumX = 12.0f;
constexpr float kUnitGap = 9.0f;

juce::String oneDecimal (float value) { return juce::String (value, 1); }
} // namespace

BinauralBadge::BinauralBadge() = default;

void BinauralBadge::setState (float gapLu, float binauralLufs, float reductionDb, bool measurementsValid,
                              bool guardPulling, bool busSupported, bool guardSwitchedOn)
{
    // Differences are taken from the last stored readings, not the last received ones, so a drift
    // made of tiny steps still gets drawn once its sum leaves the dead band.
    const bool valuesMoved = std::abs (gapLu - gap) > kGapDeadBandLu || std::abs (binauralLufs - binaural) > kBinauralDeadBandLu
                             || std::abs (reductionDb - reduction) > kReductionDeadBandDb;
    const bool flagsChanged = measurementsValid != hasValue || guardPulling != pulling || busSupported != supported
                              || guardSwitchedOn != guardOn;
    if (! valuesMoved && ! flagsChanged)
        return;

    // All readings are stored together, including those still inside their dead bands, so the
    // three texts describe one and the same call.
    gap = gapLu;
    binaural = binauralLufs;
    reduction = reductionDb;
    hasValue = measurementsValid;
    pulling = guardPulling;
    supported = busSupported;
    guardOn = guardSwitchedOn;
    repaint();
}

juce::String BinauralBadge::valueText() const
{
    // An infinite or NaN gap gets the dash as well, so neither reaches the number formatting. The
    // explicit UTF-8 pointer is needed because the dash is not ASCII.
    if (! (supported && hasValue && std::isfinite (gap)))
        return juce::String (juce::CharPointer_UTF8 ("—"));
    // Small gaps are replaced by a plain zero so that -0.03 reads "0.0" and not "-0.0".
    const float shown = std::abs (gap) < kZeroBelow ? 0.0f : gap;
    return (gap > 0.0f ? "+" : "") + oneDecimal (shown);
}

juce::String BinauralBadge::unitText() const
{
    if (! supported)
        return "7.1.4 required";
    return hasValue ? "LU   BIN " + oneDecimal (binaural) : juce::String ("measuring");
}

juce::String BinauralBadge::statusText() const
{
    // The order of these tests sets the priority: bus, switch, measurement, then guard activity. A
    // guard that is switched off reads "guard off" even if the pulling flag is set.
    if (! supported)
        return "needs a 5.1 or 7.1.4 bus";
    if (! guardOn)
        return hasValue ? "guard off   BIN " + oneDecimal (binaural) : juce::String ("guard off");
    if (! hasValue)
        return "armed - waiting for programme";
    if (pulling)
        return "guard " + oneDecimal (reduction) + " dB";
    return "guard idle";
}

void BinauralBadge::paint (juce::Graphics& g)
{
    const float width = static_cast<float> (getWidth());
    const float height = static_cast<float> (getHeight());
    const bool tall = getHeight() >= kTallFromHeight;
    const qvui::Fonts& fonts = qvui::Fonts::get();

    // The caption and status rows take their heights first and the value gets what is left. At a
    // height of 57 that is 17 and 18, leaving 22 for the value and capping its font at 20 rather
    // than 32.
    const float captionHeight = std::min (height, tall ? 17.0f : 15.0f);
    qvui::drawCaption (g, kCaption, { 0.0f, 0.0f, width, captionHeight }, juce::Justification::centredLeft, Colours::mute,
                       tall ? 11.5f : 11.0f);

    const juce::String value = valueText();
    const float rest = height - captionHeight;
    const float statusHeight = std::min (rest, tall ? 18.0f : 16.0f);
    const float valueHeight = rest - statusHeight;
    const juce::Font valueFont = fonts.grotesk (std::min (tall ? 32.0f : 24.0f, valueHeight - 2.0f), true, 0.0f);
    const float valueWidth = valueFont.getStringWidthFloat (value);
    g.setColour (Colours::ink);
    g.setFont (valueFont);
    g.drawText (value, juce::Rectangle<float> (0.0f, captionHeight, width, valueHeight), juce::Justification::bottomLeft, false);

    juce::Rectangle<float> statusRow (0.0f, height - statusHeight, width, statusHeight);
    if (pulling)
    {
        // The 7-pixel square is centred in an 11-pixel column, which is then cut from the row so
        // the status text starts to its right.
        const float column = std::min (width, kSquareColumn);
        g.setColour (Colours::leveler);
        g.fillRect (juce::Rectangle<float> ((column - kSquareSide) / 2.0f, height - statusHeight + (statusHeight - kSquareSide) / 2.0f,
                                            kSquareSide, kSquareSide));
        statusRow.removeFromLeft (column);
    }

    // The minimum keeps the unit text at x = 21 or further right, even beside a narrow value such
    // as the dash; a value 40 pixels wide moves it to 49.
    const float unitX = std::max (kUnitMinimumX, valueWidth) + kUnitGap;
    g.setColour (Colours::mute);
    g.setFont (fonts.grotesk (tall ? 14.0f : 13.0f, false, 0.0f));
    g.drawText (unitText(),
                juce::Rectangle<float> (unitX, captionHeight, std::max (0.0f, width - unitX), std::max (0.0f, valueHeight - 2.0f)),
                juce::Justification::bottomLeft, false);

    g.setColour (pulling ? Colours::ink : Colours::mute);
    g.setFont (fonts.grotesk (tall ? 13.0f : 12.0f, false, 0.0f));
    g.drawText (statusText(), statusRow, juce::Justification::centredLeft, false);
}
