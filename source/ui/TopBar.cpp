/*
 * Lays out and paints the strip with the preset control, the A/B slots, copy, detail, bypass and a
 * status text. resized() hands out the width from a single running remainder, so the order of its
 * take() calls is the order of priority when space is short. What is left becomes statusArea,
 * which paint() uses for the status. The preset and bypass controls are supplied from outside, and
 * each setter lays the bar out again.
 */
#include "TopBar.h"

#include "Colours.h"
#include "Fonts.h"
#include "LookAndFeel.h"

#include <algorithm>

namespace qvui
{
namespace
{
constexpr int kPresetWidth = 230;
constexpr int kPresetGap = 10;
constexpr int kSlotWidth = 34;
constexpr int kCopyGap = 6;
constexpr int kCopyWidth = 86;
constexpr int kDetailWidth = 92;
constexpr int kBypassGap = 8;
constexpr int kBypassWidth = 86;
constexpr int kStatusInset = 12;

constexpr float kStatusSizePixels = 12.0f;
constexpr float kStatusTracking = 0.08f;
// The pill is the text's width plus 10 pixels on each side.
constexpr float kPillPadding = 20.0f;

const char* const kCopyAToB = "COPY A>B";
const char* const kCopyBToA = "COPY B>A";

/** Takes up to wanted pixels from what is left of the bar, never below 0. */
int take (int& left, int wanted) noexcept
{
    const int taken = std::max (0, std::min (left, wanted));
    left -= taken;
    return taken;
}
} // namespace

TopBar::TopBar()
{
    for (juce::TextButton* slot : { &slotA, &slotB })
    {
        slot->getProperties().set ("qvRole", "ink");
        // A click does not flip the slot's state by itself; the lit slot has to be set from
        // outside the button.
        slot->setClickingTogglesState (false);
    }
    copy.setTooltip ("Copy the selected setting to the other slot");
    detail.setTooltip ("Show or hide the detailed controls");

    for (juce::TextButton* button : { &slotA, &slotB, &copy, &detail })
        addAndMakeVisible (*button);
}

void TopBar::setPresetControl (juce::Component& control)
{
    // Only the address is kept and the caller goes on owning the control, which every later
    // resized() will position.
    presetControl = &control;
    addAndMakeVisible (control);
    resized();
}

void TopBar::setBypassControl (juce::Component& control)
{
    bypassControl = &control;
    addAndMakeVisible (control);
    resized();
}

void TopBar::setCopyDirection (int direction)
{
    // Any value other than 0 means from B to A.
    const bool fromB = direction != 0;
    const juce::String text (fromB ? kCopyBToA : kCopyAToB);
    // Compares the caption, so the general tooltip from the constructor stays until the caption
    // first changes.
    if (copy.getButtonText() == text)
        return;

    copy.setButtonText (text);
    copy.setTooltip (fromB ? "Copy the settings in slot B into slot A" : "Copy the settings in slot A into slot B");
    resized();
}

void TopBar::setStatus (const juce::String& text, bool highlighted)
{
    if (text == status && highlighted == statusHighlighted)
        return;
    status = text;
    statusHighlighted = highlighted;
    repaint();
}

void TopBar::resized()
{
    const int width = getWidth();
    const int height = getHeight();

    int presetWidth = 0;
    if (presetControl != nullptr)
    {
        presetWidth = std::max (0, std::min (width, kPresetWidth));
        presetControl->setBounds (0, 0, presetWidth, height);
    }
    // At a width of 800, 570 pixels remain here; slot A starts at 240, B at 273, copy at 314,
    // bypass at 614 and detail at 708. At 300 only 70 remain: A gets 34, B the last 26, and
    // everything after them has zero width.
    int left = std::max (0, width - presetWidth);

    const int presetGap = take (left, kPresetGap);
    const int slotAWidth = take (left, kSlotWidth);
    slotA.setBounds (presetWidth + presetGap, 0, slotAWidth, height);
    const int slotBWidth = take (left, kSlotWidth);
    // B overlaps A by one pixel so that their outlines merge into one line.
    slotB.setBounds (presetWidth + presetGap + slotAWidth - 1, 0, slotBWidth, height);

    const int copyGap = take (left, kCopyGap);
    const int copyX = presetWidth + presetGap + slotAWidth + slotBWidth + copyGap;
    copy.setBounds (copyX, 0, take (left, kCopyWidth), height);
    const int copyEnd = copy.getRight();

    const int detailWidth = take (left, kDetailWidth);
    detail.setBounds (width - detailWidth, 0, detailWidth, height);

    // Taken even without a bypass control, in which case the control's own 86 pixels go to the
    // status.
    const int bypassGap = take (left, kBypassGap);
    if (bypassControl != nullptr)
    {
        const int bypassWidth = take (left, kBypassWidth);
        bypassControl->setBounds (width - detailWidth - bypassGap - bypassWidth, 0, bypassWidth, height);
    }

    // In the 800-pixel case 214 pixels are left, so the status runs from 412 to 602, 12 pixels
    // clear of copy and bypass.
    statusArea = { copyEnd + kStatusInset, 0, std::max (0, left - 2 * kStatusInset), height };
}

void TopBar::paint (juce::Graphics& g)
{
    if (status.isEmpty())
        return;

    const juce::Font font = Fonts::get().sans (kStatusSizePixels, statusHighlighted, kStatusTracking);
    g.setFont (font);

    if (! statusHighlighted)
    {
        g.setColour (Colours::mute);
        g.drawText (status, statusArea, juce::Justification::centredRight, true);
        return;
    }

    // Measured with the font that draws the text, so the pill fits it: 70 pixels of text give a
    // pill of 90. It is anchored at the right edge of statusArea and grows to the left.
    const float textWidth = font.getStringWidthFloat (status);
    const juce::Rectangle<float> area = statusArea.toFloat();
    const juce::Rectangle<float> pill (area.getRight() - (textWidth + kPillPadding), area.getY(),
                                       textWidth + kPillPadding, area.getHeight());

    // Outside the editor's look and feel there is no accent to draw the
    // pill with: the text stands alone in ink where the pill would be.
    if (auto* editorLook = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
    {
        g.setColour (editorLook->accent);
        g.fillRect (pill);
        g.setColour (editorLook->onAccent);
    }
    else
    {
        g.setColour (Colours::ink);
    }
    g.drawText (status, pill, juce::Justification::centred, false);
}
} // namespace qvui
