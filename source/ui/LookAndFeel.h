#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvui
{
/** The editor's look and feel: flat, boxed, two-tone widgets on cream with
    ink outlines and one accent colour for on states, focus and selection.
    Installed on the editor so that every child inherits it.

    Buttons are styled by the string property "qvRole" of each button:
    "ink" (also when absent or unknown), "accent" or "danger". A slider whose
    bool property "qvStrongValue" is true gets a large bold value box. */
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** accent: on states, focus, selection, meters; onAccent: text drawn on
        an accent fill. */
    LookAndFeel (juce::Colour accentColour, juce::Colour onAccentColour);

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    juce::Font getLabelFont (juce::Label& label) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox (juce::Slider& slider) override;
    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

    /** Fill and outline of a boxed button in its role, state and enablement;
        an off button that is highlighted or down gets an accent wash. */
    void paintButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool down);

    /** The button's text in its role's text colour, fitted on one line. */
    void paintButtonText (juce::Graphics& g, juce::Button& button);

    /** The component's "qvRole" property as a string, "ink" when absent. */
    static juce::String roleOf (const juce::Component& component);

    const juce::Colour accent;
    const juce::Colour onAccent;
};
} // namespace qvui
