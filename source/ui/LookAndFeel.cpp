/*
 * Paints the widgets of the plug-in's editor and sets the colours that JUCE's stock widgets look
 * up by id. Text buttons and toggles take one path: buttonColoursFor turns role, toggle state and
 * enablement into three colours, paintButton draws the box, then paintButtonText draws the caption
 * on top. Combo boxes share the same inset outline, and rotary sliders add a hover halo before
 * handing the knob itself to knobs::knurledDome. The accent pair is constant, so the colours
 * registered in the constructor and those read while painting cannot drift apart. Per-widget
 * variation comes from component properties, read when a widget is painted or its value box is
 * created.
 */
#include "LookAndFeel.h"

#include "Colours.h"
#include "Fonts.h"
#include "Knobs.h"

#include <algorithm>

namespace qvui
{
namespace
{
// Toggle and TopBar write this property with the literal "qvRole", so a new name here has to be
// changed there too, or their buttons fall back to ink.
const juce::Identifier kRoleProperty { "qvRole" };
const juce::Identifier kStrongValueProperty { "qvStrongValue" };

// Outlines are 1.4 pixels thick and drawn inside a box inset by 0.7 pixel
// (Graphics::drawRect grows the line inwards), so that the outline's outer
// edge is not cut by the component's clip on fractional scale factors.
constexpr float kOutlineThickness = 1.4f;
constexpr float kOutlineInset = 0.7f;

constexpr float kButtonTextSizePixels = 13.5f;
// Shared by getTextButtonFont and paintButtonText so that both use the same letter spacing.
constexpr float kButtonTracking = 0.06f;
constexpr float kMenuTextSizePixels = 14.5f;
constexpr float kTooltipTextSizePixels = 13.5f;
constexpr float kValueBoxSizePixels = 15.5f;
constexpr float kStrongValueBoxSizePixels = 20.5f;

// The resolved look of one button for one paint; a plain value, worked out anew by each caller and
// not cached.
struct ButtonColours
{
    juce::Colour fill, outline, text;
    bool boldText = false;
};

// Any role other than "accent" or "danger" takes the ink path, so a misspelt role gives an
// ordinary button. Off buttons look alike in every role; the role shows only when the button is
// on. "danger" differs from "accent" just by its bold text.
ButtonColours buttonColoursFor (const juce::Button& button, juce::Colour accent, juce::Colour onAccent)
{
    const bool on = button.getToggleState();
    const juce::String role = LookAndFeel::roleOf (button);
    const bool accentRole = role == "accent" || role == "danger";

    ButtonColours colours;
    if (on)
    {
        colours.fill = accentRole ? accent : Colours::ink;
        colours.outline = colours.fill;
        colours.text = accentRole ? onAccent : Colours::cream;
        colours.boldText = role == "danger";
    }
    else
    {
        colours.fill = Colours::cream;
        colours.outline = Colours::ink;
        colours.text = Colours::ink;
    }

    // Component::isEnabled() is false too when any parent is disabled.
    if (! button.isEnabled())
    {
        // Runs last because it replaces the role colours. A disabled button that is on keeps a
        // filled look, hair instead of cream, so its state can still be read. boldText is left as
        // chosen above.
        colours.fill = on ? Colours::hair : Colours::cream;
        colours.outline = Colours::hair;
        colours.text = Colours::dim;
    }
    return colours;
}

// The box that both fill and outline use. A 100 x 24 widget gives 98.6 x 22.6 at (0.7, 0.7); a
// side below 1.4 pixels gives 0 rather than a negative length.
juce::Rectangle<float> insetBox (float width, float height) noexcept
{
    return { kOutlineInset, kOutlineInset,
             std::max (0.0f, width - 2.0f * kOutlineInset), std::max (0.0f, height - 2.0f * kOutlineInset) };
}
} // namespace

LookAndFeel::LookAndFeel (juce::Colour accentColour, juce::Colour onAccentColour)
    : accent (accentColour), onAccent (onAccentColour)
{
    // Inside qvui a plain Colours means the project's palette, so JUCE's own set has to be written
    // juce::Colours.
    const juce::Colour transparent = juce::Colours::transparentBlack;
    const juce::Colour selection = Colours::withAlphaByte (accent, Colours::alpha35);

    // Ids not set here keep the values of LookAndFeel_V4.
    setColour (juce::ResizableWindow::backgroundColourId, Colours::cream);
    setColour (juce::Label::textColourId, Colours::ink);
    setColour (juce::Slider::textBoxTextColourId, Colours::ink);
    setColour (juce::Slider::textBoxOutlineColourId, transparent);
    setColour (juce::Slider::textBoxBackgroundColourId, transparent);
    setColour (juce::Slider::textBoxHighlightColourId, selection);
    setColour (juce::TextEditor::backgroundColourId, Colours::cream);
    setColour (juce::TextEditor::textColourId, Colours::ink);
    setColour (juce::TextEditor::highlightColourId, selection);
    setColour (juce::TextEditor::highlightedTextColourId, Colours::ink);
    setColour (juce::TextEditor::outlineColourId, Colours::ink);
    setColour (juce::TextEditor::focusedOutlineColourId, accent);
    setColour (juce::CaretComponent::caretColourId, Colours::ink);
    setColour (juce::ComboBox::backgroundColourId, Colours::cream);
    setColour (juce::ComboBox::textColourId, Colours::ink);
    setColour (juce::ComboBox::outlineColourId, Colours::ink);
    setColour (juce::ComboBox::arrowColourId, Colours::ink);
    setColour (juce::PopupMenu::backgroundColourId, Colours::cream);
    setColour (juce::PopupMenu::textColourId, Colours::ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent);
    setColour (juce::PopupMenu::highlightedTextColourId, onAccent);
    setColour (juce::TooltipWindow::backgroundColourId, Colours::ink);
    setColour (juce::TooltipWindow::textColourId, Colours::cream);
    setColour (juce::TooltipWindow::outlineColourId, Colours::ink);
    setColour (juce::ScrollBar::backgroundColourId, Colours::cream);
    setColour (juce::ScrollBar::thumbColourId, Colours::withAlphaByte (accent, Colours::alpha55));
}

juce::String LookAndFeel::roleOf (const juce::Component& component)
{
    // A null pointer means that the property was never set; a property set to an empty string is
    // returned as it is, and buttonColoursFor then treats it as ink.
    const juce::var* role = component.getProperties().getVarPointer (kRoleProperty);
    return role != nullptr ? role->toString() : juce::String ("ink");
}

void LookAndFeel::paintButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool down)
{
    const ButtonColours look = buttonColoursFor (button, accent, onAccent);
    const juce::Rectangle<float> box = insetBox (static_cast<float> (button.getWidth()), static_cast<float> (button.getHeight()));

    g.setColour (look.fill);
    g.fillRect (box);

    // The wash goes over the fill but under the outline, which therefore keeps its pure colour.
    // Pressed wins over hovered when both are true. A button that is on gets no wash.
    if (! button.getToggleState() && (highlighted || down))
    {
        g.setColour (Colours::withAlphaByte (accent, down ? Colours::alpha22 : Colours::alpha12));
        g.fillRect (box);
    }

    g.setColour (look.outline);
    g.drawRect (box, kOutlineThickness);
}

