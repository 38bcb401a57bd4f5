/*
 * Renders section headers, captions, tooltips, menus, combo boxes and a rotary knob into images
 * and checks them pixel by pixel. A test calls the drawing function directly on the picture's
 * graphics; small helpers then reduce the picture to the columns or lines that hold ink. Only
 * keyboard focus and mouse hover need a real window. Those tests open one through OnScreen, bring
 * about the state, let the message loop deliver it and then draw, and even there the checked
 * picture comes from the direct call, not from the window.
 */
#include "PictureSupport.h"

#include "ui/Captions.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/LookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace
{
using qvui::Colours;
using qvui::testing::blendOver;
using qvui::testing::pixelIs;

constexpr float kPi = juce::MathConstants<float>::pi;

/** Columns of area holding a pixel unlike the background: the horizontal
    extent of what was drawn, or nothing. */
std::optional<juce::Range<int>> inkColumns (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    std::optional<juce::Range<int>> columns;
    // Each column is tested over the full height of the area. Gaps between letters do not split
    // the result, since a later inked column just extends the range. Pixels within 24 of the
    // background count as empty, which leaves out the faintest letter edges.
    for (int x = area.getX(); x < area.getRight(); ++x)
        if (qvui::testing::countPixelsUnlike (image, { x, area.getY(), 1, area.getHeight() }, background, 24) > 0)
            columns = columns ? columns->getUnionWith (x) : juce::Range<int> (x, x + 1);
    // getUnionWith ends the range at x itself, so one is added to make the end exclusive. Ink in
    // columns 10 to 12 gives 10 to 12 after the loop and 10 to 13 here.
    if (columns)
        columns = columns->withEnd (columns->getEnd() + 1);
    return columns;
}

/** Runs of consecutive rows of area that hold a pixel unlike the
    background: the lines of text drawn there. */
int textLineCount (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    // Counts the changes from an empty row to an inked one. Ink in rows 5 to 14 and 18 to 27 gives
    // 2. Lines need at least one empty row between them, or they count as one; the texts measured
    // here are all capitals, which leave such a row.
    int lines = 0;
    bool inLine = false;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const bool rowHasInk = qvui::testing::countPixelsUnlike (image, { area.getX(), y, area.getWidth(), 1 }, background, 60) > 0;
        if (rowHasInk && ! inLine)
            ++lines;
        // Remembers the row just read, so that the further rows of the same line are not counted
        // again.
        inLine = rowHasInk;
    }
    return lines;
}

bool samePixels (const juce::Image& first, const juce::Image& second)
{
    // Only the size of the first image is walked, so both have to be equally large, as they are
    // for the callers here.
    for (int y = 0; y < first.getHeight(); ++y)
        for (int x = 0; x < first.getWidth(); ++x)
            if (first.getPixelAt (x, y) != second.getPixelAt (x, y))
                return false;
    return true;
}

