/*
 * Builds the plug-in window: a brand panel beside a scrolling page that has a compact and an
 * expanded view. A timer tick copies the processor's atomic readings into row and stage records,
 * updates the child components from them, and repaints the page, whose paint code draws from the
 * same records. A view change or a resize works out the page size first and then places the
 * components. Hints travel separately: controls carry an id, and the pointer or a language change
 * looks up the text for it. The editor also writes the view, the language and meter resets back to
 * the processor.
 */
#include "PluginEditor.h"

#include "Hints.h"
#include "MeterTexts.h"
#include "PluginProcessor.h"
#include "params/ParameterIds.h"
#include "params/ParameterLayout.h"
#include "ui/Captions.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/Product.h"

#include <cmath>

using qvui::Colours;

namespace
{
const juce::Identifier kHintIdProperty { "hintId" };

// Readout, tag and knob captions.
const char* const kInReadoutCaption = "In  Short-Term  LUFS";
const char* const kOutReadoutCaption = "Out  Short-Term  LUFS";
const char* const kGainReadoutCaption = "Leveler Gain  dB";
const char* const kBinauralReadoutCaption = "Binaural Integrated  LUFS";
const char* const kTargetTagLabel = "Target  LUFS";
const char* const kInTagLabel = "Input";
const char* const kOutTagLabel = "Output";
const char* const kLevelerTagLabel = "Leveler dB";
const char* const kCeilingCaption = "TP Ceiling";
const char* const kTargetCaption = "Custom Target";
const char* const kTimeCaption = "Leveler Time";
const char* const kBoostCaption = "Max Boost";
const char* const kCutCaption = "Max Cut";
const char* const kTransientCaption = "Transient";
const char* const kBinauralLimitCaption = "Binaural Limit";

// Page captions, section headers and row names.
const char* const kProfileCaption = "Content Profile";
const char* const kStagesCaption = "Stages";
const char* const kLoudnessHeader = "Loudness  input / output";
// These stand in the order in which loudnessRowTexts returns its five values; paintPage matches
// captions to values by index alone.
const char* const kColumnCaptions[5] = { "Momentary", "Short-term", "Integrated", "LRA", "True Peak" };
const char* const kInRowName = "In";
const char* const kOutRowName = "Out";
// Holds UTF-8 bytes beyond ASCII, so it has to pass through utf8() before it is drawn.
const char* const kLegend = "LUFS  /  LU  /  dBTP   \xc2\xb7   \xe2\x80\x94 no programme   \xe2\x80\xa6 measuring";
const char* const kGainStagesHeader = "Gain stages";
const char* const kLevelerName = "Leveler";
const char* const kTransientName = "Transient";
const char* const kLimiterName = "Limiter";
const char* const kBoostCutRange = "boost / cut   0 .. 24 dB";
const char* const kAttenuationRange = "attenuation   0 .. 12 dB";
const char* const kTonalKeepName = "Tonal keep";
const char* const kTonalKeepCaption = "50 Hz  /  12.5 kHz   follows the leveler boost";
/** How far a caption that does not fit its box may be narrowed. */
constexpr float kMinimumCaptionScale = 0.7f;
const char* const kLevelerHeader = "Leveler";
const char* const kLimiterHeader = "Limiter";
const char* const kModeCaption = "Mode";
const char* const kDetectionCaption = "Detection";
const char* const kCustomTargetNote = "Custom Target applies when the preset is Custom.";
const char* const kBinauralHeader = "Binaural guard";
const char* const kGuardActionCaption = "Guard action   0 .. 12 dB";
const char* const kEditingCaption = "Shift+drag fine  \xc2\xb7  click to type";
const char* const kMakerMark = "QUORVEL";

// Button texts.
const char* const kBypassText = "BYPASS";
const char* const kLevelerText = "LEVELER";
const char* const kLimiterText = "LIMITER";
const char* const kDeClipText = "DE-CLIP";
const char* const kTonalKeepText = "TONAL KEEP";
const char* const kGuardText = "BINAURAL GUARD";

// Notes of the readouts.
const char* const kBinauralArmed = "armed - ";
const char* const kGuardOff = "guard off";
const char* const kBusRequired = "7.1.4 bus required";

// Integrated loudness this far from the target (LU) underlines the output.
constexpr float kTargetToleranceLu = 1.0f;
// A true peak or binaural loudness this far above its limit underlines.
constexpr float kOverLimitMarginDb = 0.05f;
// The guard toggle out of service: transparency 140 of 255.
constexpr float kDimmedAlpha = 1.0f - 140.0f / 255.0f;
// Screens smaller than this get the minimum window; larger ones keep a
// margin for the host's own frame and menu bar.
constexpr int kNarrowScreenWidth = 900, kLowScreenHeight = 400;
constexpr int kScreenMarginWidth = 40, kScreenMarginHeight = 80;
// Stands for a screen without limits: less the margins it still leaves 99960 by 99920, so
// windowSizeFor takes the preferred size unless that is even larger.
constexpr int kUnlimitedRoom = 100000;
// The part of the page that changes every tick: below the hint bar.
constexpr int kMetersTop = 88;

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Reads the parameter in its own units (dB, LUFS, 0 or 1 for a switch), not in the host's 0 to 1
// range. An id the state does not know reads as 0, so a switch then counts as off.
float parameterValue (juce::AudioProcessorValueTreeState& state, const char* id)
{
    const std::atomic<float>* raw = state.getRawParameterValue (id);
    return raw != nullptr ? raw->load() : 0.0f;
}

bool readFlag (const std::atomic<int32_t>& flag) { return flag.load() != 0; }

// Each atomic is loaded by itself, so a row may mix readings from two successive updates. The
// values fill LoudRow by position, and the first five are all floats: swapping two of them would
// still compile and would show one meter under another's caption.
QuorvelAmbrelEditor::LoudRow readRow (const std::atomic<float>& momentary, const std::atomic<float>& shortTerm,
                                      const std::atomic<float>& integrated, const std::atomic<float>& lra,
                                      const std::atomic<float>& truePeak, const std::atomic<int32_t>& hasProgramme,
                                      const std::atomic<int32_t>& integratedValid)
{
    return { momentary.load(), shortTerm.load(), integrated.load(), lra.load(), truePeak.load(),
             readFlag (hasProgramme), readFlag (integratedValid) };
}

void drawLeft (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour, float size)
{
    qvui::drawCaption (g, text, area, juce::Justification::centredLeft, colour, size);
}

void drawValue (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float size,
                juce::Justification justification)
{
    g.setColour (Colours::ink);
    g.setFont (qvui::Fonts::get().grotesk (size, false, 0.0f));
    g.drawText (text, area, justification, false);
}
} // namespace

