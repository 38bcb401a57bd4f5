#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The binaural guard's status block: the loudness gap between the
    binaural (headphone) render and the speaker programme, the binaural
    integrated loudness, and the guard's state in words. It draws what the
    editor's 50 ms timer hands it and has no mouse handling of its own.
    Message thread only. */
class BinauralBadge : public juce::Component
{
public:
    BinauralBadge();

    /** gapLu: binaural minus speaker loudness (LU); binauralLufs: binaural
        integrated loudness; reductionDb: what the guard takes off now.
        Stores and repaints only when a value leaves its dead band (0.005 LU,
        0.05 LU, 0.005 dB) or a flag changes, so that a steady signal causes
        no repaints. */
    void setState (float gapLu, float binauralLufs, float reductionDb, bool measurementsValid, bool guardPulling,
                   bool busSupported, bool guardSwitchedOn);

    /** The gap as drawn: signed with one decimal, or the dash when there is
        nothing to show. */
    juce::String valueText() const;
    /** The text after the value: units and the binaural loudness. */
    juce::String unitText() const;
    /** The guard's state in words, on the bottom row. */
    juce::String statusText() const;

    static constexpr const char* kCaption = "Binaural - Speaker  LU gap";

    void paint (juce::Graphics& g) override;

private:
    float gap = 0.0f;
    float binaural = -120.0f;
    float reduction = 0.0f;
    bool hasValue = false;
    bool pulling = false;
    bool supported = true;
    bool guardOn = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BinauralBadge)
};
