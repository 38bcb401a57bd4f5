/*
 * Sets up a rotary slider whose drag speed depends on Shift and whose text box accepts loosely
 * typed numbers. Both mouse handlers choose the sensitivity before calling JUCE's own, which turns
 * the movement into a value.
 */
#include "Slider.h"

#include "ParseUserNumber.h"

#include <algorithm>

namespace qvui
{
namespace
{
constexpr float kPi = juce::MathConstants<float>::pi;
// A 270-degree sweep, clockwise from seven-thirty to four-thirty, its gap
// centred at the bottom.
constexpr float kRotaryStartRadians = 1.25f * kPi;
// JUCE counts clockwise from twelve o'clock: 225 to 495 degrees, past one full turn so that the
// end stays greater than the start.
constexpr float kRotaryEndRadians = 2.75f * kPi;
constexpr int kValueBoxWidth = 96;
constexpr int kValueBoxHeight = 22;
} // namespace

Slider::Slider()
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::TextBoxBelow, false, kValueBoxWidth, kValueBoxHeight);
    setTextBoxIsEditable (true);
    setRotaryParameters (kRotaryStartRadians, kRotaryEndRadians, true);
    setMouseDragSensitivity (kDragPixelsForFullRange);
    setPopupDisplayEnabled (false, false, nullptr);
    setScrollWheelEnabled (true);
    valueFromTextFunction = [this] (const juce::String& text) { return valueFromTypedText (text); };
}

double Slider::valueFromTypedText (const juce::String& text)
{
    // The max keeps the upper limit from falling below the lower one when the text is clamped.
    const double rangeStart = getMinimum();
    return parseUserNumber (text, getValue(), rangeStart, std::max (getMaximum(), rangeStart));
}

void Slider::useSensitivityFor (const juce::ModifierKeys& modifiers)
{
    setMouseDragSensitivity (modifiers.isShiftDown() ? kFineDragPixelsForFullRange : kDragPixelsForFullRange);
}

void Slider::mouseDown (const juce::MouseEvent& e)
{
    useSensitivityFor (e.mods);
    juce::Slider::mouseDown (e);
}

void Slider::mouseDrag (const juce::MouseEvent& e)
{
    // Checked again on each drag event, so Shift can be pressed or released mid-drag.
    useSensitivityFor (e.mods);
    juce::Slider::mouseDrag (e);
}
} // namespace qvui