//==============================================================================
QuorvelAmbrelEditor::Page::Page (QuorvelAmbrelEditor* owner) : editor (owner) {}
QuorvelAmbrelEditor::Page::~Page() = default;
// The page owns no drawing or layout logic. Both callbacks go back to the editor, so a change of
// the page's size leads straight to layoutPage.
void QuorvelAmbrelEditor::Page::paint (juce::Graphics& g) { editor->paintPage (g); }
void QuorvelAmbrelEditor::Page::resized() { editor->layoutPage(); }

//==============================================================================
QuorvelAmbrelEditor::QuorvelAmbrelEditor (QuorvelAmbrelProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      processor (owner),
      apvts (owner.apvts),
      lookAndFeel (Colours::leveler, Colours::cream),
      brandPanel (qvui::levelerProduct()),
      page (this),
      bypassToggle (apvts, qvam::ids::bypass, kBypassText, "danger"),
      inReadout (kInReadoutCaption, 42.0f),
      outReadout (kOutReadoutCaption, 42.0f),
      gainReadout (kGainReadoutCaption, 38.0f),
      targetTag (kTargetTagLabel),
      inTag (kInTagLabel),
      outTag (kOutTagLabel),
      levelerTag (kLevelerTagLabel),
      inBar (qvui::BarMeter::Style::fromMinimum, -60.0f, 0.0f),
      outBar (qvui::BarMeter::Style::fromMinimum, -60.0f, 0.0f),
      gainBar (qvui::BarMeter::Style::fromZero, -12.0f, 12.0f),
      resetButton (Texts::resetMeters),
      profileSegment (apvts, qvam::ids::profile, {}),
      ceilingKnob (apvts, qvam::ids::ceiling, kCeilingCaption, "dBTP", true),
      levelerToggle (apvts, qvam::ids::levelerOn, kLevelerText, "ink"),
      limiterToggle (apvts, qvam::ids::limiterOn, kLimiterText, "ink"),
      declipToggle (apvts, qvam::ids::deClip, kDeClipText, "ink"),
      tonalKeepToggle (apvts, qvam::ids::tonalKeepOff, kTonalKeepText, "accent"),
      guardToggle (apvts, qvam::ids::binauralGuard, kGuardText, "ink"),
      levelerStageBar (qvui::BarMeter::Style::fromZero, -12.0f, 12.0f),
      transientStageBar (qvui::BarMeter::Style::fromMinimum, 0.0f, 12.0f),
      limiterStageBar (qvui::BarMeter::Style::fromMinimum, 0.0f, 12.0f),
      tonalStageBar (qvui::BarMeter::Style::fromMinimum, 0.0f, 8.0f),
      targetKnob (apvts, qvam::ids::targetLufs, kTargetCaption, "LUFS", false),
      timeKnob (apvts, qvam::ids::levelerTime, kTimeCaption, "s", false),
      boostKnob (apvts, qvam::ids::maxBoost, kBoostCaption, "dB", false),
      cutKnob (apvts, qvam::ids::maxCut, kCutCaption, "dB", false),
      transientKnob (apvts, qvam::ids::transientDepth, kTransientCaption, "dB", false),
      limiterModeSegment (apvts, qvam::ids::limiterMode, {}),
      detectionSegment (apvts, qvam::ids::detectionMode, {}),
      binauralReadout (kBinauralReadoutCaption, 24.0f),
      binauralLimitKnob (apvts, qvam::ids::binauralLimitLufs, kBinauralLimitCaption, "LUFS", false),
      guardBar (qvui::BarMeter::Style::fromMinimum, 0.0f, 12.0f)
{
    // A neutral state until the first timer tick: nothing measured, not pulling, guard off, but
    // supported.
    badge.setState (0.0f, -120.0f, 0.0f, false, false, true, false);
    // The editor only refers to this member, so the destructor has to clear the reference before
    // the member is destroyed.
    setLookAndFeel (&lookAndFeel);

    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, kTooltipDelayMs);
    tooltipWindow->setName ("tooltip");

    addAndMakeVisible (brandPanel);
    // False leaves ownership here: the page is a member, and the viewport must not delete it.
    viewport.setViewedComponent (&page, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (kScrollBarThickness);
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);
    addAndMakeVisible (viewport);
    page.addAndMakeVisible (topBar);

    // Item ids start at 1 because a combo box uses 0 for "nothing selected". The list has to be
    // filled before the attachment is made, since the attachment turns the parameter's value into
    // an item index using the number of items.
    presetBox.addItemList (qvam::presetNames(), 1);
    presetBox.setTooltip (Texts::presetTooltip);
    if (juce::RangedAudioParameter* preset = apvts.getParameter (qvam::ids::preset))
        presetAttachment = std::make_unique<juce::ComboBoxParameterAttachment> (*preset, presetBox);
    topBar.setPresetControl (presetBox);
    topBar.setBypassControl (bypassToggle);

    topBar.slotA.onClick = [this] { selectSlot (0); };
    topBar.slotB.onClick = [this] { selectSlot (1); };
    topBar.copy.onClick = [this] { processor.abState.copy (apvts); };
    topBar.detail.onClick = [this] { setExpanded (! expanded); };
    showActiveSlot();

    page.addAndMakeVisible (hintBar);
    // The saved language is set before onChange is assigned, so restoring it cannot run
    // applyLanguage while no hint is bound yet. The explicit call after the bindings fills the
    // tooltips.
    hintBar.setJapanese (processor.uiLanguageJapanese);
    hintBar.setHint (utf8 (qvam::hints::kIdleEnglish), utf8 (qvam::hints::kIdleJapanese));
    hintBar.onChange = [this] { applyLanguage(); };

    for (juce::Component* component :
         std::initializer_list<juce::Component*> { &inReadout, &outReadout, &gainReadout, &targetTag, &inTag, &outTag,
                                                   &levelerTag, &inBar, &outBar, &gainBar, &resetButton,
                                                   &profileSegment, &ceilingKnob, &levelerToggle, &limiterToggle,
                                                   &declipToggle, &tonalKeepToggle, &guardToggle, &badge })
        page.addAndMakeVisible (component);
    resetButton.onClick = [this] { resetMeters(); };

    // Added without being made visible; setExpanded at the end of this constructor decides whether
    // they show.
    for (juce::Component* component : expandedOnlyComponents())
        page.addChildComponent (component);
    for (qvui::BarMeter* bar : { &transientStageBar, &limiterStageBar, &tonalStageBar, &guardBar })
        bar->setBarColour (Colours::ink);

    // The last argument is the component that gets the tooltip. A knob carries the id itself while
    // its slider takes the tooltip, and null means the text appears in the hint bar only.
    attachHint (presetBox, "preset", &presetBox);
    attachHint (bypassToggle, "act:bypass", &bypassToggle);
    attachHint (topBar.slotA, "act:a", &topBar.slotA);
    attachHint (topBar.slotB, "act:b", &topBar.slotB);
    attachHint (topBar.copy, "act:copy", &topBar.copy);
    attachHint (topBar.detail, "act:detail", &topBar.detail);
    attachHint (hintBar.languageButton, "act:lang", &hintBar.languageButton);
    attachHint (hintBar.guideButton, "act:guide", &hintBar.guideButton);
    attachHint (resetButton, "act:reset", &resetButton);
    attachHint (profileSegment, "act:profile", nullptr);
    attachHint (levelerToggle, "act:leveler", &levelerToggle);
    attachHint (limiterToggle, "act:limiter", &limiterToggle);
    attachHint (declipToggle, "act:declip", &declipToggle);
    attachHint (tonalKeepToggle, "act:tonalKeep", &tonalKeepToggle);
    attachHint (tonalStageBar, "act:tonalStage", &tonalStageBar);
    attachHint (transientKnob, "act:transient", &transientKnob.slider);
    attachHint (guardToggle, "act:guard", &guardToggle);
    attachHint (ceilingKnob, "act:ceiling", &ceilingKnob.slider);
    attachHint (targetKnob, "act:target", &targetKnob.slider);
    attachHint (timeKnob, "act:time", &timeKnob.slider);
    attachHint (boostKnob, "act:boost", &boostKnob.slider);
    attachHint (cutKnob, "act:cut", &cutKnob.slider);
    attachHint (binauralLimitKnob, "act:binauralLimit", &binauralLimitKnob.slider);
    attachHint (limiterModeSegment, "act:limiterMode", nullptr);
    attachHint (detectionSegment, "act:detection", nullptr);
    attachHint (inReadout, "act:inReadout", &inReadout);
    attachHint (outReadout, "act:outReadout", &outReadout);
    attachHint (gainReadout, "act:gainReadout", &gainReadout);
    attachHint (targetTag, "act:targetTag", &targetTag);
    attachHint (inBar, "act:inBar", &inBar);
    attachHint (outBar, "act:outBar", &outBar);
    attachHint (gainBar, "act:gainBar", &gainBar);
    attachHint (badge, "act:badge", nullptr);
    attachHint (binauralReadout, "act:binauralReadout", &binauralReadout);
    attachHint (guardBar, "act:guardBar", &guardBar);
    applyLanguage();

    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);

    // Restores the view the processor remembers and gives the window its size, which also runs the
    // layout. All children must exist by now, because the layout touches them in both views.
    setExpanded (processor.uiExpanded);
    setOpaque (true);
    // Started last, so that no tick meets a half-built editor.
    startTimer (kTimerMs);
}

