#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvui
{
/** The bar across the top of the editor's page: the A/B slot buttons, the
    copy button and the DETAIL switch, with room for two controls that the
    editor owns (the factory-preset box at the left, the bypass toggle left
    of DETAIL) and a short status text between them. What the buttons do is
    the editor's, through their onClick handlers. Message thread only. */
class TopBar : public juce::Component
{
public:
    TopBar();

    /** The slot buttons do not toggle on click: the editor sets their toggle
        state to show the active slot. */
    juce::TextButton slotA { "A" };
    juce::TextButton slotB { "B" };
    juce::TextButton copy { "COPY A>B" };
    juce::TextButton detail { "DETAIL" };

    /** Adds the editor's preset control as a visible child, placed at the
        left end, and lays the bar out again. */
    void setPresetControl (juce::Component& control);

    /** Adds the editor's bypass control as a visible child, placed left of
        DETAIL, and lays the bar out again. */
    void setBypassControl (juce::Component& control);

    /** Names the copy direction on the copy button: B to A when direction is
        not 0, else A to B. Nothing changes while the text already names it. */
    void setCopyDirection (int direction);

    /** The text between the controls; highlighted draws it on an accent
        pill. Repaints only when the text or the flag changes. */
    void setStatus (const juce::String& text, bool highlighted);

    const juce::String& getStatus() const noexcept { return status; }
    bool isStatusHighlighted() const noexcept { return statusHighlighted; }

    /** Where the status text goes: the free space between the copy button
        and the bypass control, inset by 12 pixels on each side. */
    juce::Rectangle<int> getStatusArea() const noexcept { return statusArea; }

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    juce::Component* presetControl = nullptr;
    juce::Component* bypassControl = nullptr;
    juce::String status;
    bool statusHighlighted = false;
    juce::Rectangle<int> statusArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TopBar)
};
} // namespace qvui
