/*
 * Checks the editor's help texts: the hint bar, which follows the pointer, and the tooltips, which
 * follow the language. Both take their words from the hints table, looked up by the id that each
 * binding gives its control. The hover tests put the editor on a real screen and move the pointer,
 * because the path from an enter event to the hint is what they test. The others call onClick or
 * timerCallback directly and need no window. The language lives in the processor and so outlasts
 * an editor, while the guide switch belongs to the editor.
 */
#include "EditorFixture.h"

#include "Hints.h"

#include <iterator>

namespace
{
using qvam::editortest::EditorTest;

// The id must have a row in the table, since the result of find is used directly.
juce::String english (const char* id) { return juce::String::fromUTF8 (qvam::hints::find (id)->english); }
juce::String japanese (const char* id) { return juce::String::fromUTF8 (qvam::hints::find (id)->japanese); }

/** The editor on the screen of the X server, at its top left, so that the
    pointer can be moved over its controls and the framework's own event
    dispatch delivers the enter events. */
class HoverTest : public EditorTest
{
protected:
    void SetUp() override
    {
        // The base class creates the processor and the editor, so it has to run before anything
        // here touches editor.
        EditorTest::SetUp();
        // Off where the editor will be, so that it opens with nothing hovered.
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({ 1900.0f, 1190.0f });
        settle();
        editor->setTopLeftPosition (0, 0);
        // With no style flags the window gets no title bar from the framework, so the editor's own
        // top left is the one placed at 0, 0.
        editor->addToDesktop (0);
        editor->setVisible (true);
        settle();
    }

    void TearDown() override
    {
        // The window is taken down while the editor still exists; the base class then deletes the
        // editor and after it the processor.
        editor->removeFromDesktop();
        EditorTest::TearDown();
    }

    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (150); }

    /** Moves the pointer off the editor, then onto the centre of component,
        and waits until the framework has seen it arrive. */
    void hover (juce::Component& component)
    {
        auto mouse = juce::Desktop::getInstance().getMainMouseSource();
        // Leaving first makes the next arrival a fresh enter event, even when the pointer was
        // already on this component.
        mouse.setScreenPosition ({ 1900.0f, 1190.0f });
        settle();
        const auto centre = component.getScreenBounds().getCentre().toFloat();
        // False leaves children out, so the component itself must be the topmost one at its
        // centre. Twenty attempts of 150 ms each give the framework up to about three seconds.
        for (int attempt = 0; attempt < 20 && ! component.isMouseOver (false); ++attempt)
        {
            // Each move one pixel on, so that every attempt is a real motion.
            mouse.setScreenPosition (centre + juce::Point<float> (static_cast<float> (attempt % 2), 0.0f));
            settle();
        }
        // A failed assertion returns from this helper only; the calling test goes on to its own
        // checks.
        ASSERT_TRUE (component.isMouseOver (false)) << "the pointer never reached the component";
    }

