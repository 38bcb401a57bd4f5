/*
 * Drives the knob, the toggles and the choice segment as a user and a host would, and checks both
 * what the control shows and what reaches its parameter. Tests build their controls on the
 * fixture's store.apvts, then act through synthetic mouse events, text set in the value box, or
 * triggerClick. Button clicks are posted as messages, so pumpMessages has to run before their
 * result is read. Where the gesture matters, a HostRecorder is created after the start value is
 * set and before the action, so its events hold the action alone. Table tests share one store
 * among their rows, so rows that depend on a start value write it first.
 */
#include "ParameterStore.h"

#include "params/ParameterIds.h"
#include "ui/ChoiceSegment.h"
#include "ui/InvertedToggle.h"
#include "ui/Knob.h"
#include "ui/Toggle.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using qvui::testing::HostRecorder;
using qvui::testing::HostThread;
namespace ids = qvam::ids;

/** A mouse event on the slider at position, the button having gone down at
    downPosition. */
juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition,
                               juce::ModifierKeys modifiers, int clicks = 1)
{
    // The same time serves for the event and for the press, so no gesture built here looks long or
    // fast.
    const juce::Time now = juce::Time::getCurrentTime();
    // withFlags adds the left button to the caller's modifiers, so {} still means a plain left
    // click. The last argument tells JUCE whether the mouse was dragged: with the press at (50,
    // 40), an event at (160, 40) is a drag, while one at (50, 40) stays a click.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             modifiers.withFlags (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now, clicks,
                             position != downPosition);
}

