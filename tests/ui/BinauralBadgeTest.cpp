/*
 * Checks a badge component's texts, repaint thresholds and painting against tables of states. Each
 * row holds a BadgeState that applyTo pushes into a badge built afresh for that row, so rows
 * cannot influence each other. Text tests read the strings from the badge. Painting tests render
 * it to an image or go through drawBadge, which sorts the recorded text runs into caption, value,
 * unit and status. Bounds must be set before painting, as the expected sizes and positions derive
 * from the height.
 */
#include "GlyphRecorder.h"
#include "PictureSupport.h"
#include "RepaintCounter.h"

#include "ui/BinauralBadge.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"
#include "ui/LookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>
#include <optional>

namespace
{
using qvui::Colours;
using qvui::testing::pixelIs;

// The defaults equal the state of a newly constructed badge, and the row "the initial state again"
// relies on that: applying them must not repaint. Rows list only the leading members they need and
// the rest keep these defaults, so { 0.0f, -119.96f } alters the binaural value alone.
struct BadgeState
{
    float gapLu = 0.0f, binauralLufs = -120.0f, reductionDb = 0.0f;
    bool valid = false, pulling = false, supported = true, guardOn = false;

    void applyTo (BinauralBadge& badge) const
    {
        badge.setState (gapLu, binauralLufs, reductionDb, valid, pulling, supported, guardOn);
    }
};

// The UTF-8 wrapper is needed because juce::String takes a plain char literal as ASCII, which
// would garble the dash.
const juce::String kDash (juce::CharPointer_UTF8 ("—"));

TEST (BinauralBadgeText, ValueUnitAndStatusFollowTheGuardState)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    struct Row
    {
        const char* name;
        BadgeState state;
        juce::String value, unit, status;
    };
    // An unsupported bus takes precedence over values and guard flags. The gap is rounded to one
    // decimal: 1.23 gives "+1.2" and -2.46 gives "-2.5". The sign of a tiny gap is treated
    // unevenly: 0.03 keeps its plus and reads "+0.0", while -0.04 loses its minus and reads "0.0".
    // A NaN or infinite gap shows the dash but leaves the loudness in the unit text.
    const Row rows[] = {
        { "as constructed", {}, kDash, "measuring", "guard off" },
        { "narrow bus, even with values", { 1.2f, -20.0f, -1.0f, true, true, false, true },
          kDash, "7.1.4 required", "needs a 5.1 or 7.1.4 bus" },
        { "guard off with values", { 1.23f, -21.37f, 0.0f, true, false, true, false },
          "+1.2", "LU   BIN -21.4", "guard off   BIN -21.4" },
        { "guard on, waiting", { 0.0f, -120.0f, 0.0f, false, false, true, true }, kDash, "measuring",
          "armed - waiting for programme" },
        { "guard on, idle, negative gap", { -2.46f, -25.5f, 0.0f, true, false, true, true }, "-2.5", "LU   BIN -25.5", "guard idle" },
        { "guard pulling", { 4.04f, -17.2f, -3.21f, true, true, true, true }, "+4.0", "LU   BIN -17.2", "guard -3.2 dB" },
        { "small positive gap keeps its plus", { 0.03f, -23.0f, 0.0f, true, false, true, true }, "+0.0", "LU   BIN -23.0", "guard idle" },
        { "small negative gap reads 0.0", { -0.04f, -23.0f, 0.0f, true, false, true, true }, "0.0", "LU   BIN -23.0", "guard idle" },
        { "zero gap", { 0.0f, -23.0f, 0.0f, true, false, true, true }, "0.0", "LU   BIN -23.0", "guard idle" },
        { "gap of 0.05 is not small", { 0.05f, -23.0f, 0.0f, true, false, true, true }, "+0.1", "LU   BIN -23.0", "guard idle" },
        { "non-finite gap", { nan, -23.0f, 0.0f, true, false, true, true }, kDash, "LU   BIN -23.0", "guard idle" },
        { "infinite gap", { infinity, -23.0f, 0.0f, true, false, true, true }, kDash, "LU   BIN -23.0", "guard idle" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        BinauralBadge badge;
        row.state.applyTo (badge);
        EXPECT_EQ (badge.valueText(), row.value);
        EXPECT_EQ (badge.unitText(), row.unit);
        EXPECT_EQ (badge.statusText(), row.status);
    }
}

TEST (BinauralBadgeState, ChangesInsideTheDeadBandsAreNeitherStoredNorPainted)
{
    struct Row
    {
        const char* name;
        BadgeState state;
        bool repaints;
    };
    // Each row after the first changes one field from the constructed state, so a repaint can be
    // traced to that field. The binaural rows bracket a threshold between 0.04 and 0.06 LU, the
    // gap and reduction rows one between 0.004 and 0.006. The flags have no dead band: a flip
    // repaints at once.
    const Row rows[] = {
        { "the initial state again", {}, false },
        { "binaural 0.04 LU", { 0.0f, -119.96f }, false },
        { "binaural 0.06 LU", { 0.0f, -119.94f }, true },
        { "gap 0.004 LU", { 0.004f }, false },
        { "gap 0.006 LU", { 0.006f }, true },
        { "reduction 0.004 dB", { 0.0f, -120.0f, -0.004f }, false },
        { "reduction 0.006 dB", { 0.0f, -120.0f, -0.006f }, true },
        { "valid", { 0.0f, -120.0f, 0.0f, true }, true },
        { "pulling", { 0.0f, -120.0f, 0.0f, false, true }, true },
        { "not supported", { 0.0f, -120.0f, 0.0f, false, false, false }, true },
        { "guard on", { 0.0f, -120.0f, 0.0f, false, false, true, true }, true },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        BinauralBadge badge;
        const int repaints = qvui::testing::countRepaints (badge, [&] { row.state.applyTo (badge); });
        EXPECT_EQ (repaints > 0, row.repaints);
    }
}

TEST (BinauralBadgeState, SmallStepsDoNotCreepPastTheDeadBand)
{
    // Each step is 0.04 LU from the last, but the second is 0.08 from what
    // was stored: it repaints, which shows the first was not stored.
    BinauralBadge badge;
    const BadgeState valid { 0.0f, -23.0f, 0.0f, true, false, true, false };
    valid.applyTo (badge);
    EXPECT_EQ (badge.unitText(), "LU   BIN -23.0");
    BadgeState step = valid;
    // -22.96 also reads -23.0 at one decimal, so the text could not reveal whether this step was
    // stored; the repaint counts can.
    step.binauralLufs = -22.96f;
    EXPECT_EQ (qvui::testing::countRepaints (badge, [&] { step.applyTo (badge); }), 0);
    step.binauralLufs = -22.92f;
    EXPECT_GT (qvui::testing::countRepaints (badge, [&] { step.applyTo (badge); }), 0);
    EXPECT_EQ (badge.unitText(), "LU   BIN -22.9");
}

//==============================================================================
struct DrawnBadge
{
    // Each stays empty when no run was recognised as that part, so a test must check for presence
    // before reading one.
    std::optional<qvui::testing::DrawnText> caption, value, unit, status;
    std::vector<qvui::testing::DrawnGlyph> glyphs;
};

// Paints the badge into a recorder and tells the runs apart: caption and value by typeface, unit
// and status by their text, compared without spaces because spaces draw no glyph. The badge must
// already hold the state under test, since unitText and statusText are read from it here. A later
// match replaces an earlier one.
DrawnBadge drawBadge (BinauralBadge& badge)
{
    const qvui::testing::RecordedPaint recorded = qvui::testing::recordPaint (badge);
    const qvui::Fonts& fonts = qvui::Fonts::get();
    DrawnBadge drawn;
    drawn.glyphs = recorded.glyphs;
    for (const qvui::testing::DrawnText& run : recorded.runs)
    {
        if (run.typeface == fonts.sansRegular().get())
            drawn.caption = run;
        else if (run.typeface == fonts.groteskBold().get())
            drawn.value = run;
        else if (run.text == badge.unitText().removeCharacters (" "))
            drawn.unit = run;
        else if (run.text == badge.statusText().removeCharacters (" "))
            drawn.status = run;
    }
    return drawn;
}

TEST (BinauralBadgePaint, SizesFollowTheHeight)
{
    struct Row
    {
        const char* name;
        int height;
        float captionSize, valueSize, unitSize, statusSize;
    };
    // Going from 56 to 57 switches to the larger strips, so the value shrinks from 23 to 20
    // although the badge grows. At 90 the formula gives 90 - 17 - 18 - 2 = 53, which the cap cuts
    // to 32.
    const Row rows[] = {
        // value font = min(cap, height - caption strip - status row - 2)
        { "56: small sizes, value 56 - 15 - 16 - 2", 56, 11.0f, 23.0f, 13.0f, 12.0f },
        { "57: large sizes, value 57 - 17 - 18 - 2", 57, 11.5f, 20.0f, 14.0f, 13.0f },
        { "62, the editor's expanded badge", 62, 11.5f, 25.0f, 14.0f, 13.0f },
        { "90: the value reaches its 32-pixel cap", 90, 11.5f, 32.0f, 14.0f, 13.0f },
        { "40: small, value 40 - 15 - 16 - 2", 40, 11.0f, 7.0f, 13.0f, 12.0f },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        BinauralBadge badge;
        badge.setBounds (0, 0, 340, row.height);
        BadgeState { 2.5f, -20.5f, -1.5f, true, true, true, true }.applyTo (badge);
        const DrawnBadge drawn = drawBadge (badge);
        ASSERT_TRUE (drawn.caption && drawn.value && drawn.unit && drawn.status);
        EXPECT_EQ (drawn.caption->text, "BINAURAL-SPEAKERLUGAP") << "a caption in upper case";
        EXPECT_FLOAT_EQ (drawn.caption->heightPixels, row.captionSize);
        EXPECT_EQ (drawn.value->text, "+2.5");
        EXPECT_FLOAT_EQ (drawn.value->heightPixels, row.valueSize);
        EXPECT_FLOAT_EQ (drawn.unit->heightPixels, row.unitSize);
        EXPECT_FLOAT_EQ (drawn.status->heightPixels, row.statusSize);
    }
}

TEST (BinauralBadgePaint, ColoursAndTheLevelerSquarePerState)
{
    constexpr int width = 340;
    constexpr int height = 62;
    struct Row
    {
        const char* name;
        BadgeState state;
        bool square;
        juce::Colour statusColour;
    };
    const Row rows[] = {
        { "pulling", { 3.1f, -16.9f, -2.4f, true, true, true, true }, true, Colours::ink },
        { "idle", { 0.2f, -19.8f, 0.0f, true, false, true, true }, false, Colours::mute },
        { "guard off", { 0.2f, -19.8f, 0.0f, true, false, true, false }, false, Colours::mute },
        { "narrow bus", { 0.0f, -120.0f, 0.0f, false, false, false, false }, false, Colours::mute },
    };
    qvui::LookAndFeel lookAndFeel (Colours::leveler, Colours::cream);
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        BinauralBadge badge;
        badge.setLookAndFeel (&lookAndFeel);
        badge.setBounds (0, 0, width, height);
        row.state.applyTo (badge);
        const juce::Image image = qvui::testing::renderPicture (width, height, Colours::cream, [&] (juce::Graphics& g)
                                                                { badge.paintEntireComponent (g, false); });
        qvui::testing::savePicture (image, "binaural-badge-" + juce::String (row.name).replaceCharacter (' ', '-'));

        // Status row 44..62; the 7-pixel square at (2, 49.5) in its 11-pixel column.
        if (row.square)
        {
            // The square spans x 2 to 9 and y 49.5 to 56.5, so these points lie in pixels it
            // covers completely. Rows 49 and 56 are only half covered and are avoided.
            for (const juce::Point<int> inSquare : { juce::Point<int> (5, 53), juce::Point<int> (3, 51), juce::Point<int> (8, 55) })
                EXPECT_TRUE (pixelIs (image, inSquare.x, inSquare.y, Colours::leveler, 1)) << inSquare.toString();
            EXPECT_TRUE (pixelIs (image, 10, 53, Colours::cream, 8)) << "square is 7 wide";
        }
        else
        {
            // Status text may start there, but nothing is leveler-coloured.
            int levelerPixels = 0;
            for (int y = 44; y < height; ++y)
                for (int x = 0; x < 11; ++x)
                    levelerPixels += qvui::testing::channelDistance (image.getPixelAt (x, y), Colours::leveler) <= 30 ? 1 : 0;
            EXPECT_EQ (levelerPixels, 0);
        }

        // The badge is painted a second time, into the recorder, because the image holds pixels
        // but no text runs, typefaces or glyph positions.
        const DrawnBadge drawn = drawBadge (badge);
        ASSERT_TRUE (drawn.caption && drawn.value && drawn.status);
        EXPECT_EQ (drawn.caption->colour, Colours::mute);
        EXPECT_EQ (drawn.value->colour, Colours::ink);
        EXPECT_EQ (drawn.status->colour, row.statusColour);
        if (drawn.unit)
            EXPECT_EQ (drawn.unit->colour, Colours::mute);

        // The status row starts right of the square when it is drawn.
        float statusLeft = 1000.0f;
        // The y limit keeps the glyphs placed in the status row; colour alone would not do, since
        // the unit is mute as well. If nothing matches, statusLeft stays at 1000 and the upper
        // bound below fails.
        for (const qvui::testing::DrawnGlyph& glyph : drawn.glyphs)
            if (glyph.position.y > 44.0f && glyph.colour == row.statusColour && glyph.typeface == qvui::Fonts::get().groteskMedium().get())
                statusLeft = std::min (statusLeft, glyph.position.x);
        // With the square the text must start at 11 or later but before 14; without it, before 3.
        EXPECT_EQ (statusLeft >= 11.0f, row.square) << statusLeft;
        EXPECT_LT (statusLeft, row.square ? 14.0f : 3.0f);
        badge.setLookAndFeel (nullptr);
    }
}

