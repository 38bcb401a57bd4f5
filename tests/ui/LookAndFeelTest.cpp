/*
 * Checks the palette and the colours, fonts, text layout and slider value box that
 * qvui::LookAndFeel gives to JUCE widgets. The palette has a test of its own against literal ARGB
 * values, which lets the other tests use the named colours as expected values. One table of colour
 * ids is run against two accent pairs, so fixed entries and accent-dependent ones are told apart.
 * The widget tests share a fixture holding one LookAndFeel and the Fonts instance whose typefaces
 * they compare against. They call the LookAndFeel methods directly, except the last, which lets a
 * juce::Slider make the call itself.
 */
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/LookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
using qvui::Colours;

// The literals are 0xAARRGGBB with alpha 0xff, so a palette colour that turned translucent would
// fail here as well as one whose hue changed.
TEST (Palette, NamedColoursAndAlphaBytes)
{
    EXPECT_EQ (Colours::cream.getARGB(), 0xfff2eee2u);
    EXPECT_EQ (Colours::ink.getARGB(), 0xff23211eu);
    EXPECT_EQ (Colours::mute.getARGB(), 0xff3d3a35u);
    EXPECT_EQ (Colours::dim.getARGB(), 0xff6e6a62u);
    EXPECT_EQ (Colours::hair.getARGB(), 0xffc4bfb5u);
    EXPECT_EQ (Colours::leveler.getARGB(), 0xff9d4f39u);
    // Replacing the alpha byte keeps the RGB bytes exactly.
    EXPECT_EQ (Colours::withAlphaByte (Colours::leveler, Colours::alpha35).getARGB(), 0x599d4f39u);
    // The alpha byte for a half is 0x80, or 128: 0.5 * 255 = 127.5, rounded up.
    EXPECT_EQ (Colours::withAlphaByte (Colours::ink, Colours::alpha50).getARGB(), 0x8023211eu);
}

// One row ties a JUCE colour id to its expected colour. The id is held twice, as the JUCE
// enumerator and as a literal number, so the test notices if the two ever part.
struct ColourIdRow
{
    const char* name;
    int colourId;
    int documentedId;
    // A function rather than a stored colour, because the expected value of some rows depends on
    // the accent pair being tested.
    juce::Colour (*expected) (juce::Colour accent, juce::Colour onAccent);
};

// These functions share one signature so that they fit ColourIdRow::expected; parameters that play
// no part in a result are left unnamed.
juce::Colour cream (juce::Colour, juce::Colour) { return Colours::cream; }
juce::Colour ink (juce::Colour, juce::Colour) { return Colours::ink; }
juce::Colour transparent (juce::Colour, juce::Colour) { return juce::Colour (0x00000000u); }
juce::Colour accent (juce::Colour accentColour, juce::Colour) { return accentColour; }
juce::Colour onAccent (juce::Colour, juce::Colour onAccentColour) { return onAccentColour; }
// Masks off the accent's own alpha and puts in 0x59: 0xff9d4f39 becomes 0x9d4f39, then 0x599d4f39.
// Done with plain bit operations, so the expectation does not lean on Colours::withAlphaByte.
juce::Colour accentAt59 (juce::Colour accentColour, juce::Colour) { return juce::Colour ((accentColour.getARGB() & 0xffffffu) | 0x59000000u); }
juce::Colour accentAt8c (juce::Colour accentColour, juce::Colour) { return juce::Colour ((accentColour.getARGB() & 0xffffffu) | 0x8c000000u); }

// A colour id newly set by the look and feel needs a row here to be covered; the test visits just
// the ids in this table.
const ColourIdRow kColourIds[] = {
    { "window background", juce::ResizableWindow::backgroundColourId, 0x1005700, cream },
    { "label text", juce::Label::textColourId, 0x1000281, ink },
    { "slider text box text", juce::Slider::textBoxTextColourId, 0x1001400, ink },
    { "slider text box outline", juce::Slider::textBoxOutlineColourId, 0x1001700, transparent },
    { "slider text box background", juce::Slider::textBoxBackgroundColourId, 0x1001500, transparent },
    { "slider text box highlight", juce::Slider::textBoxHighlightColourId, 0x1001600, accentAt59 },
    { "text editor background", juce::TextEditor::backgroundColourId, 0x1000200, cream },
    { "text editor text", juce::TextEditor::textColourId, 0x1000201, ink },
    { "text editor highlight", juce::TextEditor::highlightColourId, 0x1000202, accentAt59 },
    { "text editor highlighted text", juce::TextEditor::highlightedTextColourId, 0x1000203, ink },
    { "text editor outline", juce::TextEditor::outlineColourId, 0x1000205, ink },
    { "text editor focused outline", juce::TextEditor::focusedOutlineColourId, 0x1000206, accent },
    { "caret", juce::CaretComponent::caretColourId, 0x1000204, ink },
    { "combo box background", juce::ComboBox::backgroundColourId, 0x1000b00, cream },
    { "combo box text", juce::ComboBox::textColourId, 0x1000a00, ink },
    { "combo box outline", juce::ComboBox::outlineColourId, 0x1000c00, ink },
    { "combo box arrow", juce::ComboBox::arrowColourId, 0x1000e00, ink },
    { "popup menu background", juce::PopupMenu::backgroundColourId, 0x1000700, cream },
    { "popup menu text", juce::PopupMenu::textColourId, 0x1000600, ink },
    { "popup menu highlighted background", juce::PopupMenu::highlightedBackgroundColourId, 0x1000900, accent },
    { "popup menu highlighted text", juce::PopupMenu::highlightedTextColourId, 0x1000800, onAccent },
    { "tooltip background", juce::TooltipWindow::backgroundColourId, 0x1001b00, ink },
    { "tooltip text", juce::TooltipWindow::textColourId, 0x1001c00, cream },
    { "tooltip outline", juce::TooltipWindow::outlineColourId, 0x1001c10, ink },
    { "scroll bar background", juce::ScrollBar::backgroundColourId, 0x1000300, cream },
    { "scroll bar thumb", juce::ScrollBar::thumbColourId, 0x1000400, accentAt8c },
};

