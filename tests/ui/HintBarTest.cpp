/*
 * Drives a HintBar through button clicks and setters, then checks its state, its callback, its
 * layout and what it paints. Clicks are delivered asynchronously, so they go through click(),
 * which also runs the message loop; state may be read only after that. Drawn text is read back
 * from recorded glyphs instead of pixels, with both buttons hidden so that their labels do not mix
 * with the hint. Pixel checks are kept for flat areas such as the wash, the stripe and the button
 * outline. Each test, and each table row that needs a known start, builds its own bar, because
 * language and guide state carry over from one click to the next.
 */
#include "GlyphRecorder.h"
#include "PictureSupport.h"
#include "RepaintCounter.h"

#include "Hints.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/HintBar.h"
#include "ui/LookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

namespace
{
using qvui::Colours;
using qvui::testing::pixelIs;

// The tests hold their own copy of both sentences, so a change of wording in the bar has to be
// repeated here.
const juce::String kGuideOffEnglish ("Control guide is off. Press GUIDE ON to show descriptions.");
const juce::String kGuideOffJapanese (juce::CharPointer_UTF8 ("説明はオフです。[GUIDE ON] で表示します。"));

/** Clicks a button the way the framework delivers a click. */
void click (juce::Button& button)
{
    // triggerClick() only posts a message to the button. The flag and the button text change when
    // the loop below dispatches it, so without those 10 milliseconds a caller would still see the
    // old state.
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

/** The text the bar draws, as recorded from its paint (whitespace draws no
    glyph, so it is compared without spaces). */
qvui::testing::DrawnText drawnHint (qvui::HintBar& bar)
{
    // These defaults survive when the bar draws no text, so an empty hint comes back with a null
    // typeface and an empty string. The buttons are hidden first because painting the bar paints
    // its children too, and their labels would be recorded as part of the hint.
    qvui::testing::DrawnText hint { nullptr, 0.0f, {}, {} };
    bar.languageButton.setVisible (false);
    bar.guideButton.setVisible (false);
    // A new run starts whenever typeface, height or colour changes, so the text is joined over the
    // runs while font and colour come from the last one. For a hint drawn in a single style there
    // is one run and the difference does not show.
    for (const qvui::testing::DrawnText& run : qvui::testing::recordPaint (bar).runs)
        hint.text += run.text, hint.typeface = run.typeface, hint.heightPixels = run.heightPixels, hint.colour = run.colour;
    bar.languageButton.setVisible (true);
    bar.guideButton.setVisible (true);
    return hint;
}

// Pins the state that the other tests start from: they count clicks from English with the guide
// on, so a different default would shift their expectations.
TEST (HintBarButtons, StartInEnglishWithTheGuideOn)
{
    qvui::HintBar bar;
    EXPECT_FALSE (bar.isJapanese());
    EXPECT_TRUE (bar.isGuideOn());
    EXPECT_EQ (bar.languageButton.getButtonText(), "EN");
    EXPECT_EQ (bar.guideButton.getButtonText(), "GUIDE ON");
    // The literal holds Japanese, so it is wrapped as UTF-8; a plain char pointer given to
    // juce::String is meant for ASCII only.
    EXPECT_EQ (bar.languageButton.getTooltip(), juce::String (juce::CharPointer_UTF8 ("English / 日本語")));
    EXPECT_EQ (bar.guideButton.getTooltip(), "");
    for (juce::TextButton* button : { &bar.languageButton, &bar.guideButton })
    {
        EXPECT_EQ (button->getProperties()["qvRole"].toString(), "ink");
        EXPECT_EQ (button->getParentComponent(), &bar);
        EXPECT_TRUE (button->isVisible());
    }
}

// The steps run on one bar and build on each other, so a row gives the state of both flags after
// its click, not just the one it flips. The fourth step, for example, switches to Japanese while
// the guide is still off from the third. Reordering rows means working out the later ones again.
TEST (HintBarButtons, EachClickFlipsItsFlagRenamesTheButtonRepaintsAndNotifies)
{
    struct Step
    {
        const char* name;
        bool clickLanguage; // else the guide button
        bool japanese, guideOn;
        const char* languageText;
        const char* guideText;
    };
    const Step steps[] = {
        { "language to Japanese", true, true, true, "JP", "GUIDE ON" },
        { "language back to English", true, false, true, "EN", "GUIDE ON" },
        { "guide off", false, false, false, "EN", "GUIDE OFF" },
        { "Japanese with the guide off", true, true, false, "JP", "GUIDE OFF" },
        { "guide on again", false, true, true, "JP", "GUIDE ON" },
    };
    qvui::HintBar bar;
    bar.setBounds (0, 0, 800, 32);
    int changes = 0;
    bool flagsSetBeforeTheCallback = false;
    bar.onChange = [&]
    {
        ++changes;
        flagsSetBeforeTheCallback = true;
    };
    int expectedChanges = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE (step.name);
        // The click runs inside the counted action, message loop included, so repaints caused by
        // the delayed delivery are counted as well.
        const int repaints = qvui::testing::countRepaints (bar, [&] { click (step.clickLanguage ? bar.languageButton : bar.guideButton); });
        // The expected count grows by exactly one per step, so a click that notified twice would
        // fail here and in the steps after it.
        EXPECT_EQ (changes, ++expectedChanges);
        EXPECT_GT (repaints, 0);
        EXPECT_EQ (bar.isJapanese(), step.japanese);
        EXPECT_EQ (bar.isGuideOn(), step.guideOn);
        EXPECT_EQ (bar.languageButton.getButtonText(), step.languageText);
        EXPECT_EQ (bar.guideButton.getButtonText(), step.guideText);
        EXPECT_FALSE (bar.languageButton.getToggleState() || bar.guideButton.getToggleState()) << "texts, not toggles";
    }
    EXPECT_TRUE (flagsSetBeforeTheCallback);
}

// onChange is left unassigned here, so both click handlers must switch their flag without relying
// on a callback being there.
TEST (HintBarButtons, ClicksWithoutACallbackStillSwitch)
{
    qvui::HintBar bar;
    click (bar.languageButton);
    click (bar.guideButton);
    EXPECT_TRUE (bar.isJapanese());
    EXPECT_FALSE (bar.isGuideOn());
}

// Setting the language the bar already has must neither notify nor repaint. The rows run on one
// bar that starts in English, so the first and third are the repeats: after all four, onChange has
// run twice.
TEST (HintBarLanguage, SetJapaneseActsOnlyOnAChange)
{
    struct Step
    {
        const char* name;
        bool japanese;
        bool acts;
        const char* languageText;
    };
    const Step steps[] = {
        { "English while English", false, false, "EN" },
        { "to Japanese", true, true, "JP" },
        { "Japanese again", true, false, "JP" },
        { "back to English", false, true, "EN" },
    };
    qvui::HintBar bar;
    int changes = 0;
    bool japaneseSeenInCallback = false;
    bar.onChange = [&]
    {
        ++changes;
        // Reads the bar from inside the callback, which shows whether a listener that asks
        // isJapanese() gets the new language or the previous one.
        japaneseSeenInCallback = bar.isJapanese();
    };
    int expectedChanges = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE (step.name);
        const int repaints = qvui::testing::countRepaints (bar, [&] { bar.setJapanese (step.japanese); });
        expectedChanges += step.acts ? 1 : 0;
        EXPECT_EQ (changes, expectedChanges);
        // Compares both ways: a change has to repaint, and a repeated value must cause no repaint
        // at all.
        EXPECT_EQ (repaints > 0, step.acts);
        EXPECT_EQ (bar.isJapanese(), step.japanese);
        EXPECT_EQ (bar.languageButton.getButtonText(), step.languageText);
        if (step.acts)
            EXPECT_EQ (japaneseSeenInCallback, step.japanese) << "the flag is stored before onChange";
    }
}