QuorvelAmbrelEditor::~QuorvelAmbrelEditor()
{
    // The order matters. The timer stops before anything it updates goes away, the viewport lets
    // go of the page while both still exist, and the tooltip window is closed before the look and
    // feel it draws with is detached.
    stopTimer();
    viewport.setViewedComponent (nullptr, false);
    tooltipWindow.reset();
    setLookAndFeel (nullptr);
}

// The single list behind both adding and showing these components; one left out here would be
// neither added to the page nor switched with the view. The guard toggle and the badge are absent
// on purpose of layout: they appear in both views, at different places.
std::vector<juce::Component*> QuorvelAmbrelEditor::expandedOnlyComponents()
{
    return { &levelerStageBar, &transientStageBar, &limiterStageBar, &tonalStageBar, &targetKnob,
             &timeKnob,        &boostKnob,         &cutKnob,         &transientKnob, &limiterModeSegment,
             &detectionSegment, &binauralReadout,  &binauralLimitKnob, &guardBar };
}

//==============================================================================
// Top-bar actions.

void QuorvelAmbrelEditor::selectSlot (int slot)
{
    // The slot is selected first and the baseline taken second, because the baseline has to record
    // the preset value the new slot brings.
    processor.abState.select (apvts, slot);
    // The slot's own preset value has queued a preset update; taking it as
    // the baseline keeps the slot's values instead of the preset's row.
    processor.syncPresetBaseline();
    showActiveSlot();
}

void QuorvelAmbrelEditor::showActiveSlot()
{
    // Whatever is not above 0 counts as slot A, so the two buttons can never both be lit or both
    // be dark.
    const int active = processor.abState.active > 0 ? 1 : 0;
    // Sent without notification: this runs on every timer tick and only mirrors the state, so it
    // must not act like a click and select a slot again.
    topBar.slotA.setToggleState (active == 0, juce::dontSendNotification);
    topBar.slotB.setToggleState (active == 1, juce::dontSendNotification);
    topBar.setCopyDirection (active);
}

