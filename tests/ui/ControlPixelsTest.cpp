#include "ParameterStore.h"
#include "PictureSupport.h"

#include "params/ParameterIds.h"
#include "ui/BarMeter.h"
#include "ui/ChoiceSegment.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/InvertedToggle.h"
#include "ui/Knob.h"
#include "ui/Knobs.h"
#include "ui/LookAndFeel.h"
#include "ui/Readout.h"
#include "ui/Toggle.h"
#include "ui/ValueTag.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <optional>

namespace
{
using qvui::Colours;
using qvui::testing::blendOver;
using qvui::testing::pixelIs;
namespace ids = qvam::ids;

constexpr float kPi = juce::MathConstants<float>::pi;
// Flat fills are exact; one byte for rounding where a wash is composited.
constexpr int kFillTolerance = 1;
// Antialiased text: its most covered pixel is within this of its colour.
constexpr int kTextTolerance = 24;

/** Stands in for the editor: installs the plug-in's look and feel (or
    another) and holds the widget, as the editor's children are held. */
class EditorStandIn
{
public:
    // The position in bounds is dropped and the size kept, so widget, parent and picture share one
    // origin and a probe at (3, 3) means the same in all of them. The look and feel goes on the
    // parent, not the widget: the widget finds it by walking up its parents, as it would inside a
    // real editor.
    EditorStandIn (juce::Component& widgetToHold, juce::Rectangle<int> bounds, juce::LookAndFeel& lookAndFeel)
        : widget (widgetToHold)
    {
        parent.setLookAndFeel (&lookAndFeel);
        parent.setBounds (bounds.withZeroOrigin());
        parent.addAndMakeVisible (widget);
        widget.setBounds (bounds.withZeroOrigin());
    }
    ~EditorStandIn()
    {
        parent.removeChildComponent (&widget);
        parent.setLookAndFeel (nullptr);
    }
    EditorStandIn (const EditorStandIn&) = delete;
    EditorStandIn& operator= (const EditorStandIn&) = delete;

    /** The widget painted by the framework's own paint path on background. */
    juce::Image picture (juce::Colour background) const
    {
        // Paints the widget together with its children, without needing a window on the desktop.
        // Passing false keeps the component's own alpha in effect. Whatever the widget leaves
        // unpainted shows the background, so a test picks magenta to expose gaps or cream to match
        // the widget's usual surroundings.
        return qvui::testing::renderPicture (widget.getWidth(), widget.getHeight(), background,
                                             [this] (juce::Graphics& g) { widget.paintEntireComponent (g, false); });
    }

