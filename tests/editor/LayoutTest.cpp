/*
 * Checks the editor's geometry against written-out coordinates: where the page's children sit, how
 * large the page and window are, and which scroll bars show. The expected placements form one
 * table computed from the page's content width, and the layout tests compare the live editor with
 * it in both directions, so a misplaced component and an extra visible one both fail. Tests with
 * an editor resize it or switch its view first and read bounds afterwards. The last two tests need
 * no editor and call static functions that turn display areas into room, and room into a window
 * size.
 */
#include "EditorFixture.h"

#include <set>

namespace
{
using qvam::editortest::EditorTest;
using Rect = juce::Rectangle<int>;

struct Placement
{
    const char* name;
    juce::Component* component;
    Rect bounds;
};

/** Where every visible page child belongs for content width w. */
std::vector<Placement> expectedPlacements (QuorvelAmbrelEditor& e, bool expanded, int w)
{
    // Rows that both views share. Entries using w are anchored to the right margin: on a 744 pixel
    // page w is 692, so the target tag starts at 594 and ends at 718, which is 26 + w.
    std::vector<Placement> rows {
        { "top bar", &e.topBar, { 26, 10, w, 40 } },
        { "hint bar", &e.hintBar, { 26, 56, w, 32 } },
        { "in readout", &e.inReadout, { 26, 94, 172, 100 } },
        { "out readout", &e.outReadout, { 208, 94, 216, 100 } },
        { "gain readout", &e.gainReadout, { 434, 94, 150, 100 } },
        { "target tag", &e.targetTag, { w - 98, 98, 124, 24 } },
        { "reset button", &e.resetButton, { w - 98, 128, 124, 30 } },
        { "input tag", &e.inTag, { 26, 198, 172, 18 } },
        { "input bar", &e.inBar, { 26, 220, 172, 14 } },
        { "output tag", &e.outTag, { 208, 198, 216, 18 } },
        { "output bar", &e.outBar, { 208, 220, 216, 14 } },
        { "leveler tag", &e.levelerTag, { 434, 198, 150, 18 } },
        { "gain bar", &e.gainBar, { 434, 220, 150, 14 } },
        { "ceiling knob", &e.ceilingKnob, { w - 70, 230, 96, 112 } },
    };
    // The profile segment, the toggles and the badge appear in both views at different bounds, so
    // each view adds its own rows for them.
    if (! expanded)
    {
        rows.insert (rows.end(), {
            { "profile segment", &e.profileSegment, { 26, 262, 260, 32 } },
            { "leveler toggle", &e.levelerToggle, { 290, 262, 68, 32 } },
            { "limiter toggle", &e.limiterToggle, { 362, 262, 68, 32 } },
            { "de-clip toggle", &e.declipToggle, { 434, 262, 72, 32 } },
            { "tonal keep toggle", &e.tonalKeepToggle, { 510, 262, 104, 32 } },
            { "guard toggle", &e.guardToggle, { 26, 306, 184, 30 } },
            { "badge", &e.badge, { 222, 294, 340, 56 } },
        });
        return rows;
    }
    // The cap stops the binaural pair from moving further right on wide pages. On a 924 pixel page
    // w is 872, the cap gives 856, the readout starts at 574 and the knob at 778.
    const int binauralRight = std::min (w, 856);
    // The stage bars stretch with the page, while the knobs and the lower segments stay put. For w
    // = 872 a stage bar is 162 wide and ends at 818, 80 short of the right margin at 898. The
    // guard bar stops growing at 536 - 196 = 340, the width of the badge.
    rows.insert (rows.end(), {
        { "profile segment", &e.profileSegment, { 26, 262, 330, 32 } },
        { "leveler toggle", &e.levelerToggle, { 360, 262, 72, 32 } },
        { "limiter toggle", &e.limiterToggle, { 436, 262, 72, 32 } },
        { "de-clip toggle", &e.declipToggle, { 512, 262, 76, 32 } },
        { "tonal keep toggle", &e.tonalKeepToggle, { 592, 262, 110, 32 } },
        { "leveler stage bar", &e.levelerStageBar, { 656, 412, w - 710, 13 } },
        { "transient stage bar", &e.transientStageBar, { 656, 446, w - 710, 13 } },
        { "limiter stage bar", &e.limiterStageBar, { 656, 480, w - 710, 13 } },
        { "tonal stage bar", &e.tonalStageBar, { 656, 514, w - 710, 13 } },
        { "target knob", &e.targetKnob, { 26, 576, 88, 120 } },
        { "time knob", &e.timeKnob, { 122, 576, 88, 120 } },
        { "boost knob", &e.boostKnob, { 218, 576, 88, 120 } },
        { "cut knob", &e.cutKnob, { 314, 576, 88, 120 } },
        { "transient knob", &e.transientKnob, { 410, 576, 88, 120 } },
        { "limiter mode segment", &e.limiterModeSegment, { 546, 602, 270, 32 } },
        { "detection segment", &e.detectionSegment, { 546, 666, 190, 32 } },
        { "guard toggle", &e.guardToggle, { 26, 758, 184, 32 } },
        { "badge", &e.badge, { 222, 738, 340, 62 } },
        { "binaural readout", &e.binauralReadout, { binauralRight - 282, 738, 196, 62 } },
        { "binaural limit knob", &e.binauralLimitKnob, { binauralRight - 78, 726, 104, 104 } },
        { "guard bar", &e.guardBar, { 222, 820, std::min (w, 536) - 196, 12 } },
    });
    return rows;
}

/** Every visible page child sits where the view puts it for the page's
    current width, and nothing else on the page is visible. */
void expectPageLaidOutFor (QuorvelAmbrelEditor& editor, bool expanded)
{
    const auto placements = expectedPlacements (editor, expanded, editor.page.getWidth() - 52);
    std::set<juce::Component*> placed;
    for (const Placement& p : placements)
    {
        EXPECT_EQ (p.component->getBounds(), p.bounds) << p.name;
        EXPECT_TRUE (p.component->isVisible()) << p.name;
        // Bounds are relative to the parent, so equal numbers prove the position only if the page
        // itself is the parent.
        EXPECT_EQ (p.component->getParentComponent(), &editor.page) << p.name;
        placed.insert (p.component);
    }
    // The reverse check: a component left visible from the other view has no row in the table,
    // which the loop over the placements can't notice.
    for (juce::Component* child : editor.page.getChildren())
        if (child->isVisible())
            EXPECT_EQ (placed.count (child), 1u) << child->getName();
}

struct WindowCase
{
    bool expanded;
    int width, height;
    // The brand panel takes 236 pixels of the window's width, and a visible bar takes 10 from the
    // other direction: 1400 - 236 - 10 = 1154 with the vertical bar, 420 - 10 = 410 with the
    // horizontal one.
    int pageWidth, pageHeight;
    bool horizontalBar, verticalBar;
};

class PageLayout : public EditorTest, public ::testing::WithParamInterface<WindowCase>
{
};

TEST_P (PageLayout, PlacesEveryComponentAndSizesThePage)
{
    const WindowCase& c = GetParam();
    // The view goes first because setExpanded can resize the window itself; in the other order it
    // could overwrite the size under test.
    editor->setExpanded (c.expanded);
    editor->setSize (c.width, c.height);

    EXPECT_EQ (editor->brandPanel.getBounds(), Rect (0, 0, 236, c.height));
    EXPECT_EQ (editor->viewport.getBounds(), Rect (236, 0, c.width - 236, c.height));
    EXPECT_EQ (editor->page.getWidth(), c.pageWidth);
    EXPECT_EQ (editor->page.getHeight(), c.pageHeight);
    EXPECT_EQ (editor->viewport.getHorizontalScrollBar().isVisible(), c.horizontalBar);
    EXPECT_EQ (editor->viewport.getVerticalScrollBar().isVisible(), c.verticalBar);

    expectPageLaidOutFor (*editor, c.expanded);
}

// The lowest windows show the smallest page heights, 392 compact and 884 expanded. At 860 by 420
// the 410 pixels left above the horizontal bar still exceed 392, so no vertical bar appears; at
// 860 by 320 both bars do.
INSTANTIATE_TEST_SUITE_P (
    Windows, PageLayout,
    ::testing::Values (
        // Preferred sizes: the page is exactly its minimum, no scroll bars.
        WindowCase { false, 980, 420, 744, 420, false, false },
        WindowCase { true, 1160, 912, 924, 912, false, false },
        // Wider and taller windows stretch the page.
        WindowCase { false, 1400, 600, 1164, 600, false, false },
        WindowCase { true, 1600, 1400, 1364, 1400, false, false },
        // Lower than the page: the vertical bar takes its 10 pixels.
        WindowCase { true, 1400, 700, 1154, 884, false, true },
        // Narrower than the page minimum: the horizontal bar shows.
        WindowCase { false, 860, 420, 744, 410, true, false },
        WindowCase { false, 860, 320, 744, 392, true, true },
        WindowCase { true, 860, 600, 924, 884, true, true }));

TEST_F (EditorTest, DetailTwiceReturnsToCompactAndTogglesExactlyTheExpandedComponents)
{
    const auto visibleChildren = [this]
    {
        std::set<juce::Component*> visible;
        for (juce::Component* child : editor->page.getChildren())
            if (child->isVisible())
                visible.insert (child);
        return visible;
    };
    ASSERT_EQ (editor->getWidth(), 980);
    ASSERT_EQ (editor->getHeight(), 420);
    EXPECT_EQ (editor->topBar.detail.getButtonText(), "DETAIL");
    const auto compactVisible = visibleChildren();

    editor->topBar.detail.onClick();
    EXPECT_TRUE (editor->isExpanded());
    EXPECT_TRUE (processor->uiExpanded);
    EXPECT_EQ (editor->getWidth(), 1160);
    EXPECT_EQ (editor->getHeight(), 912);
    EXPECT_EQ (editor->topBar.detail.getButtonText(), "COMPACT");
    EXPECT_FALSE (editor->brandPanel.isCompact());
    const auto expandedVisible = visibleChildren();

    std::set<juce::Component*> added;
    for (juce::Component* c : expandedVisible)
        if (compactVisible.count (c) == 0)
            added.insert (c);
    // Four stage bars, five knobs, two segments, the binaural readout with its knob and the guard
    // bar make 14. A compact component that vanished in the expanded view would break this sum.
    EXPECT_EQ (compactVisible.size() + 14, expandedVisible.size());
    const auto expandedOnly = editor->expandedOnlyComponents();
    EXPECT_EQ (added, std::set<juce::Component*> (expandedOnly.begin(), expandedOnly.end()));

    editor->topBar.detail.onClick();
    EXPECT_FALSE (editor->isExpanded());
    EXPECT_FALSE (processor->uiExpanded);
    EXPECT_EQ (editor->getWidth(), 980);
    EXPECT_EQ (editor->getHeight(), 420);
    EXPECT_EQ (editor->topBar.detail.getButtonText(), "DETAIL");
    EXPECT_TRUE (editor->brandPanel.isCompact());
    EXPECT_EQ (visibleChildren(), compactVisible);
}

// On a small screen both views get the same window size, and a window the
// user has already brought to the other view's size keeps it: the page must
// still be laid out for the new view, although the window does not resize.
TEST_F (EditorTest, SwitchingTheViewAtAnUnchangedWindowSizeLaysThePageOut)
{
    // The window is first brought to the size the next view will ask for.
    const struct
    {
        bool expandedAfter;
        int width, height;
        Rect page;
    } switches[] = {
        { true, 1160, 912, { 0, 0, 924, 912 } },
        { false, 980, 420, { 0, 0, 744, 420 } },
    };
    // The rows depend on each other: the first click leaves the compact view the fixture starts
    // in, and the second starts from the expanded view.
    for (const auto& step : switches)
    {
        // With the window already at the size the click asks for, JUCE sends no resized() for it,
        // so the switch has to lay the page out itself.
        editor->setSize (step.width, step.height);
        editor->topBar.detail.onClick();
        ASSERT_EQ (editor->isExpanded(), step.expandedAfter);
        ASSERT_EQ (editor->getWidth(), step.width);
        ASSERT_EQ (editor->getHeight(), step.height);
        EXPECT_EQ (editor->page.getBounds(), step.page);
        expectPageLaidOutFor (*editor, step.expandedAfter);
    }
}

TEST_F (EditorTest, ReopeningKeepsTheExpandedView)
{
    editor->setExpanded (true);
    reopen();
    EXPECT_TRUE (editor->isExpanded());
    EXPECT_EQ (editor->getHeight(), 912);
    EXPECT_TRUE (editor->targetKnob.isVisible());
}

TEST_F (EditorTest, ResizingToTheSamePageSizeStillLaysOut)
{
    // Lower than the page's minimum height: a height change keeps the page size.
    editor->setSize (1000, 320);
    const Rect pageBounds = editor->page.getBounds();
    // Deliberately wrong bounds, so that the readout returns to its place only if a layout really
    // ran.
    editor->inReadout.setBounds (0, 0, 1, 1);
    // At 320 and 330 the page keeps its 392 pixel minimum height, so a layout triggered only by a
    // page size change would be skipped.
    editor->setSize (1000, 330);
    ASSERT_EQ (editor->page.getBounds(), pageBounds);
    EXPECT_EQ (editor->inReadout.getBounds(), Rect (26, 94, 172, 100));
    editor->inReadout.setBounds (0, 0, 1, 1);
    editor->resized();
    EXPECT_EQ (editor->inReadout.getBounds(), Rect (26, 94, 172, 100));
}

TEST_F (EditorTest, TheResizeLimitsAreSet)
{
    juce::ComponentBoundsConstrainer* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 860);
    EXPECT_EQ (constrainer->getMinimumHeight(), 320);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1600);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1400);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_TRUE (editor->isOpaque());
}

