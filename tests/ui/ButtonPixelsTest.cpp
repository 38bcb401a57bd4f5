/*
 * Checks the pixels of buttons drawn by a look-and-feel for combinations of role, toggle state,
 * enablement, hover and press. The rows of kButtonRows pair a state with its expected fill,
 * outline and text colours. ButtonUnderTest turns that state into a real button, the paint helpers
 * call the drawing methods on it directly, and expectButtonLook samples the result. Hover and
 * press are passed as arguments, so no mouse events are needed. The last test instead takes the
 * framework's own paint path through a component snapshot.
 */
#include "PictureSupport.h"

#include "ui/Colours.h"
#include "ui/LookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace
{
using qvui::Colours;
using qvui::testing::blendOver;
using qvui::testing::pixelIs;

constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 28;
// Colour tolerance in bytes for flat fills (the renderer is exact there;
// one byte for rounding of composited washes).
constexpr int kFillTolerance = 1;
// Text is antialiased: its most covered pixel is within this of the colour.
constexpr int kTextTolerance = 24;

// A distinct text-on-accent colour, so that the pictures show which of
// cream and onAccent a role uses.
const juce::Colour kOnAccent { 0xfff0e060u };

// parentDisabled leaves the button's own flag on. JUCE reports a component as disabled when its
// parent is, so such a button must look the same as one disabled directly.
enum class Enablement
{
    enabled,
    disabled,
    parentDisabled
};

struct ButtonRow
{
    const char* name;
    const char* role; // nullptr: no property
    bool on;
    Enablement enablement;
    bool highlighted;
    bool down;
    // Expected colours as they appear in the image, so a wash is given already blended onto cream.
    juce::Colour fill, outline, text;
};

// 0x1f is 31 of 255, about 12 percent of the accent over cream; the pressed wash's 0x38 is 56 of
// 255, about 22 percent.
const juce::Colour kWash = blendOver (Colours::cream, Colours::withAlphaByte (Colours::leveler, 0x1f));
const juce::Colour kPressedWash = blendOver (Colours::cream, Colours::withAlphaByte (Colours::leveler, 0x38));

// Disabled overrides the role and removes the accent. Enabled buttons that are off look alike
// whatever their role, and hover or press tints only those. An unknown role falls back to the ink
// look.
const ButtonRow kButtonRows[] = {
    { "no role, off", nullptr, false, Enablement::enabled, false, false, Colours::cream, Colours::ink, Colours::ink },
    { "no role, on", nullptr, true, Enablement::enabled, false, false, Colours::ink, Colours::ink, Colours::cream },
    { "ink, on", "ink", true, Enablement::enabled, false, false, Colours::ink, Colours::ink, Colours::cream },
    { "unknown role, on", "sparkle", true, Enablement::enabled, false, false, Colours::ink, Colours::ink, Colours::cream },
    { "accent, off", "accent", false, Enablement::enabled, false, false, Colours::cream, Colours::ink, Colours::ink },
    { "accent, on", "accent", true, Enablement::enabled, false, false, Colours::leveler, Colours::leveler, kOnAccent },
    { "danger, off", "danger", false, Enablement::enabled, false, false, Colours::cream, Colours::ink, Colours::ink },
    { "danger, on", "danger", true, Enablement::enabled, false, false, Colours::leveler, Colours::leveler, kOnAccent },
    { "disabled, on", "accent", true, Enablement::disabled, false, false, Colours::hair, Colours::hair, Colours::dim },
    { "disabled, off", "ink", false, Enablement::disabled, false, false, Colours::cream, Colours::hair, Colours::dim },
    { "parent disabled, on", "danger", true, Enablement::parentDisabled, false, false, Colours::hair, Colours::hair, Colours::dim },
    { "hovered, off", "accent", false, Enablement::enabled, true, false, kWash, Colours::ink, Colours::ink },
    { "pressed, off", "ink", false, Enablement::enabled, true, true, kPressedWash, Colours::ink, Colours::ink },
    { "pressed without hover, off", "ink", false, Enablement::enabled, false, true, kPressedWash, Colours::ink, Colours::ink },
    { "hovered, on", "ink", true, Enablement::enabled, true, false, Colours::ink, Colours::ink, Colours::cream },
    { "pressed, on", "accent", true, Enablement::enabled, true, true, Colours::leveler, Colours::leveler, kOnAccent },
};

/** A button inside a parent, as in the editor, in the row's state. */
template <typename ButtonType>
struct ButtonUnderTest
{
    // For a null role the property is left unset rather than set to an empty value, so the drawing
    // code meets a button that lacks it.
    explicit ButtonUnderTest (const ButtonRow& row, const juce::String& text = "MIX")
        : button (text)
    {
        parent.setBounds (0, 0, kButtonWidth, kButtonHeight);
        parent.addAndMakeVisible (button);
        button.setBounds (0, 0, kButtonWidth, kButtonHeight);
        if (row.role != nullptr)
            button.getProperties().set ("qvRole", row.role);
        button.setToggleState (row.on, juce::dontSendNotification);
        button.setEnabled (row.enablement != Enablement::disabled);
        parent.setEnabled (row.enablement != Enablement::parentDisabled);
    }

    // Declared before the button and therefore destroyed after it, so the child is removed while
    // its parent still exists.
    juce::Component parent;
    ButtonType button;
};

// Calls the look-and-feel without going through the component's own paint, so the row's hover and
// press flags reach it exactly as listed, even in combinations such as pressed without hover.
juce::Image paintToggle (qvui::LookAndFeel& lookAndFeel, const ButtonRow& row, const juce::String& text = "MIX")
{
    ButtonUnderTest<juce::ToggleButton> subject (row, text);
    return qvui::testing::renderPicture (kButtonWidth, kButtonHeight, juce::Colours::magenta, [&] (juce::Graphics& g)
                                         { lookAndFeel.drawToggleButton (g, subject.button, row.highlighted, row.down); });
}

juce::Image paintTextButton (qvui::LookAndFeel& lookAndFeel, const ButtonRow& row)
{
    ButtonUnderTest<juce::TextButton> subject (row);
    return qvui::testing::renderPicture (kButtonWidth, kButtonHeight, juce::Colours::magenta, [&] (juce::Graphics& g)
                                         {
                                             // The colour argument is ignored: the role decides.
                                             lookAndFeel.drawButtonBackground (g, subject.button, juce::Colours::lime,
                                                                               row.highlighted, row.down);
                                             // Must follow the background, whose fill would
                                             // otherwise cover the text.
                                             lookAndFeel.drawButtonText (g, subject.button, row.highlighted, row.down);
                                         });
}

// Spans x 24 to 72 and y 4 to 24, well inside the outline, so that an outline pixel cannot be
// mistaken for text.
const juce::Rectangle<int> kTextArea { 24, 4, kButtonWidth - 48, kButtonHeight - 8 };

void expectButtonLook (const juce::Image& image, const ButtonRow& row)
{
    // Inside the box, clear of the 1.4-pixel outline and of the text.
    EXPECT_TRUE (pixelIs (image, 3, 3, row.fill, kFillTolerance)) << "fill";
    EXPECT_TRUE (pixelIs (image, kButtonWidth - 4, kButtonHeight - 4, row.fill, kFillTolerance)) << "fill";
    // The 1.4-pixel outline runs inside the box inset by 0.7, from 0.7 to
    // 2.1 pixels from each edge: it fully covers the second pixel.
    EXPECT_TRUE (pixelIs (image, 1, kButtonHeight / 2, row.outline, kFillTolerance)) << "left outline";
    // On the right the outline runs from 93.9 to 95.3, so pixel 94, the width minus 2, is the
    // fully covered one. The bottom edge mirrors the top in the same way.
    EXPECT_TRUE (pixelIs (image, kButtonWidth - 2, kButtonHeight / 2, row.outline, kFillTolerance)) << "right outline";
    EXPECT_TRUE (pixelIs (image, kButtonWidth / 2, 1, row.outline, kFillTolerance)) << "top outline";
    EXPECT_TRUE (pixelIs (image, kButtonWidth / 2, kButtonHeight - 2, row.outline, kFillTolerance)) << "bottom outline";
    // Square corners: the corner of the outline is covered too.
    EXPECT_TRUE (pixelIs (image, 1, 1, row.outline, kFillTolerance)) << "corner";
    // The outermost pixel is only partly covered (0.3 of it): the
    // background (magenta here) still shows through.
    EXPECT_GT (qvui::testing::channelDistance (image.getPixelAt (0, kButtonHeight / 2), row.outline), 30) << "edge pixel";

    // Glyph edges blend into the fill, so the pixel farthest from the fill is the most covered one
    // and comes closest to the pure text colour.
    const juce::Colour textPixel = qvui::testing::pixelFarthestFrom (image, kTextArea, row.fill);
    EXPECT_LE (qvui::testing::channelDistance (textPixel, row.text), kTextTolerance)
        << "text pixel #" << textPixel.toDisplayString (false) << ", expected #" << row.text.toDisplayString (false);
}

class ButtonPixels : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so every test starts with its own
    // look-and-feel.
    qvui::LookAndFeel lookAndFeel { Colours::leveler, kOnAccent };
};

