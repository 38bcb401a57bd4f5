#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qvui
{
/** The control-guide strip under the top bar: the description of the
    control under the mouse, in English or Japanese, with the language
    button ("EN" / "JP") and the guide switch ("GUIDE ON" / "GUIDE OFF").
    It keeps no state beyond its own flags; the editor reads the language
    in onChange and stores it. Message thread only. */
class HintBar : public juce::Component
{
public:
    HintBar();

    /** Called after the language or the guide flag changed. */
    std::function<void()> onChange;

    juce::TextButton languageButton { "EN" };
    juce::TextButton guideButton { "GUIDE ON" };

    /** Switches the language; when it changes, the button text follows, the
        bar repaints and onChange runs. The current value does nothing. */
    void setJapanese (bool shouldBeJapanese);

    /** The texts to show, both always stored (an empty Japanese text falls
        back to the English one). */
    void setHint (const juce::String& english, const juce::String& japanese);

    bool isJapanese() const noexcept { return japanese; }
    bool isGuideOn() const noexcept { return guideOn; }

    /** What the bar draws: the hint in the current language while the guide
        is on, else the sentence that the guide is off. */
    juce::String shownText() const;

    /** The sentence shown while the guide is off, in either language. */
    static juce::String guideOffText (bool inJapanese);

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void languageClicked();
    void guideClicked();
    void notifyChange();

    juce::String englishHint;
    juce::String japaneseHint;
    bool japanese = false;
    bool guideOn = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HintBar)
};
} // namespace qvui
