#pragma once

#include "ui/BarMeter.h"
#include "ui/BinauralBadge.h"
#include "ui/BrandPanel.h"
#include "ui/ChoiceSegment.h"
#include "ui/HintBar.h"
#include "ui/InvertedToggle.h"
#include "ui/Knob.h"
#include "ui/LookAndFeel.h"
#include "ui/Readout.h"
#include "ui/Toggle.h"
#include "ui/TopBar.h"
#include "ui/ValueTag.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

class QuorvelAmbrelProcessor;

/** The plug-in window: the brand panel at the left and, in a scrollable
    viewport, one page with every control and display, in a compact or an
    expanded (DETAIL) view. A 50 ms timer copies the processor's published
    meter values into the displays; hovering a control shows its description
    in the hint bar, in English or Japanese. Message thread only; it touches
    the audio thread's state only through the processor's atomics. */
class QuorvelAmbrelEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit QuorvelAmbrelEditor (QuorvelAmbrelProcessor& owner);
    ~QuorvelAmbrelEditor() override;

    void mouseEnter (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** The scrolled page; everything it shows is painted and laid out by the
        editor. */
    class Page : public juce::Component
    {
    public:
        explicit Page (QuorvelAmbrelEditor* owner);
        ~Page() override;
        void paint (juce::Graphics& g) override;
        void resized() override;

    private:
        QuorvelAmbrelEditor* editor;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Page)
    };

    /** One side's loudness readings as published. */
    struct LoudRow
    {
        float momentary = -120.0f;
        float shortTerm = -120.0f;
        float integrated = -120.0f;
        float lra = 0.0f;
        float truePeak = -240.0f;
        bool hasProgramme = false;
        bool integratedValid = false;
    };

    /** The gain stages' readings as published. */
    struct Stages
    {
        float levelerGainDb = 0.0f;
        float transientCutDb = 0.0f;
        float limiterCutDb = 0.0f;
        float tonalLowDb = 0.0f;
        float tonalHighDb = 0.0f;
        bool tonalKeepActive = false;
    };

    /** A control that carries a guide text, and the component whose tooltip
        shows it (null for none). */
    struct HintBinding
    {
        juce::Component* control;
        juce::Component* tooltipTarget;
        juce::String hintId;
    };

    void setExpanded (bool shouldBeExpanded);
    bool isExpanded() const noexcept { return expanded; }

    /** Width and height the window may take on the screen under the mouse,
        100000 x 100000 when no display (or only a very small one) is found. */
    juce::Point<int> screenRoomForWindow() const;

    /** The window size for a view on a screen with room (width, height):
        the preferred size less a margin, the minimum on small screens. */
    static juce::Point<int> windowSizeFor (bool isExpanded, juce::Point<int> room) noexcept;
    /** The usable size of the display at the mouse (or nearest to it). */
    static juce::Point<int> roomOnDisplays (const juce::Array<juce::Displays::Display>& displays,
                                            juce::Point<int> mouse) noexcept;
    /** The page size inside a viewport of viewWidth x viewHeight, and
        whether the horizontal scroll bar is shown. */
    static juce::Point<int> pageSizeFor (bool isExpanded, int viewWidth, int viewHeight,
                                         bool& horizontalBarShown) noexcept;

    void layoutPage();
    void paintPage (juce::Graphics& g);
    void refreshMeters();
    void applyLanguage();
    void attachHint (juce::Component& control, const juce::String& hintId, juce::Component* tooltipTarget);

    /** The five values of a loudness row of the expanded table. */
    static std::array<juce::String, 5> loudnessRowTexts (const LoudRow& row);
    /** The tonal keep value of the expanded table. */
    static juce::String tonalKeepText (const Stages& stages);
    /** The status line of the expanded view, from the published values. */
    juce::String statusText() const;

    const LoudRow& inputRow() const noexcept { return inRow; }
    const LoudRow& outputRow() const noexcept { return outRow; }
    const Stages& stageReadings() const noexcept { return stages; }
    const std::vector<HintBinding>& getHintBindings() const noexcept { return hintBindings; }
    juce::TooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow.get(); }

    /** The 14 components that only the expanded view shows, in member order. */
    std::vector<juce::Component*> expandedOnlyComponents();

    /** Window and page sizes, logical pixels. */
    static constexpr int kCompactWidth = 980, kCompactHeight = 420;
    static constexpr int kExpandedWidth = 1160, kExpandedHeight = 912;
    static constexpr int kCompactPageWidth = 744, kCompactPageHeight = 392;
    static constexpr int kExpandedPageWidth = 924, kExpandedPageHeight = 884;
    static constexpr int kMinWidth = 860, kMinHeight = 320, kMaxWidth = 1600, kMaxHeight = 1400;
    static constexpr int kBrandWidth = 236;
    static constexpr int kScrollBarThickness = 10;
    static constexpr int kMargin = 26;
    static constexpr int kTimerMs = 50;
    static constexpr int kTooltipDelayMs = 250;

    /** Texts the editor shows that are the same in both languages. */
    struct Texts
    {
        static constexpr const char* compact = "COMPACT";
        static constexpr const char* detail = "DETAIL";
        static constexpr const char* resetMeters = "RESET METERS";
        static constexpr const char* presetTooltip = "Factory preset: sets the target, the leveler and the limiter together";
        static constexpr const char* sliderSuffixEnglish
            = "Shift+drag: fine   Click the value: type a number   Double-click: default";
        static constexpr const char* sliderSuffixJapanese
            = "Shift+\xe3\x83\x89\xe3\x83\xa9\xe3\x83\x83\xe3\x82\xb0\xef\xbc\x9a\xe5\xbe\xae\xe8\xaa\xbf\xe6\x95\xb4"
              "\xe3\x80\x80\xe5\x80\xa4\xe3\x82\x92\xe3\x82\xaf\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xef\xbc\x9a"
              "\xe6\x95\xb0\xe5\x80\xa4\xe5\x85\xa5\xe5\x8a\x9b\xe3\x80\x80\xe3\x83\x80\xe3\x83\x96\xe3\x83\xab"
              "\xe3\x82\xaf\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xef\xbc\x9a\xe5\x88\x9d\xe6\x9c\x9f\xe5\x80\xa4";
        static constexpr const char* guardSupportedTooltip
            = "Balances the headphone (binaural) loudness against the speaker render";
        static constexpr const char* guardUnsupportedTooltip
            = "Binaural Guard needs a 5.1 or 7.1.4 output bus; this instance is running a narrower layout";
        static constexpr const char* noProgramme = "no programme yet";
        static constexpr const char* measuring = "I measuring...";
        /** Every caption, section header and row name the page and its
            components show. */
        static const std::vector<const char*>& captions();
        static const std::vector<const char*>& buttons();
    };

