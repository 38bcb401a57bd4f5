/*
 * Checks a top bar in two ways: by asking it and its children for bounds, texts and states, and by
 * painting it into an image and sampling pixels. BarUnderTest builds the bar with plain components
 * in place of the editor's controls, and the TopBarPixels fixture adds the look and feel that
 * supplies the accent colours. The pixel tests take their coordinates from the 800-pixel layout
 * that the layout tests pin down, so a change of widths or gaps has to be carried into both. Tests
 * that walk a table of steps keep one bar throughout, so the order of their rows matters.
 */
#include "GlyphRecorder.h"
#include "PictureSupport.h"
#include "RepaintCounter.h"

#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/LookAndFeel.h"
#include "ui/TopBar.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace
{
using qvui::Colours;
using qvui::testing::countPixelsUnlike;
using qvui::testing::pixelIs;

// The expected rectangles below spell this height out as 40, so the two have to change together.
constexpr int kBarHeight = 40;
// A text-on-accent colour unlike cream, so that the pictures show it is used.
const juce::Colour kOnAccent { 0xfff0e060u };

/** A top bar with stand-ins for the editor's preset box and bypass toggle. */
struct BarUnderTest
{
    // The controls are handed over before the bar gets its size, so the layout at that size
    // already includes them. The opposite order has its own test below.
    BarUnderTest (int width, bool withPreset, bool withBypass)
    {
        if (withPreset)
            bar.setPresetControl (preset);
        if (withBypass)
            bar.setBypassControl (bypass);
        bar.setBounds (0, 0, width, kBarHeight);
    }

    // Members are destroyed in reverse order, so the two controls leave the bar while it still
    // exists.
    qvui::TopBar bar;
    juce::Component preset;
    juce::Component bypass;
};

using Box = juce::Rectangle<int>;

// Space is handed out in a fixed order: from the left the preset box, A, B and copy, then from the
// right detail and bypass, and the status gets what remains. Whatever comes late in that order is
// the first to shrink to zero width.
TEST (TopBarLayout, ChildrenTakeTheirWidthsFromWhatIsLeft)
{
    struct Row
    {
        const char* name;
        int width;
        bool withPreset, withBypass;
        // An empty Box stands for a control that the row does not add; it is not compared. The
        // status is an area of the bar rather than a child.
        Box preset, slotA, slotB, copy, detail, bypass, status;
    };
    // At 800 pixels with both controls, A covers 240 to 274 and B starts at 273, so their outlines
    // share a column. Copy ends at 400 and detail starts at 708; 8 pixels left of that ends the
    // bypass, 614 to 700. The status keeps 12 pixels from each neighbour: 412 to 602, which is 190
    // wide. At 300 pixels, 26 remain after A, so B is 26 wide and, moved left by one, covers 273
    // to 299.
    const Row rows[] = {
        { "500 wide, both controls: no room for bypass or status", 500, true, true,
          { 0, 0, 230, 40 }, { 240, 0, 34, 40 }, { 273, 0, 34, 40 }, { 314, 0, 86, 40 }, { 408, 0, 92, 40 },
          { 400, 0, 0, 40 }, { 412, 0, 0, 40 } },
        { "800 wide, both controls", 800, true, true,
          { 0, 0, 230, 40 }, { 240, 0, 34, 40 }, { 273, 0, 34, 40 }, { 314, 0, 86, 40 }, { 708, 0, 92, 40 },
          { 614, 0, 86, 40 }, { 412, 0, 190, 40 } },
        { "800 wide, no bypass: the status takes its room", 800, true, false,
          { 0, 0, 230, 40 }, { 240, 0, 34, 40 }, { 273, 0, 34, 40 }, { 314, 0, 86, 40 }, { 708, 0, 92, 40 },
          {}, { 412, 0, 276, 40 } },
        { "800 wide, no preset: the buttons move to the left end", 800, false, false,
          {}, { 10, 0, 34, 40 }, { 43, 0, 34, 40 }, { 84, 0, 86, 40 }, { 708, 0, 92, 40 },
          {}, { 182, 0, 506, 40 } },
        { "300 wide: B gets the last 26 pixels", 300, true, true,
          { 0, 0, 230, 40 }, { 240, 0, 34, 40 }, { 273, 0, 26, 40 }, { 300, 0, 0, 40 }, { 300, 0, 0, 40 },
          { 300, 0, 0, 40 }, { 312, 0, 0, 40 } },
        { "200 wide: the preset box takes everything", 200, true, true,
          { 0, 0, 200, 40 }, { 200, 0, 0, 40 }, { 199, 0, 0, 40 }, { 200, 0, 0, 40 }, { 200, 0, 0, 40 },
          { 200, 0, 0, 40 }, { 212, 0, 0, 40 } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A new bar for each row, so no control or width carries over.
        BarUnderTest subject (row.width, row.withPreset, row.withBypass);
        if (row.withPreset)
            EXPECT_EQ (subject.preset.getBounds(), row.preset);
        if (row.withBypass)
            EXPECT_EQ (subject.bypass.getBounds(), row.bypass);
        EXPECT_EQ (subject.bar.slotA.getBounds(), row.slotA);
        EXPECT_EQ (subject.bar.slotB.getBounds(), row.slotB);
        EXPECT_EQ (subject.bar.copy.getBounds(), row.copy);
        EXPECT_EQ (subject.bar.detail.getBounds(), row.detail);
        EXPECT_EQ (subject.bar.getStatusArea(), row.status);
    }
}

// Here the bar has its size before the controls arrive, so correct bounds show that each setter
// lays the bar out again by itself, with no further setBounds.
TEST (TopBarLayout, EditorControlsBecomeVisibleChildrenAndTheBarLaysOutAgain)
{
    qvui::TopBar bar;
    bar.setBounds (0, 0, 800, kBarHeight);
    EXPECT_EQ (bar.slotA.getX(), 10) << "no preset box yet";

    juce::Component preset;
    bar.setPresetControl (preset);
    EXPECT_EQ (preset.getParentComponent(), &bar);
    EXPECT_TRUE (preset.isVisible());
    EXPECT_EQ (preset.getBounds(), Box (0, 0, 230, 40));
    // The preset box takes 230 pixels in front of the 10-pixel gap, which moves A from 10 to 240.
    EXPECT_EQ (bar.slotA.getX(), 240);

    juce::Component bypass;
    bar.setBypassControl (bypass);
    EXPECT_EQ (bypass.getParentComponent(), &bar);
    EXPECT_TRUE (bypass.isVisible());
    EXPECT_EQ (bypass.getBounds(), Box (614, 0, 86, 40));
    // The bypass takes its 86 pixels out of the status, which would be 276 wide without it.
    EXPECT_EQ (bar.getStatusArea(), Box (412, 0, 190, 40));
}

TEST (TopBarButtons, TextsRolesTooltipsAndSlotsThatDoNotToggle)
{
    qvui::TopBar bar;
    struct Row
    {
        juce::TextButton* button;
        const char* text;
        const char* tooltip;
    };
    const Row rows[] = {
        { &bar.slotA, "A", "" },
        { &bar.slotB, "B", "" },
        { &bar.copy, "COPY A>B", "Copy the selected setting to the other slot" },
        { &bar.detail, "DETAIL", "Show or hide the detailed controls" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.text);
        EXPECT_EQ (row.button->getButtonText(), row.text);
        EXPECT_EQ (row.button->getTooltip(), row.tooltip);
        EXPECT_EQ (row.button->getParentComponent(), &bar);
        EXPECT_TRUE (row.button->isVisible());
    }
    for (juce::TextButton* slot : { &bar.slotA, &bar.slotB })
    {
        // The role is stored as a component property. The pixel test of the slots expects ink and
        // cream, not the accent, for buttons with this role.
        EXPECT_EQ (slot->getProperties()["qvRole"].toString(), "ink");
        int clicks = 0;
        // The slot keeps this lambda after clicks has gone out of scope, so the click has to be
        // dispatched within this pass of the loop.
        slot->onClick = [&clicks] { ++clicks; };
        slot->triggerClick();
        // triggerClick only posts a message, so onClick does not run until the message loop does.
        // Without this wait the count would still be 0.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (clicks, 1);
        EXPECT_FALSE (slot->getToggleState()) << "the editor shows the active slot, a click does not";
    }
}

// The steps run on one bar, and the setter acts only when the direction differs from the current
// one. That is why the first step keeps the general tooltip from the constructor, while returning
// to A later gives the specific one. Direction 5 after 1 changes nothing because both mean B; -1
// after 0 is a real change.
TEST (TopBarCopyDirection, TextAndTooltipNameTheDirectionAndChangeOnlyOnAChange)
{
    struct Step
    {
        const char* name;
        int direction;
        const char* text;
        const char* tooltip;
        bool repaints;
    };
    const Step steps[] = {
        { "A active at start: the constructor's tooltip stays", 0, "COPY A>B", "Copy the selected setting to the other slot", false },
        { "B active", 1, "COPY B>A", "Copy the settings in slot B into slot A", true },
        { "B again: nothing changes", 1, "COPY B>A", "Copy the settings in slot B into slot A", false },
        { "any direction but 0 is B", 5, "COPY B>A", "Copy the settings in slot B into slot A", false },
        { "back to A", 0, "COPY A>B", "Copy the settings in slot A into slot B", true },
        { "negative is B", -1, "COPY B>A", "Copy the settings in slot B into slot A", true },
    };
    BarUnderTest subject (800, true, true);
    for (const Step& step : steps)
    {
        SCOPED_TRACE (step.name);
        // The copy button is a child of the bar, and its repaint requests pass through the cached
        // image installed on the bar, so they are counted here too.
        const int repaints = qvui::testing::countRepaints (subject.bar, [&] { subject.bar.setCopyDirection (step.direction); });
        EXPECT_EQ (subject.bar.copy.getButtonText(), step.text);
        EXPECT_EQ (subject.bar.copy.getTooltip(), step.tooltip);
        // Only whether anything was requested matters; one change may ask for several repaints.
        EXPECT_EQ (repaints > 0, step.repaints) << repaints << " repaint requests";
        // The button keeps its place and width with either text.
        EXPECT_EQ (subject.bar.copy.getBounds(), Box (314, 0, 86, 40));
    }
}

// Text and highlight are compared together, so a change of either one is enough for a repaint. The
// last step shows that the highlight counts even with an empty text, where nothing visible is
// drawn.
TEST (TopBarStatus, RepaintsOnlyWhenTheTextOrTheHighlightChanges)
{
    struct Step
    {
        const char* name;
        const char* text;
        bool highlighted;
        bool repaints;
    };
    const Step steps[] = {
        { "empty as at start", "", false, false },
        { "guard pulling", "GUARD -3.2 dB", true, true },
        { "the same again", "GUARD -3.2 dB", true, false },
        { "same text, highlight off", "GUARD -3.2 dB", false, true },
        { "new text", "GUARD -3.3 dB", false, true },
        { "new text again unchanged", "GUARD -3.3 dB", false, false },
        { "cleared", "", false, true },
        { "cleared again", "", false, false },
        { "empty but highlighted is a change", "", true, true },
    };
    BarUnderTest subject (800, true, true);
    for (const Step& step : steps)
    {
        SCOPED_TRACE (step.name);
        const int repaints = qvui::testing::countRepaints (subject.bar, [&] { subject.bar.setStatus (step.text, step.highlighted); });
        EXPECT_EQ (repaints > 0, step.repaints) << repaints << " repaint requests";
        EXPECT_EQ (subject.bar.getStatus(), step.text);
        EXPECT_EQ (subject.bar.isStatusHighlighted(), step.highlighted);
    }
}

//==============================================================================
class TopBarPixels : public ::testing::Test
{
protected:
    TopBarPixels() { subject.bar.setLookAndFeel (&lookAndFeel); }
    // This body runs before the members are destroyed, so the bar lets go of the look and feel
    // first. lookAndFeel is also declared ahead of subject and therefore outlives it.
    ~TopBarPixels() override { subject.bar.setLookAndFeel (nullptr); }

    juce::Image paint()
    {
        // Paints the bar and its children straight into the picture, without a window. Pixels that
        // nothing paints stay cream, which the tests use as their sign for empty.
        return qvui::testing::renderPicture (subject.bar.getWidth(), kBarHeight, Colours::cream,
                                             [this] (juce::Graphics& g) { subject.bar.paintEntireComponent (g, false); });
    }

    qvui::LookAndFeel lookAndFeel { Colours::leveler, kOnAccent };
    // The sample positions in the tests of this fixture hold only for this width with both
    // controls present.
    BarUnderTest subject { 800, true, true };
};

TEST_F (TopBarPixels, TheActiveSlotIsInkWithCreamTextTheOtherCreamWithInk)
{
    struct Row
    {
        const char* name;
        bool aOn, bOn;
    };
    for (const Row& row : { Row { "A active", true, false }, Row { "B active", false, true } })
    {
        SCOPED_TRACE (row.name);
        // The states are set directly, as the editor would, and without notification, so no click
        // or state handler runs.
        subject.bar.slotA.setToggleState (row.aOn, juce::dontSendNotification);
        subject.bar.slotB.setToggleState (row.bOn, juce::dontSendNotification);
        const juce::Image image = paint();
        qvui::testing::savePicture (image, row.aOn ? "top-bar-a-active" : "top-bar-b-active");

        // A spans 240..274, B 273..307; sample clear of the outlines and text.
        for (const auto& [slotLeft, on] : { std::pair { 240, row.aOn }, std::pair { 273, row.bOn } })
        {
            SCOPED_TRACE (slotLeft);
            // The two slots swap colours: fill and text of the active one are text and fill of the
            // other.
            const juce::Colour fill = on ? Colours::ink : Colours::cream;
            const juce::Colour text = on ? Colours::cream : Colours::ink;
            EXPECT_TRUE (pixelIs (image, slotLeft + 5, 5, fill, 1)) << "fill";
            EXPECT_TRUE (pixelIs (image, slotLeft + 29, kBarHeight - 5, fill, 1)) << "fill";
            EXPECT_TRUE (pixelIs (image, slotLeft + 17, 1, Colours::ink, 1)) << "outline: ink in both states of the ink role";
            // Letter edges are blended with the fill, so the pixel farthest from the fill is the
            // one best covered by the letter and comes closest to the real text colour. The limit
            // of 24 leaves room for a stem that does not cover a whole pixel.
            const juce::Colour mostCovered = qvui::testing::pixelFarthestFrom (image, { slotLeft + 8, 12, 18, 16 }, fill);
            EXPECT_LE (qvui::testing::channelDistance (mostCovered, text), 24) << "text #" << mostCovered.toDisplayString (false);
        }
        // The outlines of A and B merge into one ink line at the overlap.
        EXPECT_TRUE (pixelIs (image, 272, kBarHeight / 2, Colours::ink, 1));
        // Column 272 lies left of B and column 274 right of A, so the two checks see ink from each
        // button on its own side of the shared column 273.
        EXPECT_TRUE (pixelIs (image, 274, kBarHeight / 2, Colours::ink, 1));
    }
}

TEST_F (TopBarPixels, HighlightedStatusSitsOnAnAccentPillAtTheRightOfItsArea)
{
    const juce::Rectangle<int> area = subject.bar.getStatusArea();
    // The fixed positions further down rely on this area, so the test stops here if the layout has
    // moved.
    ASSERT_EQ (area, Box (412, 0, 190, 40));
    // This has to be the font the bar uses for highlighted text, because the expected pill width
    // is measured with it.
    const juce::Font pillFont = qvui::Fonts::get().sans (12.0f, true, 0.08f);

    struct Row
    {
        const char* name;
        const char* text;
        bool widerThanTheArea;
    };
    const Row rows[] = {
        { "short", "GUARD -3.2 dB", false },
        { "wider than the area", "GUARD -11.9 dB  BINAURAL RENDER OVER ITS LIMIT", true },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        subject.bar.setStatus (row.text, true);
        const juce::Image image = paint();
        qvui::testing::savePicture (image, row.widerThanTheArea ? "top-bar-status-pill-wide" : "top-bar-status-pill");

        // The pill is as wide as its text plus 20 pixels and ends at the right edge of the area,
        // at 602. It therefore grows to the left, and a long text takes it past the area's left
        // edge at 412.
        const float pillWidth = pillFont.getStringWidthFloat (row.text) + 20.0f;
        const int pillLeft = juce::roundToInt (static_cast<float> (area.getRight()) - pillWidth);
        // A change of font could make the long text fit or the short one overflow; the row would
        // then no longer test its case, so the test stops.
        ASSERT_EQ (pillLeft < area.getX(), row.widerThanTheArea) << "the case is what it claims";

        EXPECT_TRUE (pixelIs (image, area.getRight() - 2, 1, Colours::leveler, 1)) << "pill at the right end";
        EXPECT_TRUE (pixelIs (image, area.getRight() + 2, 1, Colours::cream, 1)) << "pill ends with the area";
        // The copy button ends at 400 and paints over a pill reaching further.
        if (row.widerThanTheArea)
        {
            // Column 408 lies in the 12-pixel gap between the copy button, which ends at 400, and
            // the area, so accent there can only come from the overlong pill.
            EXPECT_TRUE (pixelIs (image, area.getX() - 4, 1, Colours::leveler, 1)) << "pill left of the area";
            EXPECT_TRUE (pixelIs (image, area.getX() - 4, kBarHeight - 2, Colours::leveler, 1));
        }
        else
        {
            EXPECT_TRUE (pixelIs (image, pillLeft + 2, 1, Colours::leveler, 1)) << "pill starts text width + 20 left of it";
            EXPECT_TRUE (pixelIs (image, pillLeft + 2, kBarHeight - 2, Colours::leveler, 1)) << "full height";
            EXPECT_TRUE (pixelIs (image, pillLeft - 2, 1, Colours::cream, 1));
        }

        // For the wide pill the search starts right of the copy button, whose own ink would
        // otherwise be taken for the text.
        const int textLeft = std::max (pillLeft, 401);
        const juce::Colour text = qvui::testing::pixelFarthestFrom (image, { textLeft, 10, area.getRight() - textLeft, 20 },
                                                                    Colours::leveler);
        EXPECT_LE (qvui::testing::channelDistance (text, kOnAccent), 24) << "text in onAccent";

        // Drawn whole: a pill never shortens its text.
        qvui::testing::RecordedPaint recorded = qvui::testing::recordPaint (subject.bar);
        // No other text of the bar is expected in this colour, so it identifies the status. The
        // expected text is stripped of spaces before it is compared with a recorded run.
        bool found = false;
        for (const qvui::testing::DrawnText& run : recorded.runs)
            found = found || (run.colour == kOnAccent && run.text == juce::String (row.text).removeCharacters (" "));
        EXPECT_TRUE (found);
    }
}

TEST_F (TopBarPixels, PlainStatusIsMuteAtTheRightOfItsAreaAndCutWithAnEllipsis)
{
    const juce::Rectangle<int> area = subject.bar.getStatusArea();
    struct Row
    {
        const char* name;
        const char* text;
        bool cut; // shortened with an ellipsis
    };
    const Row rows[] = {
        { "fits", "GUARD -3.2 dB", false },
        { "too long", "GUARD -11.9 dB  BINAURAL RENDER OVER ITS LIMIT", true },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        subject.bar.setStatus (row.text, false);
        const juce::Image image = paint();
        qvui::testing::savePicture (image, row.cut ? "top-bar-status-cut" : "top-bar-status");

        // Nothing between the copy button and the area, nor past its end.
        EXPECT_EQ (countPixelsUnlike (image, { 401, 0, area.getX() - 401, kBarHeight }, Colours::cream, 8), 0);
        // The area ends at 602 and the bypass starts at 614, so columns 602 to 612 have to be
        // empty.
        EXPECT_EQ (countPixelsUnlike (image, { area.getRight(), 0, 613 - area.getRight(), kBarHeight }, Colours::cream, 8), 0);
        // Right-aligned: ink within the last few pixels of the area.
        EXPECT_GT (countPixelsUnlike (image, { area.getRight() - 8, 0, 8, kBarHeight }, Colours::cream, 60), 0);
        // Searches the whole area for the pixel farthest from cream, which has to be close to
        // mute, allowing for blended letter edges.
        EXPECT_LE (qvui::testing::channelDistance (qvui::testing::pixelFarthestFrom (image, area, Colours::cream), Colours::mute), 24);

        const qvui::testing::RecordedPaint recorded = qvui::testing::recordPaint (subject.bar);
        // Stays empty when no run is drawn in mute, which the assertion after the loop reports. If
        // there are several, the last one is kept.
        std::optional<qvui::testing::DrawnText> status;
        for (const qvui::testing::DrawnText& run : recorded.runs)
            if (run.colour == Colours::mute)
                status = run;
        ASSERT_TRUE (status.has_value());
        EXPECT_EQ (status->typeface, qvui::Fonts::get().sansRegular().get());
        EXPECT_FLOAT_EQ (status->heightPixels, 12.0f);
        // JUCE 7 shortens text with three full stops.
        EXPECT_EQ (status->text.endsWith ("..."), row.cut) << status->text;
        // Where the text is cut depends on the letter widths, so a cut text is checked only for
        // its ending and an uncut one in full.
        if (! row.cut)
            EXPECT_EQ (status->text, juce::String (row.text).removeCharacters (" "));
    }
}

TEST_F (TopBarPixels, AnEmptyStatusDrawsNothing)
{
    // Highlighted on purpose: without text there must be no pill either.
    subject.bar.setStatus ({}, true);
    const juce::Image image = paint();
    // Columns 401 to 612 are the whole stretch between the copy button and the bypass. The
    // tolerance of 0 catches even a faint mark.
    EXPECT_EQ (countPixelsUnlike (image, { 401, 0, 212, kBarHeight }, Colours::cream, 0), 0);
}

// The bar gets no qvui::LookAndFeel here, so it has no accent to ask for. It has to leave the pill
// out and still draw the text.
TEST (TopBarStatusOutsideTheEditorLook, HighlightedTextHasNoPillWithoutTheAccent)
{
    BarUnderTest subject (800, true, true);
    subject.bar.setStatus ("GUARD -3.2 dB", true);
    const juce::Image image = qvui::testing::renderPicture (800, kBarHeight, Colours::cream, [&] (juce::Graphics& g)
                                                            { subject.bar.paintEntireComponent (g, false); });
    const juce::Rectangle<int> area = subject.bar.getStatusArea();
    EXPECT_TRUE (pixelIs (image, area.getRight() - 2, 1, Colours::cream, 0)) << "no pill";
    EXPECT_GT (countPixelsUnlike (image, area, Colours::cream, 60), 0) << "the text is still drawn";
}
} // namespace
