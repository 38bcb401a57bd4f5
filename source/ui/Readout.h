#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvui
{
/** A large meter reading: a caption at the top, the number with its unit
    on the number's baseline, an optional accent bar under the number and a
    secondary note at the bottom. It formats nothing: the editor hands it
    finished strings. Setters repaint only when what is shown changes. */
class Readout : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** valueSizePixels: height of the number's font. */
    Readout (juce::String caption, float valueSizePixels);

    void setValue (const juce::String& newValue, const juce::String& newUnit);
    void setNote (const juce::String& newNote);
    void setUnderlined (bool shouldBeUnderlined);

    const juce::String& getValue() const noexcept { return value; }
    const juce::String& getUnit() const noexcept { return unit; }
    const juce::String& getNote() const noexcept { return note; }
    bool isUnderlined() const noexcept { return underlined; }

    /** The three horizontal strips of a readout of width x height pixels:
        the caption takes up to 18 pixels at the top, the note up to 20 of
        what is left at the bottom, the number the rest between them. */
    struct Strips
    {
        juce::Rectangle<float> caption, value, note;
    };
    static Strips stripsFor (float width, float height) noexcept;

    void paint (juce::Graphics& g) override;

private:
    juce::String caption;
    juce::String value { "-" };
    juce::String unit;
    juce::String note;
    float valueSize;
    bool underlined = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Readout)
};
} // namespace qvui