void QuorvelAmbrelEditor::resetMeters()
{
    // The cleared values are published at once, so the next tick shows them
    // even before the audio thread has reset its meters.
    processor.meterResetRequested.store (true);
    // The numbers lie below the floors in MeterTexts, so they print as dashes: -240 is under -150
    // dBTP and -120 is under -99 LUFS. A loudness range of 0 has no such floor, which is why the
    // validity flags must be cleared too. Momentary and short-term readings are left alone.
    processor.inTruePeak.store (-240.0f);
    processor.outTruePeak.store (-240.0f);
    processor.inIntegrated.store (-120.0f);
    processor.outIntegrated.store (-120.0f);
    processor.binauralIntegrated.store (-120.0f);
    processor.binauralShortTerm.store (-120.0f);
    processor.inLra.store (0.0f);
    processor.outLra.store (0.0f);
    processor.binauralGapLu.store (0.0f);
    processor.guardPulling.store (0);
    processor.binauralValid.store (0);
    processor.inIntegratedValid.store (0);
    processor.outIntegratedValid.store (0);
}

//==============================================================================
// View and window size.

void QuorvelAmbrelEditor::setExpanded (bool shouldBeExpanded)
{
    // The flag is set before any size changes, because resized and layoutPage read it to choose
    // the page size and the positions.
    expanded = shouldBeExpanded;
    processor.uiExpanded = shouldBeExpanded;
    brandPanel.setCompact (! shouldBeExpanded);

    const juce::String detailText = shouldBeExpanded ? Texts::compact : Texts::detail;
    if (topBar.detail.getButtonText() != detailText)
        topBar.detail.setButtonText (detailText);

    for (juce::Component* component : expandedOnlyComponents())
        component->setVisible (shouldBeExpanded);

    // Switching views always returns the window to the size for that view, limited by the screen,
    // so a size the user dragged to is not kept.
    const juce::Point<int> size = windowSizeFor (shouldBeExpanded, screenRoomForWindow());
    const bool sizeChanges = getWidth() != size.x || getHeight() != size.y;
    setBounds (getX(), getY(), size.x, size.y);
    // The framework lays out only when the size changes; on a small screen
    // both views get the same window, and the page must still take the new
    // view's layout.
    if (! sizeChanges)
        resized();

    // Starts the new view at its top; an offset scrolled to in the other view would mean nothing
    // here.
    viewport.setViewPosition (0, 0);
    page.repaint();
}

// Decides width and height separately. In a room of 1280 by 720 the window is at most 1240 by 640,
// or the preferred size where that is smaller. A width of 900 still takes the margin route and
// allows 860, while 899 gives the minimum width.
juce::Point<int> QuorvelAmbrelEditor::windowSizeFor (bool isExpanded, juce::Point<int> room) noexcept
{
    const int preferredWidth = isExpanded ? kExpandedWidth : kCompactWidth;
    const int preferredHeight = isExpanded ? kExpandedHeight : kCompactHeight;
    const int width = room.x < kNarrowScreenWidth ? kMinWidth : std::min (preferredWidth, room.x - kScreenMarginWidth);
    const int height = room.y < kLowScreenHeight ? kMinHeight : std::min (preferredHeight, room.y - kScreenMarginHeight);
    return { width, height };
}

// Picks the display under the mouse, the first match winning, and returns its user area. The
// search uses the total area, so a pointer resting on a menu bar or dock still finds its display,
// while the result leaves those bars out.
juce::Point<int> QuorvelAmbrelEditor::roomOnDisplays (const juce::Array<juce::Displays::Display>& displays,
                                                      juce::Point<int> mouse) noexcept
{
    const juce::Displays::Display* chosen = nullptr;
    for (const auto& display : displays)
        if (display.totalArea.contains (mouse))
        {
            chosen = &display;
            break;
        }

    if (chosen == nullptr)
    {
        // Off every display: the nearest centre decides, the later on a tie.
        double nearestDistance = 0.0;
        for (const auto& display : displays)
        {
            const double distance = display.totalArea.getCentre().toDouble().getDistanceFrom (mouse.toDouble());
            // The null test lets the first display in whatever its distance, so the starting 0.0
            // is never compared. For two centres both 500 away, the second replaces the first.
            if (chosen == nullptr || distance <= nearestDistance)
            {
                chosen = &display;
                nearestDistance = distance;
            }
        }
    }

    // With no display, or one whose usable height is under 400, the reading is not used as a
    // limit. A narrow display of normal height is still reported as it is.
    if (chosen == nullptr || chosen->userArea.getHeight() < kLowScreenHeight)
        return { kUnlimitedRoom, kUnlimitedRoom };
    return { chosen->userArea.getWidth(), chosen->userArea.getHeight() };
}

juce::Point<int> QuorvelAmbrelEditor::screenRoomForWindow() const
{
    const juce::Point<int> mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    return roomOnDisplays (juce::Desktop::getInstance().getDisplays().displays, mouse);
}

// Fits the page to the view but never below the view's minimum size; a missing width or height
// becomes scrolling. Suppose a minimum of 800 by 750 and a bar of 10. A view of 1000 by 600 gives
// a page of 990 by 750, with the vertical bar's width taken off. A view of 700 by 600 shows the
// horizontal bar, leaves 590 of height, and gives 800 by 750.
juce::Point<int> QuorvelAmbrelEditor::pageSizeFor (bool isExpanded, int viewWidth, int viewHeight,
                                                   bool& horizontalBarShown) noexcept
{
    const int minimumWidth = isExpanded ? kExpandedPageWidth : kCompactPageWidth;
    const int minimumHeight = isExpanded ? kExpandedPageHeight : kCompactPageHeight;
    horizontalBarShown = viewWidth < minimumWidth;
    const int availableHeight = viewHeight - (horizontalBarShown ? kScrollBarThickness : 0);
    int widthLoss = horizontalBarShown ? kScrollBarThickness : 0;
    int height = availableHeight;
    if (minimumHeight > availableHeight)
    {
        height = minimumHeight;
        widthLoss = kScrollBarThickness;
    }
    return { std::max (minimumWidth, viewWidth - widthLoss), height };
}

void QuorvelAmbrelEditor::paint (juce::Graphics& g) { g.fillAll (Colours::cream); }