void runMessageLoop (int milliseconds)
{
    // Blocks the test for this long while messages are handled. Window, focus and mouse changes
    // take effect through this loop, so a check made without it could see the old state.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

class WidgetPixels : public ::testing::Test
{
protected:
    qvui::LookAndFeel lookAndFeel { Colours::leveler, Colours::cream };
};

//==============================================================================
TEST (SectionHeader, HairlineRunsFromTwelvePixelsPastTheTitleToTheRightEdge)
{
    // The area spans columns 10 to 310 and rows 10 to 30 of a larger picture, so drawing beyond it
    // would show.
    const juce::Rectangle<float> wideArea (10, 10, 300, 20);
    const juce::Image wide = qvui::testing::renderPicture (320, 40, Colours::cream, [&] (juce::Graphics& g)
                                                           { qvui::drawSectionHeader (g, "Loudness", wideArea); });
    qvui::testing::savePicture (wide, "section-header");

    // The title's extent on the rows above the hairline.
    const auto titleColumns = inkColumns (wide, { 0, 10, 320, 9 }, Colours::cream);
    ASSERT_TRUE (titleColumns.has_value());
    // The first letter may start slightly off the area's edge because of its side bearing.
    EXPECT_NEAR (titleColumns->getStart(), 10, 2);

    // The hairline is the one-pixel row at y = 10 + 20 * 0.5, ink at half alpha.
    const juce::Colour hairline = blendOver (Colours::cream, Colours::withAlphaByte (Colours::ink, 0x80));
    // The search begins one column past the title, so that letters crossing this row are not taken
    // for the hairline.
    const auto hairlineColumns = inkColumns (wide, { titleColumns->getEnd() + 1, 20, 320, 1 }, Colours::cream);
    ASSERT_TRUE (hairlineColumns.has_value());
    // The title's measured width includes the letter spacing after its last
    // letter (0.18 x 12.5 pixels) and the letter's side bearing, so the
    // hairline starts 12 to 16 pixels past the last inked column.
    EXPECT_GE (hairlineColumns->getStart(), titleColumns->getEnd() + 12);
    EXPECT_LE (hairlineColumns->getStart(), titleColumns->getEnd() + 16);
    EXPECT_EQ (hairlineColumns->getEnd(), 310);
    EXPECT_TRUE (pixelIs (wide, 300, 20, hairline, 1));
    // The rows directly above and below have to be untouched cream, which proves that the line is
    // one pixel thick and not blurred over two rows.
    EXPECT_TRUE (pixelIs (wide, 300, 19, Colours::cream, 0));
    EXPECT_TRUE (pixelIs (wide, 300, 21, Colours::cream, 0));

    // Narrower than the title plus 12 pixels: the title alone.
    const float titleWidth = static_cast<float> (titleColumns->getLength());
    // Eight pixels more than the title is less than the 12-pixel gap, so no room is left for a
    // hairline.
    const juce::Rectangle<float> narrowArea (10, 10, titleWidth + 8, 20);
    const juce::Image narrow = qvui::testing::renderPicture (320, 40, Colours::cream, [&] (juce::Graphics& g)
                                                             { qvui::drawSectionHeader (g, "Loudness", narrowArea); });
    EXPECT_EQ (qvui::testing::countPixelsUnlike (narrow, { titleColumns->getEnd() + 1, 10, 300, 20 }, Colours::cream, 0), 0);
    // The same columns as in the wide picture, so the tight area neither shortens the title nor
    // squeezes it.
    EXPECT_EQ (inkColumns (narrow, { 0, 10, 320, 9 }, Colours::cream), titleColumns) << "the title is drawn in full";
}

TEST (SectionHeader, TitleIsUpperCaseInk)
{
    const auto render = [] (const juce::String& text)
    {
        return qvui::testing::renderPicture (200, 30, Colours::cream, [&] (juce::Graphics& g)
                                             { qvui::drawSectionHeader (g, text, { 4, 4, 190, 22 }); });
    };
    const juce::Image lower = render ("meters");
    EXPECT_TRUE (samePixels (lower, render ("METERS")));
    // A control: one different letter has to show, otherwise the equality above would prove
    // nothing.
    EXPECT_FALSE (samePixels (lower, render ("Meterz")));
    const juce::Colour darkest = qvui::testing::pixelFarthestFrom (lower, { 4, 4, 60, 12 }, Colours::cream);
    EXPECT_LE (qvui::testing::channelDistance (darkest, Colours::ink), 24);
}

TEST (Caption, UpperCaseWithWideTracking)
{
    // Large enough for glyph stems that cover whole pixels.
    constexpr float sizePixels = 16.0f;
    const juce::Rectangle<float> area (0, 0, 200, 24);
    const auto renderCaption = [&] (const juce::String& text)
    {
        return qvui::testing::renderPicture (200, 24, Colours::cream, [&] (juce::Graphics& g)
                                             { qvui::drawCaption (g, text, area, juce::Justification::centredLeft, Colours::mute, sizePixels); });
    };
    // Lower-case input has to give exactly the picture that upper-case input gives, so the
    // function does the conversion itself.
    const juce::Image caption = renderCaption ("target");
    qvui::testing::savePicture (caption, "caption");
    EXPECT_TRUE (samePixels (caption, renderCaption ("TARGET")));

    // The same letters without tracking are narrower by about 0.14 of the
    // height per letter.
    const juce::Image untracked = qvui::testing::renderPicture (200, 24, Colours::cream, [&] (juce::Graphics& g)
    {
        g.setColour (Colours::mute);
        g.setFont (qvui::Fonts::get().sans (sizePixels, false, 0.0f));
        g.drawText ("TARGET", area, juce::Justification::centredLeft, false);
    });
    const auto trackedColumns = inkColumns (caption, caption.getBounds(), Colours::cream);
    const auto untrackedColumns = inkColumns (untracked, untracked.getBounds(), Colours::cream);
    // Both ranges are dereferenced below, so an empty picture has to end the test here.
    ASSERT_TRUE (trackedColumns && untrackedColumns);
    const int extraPixels = trackedColumns->getLength() - untrackedColumns->getLength();
    // The space after the last letter leaves no ink, so six letters show five gaps: 0.14 x 16 x 5
    // = 11.2 pixels. With the tolerance of 2.5, whole differences from 9 to 13 pass.
    EXPECT_NEAR (extraPixels, 0.14 * sizePixels * 5, 2.5) << "five gaps between six letters";

    // Drawn in mute: its most covered pixel is mute, and no pixel is darker
    // (ink, 26 darker, would be).
    const juce::Colour darkest = qvui::testing::pixelFarthestFrom (caption, caption.getBounds(), Colours::cream);
    EXPECT_LE (qvui::testing::channelDistance (darkest, Colours::mute), 12) << darkest.toDisplayString (false);
    // One step of rounding is allowed per channel; anything darker would mean a colour other than
    // mute.
    EXPECT_GE (darkest.getRed() + 1, Colours::mute.getRed());
    EXPECT_GE (darkest.getBlue() + 1, Colours::mute.getBlue());
}

//==============================================================================
TEST_F (WidgetPixels, TooltipTextLaysOutInAtMostThreeLines)
{
    constexpr int width = 240;
    constexpr int height = 140; // room for seven lines of 13.5 pixels
    // Six repetitions need far more than three lines at this width, and the height has room for
    // seven, so a count of three can only come from the limit in drawTooltip.
    const juce::String longText = juce::String::repeatedString ("ALL WORK AND NO PLAY MAKES THE LEVELER A DULL METER. ", 6);
    const juce::Image tooltip = qvui::testing::renderPicture (width, height, Colours::cream, [&] (juce::Graphics& g)
                                                              { lookAndFeel.drawTooltip (g, longText, width, height); });
    qvui::testing::savePicture (tooltip, "tooltip-long");
    EXPECT_TRUE (pixelIs (tooltip, 0, 0, Colours::ink, 0)) << "square ink box, no rounded corner";
    EXPECT_TRUE (pixelIs (tooltip, width - 1, height - 1, Colours::ink, 0));
    EXPECT_EQ (textLineCount (tooltip, tooltip.getBounds(), Colours::ink), 3);
    // Nothing is drawn in the 8-pixel margins left and right.
    EXPECT_EQ (qvui::testing::countPixelsUnlike (tooltip, { 0, 0, 7, height }, Colours::ink, 0), 0);
    // Checks 7 of the 8 margin pixels, which leaves one for a blended letter edge.
    EXPECT_EQ (qvui::testing::countPixelsUnlike (tooltip, { width - 7, 0, 7, height }, Colours::ink, 0), 0);
    // The background is ink here, so the pixel farthest from it is the lightest one, the text.
    const juce::Colour lightest = qvui::testing::pixelFarthestFrom (tooltip, tooltip.getBounds(), Colours::ink);
    EXPECT_LE (qvui::testing::channelDistance (lightest, Colours::cream), 24);

    const juce::Image shortTooltip = qvui::testing::renderPicture (width, 30, Colours::cream, [&] (juce::Graphics& g)
                                                                   { lookAndFeel.drawTooltip (g, "SHORT", width, 30); });
    EXPECT_EQ (textLineCount (shortTooltip, shortTooltip.getBounds(), Colours::ink), 1);
    const auto columns = inkColumns (shortTooltip, shortTooltip.getBounds(), Colours::ink);
    ASSERT_TRUE (columns.has_value());
    EXPECT_NEAR (columns->getStart(), 8, 1.5) << "left-justified after the margin";
}

TEST_F (WidgetPixels, PopupMenuBackgroundIsCreamInAnInkFrame)
{
    // Magenta appears nowhere in the menu's look, so a pixel the function failed to paint would
    // stand out.
    const juce::Image menu = qvui::testing::renderPicture (120, 80, juce::Colours::magenta, [&] (juce::Graphics& g)
                                                           { lookAndFeel.drawPopupMenuBackground (g, 120, 80); });
    // Three corners and the top, right and bottom edges lie in the frame; the points 1, 1 and 118,
    // 78 below are one pixel further in and already cream, so the frame is one pixel thick.
    for (const auto& [x, y] : { std::pair { 0, 0 }, { 119, 40 }, { 60, 0 }, { 60, 79 }, { 0, 79 } })
        EXPECT_TRUE (pixelIs (menu, x, y, Colours::ink, 0));
    for (const auto& [x, y] : { std::pair { 1, 1 }, { 60, 40 }, { 118, 78 } })
        EXPECT_TRUE (pixelIs (menu, x, y, Colours::cream, 0));
}

juce::Image paintComboBox (qvui::LookAndFeel& lookAndFeel, juce::ComboBox& box)
{
    return qvui::testing::renderPicture (box.getWidth(), box.getHeight(), juce::Colours::magenta, [&] (juce::Graphics& g)
    {
        // Calls the look and feel alone, so the box's own text is not in the picture. The button
        // rectangle passed here lies at the left, yet the arrow is expected near the right edge,
        // so it has to be placed from the width.
        lookAndFeel.drawComboBox (g, box.getWidth(), box.getHeight(), true, 0, 0, 40, 40, box);
    });
}

void expectComboBoxLook (const juce::Image& image, juce::Colour outline)
{
    const int width = image.getWidth();
    const int height = image.getHeight();
    EXPECT_TRUE (pixelIs (image, 3, 3, Colours::cream, 0)) << "fill";
    // Column 1 is the second pixel from the edge, so the outline has to be at least that thick;
    // the fill sampled at 3, 3 limits it from inside.
    EXPECT_TRUE (pixelIs (image, 1, height / 2, outline, 1)) << "outline";
    EXPECT_TRUE (pixelIs (image, width - 2, height / 2, outline, 1)) << "outline";
    // The arrow: a triangle pointing down, centred 18 pixels from the right.
    EXPECT_TRUE (pixelIs (image, width - 18, height / 2 - 1, Colours::ink, 1)) << "arrow";
    // For a box of 180 x 28, ink is expected at 162, 13 and 160, 12 and cream at 158, 16 and 162,
    // 18. Wide above and narrow below, this tells a triangle pointing down from a square or one
    // pointing up.
    EXPECT_TRUE (pixelIs (image, width - 20, height / 2 - 2, Colours::ink, 1)) << "arrow's wide top";
    EXPECT_TRUE (pixelIs (image, width - 22, height / 2 + 2, Colours::cream, 1)) << "beside its point";
    EXPECT_TRUE (pixelIs (image, width - 18, height / 2 + 4, Colours::cream, 1)) << "below its point";
    EXPECT_TRUE (pixelIs (image, width - 30, height / 2, Colours::cream, 0));
}

TEST_F (WidgetPixels, ComboBoxUnfocusedHasAnInkOutlineAndArrow)
{
    // This box is never shown in a window, so it cannot have the focus and has to get the plain
    // ink outline.
    juce::ComboBox box;
    box.setBounds (0, 0, 180, 28);
    const juce::Image image = paintComboBox (lookAndFeel, box);
    qvui::testing::savePicture (image, "combo-box");
    expectComboBoxLook (image, Colours::ink);
}

/** A window on the (virtual) display, so that focus and hover are real. */
class OnScreen
{
public:
    /** takeFocus: activate the window (only the focus test does, so that
        tests running in parallel do not take the focus from each other). */
    OnScreen (juce::Component& component, juce::Rectangle<int> screenBounds, bool takeFocus)
        : shown (component)
    {
        shown.setBounds (screenBounds);
        // Set before addToDesktop because JUCE decides there, from the opaque flag, whether to ask
        // for a semi-transparent window.
        shown.setOpaque (true);
        // No style flags means no title bar, so positions in the window are positions in the
        // component.
        shown.addToDesktop (0);
        shown.setVisible (true);
        shown.toFront (takeFocus);
        // Gives the window system time to map the window and, if asked, to activate it, before a
        // test relies on either.
        runMessageLoop (200);
    }
    // Takes the component off the desktop but does not delete it. The component has to outlive
    // this object, so tests declare it first.
    ~OnScreen() { shown.removeFromDesktop(); }
    OnScreen (const OnScreen&) = delete;
    OnScreen& operator= (const OnScreen&) = delete;

private:
    juce::Component& shown;
};

TEST_F (WidgetPixels, ComboBoxWithKeyboardFocusOnItOrItsTextHasAnAccentOutline)
{
    struct Row
    {
        const char* name;
        bool focusTheText;
    };
    for (const Row& row : { Row { "focus on the box", false }, Row { "focus on its editable text", true } })
    {
        SCOPED_TRACE (row.name);
        juce::ComboBox box;
        box.setLookAndFeel (&lookAndFeel);
        box.addItem ("Streaming -14", 1);
        box.setEditableText (row.focusTheText);
        const OnScreen window (box, { 60, 60, 180, 28 }, true);

        // With editable text, the combo box shows it in a child Label, and that child is what
        // takes the focus when a user types. The loop finds it; otherwise the target stays the box
        // itself.
        juce::Component* focusTarget = &box;
        if (row.focusTheText)
            for (juce::Component* child : box.getChildren())
                if (dynamic_cast<juce::Label*> (child) != nullptr)
                    focusTarget = child;
        focusTarget->setWantsKeyboardFocus (true);
        focusTarget->grabKeyboardFocus();
        runMessageLoop (100);
        // Passing true includes the children, so this holds in both rows. If it fails, the outline
        // check would say nothing about the look, so the test stops.
        ASSERT_TRUE (box.hasKeyboardFocus (true)) << "the display gives no input focus";
        if (row.focusTheText)
            EXPECT_FALSE (box.hasKeyboardFocus (false)) << "focus is on the child, not the box";

        const juce::Image image = paintComboBox (lookAndFeel, box);
        qvui::testing::savePicture (image, row.focusTheText ? "combo-box-text-focused" : "combo-box-focused");
        // Same fill and arrow as without focus; only the outline turns to the accent, in both
        // rows.
        expectComboBoxLook (image, Colours::leveler);
        box.setLookAndFeel (nullptr);
    }
}

//==============================================================================
TEST_F (WidgetPixels, RotarySliderHaloOnlyWhileHoveredAndEnabled)
{
    constexpr int side = 80;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&lookAndFeel);
    // JUCE measures these angles clockwise from the top: 1.25 pi points to the lower left and 2.75
    // pi to the lower right. The position 0.5 used below gives 2 pi, straight up, which is why the
    // pointer is sampled 7 pixels above the centre.
    slider.setRotaryParameters (1.25f * kPi, 2.75f * kPi, true);
    // Hover needs no keyboard focus, so the window is not activated.
    const OnScreen window (slider, { 300, 300, side, side }, false);

    const auto paint = [&]
    {
        return qvui::testing::renderPicture (side, side, Colours::cream, [&] (juce::Graphics& g)
        {
            lookAndFeel.drawRotarySlider (g, 0, 0, side, side, 0.5f, 1.25f * kPi, 2.75f * kPi, slider);
        });
    };
    // The halo fills the 76-pixel circle inside the 2-pixel inset; the knob
    // itself reaches only to radius 22.4. Sample at radius 30, left of centre.
    const juce::Colour halo = blendOver (Colours::cream, Colours::withAlphaByte (Colours::leveler, 0x12));
    // Column 10 at half height, between the knob's edge at radius 22.4 and the halo's at 38, so
    // only the halo can colour it.
    constexpr int sampleX = side / 2 - 30;
    constexpr int sampleY = side / 2;

    // Mouse moves as the window's native peer reports them.
    const auto moveMouseTo = [&slider] (juce::Point<float> positionInWindow)
    {
        // A fatal assertion returns only from this lambda, not from the test; the hover assertions
        // after the calls stop the test itself.
        ASSERT_NE (slider.getPeer(), nullptr);
        slider.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, positionInWindow, {},
                                            juce::MouseInputSource::defaultPressure,
                                            juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        runMessageLoop (20);
    };

    // The display's pointer may be anywhere at the start, even over the window, so a known
    // position outside comes first.
    moveMouseTo ({ -40.0f, -40.0f });
    ASSERT_FALSE (slider.isMouseOverOrDragging());
    const juce::Image away = paint();
    EXPECT_TRUE (pixelIs (away, sampleX, sampleY, Colours::cream, 0)) << "mouse elsewhere: no halo";

    moveMouseTo ({ side * 0.5f, side * 0.5f });
    ASSERT_TRUE (slider.isMouseOverOrDragging());
    const juce::Image hovered = paint();
    qvui::testing::savePicture (hovered, "knob-hovered");
    // The halo's alpha of 0x12 is 18 of 255, about 7 percent, so it differs little from cream. A
    // tolerance wider than 1 could accept a missing halo.
    EXPECT_TRUE (pixelIs (hovered, sampleX, sampleY, halo, 1)) << "hovered: halo";
    EXPECT_TRUE (pixelIs (hovered, 0, 0, Colours::cream, 0)) << "the halo is a circle";

    // The mouse has not moved since the last picture, so the halo can vanish only because the
    // slider is disabled.
    slider.setEnabled (false);
    const juce::Image disabled = paint();
    qvui::testing::savePicture (disabled, "knob-hovered-disabled");
    EXPECT_TRUE (pixelIs (disabled, sampleX, sampleY, Colours::cream, 0)) << "disabled: no halo";
    // ... and its pointer in neutral grey rather than the accent's dark shade.
    EXPECT_TRUE (pixelIs (disabled, side / 2, side / 2 - 7, juce::Colour (0xff8f8a7eu), 3));

    // JUCE keeps one mouse source for the whole process, so it is moved off the slider before the
    // slider goes away.
    moveMouseTo ({ -40.0f, -40.0f });
    slider.setLookAndFeel (nullptr);
}
} // namespace