TEST (BinauralBadgePaint, UnitTextStartsNinePixelsPastTheValueAndAtLeastAtTwentyOne)
{
    struct Row
    {
        const char* name;
        BadgeState state;
    };
    const Row rows[] = {
        { "a wide value", { -12.3f, -30.1f, 0.0f, true, false, true, true } },
        { "the dash", { 0.0f, -120.0f, 0.0f, false, false, true, true } },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        BinauralBadge badge;
        badge.setBounds (0, 0, 340, 62);
        row.state.applyTo (badge);
        const DrawnBadge drawn = drawBadge (badge);
        ASSERT_TRUE (drawn.value && drawn.unit);
        // At height 62 the value font is 62 - 17 - 18 - 2 = 25 pixels, so the width has to be
        // measured at that size. The unit begins 9 pixels past the value, or past 12 if the value
        // is narrower, hence never left of 21.
        const float valueWidth = qvui::Fonts::get().grotesk (25.0f, true, 0.0f).getStringWidthFloat (badge.valueText());
        float unitLeft = 1000.0f;
        // At this height only the unit is 14 pixels high: the caption is 11.5, the value 25 and
        // the status 13. The size therefore identifies its glyphs, and the smallest x is its left
        // edge.
        for (const qvui::testing::DrawnGlyph& glyph : drawn.glyphs)
            if (glyph.heightPixels == 14.0f)
                unitLeft = std::min (unitLeft, glyph.position.x);
        EXPECT_NEAR (unitLeft, std::max (12.0f, valueWidth) + 9.0f, 1.5f);
    }
}
} // namespace