    // Public so that a test can change the parent's state, such as disabling it, and see how the
    // widget reacts.
    juce::Component parent;

private:
    juce::Component& widget;
};

/** Columns of row y whose pixel lies within tolerance of colour. */
std::optional<juce::Range<int>> columnsOf (const juce::Image& image, int y, juce::Colour colour, int tolerance)
{
    // The result is the span from the first match to the last, with an exclusive end, and gaps
    // inside it are not reported: matches at columns 3 and 7 give 3 to 8. It stays empty when no
    // pixel matches, so callers must check before reading it.
    std::optional<juce::Range<int>> columns;
    for (int x = 0; x < image.getWidth(); ++x)
        if (qvui::testing::channelDistance (image.getPixelAt (x, y), colour) <= tolerance)
            columns = columns ? columns->getUnionWith (juce::Range<int> (x, x + 1)) : juce::Range<int> (x, x + 1);
    return columns;
}

// GoogleTest builds a new fixture for each test, so parameter values do not carry over between
// tests, though they do between rows of one test. Widgets local to a test body are destroyed
// before these members, so their links to the store and the look and feel end in time.
class ControlPixels : public ::testing::Test
{
protected:
    qvui::testing::ParameterStore store;
    qvui::LookAndFeel lookAndFeel { Colours::leveler, Colours::cream };
};

//==============================================================================
constexpr int kToggleWidth = 110;
constexpr int kToggleHeight = 28;
// Columns 20 to 89 and rows 4 to 23 of the 110 x 28 toggle. It stays clear of the border, so the
// outline cannot be taken for the text when the pixel farthest from the fill is looked up.
const juce::Rectangle<int> kToggleTextArea { 20, 4, kToggleWidth - 40, kToggleHeight - 8 };

// Probes the fill near two opposite corners, at (3, 3) and (106, 24), and the outline one pixel in
// from the left and bottom edges, at (1, 14) and (55, 26). The text has no fixed position to
// probe, so the pixel least like the fill stands for it. If no text were drawn, that pixel would
// be the fill itself and the comparison would fail, as fill and text colours lie far apart.
void expectToggleLook (const juce::Image& image, juce::Colour fill, juce::Colour outline, juce::Colour text)
{
    EXPECT_TRUE (pixelIs (image, 3, 3, fill, kFillTolerance)) << "fill";
    EXPECT_TRUE (pixelIs (image, kToggleWidth - 4, kToggleHeight - 4, fill, kFillTolerance)) << "fill";
    EXPECT_TRUE (pixelIs (image, 1, kToggleHeight / 2, outline, kFillTolerance)) << "outline";
    EXPECT_TRUE (pixelIs (image, kToggleWidth / 2, kToggleHeight - 2, outline, kFillTolerance)) << "outline";
    const juce::Colour textPixel = qvui::testing::pixelFarthestFrom (image, kToggleTextArea, fill);
    EXPECT_LE (qvui::testing::channelDistance (textPixel, text), kTextTolerance)
        << "text #" << textPixel.toDisplayString (false) << ", expected #" << text.toDisplayString (false);
}

TEST_F (ControlPixels, TogglesShowTheirParameterInTheirRoleColours)
{
    struct Row
    {
        const char* name;
        bool inverted;
        const char* id;
        const char* role;
        float parameterValue;
        juce::Colour fill, outline, text;
    };
    // The off rows look alike whatever the role: cream fill with ink outline and text. In the on
    // rows fill and outline are the same colour, so the outline probes check that no ink border
    // remains. The inverted rows turn the parameter round: 0 must look lit and 1 unlit.
    const Row rows[] = {
        { "accent-on", false, ids::limiterOn, "accent", 1.0f, Colours::leveler, Colours::leveler, Colours::cream },
        { "accent-off", false, ids::limiterOn, "accent", 0.0f, Colours::cream, Colours::ink, Colours::ink },
        { "ink-on", false, ids::levelerOn, "ink", 1.0f, Colours::ink, Colours::ink, Colours::cream },
        { "ink-off", false, ids::levelerOn, "ink", 0.0f, Colours::cream, Colours::ink, Colours::ink },
        { "danger-on", false, ids::bypass, "danger", 1.0f, Colours::leveler, Colours::leveler, Colours::cream },
        { "inverted-parameter-off-lit", true, ids::tonalKeepOff, "accent", 0.0f, Colours::leveler, Colours::leveler, Colours::cream },
        { "inverted-parameter-on-unlit", true, ids::tonalKeepOff, "accent", 1.0f, Colours::cream, Colours::ink, Colours::ink },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Set before the toggle is built, so the toggle has to show a value it finds in place, not
        // a change it is told about.
        store.setFromHost (row.id, row.parameterValue);
        std::unique_ptr<juce::ToggleButton> toggle;
        if (row.inverted)
            toggle = std::make_unique<qvui::InvertedToggle> (store.apvts, row.id, "TONAL KEEP", row.role);
        else
            toggle = std::make_unique<qvui::Toggle> (store.apvts, row.id, "LIMITER", row.role);
        const EditorStandIn editor (*toggle, { 0, 0, kToggleWidth, kToggleHeight }, lookAndFeel);
        const juce::Image image = editor.picture (juce::Colours::magenta);
        qvui::testing::savePicture (image, juce::String ("toggle-") + row.name);
        expectToggleLook (image, row.fill, row.outline, row.text);
    }
}

TEST_F (ControlPixels, DisabledToggleIsDrawnInHairAndDim)
{
    struct Row
    {
        const char* name;
        bool disableParent;
        float parameterValue;
        juce::Colour fill;
    };
    // Outline and text are hair and dim in every row, so the fill alone tells on from off. With
    // the toggle on, fill and outline are both hair.
    const Row rows[] = {
        { "disabled-on", false, 1.0f, Colours::hair },
        { "disabled-off", false, 0.0f, Colours::cream },
        { "parent-disabled-on", true, 1.0f, Colours::hair },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        store.setFromHost (ids::deClip, row.parameterValue);
        qvui::Toggle toggle (store.apvts, ids::deClip, "DE-CLIP", "accent");
        EditorStandIn editor (toggle, { 0, 0, kToggleWidth, kToggleHeight }, lookAndFeel);
        // A JUCE component counts as disabled when any of its parents is, even though its own flag
        // is still set. The parent row checks that the toggle's drawing follows this effective
        // state and not just its own flag.
        if (row.disableParent)
            editor.parent.setEnabled (false);
        else
            toggle.setEnabled (false);
        const juce::Image image = editor.picture (juce::Colours::magenta);
        qvui::testing::savePicture (image, juce::String ("toggle-") + row.name);
        expectToggleLook (image, row.fill, Colours::hair, Colours::dim);
    }
}

TEST_F (ControlPixels, HoveredOrPressedToggleThatIsOffShowsTheAccentWash)
{
    struct Row
    {
        const char* name;
        float parameterValue;
        juce::Button::ButtonState state;
        juce::Colour fill;
    };
    // The washes are the accent at alpha 0x1f (31 of 255, about 12 %) and 0x38 (56 of 255, about
    // 22 %) laid over cream, so pressing gives a stronger tint than hovering. The hovered-on row
    // checks that a lit toggle keeps its plain accent fill, and the resting row that cream stays
    // unwashed.
    const Row rows[] = {
        { "hovered-off", 0.0f, juce::Button::buttonOver,
          blendOver (Colours::cream, Colours::withAlphaByte (Colours::leveler, 0x1f)) },
        { "pressed-off", 0.0f, juce::Button::buttonDown,
          blendOver (Colours::cream, Colours::withAlphaByte (Colours::leveler, 0x38)) },
        { "hovered-on", 1.0f, juce::Button::buttonOver, Colours::leveler },
        { "resting-off", 0.0f, juce::Button::buttonNormal, Colours::cream },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        store.setFromHost (ids::binauralGuard, row.parameterValue);
        qvui::Toggle toggle (store.apvts, ids::binauralGuard, "GUARD", "accent");
        // The toggle must be held before its state is forced: becoming visible makes a JUCE button
        // work out its state afresh from the mouse, which would put it back to normal.
        const EditorStandIn editor (toggle, { 0, 0, kToggleWidth, kToggleHeight }, lookAndFeel);
        // The state the button takes when the mouse enters it or presses it.
        toggle.setState (row.state);
        const juce::Image image = editor.picture (juce::Colours::magenta);
        qvui::testing::savePicture (image, juce::String ("toggle-") + row.name);
        EXPECT_TRUE (pixelIs (image, 3, 3, row.fill, kFillTolerance));
        EXPECT_TRUE (pixelIs (image, kToggleWidth - 4, kToggleHeight / 2, row.fill, kFillTolerance));
    }
}

TEST_F (ControlPixels, ChoiceSegmentLightsOneSegmentAndSharesOutlines)
{
    // Value 1 selects the second choice, RMS, so the accent has to appear right of the edge and
    // cream left of it.
    store.setFromHost (ids::detectionMode, 1.0f);
    qvui::ChoiceSegment segment (store.apvts, ids::detectionMode, {});
    // "PEAK" and "RMS" weigh 64.4 and 54.8 of 119.2: over 200 pixels the
    // edge falls at 108.05, the first segment reaching to 109.
    const EditorStandIn editor (segment, { 0, 0, 200, 28 }, lookAndFeel);
    // On the editor's cream, as the segments sit there.
    const juce::Image image = editor.picture (Colours::cream);
    qvui::testing::savePicture (image, "choice-segment");
    EXPECT_TRUE (pixelIs (image, 3, 3, Colours::cream, kFillTolerance)) << "PEAK unlit";
    EXPECT_TRUE (pixelIs (image, 104, 14, Colours::cream, kFillTolerance)) << "PEAK unlit";
    EXPECT_TRUE (pixelIs (image, 112, 3, Colours::leveler, kFillTolerance)) << "RMS lit";
    EXPECT_TRUE (pixelIs (image, 196, 24, Colours::leveler, kFillTolerance)) << "RMS lit";
    // One pixel of overlap joins the two outlines (PEAK's ink edge from
    // 106.9 to 108.3, RMS's accent edge from 108.7 to 110.1) into one band
    // with no cream column between them.
    EXPECT_TRUE (pixelIs (image, 107, 14, Colours::ink, kFillTolerance)) << "PEAK's right edge";
    EXPECT_TRUE (pixelIs (image, 109, 14, Colours::leveler, kFillTolerance)) << "RMS's left edge";
    // Column 108 holds the end of the ink edge, up to 108.3, and the start of the accent edge,
    // from 108.7. It is a mixture with no simple colour to expect, so the check asks just that it
    // is far from cream.
    EXPECT_GT (qvui::testing::channelDistance (image.getPixelAt (108, 14), Colours::cream), 60) << "no gap between";
}

//==============================================================================
TEST_F (ControlPixels, KnobDrawsItsParameterAsArcAndPointer)
{
    store.setFromHost (ids::maxBoost, 6.0f);
    // One knob serves both rows of the loop, so the second row also checks that a knob already
    // built follows a later change of its parameter from 6 to 18.
    qvui::Knob knob (store.apvts, ids::maxBoost, "Max Boost", "dB", false);
    const EditorStandIn editor (knob, { 0, 0, 120, 160 }, lookAndFeel);

    // The rotary area as the framework lays out the slider, inset by 2 as
    // the look and feel draws it: 116 pixels or more, so the knob is at
    // its full 55-pixel size (arc radius 21) around its centre.
    const juce::Rectangle<int> rotaryArea = knob.slider.getLookAndFeel().getSliderLayout (knob.slider).sliderBounds;
    // An equal inset on all sides leaves the centre where it was; the inset is repeated so that
    // this reads like the drawing it mirrors.
    const juce::Point<float> centre = rotaryArea.toFloat().reduced (2.0f).getCentre();
    // Fatal on purpose: on a smaller area the knob would not have its full size, and the fixed
    // radii below would probe the wrong places.
    ASSERT_GE (std::min (rotaryArea.getWidth(), rotaryArea.getHeight()) - 4, 55);
    // Angles run clockwise from twelve o'clock, hence sine for x and minus cosine for y, as y
    // grows downwards. The start angle of 1.25 pi at radius 21 lands about 14.8 pixels left of and
    // 14.8 below the centre. Rounding down picks the pixel that contains the point, also for
    // points with a fractional centre.
    const auto pixelAt = [centre] (float angle, float radius)
    {
        return juce::Point<int> (static_cast<int> (std::floor (centre.x + radius * std::sin (angle))),
                                 static_cast<int> (std::floor (centre.y - radius * std::cos (angle))));
    };
    const qvui::knobs::Shades shades = qvui::knobs::shadesFor (Colours::leveler);
    constexpr float startAngle = 1.25f * kPi;
    constexpr float arcRadius = 21.0f;
    constexpr int tolerance = 3;

    struct Row
    {
        const char* name;
        float boostDb;
    };
    for (const Row& row : { Row { "quarter", 6.0f }, Row { "three-quarters", 18.0f } })
    {
        SCOPED_TRACE (row.name);
        store.setFromHost (ids::maxBoost, row.boostDb);
        const juce::Image image = editor.picture (Colours::cream);
        qvui::testing::savePicture (image, juce::String ("knob-component-") + row.name);

        // The sweep covers 1.5 pi over 24 dB. A boost of 6 is a quarter of that and gives 1.25 pi
        // + 0.375 pi = 1.625 pi, up and to the left; 18 gives 2.375 pi, up and to the right.
        const float valueAngle = startAngle + (row.boostDb / 24.0f) * 1.5f * kPi;
        // The samples sit just inside both ends and halfway along. At radius 21, 0.15 radians is
        // about 3 pixels and 0.08 about 1.7, enough to keep off the softened ends of the arc.
        for (const float angle : { startAngle + 0.15f, 0.5f * (startAngle + valueAngle), valueAngle - 0.08f })
        {
            const juce::Point<int> pixel = pixelAt (angle, arcRadius);
            EXPECT_TRUE (pixelIs (image, pixel.x, pixel.y, shades.l549, tolerance)) << "arc at " << angle;
        }
        // A quarter radian is about 5 pixels along the arc, far enough past the value for the
        // background to show cleanly.
        const juce::Point<int> pastTheEnd = pixelAt (valueAngle + 0.25f, arcRadius);
        EXPECT_TRUE (pixelIs (image, pastTheEnd.x, pastTheEnd.y, Colours::cream, tolerance)) << "past the arc's end";
        for (const float radius : { 5.0f, 9.0f })
        {
            const juce::Point<int> pixel = pixelAt (valueAngle, radius);
            EXPECT_TRUE (pixelIs (image, pixel.x, pixel.y, shades.l290, tolerance)) << "pointer at radius " << radius;
        }

        // The caption in mute in the bottom 18 rows; the value box above it.
        const juce::Colour captionPixel = qvui::testing::pixelFarthestFrom (image, { 0, 142, 120, 18 }, Colours::cream);
        EXPECT_LE (qvui::testing::channelDistance (captionPixel, Colours::mute), kTextTolerance);
        // Rows 119 to 140, which end just above the caption's strip starting at row 142, so
        // neither text can be picked up in the other's search.
        const juce::Rectangle<int> valueBox (0, 141 - 22, 120, 22);
        const juce::Colour valuePixel = qvui::testing::pixelFarthestFrom (image, valueBox, Colours::cream);
        EXPECT_LE (qvui::testing::channelDistance (valuePixel, Colours::ink), kTextTolerance);
    }
}

//==============================================================================
TEST_F (ControlPixels, BarMeterFillEdgesAndZeroTick)
{
    using Style = qvui::BarMeter::Style;
    // At -30 on a scale of -60 to 0 the fill ends in the middle of the track: 2.1 + 0.5 x 196.8 =
    // 100.5. Pixel 100 is then half covered and shows an even mix of accent and cream.
    const juce::Colour halfAccent = blendOver (Colours::cream, Colours::leveler.withAlpha (0.5f));
    struct Probe
    {
        int x;
        juce::Colour colour;
        int tolerance;
    };
    struct Row
    {
        const char* name;
        Style style;
        float minimum, maximum, value;
        std::vector<Probe> probes; // on row 10, the middle of the track
    };
    // 201 x 20: the track runs from 2.1 to 198.9; zero of -12..12 at 100.5,
    // its 1-pixel tick covering pixel 100.
    const Row rows[] = {
        { "from-minimum-half", Style::fromMinimum, -60.0f, 0.0f, -30.0f,
          { { 3, Colours::leveler, kFillTolerance }, { 99, Colours::leveler, kFillTolerance },
            { 100, halfAccent, 2 }, { 101, Colours::cream, kFillTolerance }, { 1, Colours::ink, kFillTolerance } } },
        { "from-minimum-full", Style::fromMinimum, -60.0f, 0.0f, 3.0f,
          { { 197, Colours::leveler, kFillTolerance }, { 199, Colours::ink, kFillTolerance } } },
        { "from-minimum-empty", Style::fromMinimum, -60.0f, 0.0f, -70.0f,
          { { 3, Colours::cream, kFillTolerance }, { 100, Colours::cream, kFillTolerance } } },
        { "from-zero-plus3", Style::fromZero, -12.0f, 12.0f, 3.0f,
          { { 99, Colours::cream, kFillTolerance }, { 100, Colours::ink, kFillTolerance },
            { 101, Colours::leveler, kFillTolerance }, { 124, Colours::leveler, kFillTolerance },
            { 126, Colours::cream, kFillTolerance } } },
        { "from-zero-minus12", Style::fromZero, -12.0f, 12.0f, -12.0f,
          { { 3, Colours::leveler, kFillTolerance }, { 99, Colours::leveler, kFillTolerance },
            { 100, Colours::ink, kFillTolerance }, { 101, Colours::cream, kFillTolerance } } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        qvui::BarMeter meter (row.style, row.minimum, row.maximum);
        meter.setValue (row.value);
        const EditorStandIn editor (meter, { 0, 0, 201, 20 }, lookAndFeel);
        const juce::Image image = editor.picture (juce::Colours::magenta);
        qvui::testing::savePicture (image, juce::String ("bar-") + row.name);
        for (const Probe& probe : row.probes)
            EXPECT_TRUE (pixelIs (image, probe.x, 10, probe.colour, probe.tolerance)) << "x " << probe.x;
        if (row.style == Style::fromZero)
        {
            // The tick crosses the whole height, outline rows included.
            EXPECT_TRUE (pixelIs (image, 100, 0, Colours::ink, kFillTolerance)) << "tick at the top edge";
            EXPECT_TRUE (pixelIs (image, 100, 19, Colours::ink, kFillTolerance)) << "tick at the bottom edge";
            // Shows that the two tick checks mean something: away from the tick, the top row is
            // not full ink, so full ink at column 100 must come from the tick.
            EXPECT_FALSE (pixelIs (image, 60, 0, Colours::ink, 8)) << "elsewhere the top edge is only partly covered";
        }
    }
}

TEST_F (ControlPixels, BarColourIsTheAccentUntilOneIsSet)
{
    struct Row
    {
        const char* name;
        bool plugInLookAndFeel;
        std::optional<juce::Colour> barColour;
        juce::Colour expected;
    };
    // A bar colour that was never set and one set to transparent must both fall back to the look
    // and feel's accent. Under a look and feel that is not the plug-in's, the fallback is ink,
    // while a colour set explicitly still wins.
    const Row rows[] = {
        { "accent-by-default", true, std::nullopt, Colours::leveler },
        { "set-to-ink", true, Colours::ink, Colours::ink },
        { "set-back-to-transparent", true, juce::Colours::transparentBlack, Colours::leveler },
        { "other-look-and-feel", false, std::nullopt, Colours::ink },
        { "other-look-and-feel-set-colour", false, juce::Colour (0xff3060c0u), juce::Colour (0xff3060c0u) },
    };
    juce::LookAndFeel_V4 otherLookAndFeel;
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        qvui::BarMeter meter (qvui::BarMeter::Style::fromMinimum, -60.0f, 0.0f);
        // Half of the range, so column 50 lies in the bar and column 150 in the empty part of the
        // track.
        meter.setValue (-30.0f);
        if (row.barColour)
            meter.setBarColour (*row.barColour);
        const EditorStandIn editor (meter, { 0, 0, 201, 20 },
                                    row.plugInLookAndFeel ? static_cast<juce::LookAndFeel&> (lookAndFeel) : otherLookAndFeel);
        const juce::Image image = editor.picture (juce::Colours::magenta);
        qvui::testing::savePicture (image, juce::String ("bar-colour-") + row.name);
        EXPECT_TRUE (pixelIs (image, 50, 10, row.expected, kFillTolerance));
        EXPECT_TRUE (pixelIs (image, 150, 10, Colours::cream, kFillTolerance)) << "the empty track stays cream";
    }
}

//==============================================================================
/** Width of the text in the readout's number font, as the framework lays it
    out. */
float numberWidth (const juce::String& text, float sizePixels)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (qvui::Fonts::get().grotesk (sizePixels, true, 0.0f), text, 0.0f, 0.0f);
    // The box covers all glyphs from the first on (-1 means up to the last), with white space
    // counted. Its width follows the glyphs' advances and not just their inked shapes.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

TEST_F (ControlPixels, ShortReadoutsDrawOnlyTheirCaptionAndNote)
{
    struct Row
    {
        const char* name;
        int height;
        const char* note;
        int inkBottom; // rows at or below hold nothing
    };
    // Where inkBottom equals the height, no row of the picture lies below it. The 30-pixel case
    // without a note is the one that has rows to check, 18 to 29, and they must be blank. At 18
    // pixels even a note that has been set must leave the area right of the caption empty.
    const Row rows[] = {
        { "18-px", 18, "", 18 },
        { "18-px-with-note", 18, "gated", 18 },
        { "30-px-no-note", 30, "", 18 },
        { "30-px-with-note", 30, "gated", 30 },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        qvui::Readout readout ("lra", 42.0f);
        // A value is given although none may appear: the test is that the readout leaves out a
        // number and unit it does hold.
        readout.setValue ("88.8", "LU");
        readout.setNote (row.note);
        const EditorStandIn editor (readout, { 0, 0, 240, row.height }, lookAndFeel);
        const juce::Image image = editor.picture (Colours::cream);
        qvui::testing::savePicture (image, juce::String ("readout-") + row.name);

        // The caption "LRA" at 11.5 pixels is about 25 pixels wide; the
        // 42-pixel number would reach far past it. Nothing is drawn right
        // of the caption and the note, and nothing below the caption
        // unless a note is.
        EXPECT_GT (qvui::testing::countPixelsUnlike (image, { 0, 0, 60, std::min (row.height, 18) }, Colours::cream, 40), 10)
            << "the caption";
        // The threshold of 8 is much stricter than the caption's 40: here even a faint antialiased
        // trace of a number counts as a failure, whereas the caption must have more than ten
        // clearly visible pixels.
        EXPECT_EQ (qvui::testing::countPixelsUnlike (image, { 60, 0, 180, row.height }, Colours::cream, 8), 0)
            << "no number, no unit";
        EXPECT_EQ (qvui::testing::countPixelsUnlike (image, { 0, row.inkBottom, 240, row.height }, Colours::cream, 8), 0);
        if (row.height == 30 && juce::String (row.note).isNotEmpty())
        {
            const juce::Colour notePixel = qvui::testing::pixelFarthestFrom (image, { 0, 18, 60, 12 }, Colours::cream);
            EXPECT_LE (qvui::testing::channelDistance (notePixel, Colours::mute), kTextTolerance) << "the note in its strip";
        }
    }
}

TEST_F (ControlPixels, UnderlineRunsUnderTheNumberOnly)
{
    constexpr float valueSize = 42.0f;
    constexpr int height = 90; // caption 18, number 52, note 20 from y 70
    constexpr int underlineRow = 72; // the bar covers 71 to 74
    qvui::Readout readout ("Integrated", valueSize);
    readout.setValue ("-23.0", "LUFS");
    readout.setNote ("gated");
    const EditorStandIn editor (readout, { 0, 0, 300, height }, lookAndFeel);

    // Taken before the loop because the loop turns the underline on and never off again.
    const juce::Image plain = editor.picture (Colours::cream);
    EXPECT_FALSE (columnsOf (plain, underlineRow, Colours::leveler, 2).has_value()) << "no bar before it is turned on";

    // The same readout goes from a wider number to a narrower one and then to the widest, so the
    // bar must shrink and grow with the text and not keep an earlier width.
    for (const char* value : { "-23.0", "-3.0", "-123.4" })
    {
        SCOPED_TRACE (value);
        readout.setValue (value, "LUFS");
        readout.setUnderlined (true);
        const juce::Image image = editor.picture (Colours::cream);
        qvui::testing::savePicture (image, juce::String ("readout-underlined") + value);

        const float expectedWidth = numberWidth (value, valueSize);
        const auto bar = columnsOf (image, underlineRow, Colours::leveler, 2);
        // Fatal, since the lines below read the range and an empty one has nothing to read. Its
        // end is exclusive, so it compares directly with the measured width.
        ASSERT_TRUE (bar.has_value());
        EXPECT_EQ (bar->getStart(), 0);
        EXPECT_NEAR (bar->getEnd(), expectedWidth, 1.0f) << "as wide as the number";
        // The unit starts 6 pixels past the number: no bar under it.
        EXPECT_TRUE (pixelIs (image, static_cast<int> (expectedWidth) + 10, underlineRow, Colours::cream, 8));
        // The number in ink, the unit in mute, both above the bar.
        const juce::Colour numberPixel = qvui::testing::pixelFarthestFrom (
            image, { 0, 18, static_cast<int> (expectedWidth), 52 }, Colours::cream);
        EXPECT_LE (qvui::testing::channelDistance (numberPixel, Colours::ink), kTextTolerance);
        const juce::Colour unitPixel = qvui::testing::pixelFarthestFrom (
            image, { static_cast<int> (expectedWidth) + 6, 18, 60, 52 }, Colours::cream);
        EXPECT_LE (qvui::testing::channelDistance (unitPixel, Colours::mute), kTextTolerance);
    }
}

TEST_F (ControlPixels, ValueTagLabelLeftValueRight)
{
    qvui::ValueTag tag ("Gain");
    tag.setValue ("+3.0 dB");
    // The tag is 220 pixels wide: the label is looked for in columns 0 to 49 and the value in 150
    // to 219. Columns 80 to 129 must be blank, which shows that the two texts are pushed to
    // opposite ends.
    const EditorStandIn editor (tag, { 0, 0, 220, 22 }, lookAndFeel);
    const juce::Image image = editor.picture (Colours::cream);
    qvui::testing::savePicture (image, "value-tag");
    const juce::Colour labelPixel = qvui::testing::pixelFarthestFrom (image, { 0, 0, 50, 22 }, Colours::cream);
    const juce::Colour valuePixel = qvui::testing::pixelFarthestFrom (image, { 150, 0, 70, 22 }, Colours::cream);
    EXPECT_LE (qvui::testing::channelDistance (labelPixel, Colours::mute), kTextTolerance);
    EXPECT_LE (qvui::testing::channelDistance (valuePixel, Colours::ink), kTextTolerance);
    EXPECT_EQ (qvui::testing::countPixelsUnlike (image, { 80, 0, 50, 22 }, Colours::cream, 8), 0) << "nothing between";
}
} // namespace
