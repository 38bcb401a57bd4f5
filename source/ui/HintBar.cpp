/*
 * Holds a hint in two languages and two flags, and works out the visible sentence from them each
 * time it paints. Both button clicks and setJapanese() change a flag first, then the button text,
 * then request a repaint and call onChange last, so a listener already sees the new state. The
 * layout gives the guide button its width first and the language button what remains.
 */
#include "HintBar.h"

#include "Colours.h"
#include "Fonts.h"
#include "LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace qvui
{
namespace
{
constexpr int kSideMargin = 8;
constexpr int kButtonMargin = 4;
constexpr int kGuideButtonWidth = 94;
constexpr int kButtonGap = 6;
constexpr int kLanguageButtonWidth = 44;

// A 5 % ink wash sets the strip off the cream page.
constexpr juce::uint8 kBackgroundAlpha = 0x0d;
constexpr float kStripeWidth = 3.0f;
constexpr float kTextLeft = 13.0f;
// Kept free of text for the two buttons at the right.
constexpr float kButtonsReserve = 158.0f;
constexpr float kTextSizePixels = 11.5f;
constexpr int kMaximumTextLines = 2;
constexpr float kMinimumHorizontalScale = 0.94f;

juce::String languageText (bool japanese) { return japanese ? "JP" : "EN"; }
juce::String guideText (bool guideOn) { return guideOn ? "GUIDE ON" : "GUIDE OFF"; }
} // namespace

HintBar::HintBar()
{
    // The literal holds non-ASCII characters, so it is wrapped as UTF-8; juce::String expects
    // plain ASCII from a bare char pointer.
    languageButton.setTooltip (juce::String (juce::CharPointer_UTF8 ("English / 日本語")));
    for (juce::TextButton* button : { &languageButton, &guideButton })
    {
        button->getProperties().set ("qvRole", "ink");
        addAndMakeVisible (*button);
    }
    languageButton.onClick = [this] { languageClicked(); };
    guideButton.onClick = [this] { guideClicked(); };
}

void HintBar::languageClicked()
{
    japanese = ! japanese;
    languageButton.setButtonText (languageText (japanese));
    repaint();
    notifyChange();
}

void HintBar::guideClicked()
{
    guideOn = ! guideOn;
    guideButton.setButtonText (guideText (guideOn));
    repaint();
    notifyChange();
}

void HintBar::notifyChange()
{
    if (onChange)
        onChange();
}

void HintBar::setJapanese (bool shouldBeJapanese)
{
    // This also ends the chain when an onChange handler calls back with the language just set.
    if (shouldBeJapanese == japanese)
        return;
    japanese = shouldBeJapanese;
    languageButton.setButtonText (languageText (japanese));
    repaint();
    notifyChange();
}

void HintBar::setHint (const juce::String& english, const juce::String& japaneseText)
{
    // Stored even while the guide is off, so switching it on shows the latest hint at once.
    englishHint = english;
    japaneseHint = japaneseText;
    repaint();
}

juce::String HintBar::guideOffText (bool inJapanese)
{
    return inJapanese ? juce::String (juce::CharPointer_UTF8 ("説明はオフです。[GUIDE ON] で表示します。"))
                      : juce::String ("Control guide is off. Press GUIDE ON to show descriptions.");
}

juce::String HintBar::shownText() const
{
    if (! guideOn)
        return guideOffText (japanese);
    return japanese && japaneseHint.isNotEmpty() ? japaneseHint : englishHint;
}

void HintBar::resized()
{
    // At width 400 the inner width is 384, the guide button starts at 298 and the language button
    // at 248. At width 100 the guide button takes all 84 inner pixels, and gap and language button
    // shrink to zero instead of going negative.
    const int innerWidth = std::max (0, getWidth() - 2 * kSideMargin);
    const int buttonHeight = std::max (0, getHeight() - 2 * kButtonMargin);

    const int guideWidth = std::min (innerWidth, kGuideButtonWidth);
    const int guideX = kSideMargin + innerWidth - guideWidth;
    guideButton.setBounds (guideX, kButtonMargin, guideWidth, buttonHeight);

    int rest = innerWidth - guideWidth;
    const int gap = std::min (rest, kButtonGap);
    rest -= gap;
    const int languageWidth = std::min (rest, kLanguageButtonWidth);
    languageButton.setBounds (guideX - gap - languageWidth, kButtonMargin, languageWidth, buttonHeight);
}

void HintBar::paint (juce::Graphics& g)
{
    const float width = static_cast<float> (getWidth());
    const float height = static_cast<float> (getHeight());

    g.setColour (Colours::withAlphaByte (Colours::ink, kBackgroundAlpha));
    g.fillAll();

    // The accent exists only in the editor's own look-and-feel; under another one the cast gives
    // null and the stripe is drawn in ink.
    auto* editorLook = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    g.setColour (editorLook != nullptr ? editorLook->accent : Colours::ink);
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, kStripeWidth, height));

    g.setColour (guideOn ? Colours::ink : Colours::mute);
    g.setFont (Fonts::get().sans (kTextSizePixels, false, 0.0f));
    // At width 400 this leaves 229 pixels, so the text ends at 242, 6 pixels before the language
    // button. On a narrow bar the width stops at zero.
    const int textWidth = static_cast<int> (std::round (std::max (0.0f, std::max (0.0f, width - kTextLeft) - kButtonsReserve)));
    g.drawFittedText (shownText(),
                      juce::Rectangle<int> (static_cast<int> (kTextLeft), 0, textWidth, static_cast<int> (std::round (height))),
                      juce::Justification::centredLeft, kMaximumTextLines, kMinimumHorizontalScale);
}
} // namespace qvui
