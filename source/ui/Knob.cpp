/*
 * Ties a slider to a parameter and draws a caption beneath it. The attachment is made first
 * because it installs its own text functions on the slider; the constructor then replaces them and
 * refreshes the text. When the id finds no parameter, the slider keeps its default behaviour and
 * only the strong flag and the unit are applied.
 */
#include "Knob.h"

#include "Colours.h"
#include "Fonts.h"

#include <algorithm>

namespace qvui
{
namespace
{
const juce::Identifier kStrongValueProperty { "qvStrongValue" };
// Hosts show parameter names in 64 characters at most; so does the tooltip.
constexpr int kTooltipNameLength = 64;
const char* const kTooltipHelp = "  |  Shift+drag: fine   Click value: type   Double-click: default";
constexpr float kCaptionSizePixels = 12.0f;
constexpr float kCaptionTracking = 0.12f;
constexpr float kCaptionMinimumHorizontalScale = 0.82f;
} // namespace

Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& captionText,
            const juce::String& unit, bool strong)
    : caption (captionText)
{
    addAndMakeVisible (slider);

    juce::RangedAudioParameter* parameter = state.getParameter (parameterId);
    if (parameter != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, slider);

    if (strong)
        slider.getProperties().set (kStrongValueProperty, true);

    if (parameter != nullptr)
    {
        // The default is stored normalised while the slider works in real units: in a linear range
        // from -24 to 24, a default of 0.5 becomes 0.
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
        slider.setTooltip (parameter->getName (kTooltipNameLength) + kTooltipHelp);
        // The attachment installs the parameter's own text reader; typed
        // numbers are read more forgivingly.
        slider.valueFromTextFunction = [this] (const juce::String& text) { return slider.valueFromTypedText (text); };
        // The slider hands over a real value, but getText expects a normalised one. The function
        // keeps a raw pointer, so the parameter must outlive the slider.
        slider.textFromValueFunction = [parameter] (double value)
        { return parameter->getText (parameter->convertTo0to1 (static_cast<float> (value)), 0); };
        // Show the text for the current value through the new function.
        slider.updateText();
    }

    if (unit.isNotEmpty())
        slider.setTextValueSuffix (" " + unit);
}

Knob::~Knob() = default;

void Knob::resized()
{
    // The constructor left this flag in the slider's properties; the knob has no field for it.
    const bool strong = static_cast<bool> (slider.getProperties().getWithDefault (kStrongValueProperty, false));
    const int valueBoxHeight = strong ? kStrongValueBoxHeight : kValueBoxHeight;
    // Setting the style makes JUCE rebuild the value box, so it is done only when something
    // differs.
    if (slider.getTextBoxPosition() != juce::Slider::TextBoxBelow || ! slider.isTextBoxEditable()
        || slider.getTextBoxWidth() != getWidth() || slider.getTextBoxHeight() != valueBoxHeight)
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, getWidth(), valueBoxHeight);

    // At height 100 the slider gets 81 pixels and the caption the last 18. Below 19 pixels the
    // slider's height is zero, not negative.
    slider.setBounds (0, 0, getWidth(), getHeight() - std::min (getHeight(), kCaptionReserve));
}

void Knob::paint (juce::Graphics& g)
{
    const int captionHeight = std::min (getHeight(), kCaptionHeight);
    g.setColour (Colours::mute);
    g.setFont (Fonts::get().sans (kCaptionSizePixels, false, kCaptionTracking));
    g.drawFittedText (caption.toUpperCase(), juce::Rectangle<int> (0, getHeight() - captionHeight, getWidth(), captionHeight),
                      juce::Justification::centred, 1, kCaptionMinimumHorizontalScale);
}
} // namespace qvui