TEST (LookAndFeelColours, ColourIdsFollowThePaletteAndTheAccent)
{
    struct AccentPair
    {
        const char* caseName;
        juce::Colour accentColour, onAccentColour;
    };
    // The editor's pair, and another to show the accent entries follow the
    // constructor's arguments instead of a fixed colour.
    const AccentPair pairs[] = {
        { "leveler on cream", Colours::leveler, Colours::cream },
        { "blue on white", juce::Colour (0xff2a5cd0u), juce::Colour (0xffffffffu) },
    };
    for (const AccentPair& pair : pairs)
    {
        // Built anew for each pair, since the accent reaches the colour table through the
        // constructor.
        const qvui::LookAndFeel lookAndFeel (pair.accentColour, pair.onAccentColour);
        EXPECT_EQ (lookAndFeel.accent, pair.accentColour);
        EXPECT_EQ (lookAndFeel.onAccent, pair.onAccentColour);
        for (const ColourIdRow& row : kColourIds)
        {
            SCOPED_TRACE (std::string (pair.caseName) + ": " + row.name);
            EXPECT_EQ (row.colourId, row.documentedId);
            // Checked before findColour, which falls back to a default colour for an id that was
            // not set. Being an ASSERT, a failure ends the whole test, including the rows and the
            // pair still to come.
            ASSERT_TRUE (lookAndFeel.isColourSpecified (row.colourId));
            EXPECT_EQ (lookAndFeel.findColour (row.colourId).getARGB(),
                       row.expected (pair.accentColour, pair.onAccentColour).getARGB());
        }
    }
}

// Covers the string that roleOf returns, including the "ink" default; what is drawn for a role is
// not examined here.
TEST (LookAndFeelRoles, RoleIsReadFromTheComponentProperty)
{
    struct Row
    {
        const char* caseName;
        // False leaves the property off the button altogether, which is a different case from
        // setting it to an empty var.
        bool setRole;
        juce::var role;
        const char* expected;
    };
    const Row rows[] = {
        { "absent", false, {}, "ink" },
        { "accent", true, "accent", "accent" },
        { "danger", true, "danger", "danger" },
        { "unknown string kept as given", true, "sparkle", "sparkle" },
        { "number converted to a string", true, 3, "3" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.caseName);
        // A new button per row keeps one row's property from reaching the next.
        juce::TextButton button;
        if (row.setRole)
            button.getProperties().set ("qvRole", row.role);
        EXPECT_EQ (qvui::LookAndFeel::roleOf (button), juce::String (row.expected));
    }
}

// GoogleTest constructs the fixture afresh for each TEST_F, so changes to lookAndFeel in one test
// do not carry over to another.
class LookAndFeelFixture : public ::testing::Test
{
protected:
    qvui::LookAndFeel lookAndFeel { Colours::leveler, Colours::cream };
    const qvui::Fonts& fonts = qvui::Fonts::get();
};

TEST_F (LookAndFeelFixture, WidgetFonts)
{
    juce::TextButton button ("OK");
    juce::ComboBox box;
    struct Row
    {
        const char* caseName;
        juce::Font font;
        // Compared by address: the font must use the very typeface object that Fonts hands out, so
        // an equal-looking copy would fail.
        juce::Typeface* typeface;
        float heightPixels;
        float tracking;
    };
    // The two button rows differ in button height alone, 24 and 60, and expect the same 13.5: the
    // text does not grow with the button.
    const Row rows[] = {
        { "text button", lookAndFeel.getTextButtonFont (button, 24), fonts.groteskMedium().get(), 13.5f, 0.06f },
        { "text button, tall", lookAndFeel.getTextButtonFont (button, 60), fonts.groteskMedium().get(), 13.5f, 0.06f },
        { "combo box", lookAndFeel.getComboBoxFont (box), fonts.sansRegular().get(), 14.5f, 0.0f },
        { "popup menu", lookAndFeel.getPopupMenuFont(), fonts.sansRegular().get(), 14.5f, 0.0f },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.caseName);
        EXPECT_EQ (row.font.getTypefacePtr().get(), row.typeface);
        EXPECT_FLOAT_EQ (row.font.getHeight(), row.heightPixels);
        // The kerning factor is a proportion of the font height, so 0.06 at 13.5 pixels adds about
        // 0.8 pixel between characters.
        EXPECT_FLOAT_EQ (row.font.getExtraKerningFactor(), row.tracking);
    }
}