// The expected sizes follow from the room less 40 by 80 pixels, held between 860 by 320 and the
// view's preferred size. Room of 1024 by 600 gives 984 by 520; a width of 899 leaves 859, which is
// raised to 860; 100000 by 100000 gives the full 1160 by 912.
TEST (WindowSize, FollowsTheScreenRoom)
{
    const struct
    {
        const char* name;
        bool expanded;
        juce::Point<int> room;
        juce::Point<int> expected;
    } cases[] = {
        { "large screen, compact", false, { 1920, 1200 }, { 980, 420 } },
        { "large screen, expanded", true, { 1920, 1200 }, { 1160, 912 } },
        { "no limit", true, { 100000, 100000 }, { 1160, 912 } },
        { "narrow screen", false, { 899, 1200 }, { 860, 420 } },
        { "low screen", true, { 1920, 399 }, { 1160, 320 } },
        { "narrow and low", true, { 800, 300 }, { 860, 320 } },
        { "just wide enough", false, { 900, 1200 }, { 860, 420 } },
        { "laptop, expanded", true, { 1280, 800 }, { 1160, 720 } },
        { "small laptop, expanded", true, { 1024, 600 }, { 984, 520 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (QuorvelAmbrelEditor::windowSizeFor (c.expanded, c.room), c.expected) << c.name;
}

juce::Displays::Display display (Rect total, Rect user)
{
    juce::Displays::Display d;
    d.totalArea = total;
    d.userArea = user;
    return d;
}

TEST (ScreenRoom, TheDisplayAtOrNearestTheMouseDecides)
{
    // Total and user areas differ so that the cases show which one is used: the result is the user
    // area's size, 1920 by 1000 here, without its 25 pixel offset.
    const auto left = display ({ 0, 0, 1920, 1080 }, { 0, 25, 1920, 1000 });
    const auto right = display ({ 1920, 0, 1280, 800 }, { 1920, 0, 1280, 760 });
    // This display is 399 high, and 399 - 80 = 319 falls below the 320 minimum. With the mouse on
    // it the expected room is 100000 by 100000, the same as with no display at all, and not the
    // room of the left display.
    const auto tiny = display ({ 0, 2000, 800, 399 }, { 0, 2000, 800, 399 });
    const struct
    {
        const char* name;
        juce::Array<juce::Displays::Display> displays;
        juce::Point<int> mouse;
        juce::Point<int> expected;
    } cases[] = {
        { "on the left display", { left, right }, { 100, 100 }, { 1920, 1000 } },
        { "on the right display", { left, right }, { 2000, 100 }, { 1280, 760 } },
        { "off both, nearer the right", { left, right }, { 3300, 400 }, { 1280, 760 } },
        { "off both, nearer the left", { left, right }, { -50, 500 }, { 1920, 1000 } },
        { "equal distance: the later display", { display ({ 0, 0, 1000, 1000 }, { 0, 0, 1000, 900 }),
                                                 display ({ 2000, 0, 1000, 1000 }, { 2000, 0, 1000, 800 }) },
          { 1500, 500 }, { 1000, 800 } },
        { "a display too low to matter", { left, tiny }, { 10, 2100 }, { 100000, 100000 } },
        { "no display", {}, { 0, 0 }, { 100000, 100000 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (QuorvelAmbrelEditor::roomOnDisplays (c.displays, c.mouse), c.expected) << c.name;
}
} // namespace