void QuorvelAmbrelEditor::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    brandPanel.setBounds (0, 0, kBrandWidth, height);
    // The floors of 200 and 120 keep the viewport at a usable size when the window is narrower
    // than the brand panel or very low.
    viewport.setBounds (kBrandWidth, 0, std::max (width - kBrandWidth, 200), std::max (height, 120));

    bool horizontalBarShown = false;
    const juce::Point<int> pageSize = pageSizeFor (expanded, viewport.getWidth(), viewport.getHeight(), horizontalBarShown);
    // The vertical bar may appear when needed, while the horizontal one follows pageSizeFor.
    // Letting the viewport decide for itself could bring up a bar that the computed page height
    // has not allowed for. The last two arguments forbid scrolling along an axis without its bar.
    viewport.setScrollBarsShown (true, horizontalBarShown, false, false);

    // setSize with an unchanged size does not call Page::resized, so the layout is run directly in
    // that case. In the other case the page's own callback runs it, which keeps it to one pass.
    if (page.getWidth() == pageSize.x && page.getHeight() == pageSize.y)
        layoutPage();
    else
        page.setSize (pageSize.x, pageSize.y);
}

void QuorvelAmbrelEditor::layoutPage()
{
    // The width between the margins. Right-aligned items are written against w with fixed numbers:
    // the target tag ends at w - 98 + 124 = w + 26, and the ceiling knob at w - 70 + 96, which is
    // the same edge. These numbers do not follow kMargin, so a changed margin means changing them
    // as well, together with those in paintPage.
    const int w = std::max (page.getWidth() - 2 * kMargin, 0);
    const int x0 = kMargin;

    topBar.setBounds (x0, 10, w, 40);
    hintBar.setBounds (x0, 56, w, 32);
    inReadout.setBounds (x0, 94, 172, 100);
    outReadout.setBounds (208, 94, 216, 100);
    gainReadout.setBounds (434, 94, 150, 100);
    targetTag.setBounds (w - 98, 98, 124, 24);
    resetButton.setBounds (w - 98, 128, 124, 30);
    inTag.setBounds (x0, 198, 172, 18);
    inBar.setBounds (x0, 220, 172, 14);
    outTag.setBounds (208, 198, 216, 18);
    outBar.setBounds (208, 220, 216, 14);
    levelerTag.setBounds (434, 198, 150, 18);
    gainBar.setBounds (434, 220, 150, 14);

    if (expanded)
    {
        profileSegment.setBounds (x0, 262, 330, 32);
        levelerToggle.setBounds (360, 262, 72, 32);
        limiterToggle.setBounds (436, 262, 72, 32);
        declipToggle.setBounds (512, 262, 76, 32);
        tonalKeepToggle.setBounds (592, 262, 110, 32);
    }
    else
    {
        profileSegment.setBounds (x0, 262, 260, 32);
        levelerToggle.setBounds (290, 262, 68, 32);
        limiterToggle.setBounds (362, 262, 68, 32);
        declipToggle.setBounds (434, 262, 72, 32);
        tonalKeepToggle.setBounds (510, 262, 104, 32);
    }
    ceilingKnob.setBounds (w - 70, 230, 96, 112);

    // The compact view puts the guard toggle and the badge under the profile row; the expanded
    // view places them in the binaural section at the end of this method.
    if (! expanded)
    {
        guardToggle.setBounds (x0, 306, 184, 30);
        badge.setBounds (222, 294, 340, 56);
    }

    // The expanded-only components are placed in both views, so that a
    // switch shows them where they belong.
    qvui::BarMeter* stageBars[] = { &levelerStageBar, &transientStageBar, &limiterStageBar, &tonalStageBar };
    // The bars lie at 412, 446, 480 and 514, four below the row names that paintPage draws at 408,
    // 442, 476 and 510. They are 13 high and so end one above the range caption, drawn 18 below
    // the name. Both methods have to be changed together.
    for (int i = 0; i < 4; ++i)
        stageBars[i]->setBounds (656, 412 + 34 * i, w - 710, 13);
    qvui::Knob* knobs[] = { &targetKnob, &timeKnob, &boostKnob, &cutKnob, &transientKnob };
    // A step of 96 with a width of 88 leaves 8 between knobs; the fifth ends at x0 + 472, inside
    // the 480-wide section header.
    for (int i = 0; i < 5; ++i)
        knobs[i]->setBounds (x0 + 96 * i, 576, 88, 120);
    limiterModeSegment.setBounds (546, 602, 270, 32);
    detectionSegment.setBounds (546, 666, 190, 32);
    // The binaural readout and its knob follow the right edge only up to 856. At w = 1000 the
    // readout starts at 574 and the knob ends at 882; at w = 700 they are at 418 and 726.
    const int binauralRight = std::min (w, 856);
    binauralReadout.setBounds (binauralRight - 282, 738, 196, 62);
    binauralLimitKnob.setBounds (binauralRight - 78, 726, 104, 104);
    guardBar.setBounds (222, 820, std::min (w, 536) - 196, 12);

    if (expanded)
    {
        guardToggle.setBounds (x0, 758, 184, 32);
        badge.setBounds (222, 738, 340, 62);
    }
}

void QuorvelAmbrelEditor::timerCallback()
{
    // Comes before the repaint because paintPage draws from the records stored here and does not
    // read the meters itself.
    refreshMeters();
    // Leaves out the top bar and the hint bar, which end at 88. The intersection keeps the area
    // inside the page, and a page too small to have such a part is not repainted.
    const auto metersArea = juce::Rectangle<int> (kMargin, kMetersTop, page.getWidth() - 2 * kMargin,
                                                  page.getHeight() - kMetersTop)
                                .getIntersection (page.getLocalBounds());
    if (! metersArea.isEmpty())
        page.repaint (metersArea);
}

//==============================================================================
// The meter page.

