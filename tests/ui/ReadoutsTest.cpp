/*
 * Drives three display widgets through their setters to check that a change in what they show asks
 * for one repaint and a repeated value for none, and checks two static geometry functions with
 * plain numbers. The repaint tests hand a table of steps to runSteps, which installs a
 * RepaintCounter on the widget, performs the steps in table order and compares the count before
 * and after. The widget is not reset between steps, so a row's expectations depend on the rows
 * above it. The geometry tests need no component: they pass sizes to stripsFor and barFor and
 * compare the rectangles.
 */
#include "ui/BarMeter.h"
#include "ui/Readout.h"
#include "ui/ValueTag.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace
{
/** Stands in for a component's cached image and counts the repaints the
    component asks for: Component::repaint() reaches it first and stops
    there, without a window. */
class RepaintCounter : public juce::CachedComponentImage
{
public:
    void paint (juce::Graphics&) override {}
    // JUCE sends a repaint of the whole component here and a repaint of a part to invalidate, so a
    // request counts once. Returning false ends it before it reaches a parent or a window.
    bool invalidateAll() override
    {
        ++requests;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++requests;
        return false;
    }
    void releaseResources() override {}

    int requests = 0;
};

/** Makes the component visible (hidden components never repaint) and
    returns the counter installed on it, zeroed. The component owns it. */
RepaintCounter& watchRepaints (juce::Component& component)
{
    // Size and visibility are set before the counter is installed, so the repaints they cause are
    // not counted.
    component.setBounds (0, 0, 200, 60);
    component.setVisible (true);
    auto* counter = new RepaintCounter();
    component.setCachedComponentImage (counter);
    // Installing a cached image asks for a repaint itself, so the count is cleared last.
    counter->requests = 0;
    // The reference holds only while the component lives and keeps this image.
    return *counter;
}

// One row of a repaint table. The stored check also runs after calls that must be ignored, so a
// meter that skipped the repaint but kept the tiny move would still fail.
template <typename Widget>
struct SetterStep
{
    const char* name;
    std::function<void (Widget&)> set;
    // True means exactly one request, not at least one; false means none.
    bool repaints;
    std::function<bool (const Widget&)> stored;
};

template <typename Widget>
void runSteps (Widget& widget, const std::vector<SetterStep<Widget>>& steps)
{
    RepaintCounter& counter = watchRepaints (widget);
    for (const SetterStep<Widget>& step : steps)
    {
        SCOPED_TRACE (step.name);
        // The count runs on through the whole table; the difference isolates this step.
        const int before = counter.requests;
        step.set (widget);
        EXPECT_EQ (counter.requests - before, step.repaints ? 1 : 0);
        EXPECT_TRUE (step.stored (widget)) << "what the widget holds afterwards";
    }
}

TEST (ReadoutsRepaint, ReadoutRepaintsOnlyWhenWhatItShowsChanges)
{
    qvui::Readout readout ("Integrated", 42.0f);
    using Step = SetterStep<qvui::Readout>;
    // The returned lambdas copy the pointers, not the characters, which is enough because string
    // literals outlive the table.
    const auto holds = [] (const char* value, const char* unit)
    { return [=] (const qvui::Readout& r) { return r.getValue() == value && r.getUnit() == unit; }; };
    const auto noteIs = [] (const char* note) { return [=] (const qvui::Readout& r) { return r.getNote() == note; }; };
    const auto underlinedIs = [] (bool on) { return [=] (const qvui::Readout& r) { return r.isUnderlined() == on; }; };
    // Value and unit are compared as a pair: with "-23.0" kept, going from "LUFS" to "LU" still
    // needs a repaint. The first step relies on the readout starting with a dash and no unit.
    runSteps<qvui::Readout> (readout, {
        Step { "the initial dash again", [] (qvui::Readout& r) { r.setValue ("-", ""); }, false, holds ("-", "") },
        Step { "a number", [] (qvui::Readout& r) { r.setValue ("-23.0", "LUFS"); }, true, holds ("-23.0", "LUFS") },
        Step { "the same number", [] (qvui::Readout& r) { r.setValue ("-23.0", "LUFS"); }, false, holds ("-23.0", "LUFS") },
        Step { "same number, new unit", [] (qvui::Readout& r) { r.setValue ("-23.0", "LU"); }, true, holds ("-23.0", "LU") },
        Step { "a note", [] (qvui::Readout& r) { r.setNote ("integrating"); }, true, noteIs ("integrating") },
        Step { "the same note", [] (qvui::Readout& r) { r.setNote ("integrating"); }, false, noteIs ("integrating") },
        Step { "underline on", [] (qvui::Readout& r) { r.setUnderlined (true); }, true, underlinedIs (true) },
        Step { "underline on again", [] (qvui::Readout& r) { r.setUnderlined (true); }, false, underlinedIs (true) },
        Step { "underline off", [] (qvui::Readout& r) { r.setUnderlined (false); }, true, underlinedIs (false) },
    });
}

TEST (ReadoutsRepaint, ValueTagRepaintsOnlyOnANewValue)
{
    qvui::ValueTag tag ("Gain");
    using Step = SetterStep<qvui::ValueTag>;
    const auto holds = [] (const char* value) { return [=] (const qvui::ValueTag& t) { return t.getValue() == value; }; };
    // The dash step passes the single character U+2014, and its check compares against the three
    // UTF-8 bytes E2 80 94, so the text must also come back unaltered.
    runSteps<qvui::ValueTag> (tag, {
        Step { "empty, as it starts", [] (qvui::ValueTag& t) { t.setValue (""); }, false, holds ("") },
        Step { "a value", [] (qvui::ValueTag& t) { t.setValue ("+3.0 dB"); }, true, holds ("+3.0 dB") },
        Step { "the same value", [] (qvui::ValueTag& t) { t.setValue ("+3.0 dB"); }, false, holds ("+3.0 dB") },
        Step { "the dash", [] (qvui::ValueTag& t) { t.setValue (juce::String::fromUTF8 ("\u2014")); }, true,
               holds ("\xe2\x80\x94") },
    });
}

// The meter compares a new reading with the value it stored last, not with the last reading it was
// given. From a stored -30, the readings -29.995 and -29.991 are 0.005 and 0.009 away and are
// dropped; -29.985 is 0.015 away, so it is stored and drawn. If dropped readings were stored, a
// slow drift would never be drawn.
TEST (ReadoutsRepaint, BarMeterIgnoresMovesOfAHundredthOrLess)
{
    qvui::BarMeter meter (qvui::BarMeter::Style::fromMinimum, -60.0f, 0.0f);
    using Step = SetterStep<qvui::BarMeter>;
    // Exact comparison of floats works here because the meter must hold the very literal it was
    // given.
    const auto holds = [] (float value) { return [=] (const qvui::BarMeter& m) { return m.getValue() == value; }; };
    // The first step calls no setter and only pins the starting value. In the NaN step the meter
    // must keep -6: NaN equals nothing, so a stored NaN would fail the check.
    runSteps<qvui::BarMeter> (meter, {
        Step { "starts below every range", [] (qvui::BarMeter&) {}, false, holds (-1000.0f) },
        Step { "a reading", [] (qvui::BarMeter& m) { m.setValue (-30.0f); }, true, holds (-30.0f) },
        Step { "0.005 up: ignored", [] (qvui::BarMeter& m) { m.setValue (-29.995f); }, false, holds (-30.0f) },
        Step { "0.009 from the stored value: ignored", [] (qvui::BarMeter& m) { m.setValue (-29.991f); }, false,
               holds (-30.0f) },
        Step { "small moves add up past 0.01: drawn", [] (qvui::BarMeter& m) { m.setValue (-29.985f); }, true,
               holds (-29.985f) },
        Step { "0.005 down: ignored", [] (qvui::BarMeter& m) { m.setValue (-29.99f); }, false, holds (-29.985f) },
        Step { "a big move", [] (qvui::BarMeter& m) { m.setValue (-6.0f); }, true, holds (-6.0f) },
        Step { "not a number: ignored", [] (qvui::BarMeter& m) { m.setValue (std::numeric_limits<float>::quiet_NaN()); },
               false, holds (-6.0f) },
        Step { "a bar colour repaints", [] (qvui::BarMeter& m) { m.setBarColour (juce::Colours::red); }, true,
               holds (-6.0f) },
    });
}

//==============================================================================
TEST (ReadoutLayout, StripsForCaptionNumberAndNote)
{
    // The rows follow one rule: the caption takes up to 18 pixels, the note up to 20 of what is
    // left, and the number gets the rest. At 50 pixels that is 18, then 20 of the remaining 32,
    // which leaves 12 for the number; at 30 the note takes the last 12 and the number gets
    // nothing.
    struct Row
    {
        const char* name;
        float height;
        // The strips touch without gaps: valueTop equals captionHeight, noteTop equals valueTop
        // plus valueHeight, and the three heights add up to height. A new row must keep this.
        float captionHeight, valueTop, valueHeight, noteTop, noteHeight;
    };
    const Row rows[] = {
        { "10 px: all caption", 10.0f, 10.0f, 10.0f, 0.0f, 10.0f, 0.0f },
        { "18 px: all caption", 18.0f, 18.0f, 18.0f, 0.0f, 18.0f, 0.0f },
        { "30 px: caption and a 12 px note, no number", 30.0f, 18.0f, 18.0f, 0.0f, 18.0f, 12.0f },
        { "38 px: the note takes all 20", 38.0f, 18.0f, 18.0f, 0.0f, 18.0f, 20.0f },
        { "50 px", 50.0f, 18.0f, 18.0f, 12.0f, 30.0f, 20.0f },
        { "100 px", 100.0f, 18.0f, 18.0f, 62.0f, 80.0f, 20.0f },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        const qvui::Readout::Strips strips = qvui::Readout::stripsFor (240.0f, row.height);
        // Whole numbers of this size are exact in a float, so no tolerance is needed.
        EXPECT_EQ (strips.caption, juce::Rectangle<float> (0.0f, 0.0f, 240.0f, row.captionHeight));
        EXPECT_EQ (strips.value, juce::Rectangle<float> (0.0f, row.valueTop, 240.0f, row.valueHeight));
        EXPECT_EQ (strips.note, juce::Rectangle<float> (0.0f, row.noteTop, 240.0f, row.noteHeight));
    }
}

TEST (BarMeterGeometry, FillForBothStyles)
{
    using Style = qvui::BarMeter::Style;
    struct Row
    {
        const char* name;
        Style style;
        float minimum, maximum, value, width, height;
        juce::Rectangle<float> expected;
    };
    // A 201 x 20 meter has a 196.8 x 15.8 track from (2.1, 2.1).
    const Row rows[] = {
        { "from minimum, half", Style::fromMinimum, -60.0f, 0.0f, -30.0f, 201.0f, 20.0f, { 2.1f, 2.1f, 98.4f, 15.8f } },
        { "from minimum, above the top", Style::fromMinimum, -60.0f, 0.0f, 5.0f, 201.0f, 20.0f, { 2.1f, 2.1f, 196.8f, 15.8f } },
        { "from minimum, before any value", Style::fromMinimum, -60.0f, 0.0f, -1000.0f, 201.0f, 20.0f, { 2.1f, 2.1f, 0.0f, 15.8f } },
        { "from zero, +3 of 12: centre to 62.5 %", Style::fromZero, -12.0f, 12.0f, 3.0f, 201.0f, 20.0f, { 100.5f, 2.1f, 24.6f, 15.8f } },
        { "from zero, -12: left end to centre", Style::fromZero, -12.0f, 12.0f, -12.0f, 201.0f, 20.0f, { 2.1f, 2.1f, 98.4f, 15.8f } },
        { "from zero, below the range", Style::fromZero, -12.0f, 12.0f, -40.0f, 201.0f, 20.0f, { 2.1f, 2.1f, 98.4f, 15.8f } },
        { "from zero, before any value", Style::fromZero, -12.0f, 12.0f, -1000.0f, 201.0f, 20.0f, { 2.1f, 2.1f, 98.4f, 15.8f } },
        { "from zero, zero at the left end", Style::fromZero, 0.0f, 10.0f, 5.0f, 201.0f, 20.0f, { 2.1f, 2.1f, 98.4f, 15.8f } },
        { "from zero, at zero: empty", Style::fromZero, -12.0f, 12.0f, 0.0f, 201.0f, 20.0f, { 100.5f, 2.1f, 0.0f, 15.8f } },
        { "narrower than the outlines", Style::fromMinimum, -60.0f, 0.0f, 0.0f, 3.0f, 3.0f, { 2.1f, 2.1f, 0.0f, 0.0f } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        const juce::Rectangle<float> bar = qvui::BarMeter::barFor (row.style, row.minimum, row.maximum, row.value,
                                                                   row.width, row.height);
        // Numbers such as 2.1 and 98.4 have no exact binary form, so the edges are compared within
        // 0.0001 pixel.
        EXPECT_NEAR (bar.getX(), row.expected.getX(), 1e-4f);
        EXPECT_NEAR (bar.getY(), row.expected.getY(), 1e-4f);
        EXPECT_NEAR (bar.getWidth(), row.expected.getWidth(), 1e-4f);
        EXPECT_NEAR (bar.getHeight(), row.expected.getHeight(), 1e-4f);
    }
}
} // namespace