void LookAndFeel::paintButtonText (juce::Graphics& g, juce::Button& button)
{
    const ButtonColours look = buttonColoursFor (button, accent, onAccent);

    g.setColour (look.text);
    g.setFont (Fonts::get().grotesk (kButtonTextSizePixels, look.boldText, kButtonTracking));
    // Leaves 4 pixels free on each side: an 86-pixel button has 78 for its text. The final 0 asks
    // JUCE for its default limit on squeezing the glyphs, it does not switch squeezing off.
    g.drawFittedText (button.getButtonText(),
                      juce::Rectangle<int> (4, 0, std::max (0, button.getWidth() - 8), std::max (0, button.getHeight())),
                      juce::Justification::centred, 1, 0.0f);
}

// The colour JUCE passes in is ignored, so setting TextButton::buttonColourId on a button has no
// effect; the role property decides instead.
void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                        bool highlighted, bool down)
{
    paintButton (g, button, highlighted, down);
}

// Gives JUCE a font for measuring a TextButton. The size is fixed whatever the button's height,
// and drawing goes through paintButtonText, which chooses its own weight.
juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return Fonts::get().grotesk (kButtonTextSizePixels, false, kButtonTracking);
}

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    paintButtonText (g, button);
}

// Replaces the stock tick box: a toggle looks just like a text button, and its fill shows the
// state.
void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    paintButton (g, button, highlighted, down);
    paintButtonText (g, button);
}

void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (Colours::cream);
    g.setColour (Colours::ink);
    g.drawRect (0, 0, width, height, 1);
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return Fonts::get().sans (kMenuTextSizePixels, false, 0.0f);
}