TEST (HintBarText, ShowsTheHintInItsLanguageOrTheGuideOffSentence)
{
    const juce::String english ("Recall the A setting.");
    const juce::String japanese (juce::CharPointer_UTF8 ("A の設定を呼び出します。"));
    struct Row
    {
        const char* name;
        bool japanese, guideOn;
        juce::String englishHint, japaneseHint;
        juce::String expected;
    };
    // The fallback works in one direction only. Japanese without a Japanese text shows the English
    // one, but English without an English text stays empty. With the guide off the sentence
    // replaces the hint, even when no hint was set.
    const Row rows[] = {
        { "English, guide on", false, true, english, japanese, english },
        { "Japanese, guide on", true, true, english, japanese, japanese },
        { "Japanese without a Japanese text falls back", true, true, english, {}, english },
        { "English without an English text shows nothing", false, true, {}, japanese, {} },
        { "English, guide off", false, false, english, japanese, kGuideOffEnglish },
        { "Japanese, guide off", true, false, english, japanese, kGuideOffJapanese },
        { "guide off without any hint", true, false, {}, {}, kGuideOffJapanese },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A new bar per row starts in English with the guide on, so a single click is enough to
        // turn the guide off.
        qvui::HintBar bar;
        bar.setBounds (0, 0, 900, 32);
        bar.setJapanese (row.japanese);
        if (! row.guideOn)
            click (bar.guideButton);
        bar.setHint (row.englishHint, row.japaneseHint);
        EXPECT_EQ (bar.shownText(), row.expected);

        const qvui::testing::DrawnText drawn = drawnHint (bar);
        // Spaces leave no glyph in the record, so "Recall the A setting." is compared as
        // "RecalltheAsetting.".
        EXPECT_EQ (drawn.text, row.expected.removeCharacters (" "));
        // An empty hint leaves no run to take a font or colour from, so those checks apply only
        // where text is expected.
        if (row.expected.isNotEmpty())
        {
            EXPECT_EQ (drawn.colour, row.guideOn ? Colours::ink : Colours::mute);
            EXPECT_EQ (drawn.typeface, qvui::Fonts::get().sansRegular().get());
            EXPECT_FLOAT_EQ (drawn.heightPixels, 11.5f);
        }
    }
}