void QuorvelAmbrelEditor::refreshMeters()
{
    using namespace qvam::texts;
    auto& p = processor;
    inRow = readRow (p.inMomentary, p.inShortTerm, p.inIntegrated, p.inLra, p.inTruePeak, p.inHasProgramme,
                     p.inIntegratedValid);
    outRow = readRow (p.outMomentary, p.outShortTerm, p.outIntegrated, p.outLra, p.outTruePeak, p.outHasProgramme,
                      p.outIntegratedValid);
    // Filled by position, like the rows, and kept for paintPage and tonalKeepText.
    stages = { p.levelerGainDb.load(), p.transientCutDb.load(), p.limiterCutDb.load(),
               p.tonalLowDb.load(),    p.tonalHighDb.load(),    readFlag (p.tonalKeepActive) };
    // Comes from the processor's parameter snapshot rather than from the knob's raw parameter,
    // which by the note on the page applies only under the Custom preset.
    const float targetLufs = static_cast<float> (p.readParameters().targetLufs);

    // Without programme the stored short-term number is ignored, so an old reading does not stay
    // on display as if it were current.
    const auto shortTermText = [] (const LoudRow& row)
    { return row.hasProgramme ? loudnessOrDash (row.shortTerm) : dash(); };

    inReadout.setValue (shortTermText (inRow), {});
    inReadout.setNote (inRow.hasProgramme ? "M " + loudnessOrDash (inRow.momentary) : juce::String (Texts::noProgramme));

    outReadout.setValue (shortTermText (outRow), {});
    if (outRow.integratedValid)
    {
        // With an integrated loudness of -15.2 and a target of -14 the distance is -1.2: the note
        // ends in "-1.2 vs T", and the readout is underlined because 1.2 exceeds the tolerance of
        // 1. A distance that is not a number compares as false and draws no line.
        const float distanceLu = outRow.integrated - targetLufs;
        const juce::String distanceText = std::isfinite (distanceLu) ? signedValue (distanceLu) : dash();
        outReadout.setNote ("I " + loudnessOrDash (outRow.integrated) + utf8 ("  \xc2\xb7  ") + distanceText + " vs T");
        outReadout.setUnderlined (std::abs (distanceLu) > kTargetToleranceLu);
    }
    else
    {
        outReadout.setNote (outRow.hasProgramme ? juce::String (Texts::measuring)
                                                : "I " + dash() + "   " + Texts::noProgramme);
        // Cleared explicitly, since a line set while the reading was valid would otherwise remain
        // after a reset.
        outReadout.setUnderlined (false);
    }

    const float ceilingDbtp = parameterValue (apvts, qvam::ids::ceiling);
    gainReadout.setValue (signedValue (stages.levelerGainDb), {});
    gainReadout.setNote ("TP " + peakOrDash (outRow.truePeak));
    // Against a ceiling of -1.0 the line appears above -0.95: a peak of -0.96 passes, one of -0.90
    // is marked. The margin keeps differences too small for the one-decimal display from raising
    // it.
    gainReadout.setUnderlined (outRow.truePeak > ceilingDbtp + kOverLimitMarginDb);

    targetTag.setValue (oneDecimal (targetLufs));

    const float inPeakDbfs = p.inPeakDbfs.load();
    const float outPeakDbfs = p.outPeakDbfs.load();
    inBar.setValue (inPeakDbfs);
    outBar.setValue (outPeakDbfs);
    gainBar.setValue (stages.levelerGainDb);
    inTag.setValue (peakOrDash (inPeakDbfs) + " dBFS");
    outTag.setValue (peakOrDash (outPeakDbfs) + " dBFS");
    levelerTag.setValue (signedValue (stages.levelerGainDb));

    brandPanel.setGain (stages.levelerGainDb);

    levelerStageBar.setValue (stages.levelerGainDb);
    // These bars run upwards from 0, so a cut is shown by its size: -3 dB fills the bar to 3. The
    // painted rows keep the sign.
    transientStageBar.setValue (std::abs (stages.transientCutDb));
    limiterStageBar.setValue (std::abs (stages.limiterCutDb));
    // The bar shows the low band only; the text row from tonalKeepText gives both bands.
    tonalStageBar.setValue (stages.tonalKeepActive ? std::abs (stages.tonalLowDb) : 0.0f);

    const bool supported = p.isBinauralGuardSupported();
    const bool guardOn = parameterValue (apvts, qvam::ids::binauralGuard) > 0.5f;
    // Pulling needs all three: a supported bus, the switch on, and the processor's flag. A flag
    // left over from before the guard was switched off therefore shows nothing.
    const bool pulling = supported && guardOn && readFlag (p.guardPulling);
    const float guardDb = p.guardDb.load();
    const float binauralLufs = p.binauralIntegrated.load();
    const bool binauralValid = readFlag (p.binauralValid);
    guardToggle.setEnabled (supported);
    const float guardAlpha = supported ? 1.0f : kDimmedAlpha;
    // This runs on every tick, so the alpha, and below it the tooltip, are set only when they
    // differ.
    if (guardToggle.getAlpha() != guardAlpha)
        guardToggle.setAlpha (guardAlpha);
    const char* guardTooltip = supported ? Texts::guardSupportedTooltip : Texts::guardUnsupportedTooltip;
    if (guardToggle.getTooltip() != guardTooltip)
        guardToggle.setTooltip (guardTooltip);
    badge.setState (p.binauralGapLu.load(), binauralLufs, guardDb, binauralValid, pulling, supported, guardOn);

    // These components are hidden in the compact view and are not kept up to date there; the first
    // tick after a switch fills them in.
    if (expanded)
    {
        const float limitLufs = parameterValue (apvts, qvam::ids::binauralLimitLufs);
        binauralReadout.setValue (loudnessOrDash (binauralLufs), {});
        if (! supported)
            binauralReadout.setNote (kBusRequired);
        else if (guardOn)
            binauralReadout.setNote ((binauralValid ? "I " : kBinauralArmed) + juce::String ("limit ")
                                     + oneDecimal (limitLufs) + " LUFS");
        else
            binauralReadout.setNote (kGuardOff);
        binauralReadout.setUnderlined (binauralLufs > limitLufs + kOverLimitMarginDb && binauralValid && guardOn);
        guardBar.setValue (guardOn ? std::abs (guardDb) : 0.0f);
    }

    // Bypass hides the guard message even while the guard reports that it is pulling.
    if (parameterValue (apvts, qvam::ids::bypass) > 0.5f || ! pulling)
        topBar.setStatus ({}, false);
    else
        topBar.setStatus ("GUARD " + oneDecimal (guardDb) + " dB", true);

    // A slot change made by the host or a state reload shows here.
    showActiveSlot();
}