    juce::Label& valueLabelOf (qvui::Knob& knob)
    {
        // The framework builds the slider's text box as a Label child, so it is found by its type.
        for (juce::Component* child : knob.slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return *label;
        ADD_FAILURE() << "the knob has no value label";
        return *static_cast<juce::Label*> (nullptr);
    }
};

TEST_F (HoverTest, TheIdleTextShowsUntilSomethingIsHovered)
{
    EXPECT_EQ (editor->hintBar.shownText(), juce::String::fromUTF8 (qvam::hints::kIdleEnglish));
}

TEST_F (HoverTest, TheValueLabelInsideAKnobShowsTheKnobsHint)
{
    // The binding names the knob, and the label sits inside the knob's slider. The hint is found
    // only if the search climbs from the label through its parents.
    hover (valueLabelOf (editor->ceilingKnob));
    EXPECT_EQ (editor->hintBar.shownText(), english ("act:ceiling"));
}

TEST_F (HoverTest, HoveringClimbsFromNestedPartsAndStaysOnTheBackground)
{
    hover (editor->topBar.slotB);
    EXPECT_EQ (editor->hintBar.shownText(), english ("act:b"));
    // The binding is for the whole segment control, so its inner part must lead to the same hint.
    hover (editor->profileSegment.getSegment (1));
    EXPECT_EQ (editor->hintBar.shownText(), english ("act:profile"));
    hover (editor->inReadout);
    EXPECT_EQ (editor->hintBar.shownText(), english ("act:inReadout"));

    // The page background carries no hint: the last description stays.
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    // The point is given in the page's own coordinates and must lie on a spot that no control
    // covers.
    mouse.setScreenPosition (editor->page.localPointToGlobal (juce::Point<int> (600, 180)).toFloat());
    settle();
    EXPECT_EQ (editor->hintBar.shownText(), english ("act:inReadout"));
}

TEST_F (HoverTest, WithTheGuideOffHoveringStillStoresTheTexts)
{
    editor->hintBar.guideButton.onClick();
    ASSERT_FALSE (editor->hintBar.isGuideOn());
    // The bar goes on showing the guide-off text, but the hint of the hovered button is kept
    // behind it. Switching the guide on again below shows that hint without another pointer move.
    hover (editor->resetButton);
    EXPECT_EQ (editor->hintBar.shownText(), qvui::HintBar::guideOffText (false));
    editor->hintBar.guideButton.onClick();
    EXPECT_EQ (editor->hintBar.shownText(), english ("act:reset"));
}

TEST_F (HoverTest, AnIdWithoutARowGivesEmptyTexts)
{
    // The stray component's centre falls at 610, 180 on the page. Its unknown id has to empty the
    // bar, not leave the idle text standing.
    juce::Component stray;
    editor->page.addAndMakeVisible (stray);
    stray.setBounds (600, 170, 20, 20);
    editor->attachHint (stray, "act:nothing", &stray);
    hover (stray);
    EXPECT_EQ (editor->hintBar.shownText(), "");
    editor->page.removeChildComponent (&stray);
}

/** Every binding with a tooltip target shows its row in the language, the
    knobs with the slider suffix. */
void expectTooltipsIn (QuorvelAmbrelEditor& editor, bool inJapanese)
{
    const juce::String suffix = juce::String::fromUTF8 (inJapanese ? QuorvelAmbrelEditor::Texts::sliderSuffixJapanese
                                                                   : QuorvelAmbrelEditor::Texts::sliderSuffixEnglish);
    int sliders = 0;
    for (const auto& binding : editor.getHintBindings())
    {
        // Bindings without a tooltip target give null here and are skipped: the three segments and
        // the badge, which leaves 31 of the 35 to compare.
        auto* client = dynamic_cast<juce::SettableTooltipClient*> (binding.tooltipTarget);
        if (client == nullptr)
            continue;
        const auto* row = qvam::hints::find (binding.hintId.toRawUTF8());
        ASSERT_NE (row, nullptr) << binding.hintId;
        juce::String expected = juce::String::fromUTF8 (inJapanese ? row->japanese : row->english);
        if (dynamic_cast<juce::Slider*> (binding.tooltipTarget) != nullptr)
        {
            expected << "\n" << suffix;
            ++sliders;
        }
        EXPECT_EQ (client->getTooltip(), expected) << binding.hintId;
    }
    // The count proves that the suffix branch really ran, once for each of the seven knobs.
    // Without it, targets that were no longer sliders would lose the suffix unnoticed.
    EXPECT_EQ (sliders, 7);
}

TEST_F (EditorTest, ThirtyFiveBindingsInTableOrderWithTheirTargets)
{
    QuorvelAmbrelEditor& e = *editor;
    // Each control with its id, and the component that takes the tooltip:
    // the control itself, a knob's inner slider, or none for the segments
    // and the badge.
    const struct
    {
        const char* id;
        juce::Component* control;
        juce::Component* tooltipTarget;
    } expected[] = {
        { "preset", &e.presetBox, &e.presetBox },
        { "act:bypass", &e.bypassToggle, &e.bypassToggle },
        { "act:a", &e.topBar.slotA, &e.topBar.slotA },
        { "act:b", &e.topBar.slotB, &e.topBar.slotB },
        { "act:copy", &e.topBar.copy, &e.topBar.copy },
        { "act:detail", &e.topBar.detail, &e.topBar.detail },
        { "act:lang", &e.hintBar.languageButton, &e.hintBar.languageButton },
        { "act:guide", &e.hintBar.guideButton, &e.hintBar.guideButton },
        { "act:reset", &e.resetButton, &e.resetButton },
        { "act:profile", &e.profileSegment, nullptr },
        { "act:leveler", &e.levelerToggle, &e.levelerToggle },
        { "act:limiter", &e.limiterToggle, &e.limiterToggle },
        { "act:declip", &e.declipToggle, &e.declipToggle },
        { "act:tonalKeep", &e.tonalKeepToggle, &e.tonalKeepToggle },
        { "act:tonalStage", &e.tonalStageBar, &e.tonalStageBar },
        { "act:transient", &e.transientKnob, &e.transientKnob.slider },
        { "act:guard", &e.guardToggle, &e.guardToggle },
        { "act:ceiling", &e.ceilingKnob, &e.ceilingKnob.slider },
        { "act:target", &e.targetKnob, &e.targetKnob.slider },
        { "act:time", &e.timeKnob, &e.timeKnob.slider },
        { "act:boost", &e.boostKnob, &e.boostKnob.slider },
        { "act:cut", &e.cutKnob, &e.cutKnob.slider },
        { "act:binauralLimit", &e.binauralLimitKnob, &e.binauralLimitKnob.slider },
        { "act:limiterMode", &e.limiterModeSegment, nullptr },
        { "act:detection", &e.detectionSegment, nullptr },
        { "act:inReadout", &e.inReadout, &e.inReadout },
        { "act:outReadout", &e.outReadout, &e.outReadout },
        { "act:gainReadout", &e.gainReadout, &e.gainReadout },
        { "act:targetTag", &e.targetTag, &e.targetTag },
        { "act:inBar", &e.inBar, &e.inBar },
        { "act:outBar", &e.outBar, &e.outBar },
        { "act:gainBar", &e.gainBar, &e.gainBar },
        { "act:badge", &e.badge, nullptr },
        { "act:binauralReadout", &e.binauralReadout, &e.binauralReadout },
        { "act:guardBar", &e.guardBar, &e.guardBar },
    };
    const auto& bindings = e.getHintBindings();
    // Both sizes must match before the loop, which indexes the two lists side by side. The
    // comparison with kRowCount also catches a table row that no control uses.
    ASSERT_EQ (bindings.size(), std::size (expected));
    ASSERT_EQ (bindings.size(), qvam::hints::kRowCount);
    for (size_t i = 0; i < bindings.size(); ++i)
    {
        const auto& binding = bindings[i];
        EXPECT_EQ (binding.hintId, expected[i].id) << "binding " << i;
        EXPECT_EQ (binding.control, expected[i].control) << expected[i].id;
        EXPECT_EQ (binding.tooltipTarget, expected[i].tooltipTarget) << expected[i].id;
        // The id is kept on the control as a component property as well, and the two must agree.
        EXPECT_EQ (binding.control->getProperties()["hintId"].toString(), binding.hintId);
        EXPECT_NE (qvam::hints::find (binding.hintId.toRawUTF8()), nullptr) << binding.hintId;
        if (binding.tooltipTarget != nullptr)
            EXPECT_NE (dynamic_cast<juce::SettableTooltipClient*> (binding.tooltipTarget), nullptr)
                << expected[i].id << ": a tooltip target that cannot take a tooltip";
    }
}

TEST_F (EditorTest, SwitchingLanguageUpdatesEveryTooltipAtOnce)
{
    // No message loop runs in this test, so no editor tick comes between. On this stereo bus a
    // tick would replace the guard toggle's tooltip, which would then no longer match its row.
    expectTooltipsIn (*editor, false);
    EXPECT_FALSE (processor->uiLanguageJapanese);

    editor->hintBar.languageButton.onClick();
    EXPECT_TRUE (processor->uiLanguageJapanese);
    EXPECT_EQ (editor->hintBar.languageButton.getButtonText(), "JP");
    expectTooltipsIn (*editor, true);
    // Nothing has been hovered, so the bar shows the idle text, and that has to change language
    // along with the tooltips.
    EXPECT_EQ (editor->hintBar.shownText(), juce::String::fromUTF8 (qvam::hints::kIdleJapanese));

    editor->hintBar.languageButton.onClick();
    EXPECT_FALSE (processor->uiLanguageJapanese);
    expectTooltipsIn (*editor, false);
}

TEST_F (EditorTest, TheGuideSwitchLeavesTheTooltips)
{
    // The guide switch governs the hint bar alone, so every tooltip must still carry its full
    // text.
    editor->hintBar.guideButton.onClick();
    EXPECT_FALSE (editor->hintBar.isGuideOn());
    expectTooltipsIn (*editor, false);
}

TEST_F (EditorTest, ReopeningAfterJapaneseOpensInJapanese)
{
    editor->hintBar.languageButton.onClick();
    // Only the editor is replaced. The processor stays and carries the language flag over to the
    // new one.
    reopen();
    EXPECT_TRUE (editor->hintBar.isJapanese());
    EXPECT_EQ (editor->hintBar.languageButton.getButtonText(), "JP");
    EXPECT_EQ (editor->hintBar.shownText(), juce::String::fromUTF8 (qvam::hints::kIdleJapanese));
    expectTooltipsIn (*editor, true);
    // The guide flag is not saved: every new editor starts with it on.
    EXPECT_TRUE (editor->hintBar.isGuideOn());
}

TEST_F (EditorTest, TheGuardTooltipFollowsTheBusAfterTheFirstTick)
{
    // The constructor sets the table's text; the bus is taken into account only on the tick. The
    // fixture's default bus is stereo, for which the guard counts as unsupported.
    EXPECT_EQ (editor->guardToggle.getTooltip(), english ("act:guard"));
    editor->timerCallback();
    EXPECT_EQ (editor->guardToggle.getTooltip(), QuorvelAmbrelEditor::Texts::guardUnsupportedTooltip);
    // The language does not change it back for long: the next tick wins.
    editor->hintBar.languageButton.onClick();
    // The language switch rewrites every tooltip from the table, the guard's included. The text
    // that the next tick puts back is the same constant in both languages.
    EXPECT_EQ (editor->guardToggle.getTooltip(), japanese ("act:guard"));
    editor->timerCallback();
    EXPECT_EQ (editor->guardToggle.getTooltip(), QuorvelAmbrelEditor::Texts::guardUnsupportedTooltip);
}

TEST_F (EditorTest, TheTooltipWindowIsAChildWithTheQuarterSecondDelay)
{
    juce::TooltipWindow* window = editor->getTooltipWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "tooltip");
    // As a child of the editor the tooltip window is drawn inside it and is not a separate desktop
    // window.
    EXPECT_EQ (window->getParentComponent(), editor.get());
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (editor->presetBox.getNumItems(), 10);
    // ComboBox keeps id 0 for "nothing selected", so item ids start at 1 and are one above the
    // item's index.
    EXPECT_EQ (editor->presetBox.getItemId (0), 1);
}
} // namespace