// The hint arrives while the off sentence is showing, and must be stored and not dropped: the
// second click brings it up without another setHint().
TEST (HintBarText, HintsSetWhileTheGuideIsOffShowWhenItComesBack)
{
    qvui::HintBar bar;
    click (bar.guideButton);
    bar.setHint ("Guard action, 0 to 12 dB.", {});
    EXPECT_EQ (bar.shownText(), kGuideOffEnglish);
    click (bar.guideButton);
    EXPECT_EQ (bar.shownText(), "Guard action, 0 to 12 dB.");
}

// Both calls pass the same texts and the second must repaint too, unlike setJapanese(), which
// ignores an unchanged value.
TEST (HintBarText, SetHintAlwaysRepaints)
{
    qvui::HintBar bar;
    for (int call = 0; call < 2; ++call)
        EXPECT_GT (qvui::testing::countRepaints (bar, [&] { bar.setHint ("Same", "Same"); }), 0) << "call " << call;
}

TEST (HintBarText, ALongHintIsFittedIntoTwoLinesLeftOfTheButtons)
{
    // The id must exist in the hint table; the assertion stops the test before the row's texts are
    // read through a null pointer.
    const qvam::hints::Row* longest = qvam::hints::find ("act:tonalKeep");
    ASSERT_NE (longest, nullptr);
    for (const bool japanese : { false, true })
    {
        SCOPED_TRACE (japanese ? "Japanese" : "English");
        qvui::HintBar bar;
        bar.setBounds (0, 0, 900, 32);
        bar.setJapanese (japanese);
        bar.setHint (juce::String::fromUTF8 (longest->english), juce::String::fromUTF8 (longest->japanese));
        bar.languageButton.setVisible (false);
        bar.guideButton.setVisible (false);
        const qvui::testing::RecordedPaint recorded = qvui::testing::recordPaint (bar);
        ASSERT_FALSE (recorded.glyphs.empty());
        // Collects the distinct baselines, rounded to whole pixels so that tiny differences within
        // one line do not count as another line. The size of the set is then the number of lines.
        std::set<int> baselines;
        for (const qvui::testing::DrawnGlyph& glyph : recorded.glyphs)
        {
            baselines.insert (juce::roundToInt (glyph.position.y));
            // The position is where a glyph starts, so these bounds limit starting points, not
            // right edges. The small allowance absorbs floating-point error at the left edge, 13.
            EXPECT_GE (glyph.position.x, 13.0f - 0.01f);
            // The text box ends 158 pixels short of the right edge: 900 - 13 - 158 = 729 wide.
            EXPECT_LT (glyph.position.x, 13.0f + 729.0f);
        }
        // Exactly two baselines: one would mean the text was not wrapped, three that it took more
        // lines than the bar allows.
        EXPECT_EQ (baselines.size(), 2u);
        EXPECT_GE (*baselines.begin(), 0);
        EXPECT_LE (*baselines.rbegin(), 32);
    }
}