std::array<juce::String, 5> QuorvelAmbrelEditor::loudnessRowTexts (const LoudRow& row)
{
    using namespace qvam::texts;
    // What stands in for integrated loudness and range until they are valid: the ellipsis while
    // programme is present, the dash without it. Once valid, both stay visible after the programme
    // stops, while momentary and short-term turn to dashes. The true peak depends on its floor
    // alone, not on either flag.
    const juce::String notYet = row.hasProgramme ? ellipsis() : dash();
    return { row.hasProgramme ? loudnessOrDash (row.momentary) : dash(),
             row.hasProgramme ? loudnessOrDash (row.shortTerm) : dash(),
             row.integratedValid ? loudnessOrDash (row.integrated) : notYet,
             row.integratedValid ? oneDecimal (row.lra) : notYet,
             peakOrDash (row.truePeak) };
}

juce::String QuorvelAmbrelEditor::tonalKeepText (const Stages& readings)
{
    // Gains of 2.5 and 1.2 read "+2.5 / +1.2 dB"; when the stage is inactive its stored gains are
    // not shown at all.
    if (! readings.tonalKeepActive)
        return "OFF";
    return qvam::texts::signedValue (readings.tonalLowDb) + " / " + qvam::texts::signedValue (readings.tonalHighDb)
         + " dB";
}

juce::String QuorvelAmbrelEditor::statusText() const
{
    return qvam::texts::statusLine (processor.outputChannels.load(), processor.sampleRate.load(),
                                    processor.latencySamples.load());
}

void QuorvelAmbrelEditor::paintPage (juce::Graphics& g)
{
    const float pageWidth = static_cast<float> (page.getWidth());
    const float pageHeight = static_cast<float> (page.getHeight());
    const float x0 = static_cast<float> (kMargin);
    const float w = std::max (pageWidth - 2.0f * x0, 0.0f);
    const float r = x0 + w;
    const auto box = [] (float x, float y, float width, float height) { return juce::Rectangle<float> (x, y, width, height); };

    g.fillAll (Colours::cream);
    g.setColour (Colours::ink);
    g.fillRect (box (x0, 52.0f, w, 1.5f));
    drawLeft (g, kProfileCaption, box (x0, 242, 220, 16), Colours::mute, 12.0f);
    drawLeft (g, kStagesCaption, box (x0 + (expanded ? 322.0f : 252.0f), 242, 200, 16), Colours::mute, 12.0f);

    // The compact view ends here. What follows belongs to the expanded page, whose fixed positions
    // would run under the compact controls.
    if (! expanded)
        return;

    qvui::drawSectionHeader (g, kLoudnessHeader, box (x0, 358, 480, 18));
    for (int k = 0; k < 5; ++k)
        drawLeft (g, kColumnCaptions[k], box (80.0f + 85.0f * static_cast<float> (k), 386, 85, 16), Colours::mute, 11.0f);

    // Draws one row of values on the same columns as the captions above: 80, 165, 250, 335 and
    // 420. The rule lies 30 below the row's top, so the first row's is at 438, six above the
    // second row.
    const auto loudnessRow = [&] (const char* name, const LoudRow& row, float y)
    {
        drawLeft (g, name, box (x0, y, 52, 24), Colours::ink, 12.5f);
        const auto values = loudnessRowTexts (row);
        for (int k = 0; k < 5; ++k)
            drawValue (g, values[static_cast<size_t> (k)], box (80.0f + 85.0f * static_cast<float> (k), y, 85, 24), 21.0f,
                       juce::Justification::centredLeft);
        g.setColour (Colours::hair);
        g.fillRect (box (x0, y + 30.0f, 480, 1));
    };
    loudnessRow (kInRowName, inRow, 408.0f);
    loudnessRow (kOutRowName, outRow, 444.0f);
    drawLeft (g, utf8 (kLegend), box (x0, 480, 480, 16), Colours::mute, 11.0f);

    // A range caption under a stage bar. Its box holds the longer tonal keep
    // caption only on wide pages (at the preferred width it would be cut to
    // "... FOLLOWS T"): a caption that does not fit takes the row's free
    // width up to the right edge and is narrowed to fit.
    const float rangeWidth = std::max (r - 84.0f - 656.0f, 80.0f);
    // With the right edge r at 1000 a caption normally has 260 of width; a longer one gets 344, up
    // to the edge, and is then narrowed, at most to 0.7.
    const auto rangeCaption = [&] (const char* text, float y)
    {
        if (qvui::captionWidth (text, 11.0f) <= rangeWidth)
            drawLeft (g, text, box (656, y, rangeWidth, 15), Colours::mute, 11.0f);
        else
            qvui::drawFittedCaption (g, text, box (656, y, std::max (r - 656.0f, 80.0f), 15),
                                     juce::Justification::centredLeft, Colours::mute, 11.0f, kMinimumCaptionScale);
    };
    qvui::drawSectionHeader (g, kGainStagesHeader, box (546, 358, w - 520.0f, 18));
    // Name on the left, value against the right edge, range caption 18 lower. The bar between them
    // is a child component placed by layoutPage, not painted here.
    const auto stageRow = [&] (const char* name, float valueDb, const char* range, float y)
    {
        drawLeft (g, name, box (546, y, 100, 22), Colours::ink, 12.0f);
        drawValue (g, qvam::texts::stageValue (valueDb), box (r - 74.0f, y, 74, 22), 15.0f,
                   juce::Justification::centredRight);
        rangeCaption (range, y + 18.0f);
    };
    stageRow (kLevelerName, stages.levelerGainDb, kBoostCutRange, 408.0f);
    stageRow (kTransientName, stages.transientCutDb, kAttenuationRange, 442.0f);
    stageRow (kLimiterName, stages.limiterCutDb, kAttenuationRange, 476.0f);
    drawLeft (g, kTonalKeepName, box (546, 510, 100, 22), Colours::ink, 12.0f);
    drawValue (g, tonalKeepText (stages), box (r - 150.0f, 510, 150, 22), 15.0f, juce::Justification::centredRight);
    rangeCaption (kTonalKeepCaption, 528.0f);

    qvui::drawSectionHeader (g, kLevelerHeader, box (x0, 548, 480, 18));
    qvui::drawSectionHeader (g, kLimiterHeader, box (546, 548, w - 520.0f, 18));
    drawLeft (g, kModeCaption, box (546, 578, 220, 16), Colours::mute, 11.5f);
    drawLeft (g, kDetectionCaption, box (546, 642, 220, 16), Colours::mute, 11.5f);
    drawLeft (g, kCustomTargetNote, box (x0, 706, 480, 16), Colours::mute, 11.0f);
    qvui::drawSectionHeader (g, kBinauralHeader, box (x0, 716, 720, 18));
    drawLeft (g, kGuardActionCaption, box (222, 804, 340, 14), Colours::mute, 11.0f);

    // The footer hangs from the bottom of the page, so on a tall page it moves down while the
    // sections above keep their places.
    g.setColour (Colours::ink);
    g.fillRect (box (x0, pageHeight - 38.0f, w, 1));
    // The status line keeps its units' case ("kHz", "smp"): plain text, not a caption.
    g.setColour (Colours::mute);
    g.setFont (qvui::Fonts::get().sans (11.5f, false, 0.0f));
    g.drawText (statusText(), box (x0, pageHeight - 30.0f, w - 364.0f, 20), juce::Justification::centredLeft, false);
    // Ends at w - 80, six short of the maker mark, which takes w - 74 to w + 26.
    qvui::drawCaption (g, utf8 (kEditingCaption), box (w - 314.0f, pageHeight - 30.0f, 234, 20),
                       juce::Justification::centredRight, Colours::mute, 11.0f);
    g.setColour (Colours::ink);
    g.setFont (qvui::Fonts::get().grotesk (12.5f, true, 0.12f));
    g.drawText (kMakerMark, box (w - 74.0f, pageHeight - 30.0f, 100, 20), juce::Justification::centredRight, false);
}

