#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvui
{
/** The rotary slider inside every knob: drag right or up to raise the value,
    hold Shift for six times finer travel, click the value box to type a
    number (read by parseUserNumber in the slider's units). */
class Slider : public juce::Slider
{
public:
    /** Pixels of mouse travel for the whole range. */
    static constexpr int kDragPixelsForFullRange = 220;
    static constexpr int kFineDragPixelsForFullRange = 1320;

    Slider();

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    /** The typed text as a value in the slider's range; text without a
        number gives the current value, so that the value stays. */
    double valueFromTypedText (const juce::String& text);

private:
    void useSensitivityFor (const juce::ModifierKeys& modifiers);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Slider)
};
} // namespace qvui