TEST_F (ButtonPixels, ToggleButtonRolesStatesAndWashes)
{
    // Each button takes 28 + 4 pixels, plus a margin of 4 at the top: 16 rows give 32 x 16 + 4 =
    // 516. The sheet is only saved for viewing; the checks run on the single images.
    juce::Image sheet (juce::Image::ARGB, kButtonWidth + 8, (kButtonHeight + 4) * static_cast<int> (std::size (kButtonRows)) + 4, true);
    juce::Graphics sheetGraphics (sheet);
    sheetGraphics.fillAll (Colours::cream);

    int top = 4;
    for (const ButtonRow& row : kButtonRows)
    {
        SCOPED_TRACE (row.name);
        const juce::Image image = paintToggle (lookAndFeel, row);
        expectButtonLook (image, row);
        sheetGraphics.drawImageAt (image, 4, top);
        top += kButtonHeight + 4;
    }
    qvui::testing::savePicture (sheet, "toggle-buttons");
}

TEST_F (ButtonPixels, TextButtonDrawsTheSameAsAToggle)
{
    for (const ButtonRow& row : kButtonRows)
    {
        SCOPED_TRACE (row.name);
        const juce::Image image = paintTextButton (lookAndFeel, row);
        expectButtonLook (image, row);
        // Without a tick box the two kinds of button are pixel-identical.
        const juce::Image toggleImage = paintToggle (lookAndFeel, row);
        // Differences are summed and asserted once, so a mismatch yields one number per row
        // instead of up to 96 x 28 = 2688 failures.
        int differing = 0;
        for (int y = 0; y < kButtonHeight; ++y)
            for (int x = 0; x < kButtonWidth; ++x)
                differing += image.getPixelAt (x, y) != toggleImage.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}

TEST_F (ButtonPixels, DangerButtonIsBoldOnlyWhileOn)
{
    // Same colours, same text: a bold face covers visibly more pixels.
    const auto inkCoverage = [this] (const char* role, bool on)
    {
        // The expected colours stay empty because this row is only drawn and not passed to
        // expectButtonLook.
        const ButtonRow row { role, role, on, Enablement::enabled, false, false, {}, {}, {} };
        const juce::Image image = paintToggle (lookAndFeel, row, "LIMITER");
        // The fill is sampled from the image itself, so the same helper measures on and off
        // buttons despite their different fills.
        const juce::Colour fill = image.getPixelAt (3, 3);
        return qvui::testing::countPixelsUnlike (image, { 4, 3, kButtonWidth - 8, kButtonHeight - 6 }, fill, 40);
    };
    const int dangerOn = inkCoverage ("danger", true);
    const int accentOn = inkCoverage ("accent", true);
    const int dangerOff = inkCoverage ("danger", false);
    const int accentOff = inkCoverage ("accent", false);
    EXPECT_GT (accentOn, 40) << "some text must be drawn";
    // Both roles use the same fill and text colour while on, so additional pixels come from the
    // heavier face. The margin is 10 percent in integer arithmetic: an accent count of 200 demands
    // more than 220.
    EXPECT_GT (dangerOn, accentOn * 11 / 10) << "danger, on: bold";
    EXPECT_EQ (dangerOff, accentOff) << "danger, off: medium like every other role";
}

TEST_F (ButtonPixels, ComponentPaintGoesThroughTheLookAndFeel)
{
    // The framework's own paint path, as the editor shows it.
    juce::Component editorStandIn;
    // Set on the parent alone: a JUCE component without a look-and-feel of its own uses that of
    // its nearest ancestor that has one, so both buttons are drawn by it.
    editorStandIn.setLookAndFeel (&lookAndFeel);
    editorStandIn.setBounds (0, 0, 2 * kButtonWidth, kButtonHeight);
    juce::TextButton textButton ("A");
    juce::ToggleButton toggleButton ("B");
    textButton.getProperties().set ("qvRole", "accent");
    textButton.setToggleState (true, juce::dontSendNotification);
    editorStandIn.addAndMakeVisible (textButton);
    editorStandIn.addAndMakeVisible (toggleButton);
    textButton.setBounds (0, 0, kButtonWidth, kButtonHeight);
    toggleButton.setBounds (kButtonWidth, 0, kButtonWidth, kButtonHeight);

    const juce::Image snapshot = editorStandIn.createComponentSnapshot (editorStandIn.getLocalBounds(), false);
    qvui::testing::savePicture (snapshot, "button-components");
    EXPECT_TRUE (pixelIs (snapshot, 3, 3, Colours::leveler, kFillTolerance));
    EXPECT_TRUE (pixelIs (snapshot, 1, 3, Colours::leveler, kFillTolerance));
    // The toggle button starts at x = 96, so its fill is sampled at 99 and its outline at 97. It
    // has no role and is still off, hence cream inside an ink outline.
    EXPECT_TRUE (pixelIs (snapshot, kButtonWidth + 3, 3, Colours::cream, kFillTolerance));
    EXPECT_TRUE (pixelIs (snapshot, kButtonWidth + 1, 3, Colours::ink, kFillTolerance));
    // No tick box at the toggle's left: the fill runs to the outline.
    EXPECT_TRUE (pixelIs (snapshot, kButtonWidth + 8, kButtonHeight / 2, Colours::cream, kFillTolerance));

    toggleButton.setToggleState (true, juce::dontSendNotification);
    // The snapshot paints the components anew, so the changed toggle state shows without a message
    // loop or a repaint request.
    const juce::Image toggledOn = editorStandIn.createComponentSnapshot (editorStandIn.getLocalBounds(), false);
    EXPECT_TRUE (pixelIs (toggledOn, kButtonWidth + 3, 3, Colours::ink, kFillTolerance));
    // The look-and-feel belongs to the fixture and outlives these local components; detaching it
    // ends the parent's reference to it first.
    editorStandIn.setLookAndFeel (nullptr);
}
} // namespace