TEST_F (LookAndFeelFixture, LabelKeepsItsOwnFont)
{
    juce::Label label;
    // A height, weight and tracking unlike those expected of the other widgets, so a font put in
    // its place would show up.
    const juce::Font ownFont = fonts.grotesk (31.0f, true, 0.1f);
    label.setFont (ownFont);
    EXPECT_EQ (lookAndFeel.getLabelFont (label), ownFont);
}

TEST_F (LookAndFeelFixture, ComboBoxTextSitsLeftOfTheArrow)
{
    juce::ComboBox box;
    box.setLookAndFeel (&lookAndFeel);
    box.setBounds (0, 0, 180, 28);
    juce::Label label;
    // Starts the label with a clearly different font, so the font check below passes only if
    // positionComboBoxText replaces it.
    label.setFont (fonts.grotesk (30.0f, true, 0.0f));
    lookAndFeel.positionComboBoxText (box, label);
    // In a box of 180 x 28 the text starts at 8 and ends at 8 + 146 = 154, leaving 26 pixels on
    // the right for the arrow. One pixel is kept free above and below: 28 - 2 = 26.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (8, 1, 146, 26));
    EXPECT_EQ (label.getFont(), lookAndFeel.getComboBoxFont (box));
    box.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelFixture, SliderValueBoxPlainAndStrong)
{
    struct Row
    {
        const char* caseName;
        bool setStrongProperty;
        bool strong;
        float heightPixels;
        juce::Typeface* typeface;
        juce::Colour background;
        juce::Colour outline;
    };
    // The "property false" row shows that the value of the property decides, not its mere
    // presence. The strong outline is the ink colour with alpha 0x47.
    const Row rows[] = {
        { "property absent", false, false, 15.5f, fonts.groteskMedium().get(), juce::Colour (0x00000000u), juce::Colour (0x00000000u) },
        { "property false", true, false, 15.5f, fonts.groteskMedium().get(), juce::Colour (0x00000000u), juce::Colour (0x00000000u) },
        { "property true", true, true, 20.5f, fonts.groteskBold().get(), Colours::cream, juce::Colour (0x4723211eu) },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.caseName);
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
        if (row.setStrongProperty)
            slider.getProperties().set ("qvStrongValue", row.strong);

        // createSliderTextBox returns a label that the caller owns, hence the unique_ptr.
        const std::unique_ptr<juce::Label> label (lookAndFeel.createSliderTextBox (slider));
        ASSERT_NE (label, nullptr);
        EXPECT_EQ (label->getFont().getTypefacePtr().get(), row.typeface);
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), row.heightPixels);
        EXPECT_FLOAT_EQ (label->getFont().getExtraKerningFactor(), 0.0f);
        EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centred));
        EXPECT_EQ (label->findColour (juce::Label::textColourId), Colours::ink);
        EXPECT_EQ (label->findColour (juce::Label::backgroundColourId).getARGB(), row.background.getARGB());
        EXPECT_EQ (label->findColour (juce::Label::outlineColourId).getARGB(), row.outline.getARGB());
        EXPECT_EQ (label->findColour (juce::Label::backgroundWhenEditingColourId), Colours::cream);
        // The editing outline is the accent passed to the fixture's constructor, which is why
        // leveler is expected.
        EXPECT_EQ (label->findColour (juce::Label::outlineWhenEditingColourId), Colours::leveler);
        EXPECT_EQ (label->findColour (juce::Label::textWhenEditingColourId), Colours::ink);
    }
}

TEST_F (LookAndFeelFixture, SliderInstallsTheValueBoxWhenTheLookAndFeelIsSet)
{
    // The path a user gets: the slider asks its look and feel for the box.
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    // Set before the look and feel, because the slider creates its box during setLookAndFeel and
    // the property has to be there by then.
    slider.getProperties().set ("qvStrongValue", true);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setBounds (0, 0, 80, 100);

    // Borrowed from the slider, which owns its children. The box has no public accessor, so it is
    // found by its type among them.
    juce::Label* valueBox = nullptr;
    for (juce::Component* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            valueBox = label;
    ASSERT_NE (valueBox, nullptr);
    EXPECT_FLOAT_EQ (valueBox->getFont().getHeight(), 20.5f);
    EXPECT_EQ (valueBox->getFont().getTypefacePtr().get(), fonts.groteskBold().get());
    // Changing the look and feel makes the slider rebuild its text box, so valueBox must not be
    // used after this call.
    slider.setLookAndFeel (nullptr);
}
} // namespace