void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> outline = insetBox (static_cast<float> (width), static_cast<float> (height));
    g.setColour (Colours::cream);
    g.fillRect (outline);

    // Focus may sit on the box's own text label rather than on the box.
    g.setColour (box.hasKeyboardFocus (true) ? accent : Colours::ink);
    g.drawRect (outline, kOutlineThickness);

    // The arrow keeps clear of the text that positionComboBoxText places. In a box 230 pixels wide
    // the arrow spans 207.5 to 216.5, while the label runs from 8 to 204. Move one and the other
    // has to follow.
    const float arrowCentreX = static_cast<float> (width) - 18.0f;
    const float arrowCentreY = static_cast<float> (height) * 0.5f;
    juce::Path arrow;
    arrow.addTriangle (arrowCentreX - 4.5f, arrowCentreY - 2.5f,
                       arrowCentreX + 4.5f, arrowCentreY - 2.5f,
                       arrowCentreX, arrowCentreY + 3.0f);
    g.setColour (Colours::ink);
    g.fillPath (arrow);
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return Fonts::get().sans (kMenuTextSizePixels, false, 0.0f);
}

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The 34 pixels taken off are the 8 on the left plus 26 on the right for the arrow; one pixel
    // above and below keeps the label off the outline.
    label.setBounds (8, 1, box.getWidth() - 34, box.getHeight() - 2);
    const juce::Font font = getComboBoxFont (box);
    if (label.getFont() != font)
        label.setFont (font);
}

// The label's own font decides, which is what lets the fonts set in positionComboBoxText and
// createSliderTextBox reach the screen.
juce::Font LookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Two pixels are kept free on every side, so a 59 x 59 area yields the 55-pixel square at
    // which the knob's scale is 1. Areas under 4 pixels collapse to zero size.
    const juce::Rectangle<float> bounds (static_cast<float> (x + 2), static_cast<float> (y + 2),
                                         static_cast<float> (std::max (0, width - 4)),
                                         static_cast<float> (std::max (0, height - 4)));
    const bool enabled = slider.isEnabled();

    // Touch input has no hover: it counts only while it drags.
    if (enabled && slider.isMouseOverOrDragging())
    {
        // Drawn before the knob so that it lies behind it, as a halo filling the knob's bounds.
        g.setColour (Colours::withAlphaByte (accent, Colours::alpha07));
        g.fillEllipse (bounds);
    }

    knobs::knurledDome (g, bounds, sliderPos, rotaryStartAngle, rotaryEndAngle, accent, enabled);
}

juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    juce::Label* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    // Read only while the box is being created: set the property earlier, or the change waits
    // until JUCE builds a new box, as it does when the look and feel changes. An absent property
    // counts as false.
    const bool strong = static_cast<bool> (slider.getProperties().getWithDefault (kStrongValueProperty, false));

    const juce::Font font = Fonts::get().grotesk (strong ? kStrongValueBoxSizePixels : kValueBoxSizePixels, strong, 0.0f);
    if (label->getFont() != font)
        label->setFont (font);
    if (label->getJustificationType() != juce::Justification::centred)
        label->setJustificationType (juce::Justification::centred);

    // Set on the label itself, these replace the colours the base class gave it. The editing
    // colours differ from the resting ones so that a box that is transparent at rest turns into a
    // cream field with an accent outline while a number is typed.
    label->setColour (juce::Label::textColourId, Colours::ink);
    label->setColour (juce::Label::backgroundColourId, strong ? Colours::cream : juce::Colours::transparentBlack);
    label->setColour (juce::Label::outlineColourId,
                      strong ? Colours::withAlphaByte (Colours::ink, Colours::alpha28) : juce::Colours::transparentBlack);
    label->setColour (juce::Label::backgroundWhenEditingColourId, Colours::cream);
    label->setColour (juce::Label::outlineWhenEditingColourId, accent);
    label->setColour (juce::Label::textWhenEditingColourId, Colours::ink);
    return label;
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (Colours::ink);
    g.setColour (Colours::cream);
    g.setFont (Fonts::get().sans (kTooltipTextSizePixels, false, 0.0f));
    // Wraps to at most three lines inside margins of 8 pixels at the sides and 4 above and below.
    g.drawFittedText (text, juce::Rectangle<int> (8, 4, width - 16, height - 8), juce::Justification::centredLeft, 3, 0.0f);
}
} // namespace qvui