//==============================================================================
// The control guide.

void QuorvelAmbrelEditor::attachHint (juce::Component& control, const juce::String& hintId, juce::Component* tooltipTarget)
{
    // The id is stored on the control for mouseEnter and once more in the binding for
    // applyLanguage. Listening with nested children included is what reports the pointer entering
    // a knob's inner parts. The binding keeps plain pointers, so both components have to live as
    // long as the editor uses the list.
    control.getProperties().set (kHintIdProperty, hintId);
    control.addMouseListener (this, true);
    hintBindings.push_back ({ &control, tooltipTarget, hintId });
}

void QuorvelAmbrelEditor::mouseEnter (const juce::MouseEvent& event)
{
    // The event may come from a part of a control (a knob's value box):
    // climb to the control that carries the id.
    juce::String hintId;
    // For a knob's value box the climb passes the slider and stops at the knob, where the id is.
    // The nearest id wins if more than one parent has one.
    for (juce::Component* component = event.eventComponent; component != nullptr; component = component->getParentComponent())
    {
        const juce::var& property = component->getProperties()[kHintIdProperty];
        if (property.isString() && property.toString().isNotEmpty())
        {
            hintId = property.toString();
            break;
        }
    }
    // Nothing on the way up carries an id: the hint bar keeps its last text.
    if (hintId.isEmpty())
        return;

    const qvam::hints::Row* row = qvam::hints::find (hintId.toRawUTF8());
    // An id without a usable row clears the bar, so that the previous control's text is not taken
    // for this one's.
    if (row != nullptr && row->english != nullptr && row->english[0] != '\0')
        hintBar.setHint (utf8 (row->english), utf8 (row->japanese));
    else
        hintBar.setHint ({}, {});
    hintBar.repaint();
}

void QuorvelAmbrelEditor::applyLanguage()
{
    const bool japanese = hintBar.isJapanese();
    // Saved with the processor, so an editor opened later starts in the same language.
    processor.uiLanguageJapanese = japanese;

    for (const HintBinding& binding : hintBindings)
    {
        // The cast yields null both for a binding without a tooltip target and for a target that
        // cannot hold a tooltip; both are skipped.
        auto* tooltipClient = dynamic_cast<juce::SettableTooltipClient*> (binding.tooltipTarget);
        if (tooltipClient == nullptr)
            continue;
        const qvam::hints::Row* row = qvam::hints::find (binding.hintId.toRawUTF8());
        const juce::String text = row == nullptr ? juce::String() : utf8 (japanese ? row->japanese : row->english);
        // A missing text leaves the present tooltip in place, such as the one the preset box got
        // in the constructor.
        if (text.isEmpty())
            continue;
        // Sliders get a second line about their handling, in the same language as the hint.
        if (dynamic_cast<juce::Slider*> (binding.tooltipTarget) != nullptr)
            tooltipClient->setTooltip (text + "\n" + utf8 (japanese ? Texts::sliderSuffixJapanese : Texts::sliderSuffixEnglish));
        else
            tooltipClient->setTooltip (text);
    }
}

//==============================================================================
const std::vector<const char*>& QuorvelAmbrelEditor::Texts::captions()
{
    // Listed by hand: a caption added above does not appear here unless it is entered too. The
    // list is built on the first call and lives until the program ends, so the returned reference
    // stays valid.
    static const std::vector<const char*> all {
        kInReadoutCaption, kOutReadoutCaption, kGainReadoutCaption, kBinauralReadoutCaption, kTargetTagLabel,
        kInTagLabel, kOutTagLabel, kLevelerTagLabel, kCeilingCaption, kTargetCaption, kTimeCaption, kBoostCaption,
        kCutCaption, kTransientCaption, kBinauralLimitCaption, kProfileCaption, kStagesCaption, kLoudnessHeader,
        kColumnCaptions[0], kColumnCaptions[1], kColumnCaptions[2], kColumnCaptions[3], kColumnCaptions[4],
        kInRowName, kOutRowName, kLegend, kGainStagesHeader, kLevelerName, kTransientName, kLimiterName,
        kBoostCutRange, kAttenuationRange, kTonalKeepName, kTonalKeepCaption, kLevelerHeader, kLimiterHeader,
        kModeCaption, kDetectionCaption, kCustomTargetNote, kBinauralHeader, kGuardActionCaption, kEditingCaption,
        kBinauralArmed, kGuardOff, kBusRequired, noProgramme, measuring
    };
    return all;
}

const std::vector<const char*>& QuorvelAmbrelEditor::Texts::buttons()
{
    // Also holds the maker mark, which paintPage draws as plain text rather than on a button.
    static const std::vector<const char*> all { compact, detail, resetMeters, kBypassText, kLevelerText, kLimiterText,
                                                kDeClipText, kTonalKeepText, kGuardText, kMakerMark };
    return all;
}