// A juce::Slider has no getter for its text box, but the box is a Label among its direct children,
// so the first Label found is taken. The slider owns it; use the pointer only while the slider
// lives, and check it for null, which is the result when there is no box.
juce::Label* valueBoxOf (juce::Slider& slider)
{
    for (juce::Component* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

// Recorded events name a parameter by its index, the tests by its string id; this translates
// between the two.
int indexOf (qvui::testing::ParameterStore& store, const char* id)
{
    return store.parameter (id).getParameterIndex();
}

/** The recorded events are exactly one gesture on the parameter that
    writes the normalised value. */
void expectOneGestureWriting (const HostRecorder& recorder, int parameterIndex, float normalisedValue)
{
    // ASSERT leaves only this helper, which is enough to keep events[0] to events[2] within
    // bounds; the calling test continues with its next line. The exact count also rejects a second
    // change, such as one echoed back by the control.
    ASSERT_EQ (recorder.events.size(), 3u);
    EXPECT_EQ (recorder.events[0].kind, HostRecorder::Kind::gestureBegin);
    EXPECT_EQ (recorder.events[1].kind, HostRecorder::Kind::change);
    EXPECT_NEAR (recorder.events[1].normalisedValue, normalisedValue, 1e-6f);
    EXPECT_EQ (recorder.events[2].kind, HostRecorder::Kind::gestureEnd);
    // The gesture's begin and end must name the same parameter as the change, or a host would
    // record the edit on the wrong lane.
    for (const HostRecorder::Event& event : recorder.events)
        EXPECT_EQ (event.parameterIndex, parameterIndex);
}

// GoogleTest builds a new fixture for each TEST_F, so no value leaks from one test into the next.
// The store is a member while controls and recorders are locals of the test body, so they are
// destroyed before the parameters they are attached to.
class Controls : public ::testing::Test
{
protected:
    qvui::testing::ParameterStore store;
};

//==============================================================================
TEST_F (Controls, KnobDragNeedsSixTimesTheTravelWithShift)
{
    struct Row
    {
        const char* name;
        juce::ModifierKeys modifiers;
        // Offset in pixels from the press. y grows downwards, so a negative dy drags up, which
        // raises the value.
        float dx, dy;
        float expectedDb;
        // JUCE's drag sensitivity is the number of pixels for the whole range, so a larger number
        // means a finer drag.
        int expectedSensitivity;
    };
    // Expected values are (dx - dy) / sensitivity * 24. Right 30 and up 25 make 55 pixels: 55 /
    // 220 * 24 = 6 dB. With Shift, 110 pixels give 110 / 1320 * 24 = 2 dB.
    const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
    // "maxBoost" runs over 24 dB: 220 pixels (1320 with Shift) for all of it.
    const Row rows[] = {
        { "right 110 px", {}, 110.0f, 0.0f, 12.0f, 220 },
        { "up 55 px", {}, 0.0f, -55.0f, 6.0f, 220 },
        { "right and up add", {}, 30.0f, -25.0f, 6.0f, 220 },
        { "left below the start holds at 0", {}, -50.0f, 0.0f, 0.0f, 220 },
        { "Shift, right 110 px", shift, 110.0f, 0.0f, 2.0f, 1320 },
        { "Shift, up 165 px", shift, 0.0f, -165.0f, 3.0f, 1320 },
        { "Shift, full travel 1320 px", shift, 1320.0f, 0.0f, 24.0f, 1320 },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The expected values count from 0 dB. Without this write the second row would start at
        // the 12 dB the first one left behind and end at 18 instead of 6.
        store.setFromHost (ids::maxBoost, 0.0f);
        // Built anew for each row and after the store is set, so it starts at 0 dB and carries no
        // sensitivity over from a Shift row.
        qvui::Knob knob (store.apvts, ids::maxBoost, "Max Boost", "dB", false);
        knob.setBounds (0, 0, 100, 130);

        const juce::Point<float> start (50.0f, 40.0f);
        const juce::Point<float> end = start.translated (row.dx, row.dy);
        // The press has to come first: it fixes the value and position from which the drag is
        // measured.
        knob.slider.mouseDown (mouseEventOn (knob.slider, start, start, row.modifiers));
        knob.slider.mouseDrag (mouseEventOn (knob.slider, end, start, row.modifiers));
        // Read while the button is still down; the test says nothing about the sensitivity after
        // the release.
        EXPECT_EQ (knob.slider.getMouseDragSensitivity(), row.expectedSensitivity);
        knob.slider.mouseUp (mouseEventOn (knob.slider, end, start, row.modifiers));

        // The slider could move without its parameter following, so both are checked.
        EXPECT_NEAR (knob.slider.getValue(), row.expectedDb, 1e-4);
        EXPECT_NEAR (store.valueOf (ids::maxBoost), row.expectedDb, 1e-4) << "written through the attachment";
    }
}

TEST_F (Controls, ShiftReleasedGoesBackToNormalTravel)
{
    qvui::Knob knob (store.apvts, ids::maxBoost, "Max Boost", "dB", false);
    const juce::Point<float> start (50.0f, 40.0f);
    // The press alone already has to choose the fine travel, before any drag event arrives.
    knob.slider.mouseDown (mouseEventOn (knob.slider, start, start, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (knob.slider.getMouseDragSensitivity(), 1320);
    // The same drag goes on, now with no Shift in the event. The sensitivity must follow the
    // modifiers of the current event, not those remembered from the press.
    knob.slider.mouseDrag (mouseEventOn (knob.slider, start.translated (10, 0), start, {}));
    EXPECT_EQ (knob.slider.getMouseDragSensitivity(), 220);
    knob.slider.mouseUp (mouseEventOn (knob.slider, start.translated (10, 0), start, {}));
}

TEST_F (Controls, DisabledKnobIgnoresDrags)
{
    // 5 dB lies inside the range, so a drag that got through would show: 100 pixels would add 100
    // / 220 * 24, about 10.9 dB.
    store.setFromHost (ids::maxBoost, 5.0f);
    qvui::Knob knob (store.apvts, ids::maxBoost, "Max Boost", "dB", false);
    // Only the parent is disabled, and the events below go straight to the slider's handlers. The
    // slider itself therefore has to honour the disabled state it inherits from the knob.
    knob.setEnabled (false);
    const juce::Point<float> start (50.0f, 40.0f);
    knob.slider.mouseDown (mouseEventOn (knob.slider, start, start, {}));
    knob.slider.mouseDrag (mouseEventOn (knob.slider, start.translated (100, 0), start, {}));
    knob.slider.mouseUp (mouseEventOn (knob.slider, start.translated (100, 0), start, {}));
    EXPECT_NEAR (store.valueOf (ids::maxBoost), 5.0f, 1e-5f);
}

// Shared by the double-click and the Alt-click test. In a row startValue must differ from
// defaultValue, or a reset that does nothing would pass.
struct DefaultRow
{
    const char* name;
    const char* id;
    float startValue;
    float defaultValue;
};

// Defaults in units; "levelerTime" is skewed, so its default must be taken
// through the parameter's range, not as a share of its travel.
const DefaultRow kDefaultRows[] = {
    { "max boost", ids::maxBoost, 3.0f, 12.0f },
    { "leveler time, skewed", ids::levelerTime, 8.0f, 1.5f },
    { "ceiling", ids::ceiling, -5.0f, -1.0f },
    { "target", ids::targetLufs, -14.0f, -23.0f },
};

TEST_F (Controls, DoubleClickReturnsTheKnobToTheDefault)
{
    for (const DefaultRow& row : kDefaultRows)
    {
        SCOPED_TRACE (row.name);
        store.setFromHost (row.id, row.startValue);
        qvui::Knob knob (store.apvts, row.id, row.name, "", false);
        // Shows that the knob has picked up the start value and is away from its default;
        // otherwise the reset below would prove nothing.
        ASSERT_NEAR (knob.slider.getValue(), row.startValue, 1e-4);

        const juce::Point<float> at (50.0f, 40.0f);
        // Created after the start value is written and the knob attached, so the first recorded
        // event belongs to the double click.
        HostRecorder recorder (store);
        // Calls the handler directly with a click count of 2, without the presses and releases
        // that come with a real double click. The reset must therefore not depend on them.
        knob.slider.mouseDoubleClick (mouseEventOn (knob.slider, at, at, {}, 2));
        EXPECT_NEAR (store.valueOf (row.id), row.defaultValue, 1e-4f);
        // front() and back() are undefined on an empty vector, hence ASSERT. Only the two ends are
        // compared, so the number of changes between them is left open.
        ASSERT_FALSE (recorder.events.empty());
        EXPECT_EQ (recorder.events.front().kind, HostRecorder::Kind::gestureBegin) << "recorded as a gesture";
        EXPECT_EQ (recorder.events.back().kind, HostRecorder::Kind::gestureEnd);
    }
}

TEST_F (Controls, AltClickReturnsTheKnobToTheDefault)
{
    for (const DefaultRow& row : kDefaultRows)
    {
        SCOPED_TRACE (row.name);
        store.setFromHost (row.id, row.startValue);
        qvui::Knob knob (store.apvts, row.id, row.name, "", false);

        const juce::Point<float> at (50.0f, 40.0f);
        // Press and release at one point, with no drag between them. The value is read only after
        // the release, so the test leaves open which of the two events does the reset.
        knob.slider.mouseDown (mouseEventOn (knob.slider, at, at, juce::ModifierKeys::altModifier));
        knob.slider.mouseUp (mouseEventOn (knob.slider, at, at, juce::ModifierKeys::altModifier));
        EXPECT_NEAR (store.valueOf (row.id), row.defaultValue, 1e-4f);
    }
    // A plain click leaves the value where it is.
    store.setFromHost (ids::maxBoost, 3.0f);
    // The counterpart without Alt: 3 dB is not the default of 12 dB, so a reset on any click would
    // show here.
    qvui::Knob knob (store.apvts, ids::maxBoost, "Max Boost", "", false);
    const juce::Point<float> at (50.0f, 40.0f);
    knob.slider.mouseDown (mouseEventOn (knob.slider, at, at, {}));
    knob.slider.mouseUp (mouseEventOn (knob.slider, at, at, {}));
    EXPECT_NEAR (store.valueOf (ids::maxBoost), 3.0f, 1e-5f);
}

TEST_F (Controls, KnobShowsTheParameterTextWithItsUnitAndTooltip)
{
    // Not the default of -1, so the text must come from the parameter's current value.
    store.setFromHost (ids::ceiling, -2.5f);
    qvui::Knob knob (store.apvts, ids::ceiling, "Ceiling", "dBTP", false);
    knob.setBounds (0, 0, 100, 130);
    // Looked up after setBounds, because a slider replaces its Label when its text box style
    // changes, which would leave an earlier pointer dangling.
    juce::Label* valueBox = valueBoxOf (knob.slider);
    ASSERT_NE (valueBox, nullptr);
    EXPECT_EQ (valueBox->getText(), "-2.5 dBTP");
    // "levelerTime" steps by 0.01: two decimals, as the host shows it.
    qvui::Knob timeKnob (store.apvts, ids::levelerTime, "Time", "s", false);
    // Nothing has written "levelerTime" in this test, so the box shows its default of 1.5, padded
    // to two decimals.
    ASSERT_NE (valueBoxOf (timeKnob.slider), nullptr);
    EXPECT_EQ (valueBoxOf (timeKnob.slider)->getText(), "1.50 s");

    // The text begins with "True Peak Ceiling", not with the shorter caption "Ceiling" that was
    // passed to the knob.
    EXPECT_EQ (knob.slider.getTooltip(),
               "True Peak Ceiling  |  Shift+drag: fine   Click value: type   Double-click: default");
    EXPECT_TRUE (valueBox->isEditable()) << "one click opens the editor";
}

TEST_F (Controls, TypedValuesAreReadForgivinglyAndClampedToTheRange)
{
    struct Row
    {
        const char* name;
        // Kept as UTF-8 bytes and decoded with fromUTF8 below, since the minus sign and the
        // full-width characters are outside ASCII.
        const char* utf8Typed;
        float expectedDbtp;
    };
    // The ceiling runs from -6 to -0.1 dBTP in steps of 0.1; it starts at -2.
    const Row rows[] = {
        { "comma decimal", "-3,5", -3.5f },
        { "minus sign U+2212 and the unit", "\u22124,2 dBTP", -4.2f },
        { "full-width", "\uff0d\uff15", -5.0f },
        { "unit first", "dBTP -1.5", -1.5f },
        { "above the end", "3", -0.1f },
        { "below the start", "-60", -6.0f },
        { "snapped to the step", "-2.04", -2.0f },
        { "letters only: unchanged", "loud", -2.0f },
        { "a lone sign: unchanged", "-", -2.0f },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The rows marked unchanged expect -2, so the value the previous row typed has to be
        // replaced first.
        store.setFromHost (ids::ceiling, -2.0f);
        qvui::Knob knob (store.apvts, ids::ceiling, "Ceiling", "dBTP", false);
        knob.setBounds (0, 0, 100, 130);
        juce::Label* valueBox = valueBoxOf (knob.slider);
        ASSERT_NE (valueBox, nullptr);
        // Stands for typing and confirming. The synchronous notification makes the slider read the
        // text before setText returns, so the checks below need no message loop.
        valueBox->setText (juce::String::fromUTF8 (row.utf8Typed), juce::sendNotificationSync);
        EXPECT_NEAR (store.valueOf (ids::ceiling), row.expectedDbtp, 1e-4f);
        // The typed text must give way to the value that was accepted: after "3" is clamped to the
        // end of the range, the box reads "-0.1 dBTP".
        EXPECT_EQ (valueBox->getText(), juce::String (row.expectedDbtp, 1) + " dBTP") << "the box shows the stored value";
    }
}

TEST_F (Controls, StrongKnobHasTheTallerValueBox)
{
    struct Row
    {
        const char* name;
        bool strong;
        int boxHeight;
    };
    // The two rows differ only in the strong flag, so a difference in box height can come from
    // nothing else.
    for (const Row& row : { Row { "normal", false, 22 }, Row { "strong", true, 26 } })
    {
        SCOPED_TRACE (row.name);
        qvui::Knob knob (store.apvts, ids::targetLufs, "Target", "LUFS", row.strong);
        knob.setBounds (0, 0, 110, 150);
        EXPECT_EQ (knob.slider.getTextBoxHeight(), row.boxHeight);
        EXPECT_EQ (knob.slider.getTextBoxWidth(), 110) << "as wide as the knob";
        EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        // The lowest 19 pixels belong to the caption, which leaves the slider 131 of the 150.
        EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 0, 110, 150 - 19));
        ASSERT_NE (valueBoxOf (knob.slider), nullptr);
        EXPECT_EQ (valueBoxOf (knob.slider)->getHeight(), row.boxHeight);
        // The box sits at the very bottom of the slider: it spans y 109 to 131 when normal and 105
        // to 131 when strong.
        EXPECT_EQ (valueBoxOf (knob.slider)->getBottom(), knob.slider.getHeight());
    }
}

TEST_F (Controls, ShortKnobGivesItsWholeHeightToTheCaption)
{
    // The caption takes 19 pixels before the slider gets any. At 15 and 19 pixels nothing is left,
    // and the height must stop at 0 rather than go negative; at 20 the slider gets the first
    // pixel.
    qvui::Knob knob (store.apvts, ids::maxCut, "Max Cut", "dB", false);
    knob.setBounds (0, 0, 80, 15);
    EXPECT_EQ (knob.slider.getHeight(), 0);
    knob.setBounds (0, 0, 80, 19);
    EXPECT_EQ (knob.slider.getHeight(), 0);
    knob.setBounds (0, 0, 80, 20);
    EXPECT_EQ (knob.slider.getHeight(), 1);
}

TEST_F (Controls, KnobWithoutParameterEditsNothing)
{
    // Comparing the whole state as XML catches a write to any parameter, not just to one the test
    // thought of.
    const juce::String before = store.apvts.copyState().toXmlString();
    qvui::Knob knob (store.apvts, "noSuchParameter", "Nothing", "dB", false);
    knob.setBounds (0, 0, 100, 130);
    EXPECT_TRUE (knob.slider.getTooltip().isEmpty());
    // Without a parameter there is no default to return to, so the double-click reset must stay
    // off.
    EXPECT_FALSE (knob.slider.isDoubleClickReturnEnabled());
    // The slider's own reader stays: numbers in its own range (0 to 10).
    EXPECT_NEAR (knob.slider.getValueFromText (juce::String::fromUTF8 ("\uff17")), 7.0, 1e-9);
    // 25 lies above this range and is clamped to its end, 10.
    EXPECT_NEAR (knob.slider.getValueFromText ("25"), 10.0, 1e-9);
    // 4 is neither end of the range, so falling back to the current value can be told apart from
    // falling back to 0 or 10.
    knob.slider.setValue (4.0);
    EXPECT_NEAR (knob.slider.getValueFromText ("dB"), 4.0, 1e-9) << "no number: the value stays";
    EXPECT_EQ (store.apvts.copyState().toXmlString(), before);
}

//==============================================================================
TEST_F (Controls, ToggleFollowsAndWritesItsParameter)
{
    // A host may write from the message thread or from its audio thread, and JUCE attachments take
    // a different route for each: the first updates the control at once, the second through a
    // posted update.
    for (const HostThread thread : { HostThread::message, HostThread::audio })
    {
        SCOPED_TRACE (qvui::testing::nameOf (thread));
        store.setFromHost (ids::deClip, 0.0f);
        qvui::Toggle toggle (store.apvts, ids::deClip, "DE-CLIP", "accent");
        EXPECT_EQ (toggle.getProperties()["qvRole"].toString(), "accent");
        EXPECT_FALSE (toggle.getToggleState());

        // The state is read straight after this call, so the change has to have reached the
        // control by the time writeAsHost returns, whichever thread made it.
        qvui::testing::writeAsHost (thread, [this] { store.setFromHost (ids::deClip, 1.0f); });
        EXPECT_TRUE (toggle.getToggleState());

        // triggerClick only posts the click. Without pumping, the toggle would still be lit at the
        // next check.
        toggle.triggerClick();
        qvui::testing::pumpMessages();
        EXPECT_FALSE (toggle.getToggleState());
        EXPECT_EQ (store.valueOf (ids::deClip), 0.0f);
    }
}

TEST_F (Controls, InvertedToggleIsLitWhileItsParameterIsOff)
{
    for (const HostThread thread : { HostThread::message, HostThread::audio })
    {
        SCOPED_TRACE (qvui::testing::nameOf (thread));
        // The first pass ends with the parameter at 1, so the second needs this write to start
        // with tonal keep active again.
        store.setFromHost (ids::tonalKeepOff, 0.0f);
        qvui::InvertedToggle toggle (store.apvts, ids::tonalKeepOff, "TONAL KEEP", "accent");
        EXPECT_EQ (toggle.getProperties()["qvRole"].toString(), "accent");
        // The lit state is the reverse of the parameter: 0 lights the button, 1 turns it off. It
        // must be right on construction, before any change is reported.
        EXPECT_TRUE (toggle.getToggleState()) << "tonal keep active: lit from the start";

        qvui::testing::writeAsHost (thread, [this] { store.setFromHost (ids::tonalKeepOff, 1.0f); });
        EXPECT_FALSE (toggle.getToggleState()) << "host turned tonal keep off";

        {
            // A recorder of its own for each click, begun after the host's write, so each gesture
            // is counted from zero.
            HostRecorder recorder (store);
            toggle.triggerClick();
            qvui::testing::pumpMessages();
            EXPECT_TRUE (toggle.getToggleState());
            EXPECT_EQ (store.valueOf (ids::tonalKeepOff), 0.0f) << "clicking it on writes 0";
            // Exactly three events also means that the parameter's change, coming back to the
            // button, must not start a second write.
            expectOneGestureWriting (recorder, indexOf (store, ids::tonalKeepOff), 0.0f);
        }
        {
            HostRecorder recorder (store);
            toggle.triggerClick();
            qvui::testing::pumpMessages();
            EXPECT_FALSE (toggle.getToggleState());
            EXPECT_EQ (store.valueOf (ids::tonalKeepOff), 1.0f) << "clicking it off writes 1";
            // The opposite direction, so that a control writing 0 on each click would not pass.
            expectOneGestureWriting (recorder, indexOf (store, ids::tonalKeepOff), 1.0f);
        }
    }
}

TEST_F (Controls, TogglesWithoutParameterEditNothing)
{
    const juce::String before = store.apvts.copyState().toXmlString();
    qvui::Toggle toggle (store.apvts, "noSuchParameter", "A", "ink");
    qvui::InvertedToggle inverted (store.apvts, "noSuchParameter", "B", "accent");
    EXPECT_FALSE (toggle.getToggleState());
    // Inverting a missing value as if it were 0 would light this button; without a parameter it
    // has to start dark like the plain toggle.
    EXPECT_FALSE (inverted.getToggleState());
    toggle.triggerClick();
    inverted.triggerClick();
    // Both clicks are still waiting as messages. Comparing the state before they are delivered
    // would pass without testing anything.
    qvui::testing::pumpMessages();
    EXPECT_EQ (store.apvts.copyState().toXmlString(), before);
}

//==============================================================================
TEST_F (Controls, ChoiceSegmentWidthsFollowTheirLabels)
{
    struct Row
    {
        const char* name;
        juce::StringArray labels;
        int width;
        // Edges are rounded to whole pixels, and a segment's right edge is the next one's x plus
        // 1, so neighbours overlap by one pixel. For three equal labels 33.33 and 66.67 become 33
        // and 67, which gives the middle segment 33 to 68.
        std::vector<juce::Range<int>> expectedColumns; // x and right edge of each segment
    };
    // Weights 9.6 per character + 26: "A" 35.6, "ABCDEF" 83.6 (sum 119.2, a
    // fifth of 596); each segment but the last reaches one pixel further.
    const Row rows[] = {
        { "1 and 6 characters, 35.6 : 83.6", { "a", "abcdef" }, 596, { { 0, 179 }, { 178, 596 } } },
        // 131.6 and 74 of 205.6 over 200 pixels: the edge at 128.02.
        { "Transparent and Punch", { "Transparent", "Punch" }, 200, { { 0, 129 }, { 128, 200 } } },
        // Three equal weights of 54.8 over 100: edges at 33.33 and 66.67.
        { "three equal", { "abc", "def", "ghi" }, 100, { { 0, 34 }, { 33, 68 }, { 67, 100 } } },
        { "one segment fills the row", { "only" }, 90, { { 0, 90 } } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The rows pass one, two or three labels for the same parameter: when labels are given,
        // they decide the number of segments, not the parameter's choices.
        qvui::ChoiceSegment segment (store.apvts, ids::limiterMode, row.labels);
        segment.setBounds (0, 0, row.width, 28);
        // Must hold before the loop, which uses the segment index to read expectedColumns.
        ASSERT_EQ (segment.getNumSegments(), static_cast<int> (row.expectedColumns.size()));
        for (int index = 0; index < segment.getNumSegments(); ++index)
        {
            SCOPED_TRACE (index);
            const juce::Rectangle<int> bounds = segment.getSegment (index).getBounds();
            EXPECT_EQ (bounds.getX(), row.expectedColumns[static_cast<size_t> (index)].getStart());
            EXPECT_EQ (bounds.getRight(), row.expectedColumns[static_cast<size_t> (index)].getEnd());
            EXPECT_EQ (bounds.getY(), 0);
            EXPECT_EQ (bounds.getHeight(), 28);
        }
    }
    // 26 + 1 * 9.6 = 35.6 and 26 + 6 * 9.6 = 83.6, the weights behind the first row.
    EXPECT_FLOAT_EQ (qvui::ChoiceSegment::weightFor ("A"), 35.6f);
    EXPECT_FLOAT_EQ (qvui::ChoiceSegment::weightFor ("ABCDEF"), 83.6f);
}

TEST_F (Controls, ChoiceSegmentTakesTheChoiceNamesInUpperCase)
{
    // With an empty label list the segment takes its texts from the parameter's own choices.
    qvui::ChoiceSegment segment (store.apvts, ids::profile, {});
    const juce::StringArray expected { "LIVE", "SPEECH", "BROADCAST", "MUSIC", "UNIVERSAL" };
    ASSERT_EQ (segment.getNumSegments(), expected.size());
    for (int index = 0; index < expected.size(); ++index)
    {
        EXPECT_EQ (segment.getSegment (index).getButtonText(), expected[index]);
        EXPECT_EQ (segment.getSegment (index).getProperties()["qvRole"].toString(), "accent");
        // No value has been written, so the lit segment shows the parameter's default, and the
        // other four must be dark.
        EXPECT_EQ (segment.getSegment (index).getToggleState(), index == 4) << "Universal is the default";
    }
}

TEST_F (Controls, HostAutomationLightsExactlyTheNearestSegment)
{
    struct Row
    {
        const char* name;
        const char* id;
        // The value as a host sends it, 0 to 1. For the profiles 0.6 * 4 = 2.4 rounds to segment
        // 2, and 0.65 * 4 = 2.6 to segment 3.
        float normalised;
        int lit;
    };
    const Row rows[] = {
        { "limiter mode Punch", ids::limiterMode, 1.0f, 1 },
        { "detection Peak", ids::detectionMode, 0.0f, 0 },
        // Five profiles: normalised v stands for 4 v.
        { "profile 2.4 lights Broadcast", ids::profile, 0.6f, 2 },
        { "profile 2.6 lights Music", ids::profile, 0.65f, 3 },
        { "profile Live", ids::profile, 0.0f, 0 },
    };
    for (const HostThread thread : { HostThread::message, HostThread::audio })
        for (const Row& row : rows)
        {
            SCOPED_TRACE (juce::String (row.name) + ", " + qvui::testing::nameOf (thread));
            // 0.5 is the target of no row, so the host's write below is a real change, also in the
            // second pass over the rows.
            store.parameter (row.id).setValueNotifyingHost (0.5f);
            qvui::ChoiceSegment segment (store.apvts, row.id, {});
            qvui::testing::writeAsHost (thread, [&] { store.parameter (row.id).setValueNotifyingHost (row.normalised); });
            // Counting the lit segments catches one that stayed lit from before, which checking
            // the expected segment alone would miss.
            int litCount = 0;
            for (int index = 0; index < segment.getNumSegments(); ++index)
                litCount += segment.getSegment (index).getToggleState() ? 1 : 0;
            EXPECT_EQ (litCount, 1);
            EXPECT_TRUE (segment.getSegment (row.lit).getToggleState());
        }
}

TEST_F (Controls, ClickingASegmentSelectsItsChoiceAsOneGesture)
{
    qvui::ChoiceSegment segment (store.apvts, ids::limiterMode, { "Transparent", "Punch" });
    // The click below must be a real change, so the test stops if Punch is already selected.
    ASSERT_TRUE (segment.getSegment (0).getToggleState());

    HostRecorder recorder (store);
    segment.getSegment (1).triggerClick();
    qvui::testing::pumpMessages();
    EXPECT_EQ (store.valueOf (ids::limiterMode), 1.0f);
    EXPECT_FALSE (segment.getSegment (0).getToggleState());
    EXPECT_TRUE (segment.getSegment (1).getToggleState());
    // Two buttons change state, but only the newly lit one may write; a write from the one going
    // dark would add events and break the count of three.
    expectOneGestureWriting (recorder, indexOf (store, ids::limiterMode), 1.0f);

    // Clicking the lit segment again neither unlights it nor writes.
    recorder.events.clear();
    segment.getSegment (1).triggerClick();
    qvui::testing::pumpMessages();
    EXPECT_TRUE (segment.getSegment (1).getToggleState());
    // Not even an empty gesture may be recorded, since a host could take that for an edit.
    EXPECT_TRUE (recorder.events.empty());
}

TEST_F (Controls, ChoiceSegmentWithoutParameterIsInert)
{
    const juce::String before = store.apvts.copyState().toXmlString();
    qvui::ChoiceSegment segment (store.apvts, "noSuchParameter", { "One", "Two" });
    segment.setBounds (0, 0, 120, 28);
    ASSERT_EQ (segment.getNumSegments(), 2);
    // The labels still make segments that can be clicked, but with no parameter to hold a choice
    // neither of them may light up.
    segment.getSegment (1).triggerClick();
    qvui::testing::pumpMessages();
    EXPECT_FALSE (segment.getSegment (0).getToggleState());
    EXPECT_FALSE (segment.getSegment (1).getToggleState());
    EXPECT_EQ (store.apvts.copyState().toXmlString(), before);

    // Neither labels nor choices to take them from: there are no segments and no weights to share
    // the width by, and setBounds must cope with that.
    qvui::ChoiceSegment empty (store.apvts, "noSuchParameter", {});
    empty.setBounds (0, 0, 120, 28);
    EXPECT_EQ (empty.getNumSegments(), 0);
}
} // namespace
