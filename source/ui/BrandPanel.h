#pragma once

#include "Product.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvui
{
/** The coloured column at the editor's left edge: maker wordmark, product
    name and tagline, a decorative auto fader whose handle glides to the
    leveler's gain, and the product icon. It ignores the mouse. Fed by the
    editor's 50 ms timer; message thread only. */
class BrandPanel : public juce::Component
{
public:
    explicit BrandPanel (Product productToShow);

    /** Compact draws the smaller layout (the editor's page is not expanded). */
    void setCompact (bool shouldBeCompact);

    /** Moves the fader handle 30 % of the way from where it is towards the
        leveler gain (dB, clamped to -12 .. +12). Moves of 0.005 dB or less
        with a target within 0.01 dB are dropped, so a steady gain stops
        repainting within about 0.017 dB of it. */
    void setGain (float gainDb);

    bool isCompact() const noexcept { return compact; }
    float getShownGain() const noexcept { return shownGain; }
    float getTargetGain() const noexcept { return targetGain; }

    void paint (juce::Graphics& g) override;

private:
    void paintFader (juce::Graphics& g, bool small, float height);

    Product product;
    bool compact = false;
    float shownGain = 0.0f;
    float targetGain = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrandPanel)
};
} // namespace qvui
