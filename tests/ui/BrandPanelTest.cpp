/*
 * Checks a panel component that shows a gain on a fader: its glide, its texts and its pixels.
 * setGain moves the shown gain only part of the way to the target on each call, so the handle test
 * calls settleAt first, while the label test solves for the gain that a single call turns into the
 * wanted value. Texts are looked up with runWith in what recordPaint captured, and shapes are
 * sampled from the image that paintPanel renders. Height and compact mode select the layout, so
 * both are set before painting.
 */
#include "GlyphRecorder.h"
#include "PictureSupport.h"
#include "RepaintCounter.h"

#include "ui/BrandPanel.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <optional>

namespace
{
using qvui::Colours;
using qvui::testing::blendOver;
using qvui::testing::pixelIs;

constexpr int kPanelWidth = 236;

/** The panel's text colour at an alpha byte, composited on its background. */
juce::Colour creamOnLeveler (juce::uint8 alphaByte)
{
    return blendOver (Colours::leveler, Colours::withAlphaByte (Colours::cream, alphaByte));
}

/** Calls setGain until the panel stops moving (at most 200 calls). */
void settleAt (qvui::BrandPanel& panel, float gainDb)
{
    // From 0 with a gain of 12 the moves are 3.6, 2.52 and so on. The 20th would be 12 x 0.3 x
    // 0.7^19 = 0.0041 dB, below the 0.005 dead band, so that call repaints nothing and ends the
    // loop. The panel then rests slightly short of the gain, so callers should read getShownGain
    // rather than assume the requested value.
    for (int call = 0; call < 200; ++call)
        if (qvui::testing::countRepaints (panel, [&] { panel.setGain (gainDb); }) == 0)
            return;
}

TEST (BrandPanelGain, GlidesThirtyPercentOfTheWayPerCallTowardsTheClampedGain)
{
    struct Row
    {
        const char* name;
        float gainDb;
        float clampedDb;
    };
    // The clamp has to come before the glide. For +20 the first call must show 12 x 0.3 = 3.6 and
    // the second 12 x 0.51 = 6.12; gliding towards an unclamped 20 would already show 6 after one
    // call.
    const Row rows[] = {
        { "+20 heads for the +12 clamp", 20.0f, 12.0f },
        { "-30 heads for the -12 clamp", -30.0f, -12.0f },
        { "-5 within the range", -5.0f, -5.0f },
        { "+12 exactly", 12.0f, 12.0f },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        qvui::BrandPanel panel (qvui::levelerProduct());
        for (int call = 1; call <= 5; ++call)
        {
            panel.setGain (row.gainDb);
            EXPECT_NEAR (panel.getShownGain(), row.clampedDb * (1.0 - std::pow (0.7, call)), 1e-4) << "call " << call;
            // The target takes the clamped gain on the first call; only the shown value lags
            // behind.
            EXPECT_FLOAT_EQ (panel.getTargetGain(), row.clampedDb);
        }
    }
}

TEST (BrandPanelGain, ComesToRestAfterTwelveRepaintsWithinSeventeenThousandthsOfADecibel)
{
    qvui::BrandPanel panel (qvui::levelerProduct());
    int repaintingCalls = 0;
    // Forty calls go well past the expected rest, so a panel that kept repainting would push the
    // count above 12. The 12th move is still 0.3 x 0.7^11 = 0.0059 dB and therefore counts.
    for (int call = 0; call < 40; ++call)
        if (qvui::testing::countRepaints (panel, [&] { panel.setGain (1.0f); }) > 0)
            ++repaintingCalls;
    // 0.7^12 = 0.0138 is left; the 13th move would be 0.3 x 0.0138 < 0.005.
    EXPECT_EQ (repaintingCalls, 12);
    EXPECT_NEAR (panel.getShownGain(), 1.0 - std::pow (0.7, 12), 1e-5);
    EXPECT_LT (1.0f - panel.getShownGain(), 0.017f);
}

TEST (BrandPanelGain, MovesInsideBothDeadBandsAreNeitherStoredNorPainted)
{
    // From rest at 1 - 0.7^12 = 0.98616 dB with a target of 1 dB.
    struct Row
    {
        const char* name;
        float gainDb;
        bool repaints;
    };
    // A call is dropped only when both the target change and the resulting move are small. At
    // 0.985 the move is a mere 0.3 x 0.00116 = 0.0003, yet the target change of 0.015 is enough.
    // At 1.003 the target hardly changes, yet the move of 0.3 x 0.01684 = 0.00505 passes 0.005.
    const Row rows[] = {
        { "the same gain", 1.0f, false },
        { "target 0.005 away, move 0.0027", 0.995f, false },
        { "target 0.015 away, move only 0.0003", 0.985f, true },
        { "target 0.003 away, move 0.00505", 1.003f, true },
        { "a step of 1 dB", 2.0f, true },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        qvui::BrandPanel panel (qvui::levelerProduct());
        settleAt (panel, 1.0f);
        const float restingShown = panel.getShownGain();
        ASSERT_NEAR (restingShown, 0.98616f, 1e-4);

        // The gain under test is set exactly once: a second call would glide further and no longer
        // match the single step of 0.3 expected below.
        const int repaints = qvui::testing::countRepaints (panel, [&] { panel.setGain (row.gainDb); });
        EXPECT_EQ (repaints > 0, row.repaints);
        if (row.repaints)
        {
            EXPECT_FLOAT_EQ (panel.getShownGain(), restingShown + (row.gainDb - restingShown) * 0.3f);
            EXPECT_FLOAT_EQ (panel.getTargetGain(), row.gainDb);
        }
        else
        {
            // Exact comparison is intended: a dropped call writes neither value, so no rounding
            // can enter.
            EXPECT_EQ (panel.getShownGain(), restingShown);
            EXPECT_EQ (panel.getTargetGain(), 1.0f);
        }
    }
}

TEST (BrandPanelState, CompactIsStoredAndRepaintsAndThePanelIgnoresTheMouse)
{
    qvui::BrandPanel panel (qvui::levelerProduct());
    EXPECT_FALSE (panel.isCompact());
    EXPECT_GT (qvui::testing::countRepaints (panel, [&] { panel.setCompact (true); }), 0);
    EXPECT_TRUE (panel.isCompact());
    // Both start as true, so a false can only come from the panel writing to them.
    bool interceptsClicks = true, childrenIntercept = true;
    panel.getInterceptsMouseClicks (interceptsClicks, childrenIntercept);
    EXPECT_FALSE (interceptsClicks);
    EXPECT_FALSE (childrenIntercept);
}

TEST (LevelerProduct, RecordOfThisPlugin)
{
    const qvui::Product product = qvui::levelerProduct();
    EXPECT_EQ (product.colour, Colours::leveler);
    EXPECT_EQ (product.textColour, Colours::cream);
    EXPECT_EQ (product.nameLine1, "Ambrel");
    EXPECT_TRUE (product.nameLine2.isEmpty());
    EXPECT_EQ (product.tagline, juce::String (juce::CharPointer_UTF8 ("Loudness · BS.1770-4")));
    // Only the presence of an icon is checked here; its shape is sampled in the pixel test of the
    // 900 high panel.
    EXPECT_TRUE (static_cast<bool> (product.icon));
}

//==============================================================================
/** The recorded texts of a panel of the given height. */
std::vector<qvui::testing::DrawnText> panelTexts (qvui::BrandPanel& panel)
{
    return qvui::testing::recordPaint (panel).runs;
}

// Matches the whole run, so the text must be given as drawn: in the painted letter case and
// without spaces. Returns a copy of the first match, which stays valid after a temporary vector of
// runs is gone, or nothing if the text was not drawn.
std::optional<qvui::testing::DrawnText> runWith (const std::vector<qvui::testing::DrawnText>& runs, const juce::String& text)
{
    for (const qvui::testing::DrawnText& run : runs)
        if (run.text == text)
            return run;
    return std::nullopt;
}

TEST (BrandPanelText, GainLabelCarriesAPlusFromFiveHundredthsOfADecibel)
{
    struct Row
    {
        const char* name;
        float wantedShownDb;
        const char* label; // as drawn, spaces draw no glyph
    };
    // The plus begins at 0.05 inclusive, so the row for that value needs a shown gain that equals
    // 0.05f to the last bit.
    const Row rows[] = {
        { "0.04 dB has no sign", 0.04f, "0.0dB" },
        { "exactly 0.05 dB has a plus", 0.05f, "+0.1dB" },
        { "0.06 dB", 0.06f, "+0.1dB" },
        { "a cut has its minus", -3.6f, "-3.6dB" },
        { "a boost", 3.6f, "+3.6dB" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        // One call from 0 shows 0.3 x the gain: find the gain whose product
        // in float arithmetic is exactly the wanted value.
        float gain = row.wantedShownDb / 0.3f;
        // The quotient times 0.3f can miss the wanted float by a rounding step, so the gain is
        // nudged by one representable value at a time. The condition repeats the glide from 0 in
        // float arithmetic. If 1000 steps are not enough, the ASSERT_EQ below reports it. A shown
        // 3.6 needs a gain of about 12, right at the edge of the clamp.
        for (int step = 0; step < 1000 && 0.0f + (gain - 0.0f) * 0.3f != row.wantedShownDb; ++step)
            gain = std::nextafter (gain, (0.0f + (gain - 0.0f) * 0.3f) < row.wantedShownDb ? 100.0f : -100.0f);
        qvui::BrandPanel panel (qvui::levelerProduct());
        panel.setBounds (0, 0, kPanelWidth, 900);
        panel.setGain (gain);
        ASSERT_EQ (panel.getShownGain(), row.wantedShownDb);

        const auto label = runWith (panelTexts (panel), row.label);
        ASSERT_TRUE (label.has_value());
        EXPECT_EQ (label->typeface, qvui::Fonts::get().groteskBold().get());
        EXPECT_FLOAT_EQ (label->heightPixels, 22.0f);
    }
}

TEST (BrandPanelText, TaglineFollowsTheNameOneOrTwoLinesDown)
{
    struct Row
    {
        const char* name;
        const char* secondLine;
        bool compact;
        float taglineTop; // the tagline box's top: name top + 1.12 x size x lines + 8
    };
    // The box tops work out to 158.08, 196.16 and 130.24, so a second name line pushes the tagline
    // down by 1.12 x 34 = 38.08.
    const Row rows[] = {
        { "one line", "", false, 112.0f + 1.12f * 34.0f + 8.0f },
        { "two lines", "Pro", false, 112.0f + 2.0f * 1.12f * 34.0f + 8.0f },
        { "one line, compact", "", true, 92.0f + 1.12f * 27.0f + 8.0f },
    };
    // Set by the first row, which therefore passes by definition. The other rows must keep the
    // same distance, so the test checks how far the tagline shifts between layouts, not its
    // absolute position.
    std::optional<float> baselineBelowBoxTop;
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        qvui::Product product = qvui::levelerProduct();
        product.nameLine2 = row.secondLine;
        qvui::BrandPanel panel (product);
        panel.setBounds (0, 0, kPanelWidth, 900);
        panel.setCompact (row.compact);
        const auto runs = panelTexts (panel);
        const auto tagline = runWith (runs, juce::String (juce::CharPointer_UTF8 ("LOUDNESS·BS.1770-4")));
        ASSERT_TRUE (tagline.has_value()) << "the tagline in upper case";
        EXPECT_FLOAT_EQ (tagline->heightPixels, 11.5f);
        // Both name lines are one run of the same font and colour.
        EXPECT_TRUE (runWith (runs, juce::String ("Ambrel") + row.secondLine).has_value());

        const qvui::testing::RecordedPaint recorded = qvui::testing::recordPaint (panel);
        float baseline = -1.0f;
        // The tagline contains a single B, so that glyph's y gives its baseline, and the size of
        // 11.5 tells it from text of other sizes. The starting -1 means not found and fails the
        // assertion below.
        for (const qvui::testing::DrawnGlyph& glyph : recorded.glyphs)
            if (glyph.character == 'B' && glyph.heightPixels == 11.5f)
                baseline = glyph.position.y;
        ASSERT_GT (baseline, 0.0f);
        // The same vertical centring in every row: the baseline keeps its
        // distance to the box top.
        if (! baselineBelowBoxTop)
            baselineBelowBoxTop = baseline - row.taglineTop;
        EXPECT_NEAR (baseline - row.taglineTop, *baselineBelowBoxTop, 0.01f);
    }
}

TEST (BrandPanelText, MakerLineReadsDownwardsRightOfTheRuleAndTheBottomLineFits)
{
    qvui::BrandPanel panel (qvui::levelerProduct());
    panel.setBounds (0, 0, kPanelWidth, 700);
    const qvui::testing::RecordedPaint recorded = qvui::testing::recordPaint (panel);

    const auto makerLine = runWith (recorded.runs, "QUORVELPLUGINS");
    ASSERT_TRUE (makerLine.has_value());
    float previousY = 0.0f;
    int makerGlyphs = 0;
    // Size, face and the strip right of x = 206 pick out the maker line. Comparing each y with the
    // previous one relies on the glyphs being recorded in reading order.
    for (const qvui::testing::DrawnGlyph& glyph : recorded.glyphs)
        if (glyph.heightPixels == 11.0f && glyph.typeface == qvui::Fonts::get().sansRegular().get() && glyph.position.x > kPanelWidth - 30)
        {
            ++makerGlyphs;
            EXPECT_GT (glyph.position.x, kPanelWidth - 28.6f) << "right of the rule";
            EXPECT_LT (glyph.position.x, kPanelWidth - 0.0f);
            EXPECT_GE (glyph.position.y, 22.0f);
            EXPECT_GT (glyph.position.y, previousY) << "each letter below the last";
            previousY = glyph.position.y;
        }
    // Two words of seven letters each. The count also keeps the loop above from passing without
    // having seen a glyph.
    EXPECT_EQ (makerGlyphs, 14);

    ASSERT_TRUE (runWith (recorded.runs, "QUORVEL").has_value());
    ASSERT_TRUE (runWith (recorded.runs, "SPATIALAUDIOTOOLS").has_value());
    ASSERT_TRUE (runWith (recorded.runs, "Ambrel").has_value());
    ASSERT_TRUE (runWith (recorded.runs, "AUTOFADER").has_value());

    int bottomGlyphs = 0;
    for (const qvui::testing::DrawnGlyph& glyph : recorded.glyphs)
        if (glyph.heightPixels == 10.5f && glyph.position.y > 700 - 34)
        {
            ++bottomGlyphs;
            EXPECT_GE (glyph.position.x, 22.0f);
            // The column starts at 22 and is 236 - 42 = 194 wide, so it ends at 216. Each glyph
            // must be placed left of 210, which leaves 6 pixels for the width of the last one.
            EXPECT_LT (glyph.position.x, kPanelWidth - 42.0f + 22.0f - 6.0f) << "the whole line fits the column";
        }
    EXPECT_GT (bottomGlyphs, 8);
}

//==============================================================================
/** Rows of column x whose pixel is the handle's body colour (or its
    outline's, two alpha steps lighter). */
std::optional<juce::Range<int>> handleRows (const juce::Image& image, int x)
{
    const juce::Colour body = creamOnLeveler (0xeb);
    std::optional<juce::Range<int>> rows;
    // While the loop runs, the range's end is the last matching row itself; the step after the
    // loop makes it exclusive. Rows 10 to 12 give (10, 10), (10, 11), (10, 12) and finally (10,
    // 13), a length of 3. Gaps between matching rows are bridged, and no match at all leaves the
    // result empty.
    for (int y = 0; y < image.getHeight(); ++y)
        if (qvui::testing::channelDistance (image.getPixelAt (x, y), body) <= 6)
            rows = rows ? rows->getUnionWith (y) : juce::Range<int> (y, y);
    if (rows)
        rows = rows->withEnd (rows->getEnd() + 1);
    return rows;
}

juce::Image paintPanel (qvui::BrandPanel& panel)
{
    // The image takes its size from the panel, so bounds must be set first. Areas the panel leaves
    // unpainted stay magenta and fail the colour checks.
    return qvui::testing::renderPicture (panel.getWidth(), panel.getHeight(), juce::Colours::magenta,
                                         [&] (juce::Graphics& g) { panel.paintEntireComponent (g, false); });
}

TEST (BrandPanelPixels, FaderHandleSitsAtItsGainOnTheTrack)
{
    struct Row
    {
        const char* name;
        int height;
        bool compact;
        float gainDb;
        float trackTop, trackBottom;
        int bodyColumn;      // inside the handle, clear of grip, outline and tick
        float handleHeight;
    };
    const Row rows[] = {
        { "tall, +12 at the top", 900, false, 12.0f, 250.0f, 620.0f, 198, 24.0f },
        { "tall, 0 in the middle", 900, false, 0.0f, 250.0f, 620.0f, 198, 24.0f },
        { "tall, +6", 900, false, 6.0f, 250.0f, 620.0f, 198, 24.0f },
        { "tall, -12 at the bottom", 900, false, -12.0f, 250.0f, 620.0f, 198, 24.0f },
        { "700 high: track to H - 150", 700, false, -6.0f, 250.0f, 550.0f, 198, 24.0f },
        { "compact", 420, true, 6.0f, 196.0f, 300.0f, 174, 16.0f },
        { "small by height", 560, false, -12.0f, 196.0f, 300.0f, 174, 16.0f },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        qvui::BrandPanel panel (qvui::levelerProduct());
        panel.setBounds (0, 0, kPanelWidth, row.height);
        panel.setCompact (row.compact);
        settleAt (panel, row.gainDb);
        const juce::Image image = paintPanel (panel);
        qvui::testing::savePicture (image, "brand-panel-" + juce::String (row.height) + (row.compact ? "-compact" : "")
                                               + "-gain-" + juce::String (row.gainDb, 0));

        // Gain maps linearly downwards, from +12 at trackTop to -12 at trackBottom: for the tall
        // panel, +6 lands at 250 + 6 / 24 x 370 = 342.5. The shown gain is used because the panel
        // rests a little short of its target.
        const float centreY = row.trackTop + (12.0f - panel.getShownGain()) / 24.0f * (row.trackBottom - row.trackTop);
        const auto body = handleRows (image, row.bodyColumn);
        ASSERT_TRUE (body.has_value());
        EXPECT_NEAR ((body->getStart() + body->getEnd()) * 0.5f, centreY, 1.0f);
        // The outline (cream at 0xe6) is within the tolerance of the body
        // (0xeb): the rows found span the whole handle.
        EXPECT_NEAR (static_cast<float> (body->getLength()), row.handleHeight, 1.0f);
        // Compact mode and heights up to 600 share the small layout, whose track is at x = 156
        // instead of 168.
        const int trackX = row.compact || row.height < 601 ? 156 : 168;
        EXPECT_TRUE (pixelIs (image, trackX, static_cast<int> (std::floor (centreY)), Colours::leveler, 2)) << "grip";
        EXPECT_TRUE (pixelIs (image, 8, row.height / 2, Colours::leveler, 0)) << "background";
        EXPECT_TRUE (pixelIs (image, kPanelWidth - 30, row.height / 2, creamOnLeveler (0xd9), 2)) << "vertical rule";
    }
}

TEST (BrandPanelPixels, ShortPanelsSkipTheFaderAndShortOnesTheIcon)
{
    const juce::Colour icon = creamOnLeveler (0xd9);
    struct Row
    {
        const char* name;
        int height;
        bool fader;
        int iconTop; // -1: no icon expected
        bool iconDrawn;
    };
    // The icon starts 62 below the track's end: 550 + 62 = 612 and 620 + 62 = 682. It is 86 high
    // and is drawn only if it ends above the panel height minus 40.
    const Row rows[] = {
        { "320 high: small and too short for the fader", 320, false, -1, false },
        { "700 high: icon at 612 would reach 698, past 660", 700, true, 612, false },
        { "900 high: icon at 682 ends at 768, under 860", 900, true, 682, true },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (row.name);
        qvui::BrandPanel panel (qvui::levelerProduct());
        panel.setBounds (0, 0, kPanelWidth, row.height);
        const juce::Image image = paintPanel (panel);
        qvui::testing::savePicture (image, "brand-panel-" + juce::String (row.height));

        EXPECT_GT (qvui::testing::countPixelsUnlike (image, { 22, 24, 150, 36 }, Colours::leveler, 60), 50) << "wordmark";
        // Both handle columns are searched, since the small layout puts the handle elsewhere. A
        // new panel shows 0 dB, so no gain has to be set.
        EXPECT_EQ (handleRows (image, 198).has_value() || handleRows (image, 174).has_value(), row.fader);
        if (! row.fader)
            EXPECT_EQ (qvui::testing::countPixelsUnlike (image, { 100, 180, 100, 100 }, Colours::leveler, 0), 0);

        if (row.iconTop < 0)
            continue;
        // Only the top 40 of the icon's 86 rows are scanned. In the 700 high panel they end at
        // 652, above the text of the bottom line.
        const juce::Rectangle<int> iconArea (22, row.iconTop, 86, 40);
        if (! row.iconDrawn)
        {
            EXPECT_EQ (qvui::testing::countPixelsUnlike (image, iconArea, Colours::leveler, 0), 0);
            continue;
        }
        // Upper line at 0.35 h (2.2 thick, to 0.82 w), lower line at 0.68 h
        // (3 thick, full width), knob of diameter 12 at the middle.
        const int upperY = row.iconTop + 30;
        const int lowerY = row.iconTop + 58;
        EXPECT_TRUE (pixelIs (image, 30, upperY, icon, 2)) << "upper line";
        EXPECT_TRUE (pixelIs (image, 90, upperY, icon, 2)) << "upper line, near its end";
        EXPECT_TRUE (pixelIs (image, 100, upperY, Colours::leveler, 2)) << "upper line ends at 0.82 w";
        EXPECT_TRUE (pixelIs (image, 30, lowerY, icon, 2)) << "lower line";
        EXPECT_TRUE (pixelIs (image, 105, lowerY, icon, 2)) << "lower line, full width";
        EXPECT_TRUE (pixelIs (image, 65, lowerY - 4, icon, 2)) << "knob";
        EXPECT_TRUE (pixelIs (image, 30, lowerY - 4, Colours::leveler, 2)) << "beside the knob";
    }
}
} // namespace