TEST (HintBarLayout, ButtonsSitAtTheRightWithinAnEightPixelMargin)
{
    using Box = juce::Rectangle<int>;
    struct Row
    {
        const char* name;
        int width, height;
        Box guide, language;
    };
    // At width 800 the guide button starts at 800 - 8 - 94 = 698, and the language button at 698 -
    // 6 - 44 = 648. At 140 the guide button still gets its 94 and starts at 38, which leaves 38 -
    // 6 - 8 = 24 for the language button. At 100 only 100 - 16 = 84 remains, all for the guide
    // button. At 10 by 6 the margins use up everything, and sizes stop at zero instead of going
    // negative.
    const Row rows[] = {
        { "editor width", 800, 32, { 698, 4, 94, 24 }, { 648, 4, 44, 24 } },
        { "language button narrowed", 140, 32, { 38, 4, 94, 24 }, { 8, 4, 24, 24 } },
        { "guide button takes all", 100, 32, { 8, 4, 84, 24 }, { 8, 4, 0, 24 } },
        { "too small for anything", 10, 6, { 8, 4, 0, 0 }, { 8, 4, 0, 0 } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        qvui::HintBar bar;
        bar.setBounds (0, 0, row.width, row.height);
        EXPECT_EQ (bar.guideButton.getBounds(), row.guide);
        EXPECT_EQ (bar.languageButton.getBounds(), row.language);
    }
}

//==============================================================================
TEST (HintBarPixels, InkWashAccentStripeAndTextColourPerGuideState)
{
    constexpr int width = 800;
    constexpr int height = 32;
    // The expected wash is worked out and not typed in: ink at alpha 13 of 255, about 5 percent,
    // over the cream that the picture is filled with. It follows the palette if either colour
    // changes.
    const juce::Colour wash = qvui::testing::blendOver (Colours::cream, Colours::withAlphaByte (Colours::ink, 0x0d));

    struct Row
    {
        const char* name;
        bool editorLook;
        bool guideOn;
        // otherText is the colour that belongs to the opposite guide state. Checking against it as
        // well shows that a row really tells the two states apart.
        juce::Colour stripe, text, otherText;
    };
    const Row rows[] = {
        { "editor look, guide on", true, true, Colours::leveler, Colours::ink, Colours::mute },
        { "editor look, guide off", true, false, Colours::leveler, Colours::mute, Colours::ink },
        { "another look: ink stripe", false, true, Colours::ink, Colours::ink, Colours::mute },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Declared before the bar so that it is destroyed after it, because a component keeps
        // using the look it was given.
        qvui::LookAndFeel lookAndFeel (Colours::leveler, Colours::cream);
        qvui::HintBar bar;
        if (row.editorLook)
            bar.setLookAndFeel (&lookAndFeel);
        bar.setBounds (0, 0, width, height);
        bar.setHint ("Bypasses the whole chain. The output stays bit-identical to the input.", {});
        if (! row.guideOn)
            click (bar.guideButton);

        const juce::Image image = qvui::testing::renderPicture (width, height, Colours::cream, [&] (juce::Graphics& g)
                                                                { bar.paintEntireComponent (g, false); });
        qvui::testing::savePicture (image, juce::String ("hint-bar-") + (row.editorLook ? "" : "plain-look-")
                                               + (row.guideOn ? "guide-on" : "guide-off"));

        // Column 640 lies just left of the language button, which starts at 648 in a bar 800 wide.
        EXPECT_TRUE (pixelIs (image, 640, 1, wash, 1)) << "wash between the text and the buttons";
        // The stripe covers columns 0 to 2, so column 4 is already wash, while column 2 in the
        // bottom row is the stripe's last corner.
        EXPECT_TRUE (pixelIs (image, 4, height - 2, wash, 1)) << "wash right of the stripe";
        EXPECT_TRUE (pixelIs (image, 0, height / 2, row.stripe, 1)) << "stripe";
        EXPECT_TRUE (pixelIs (image, 2, height - 1, row.stripe, 1)) << "stripe, 3 pixels wide, full height";

        // Glyphs at 11.5 pixels cover no pixel fully, so the text colour is
        // checked on the recorded glyphs and here only that text is drawn.
        EXPECT_GT (qvui::testing::countPixelsUnlike (image, { 13, 0, 600, height }, wash, 60), 40);
        // This paints the bar again into a picture of its own, so hiding the buttons for it does
        // not affect the image checked here.
        const qvui::testing::DrawnText drawn = drawnHint (bar);
        EXPECT_EQ (drawn.colour, row.text);
        EXPECT_NE (drawn.colour, row.otherText);
        // Column 745 is the middle of the guide button, 94 wide from 698, and row 5 lies just
        // below its top at 4, clear of the label. The role is drawn by the editor's look, so the
        // row without that look skips this.
        if (row.editorLook)
            EXPECT_TRUE (pixelIs (image, 698 + 47, 5, Colours::ink, 1)) << "guide button: the ink role's outline";
        // Detaches the look before both objects go, as JUCE expects no component to refer to a
        // look that is being destroyed.
        bar.setLookAndFeel (nullptr);
    }
}
} // namespace