private:
    QuorvelAmbrelProcessor& processor;
    juce::AudioProcessorValueTreeState& apvts;

    bool expanded = false;
    LoudRow inRow, outRow;
    Stages stages;
    std::vector<HintBinding> hintBindings;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    // Before the components: it outlives every one of them.
    qvui::LookAndFeel lookAndFeel;

public:
    // Public so that the tests and the screenshot command reach the controls.
    qvui::BrandPanel brandPanel;
    qvui::TopBar topBar;
    juce::Viewport viewport;
    Page page;
    juce::ComboBox presetBox;
    qvui::Toggle bypassToggle;
    qvui::HintBar hintBar;
    qvui::Readout inReadout;
    qvui::Readout outReadout;
    qvui::Readout gainReadout;
    qvui::ValueTag targetTag;
    qvui::ValueTag inTag;
    qvui::ValueTag outTag;
    qvui::ValueTag levelerTag;
    qvui::BarMeter inBar;
    qvui::BarMeter outBar;
    qvui::BarMeter gainBar;
    juce::TextButton resetButton;
    qvui::ChoiceSegment profileSegment;
    qvui::Knob ceilingKnob;
    qvui::Toggle levelerToggle;
    qvui::Toggle limiterToggle;
    qvui::Toggle declipToggle;
    qvui::InvertedToggle tonalKeepToggle;
    qvui::Toggle guardToggle;
    BinauralBadge badge;
    qvui::BarMeter levelerStageBar;
    qvui::BarMeter transientStageBar;
    qvui::BarMeter limiterStageBar;
    qvui::BarMeter tonalStageBar;
    qvui::Knob targetKnob;
    qvui::Knob timeKnob;
    qvui::Knob boostKnob;
    qvui::Knob cutKnob;
    qvui::Knob transientKnob;
    qvui::ChoiceSegment limiterModeSegment;
    qvui::ChoiceSegment detectionSegment;
    qvui::Readout binauralReadout;
    qvui::Knob binauralLimitKnob;
    qvui::BarMeter guardBar;

private:
    // After the preset box: destroyed before it.
    std::unique_ptr<juce::ComboBoxParameterAttachment> presetAttachment;

    void selectSlot (int slot);
    void showActiveSlot();
    void resetMeters();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelAmbrelEditor)
};
