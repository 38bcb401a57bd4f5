#include "EditorFixture.h"

#include "GlyphRecorder.h"
#include "ui/Colours.h"
#include "ui/Fonts.h"

#include <cmath>
#include <vector>

// What the page itself paints behind its components, in both views: every
// caption, header, table value, rule and the status line, each checked for
// the text that reaches the graphics context, its box, its font and colour.
namespace
{
using qvam::editortest::EditorTest;
using qvui::Colours;
using qvui::testing::DrawnGlyph;
using Rect = juce::Rectangle<float>;

const juce::String kDash = juce::String::fromUTF8 ("\xe2\x80\x94");
const juce::String kEllipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

/** One drawText call as the context saw it: the area it was given (as the
    whole pixels that contain it) and the glyphs drawn for it. */
struct PaintedText
{
    juce::Rectangle<int> area;
    std::vector<DrawnGlyph> glyphs;

    juce::String characters() const
    {
        juce::String text;
        for (const DrawnGlyph& glyph : glyphs)
            text += juce::String::charToString (glyph.character);
        return text;
    }
};

struct FilledRect
{
    Rect area;
    juce::Colour colour;
};

/** The glyph recorder, also told where one text ends and the next begins:
    Graphics::drawText asks the context once per call whether its area is
    visible, before any glyph is drawn. Filled rectangles are kept too. */
class PageRecorder : public qvui::testing::GlyphRecorder
{
public:
    using GlyphRecorder::GlyphRecorder;

    bool clipRegionIntersects (const juce::Rectangle<int>& area) override
    {
        starts.push_back ({ area, glyphs.size() });
        return GlyphRecorder::clipRegionIntersects (area);
    }

    void fillRect (const juce::Rectangle<int>& area, bool replace) override
    {
        fills.push_back ({ area.toFloat(), stack->fillType.colour });
        GlyphRecorder::fillRect (area, replace);
    }

    void fillRect (const juce::Rectangle<float>& area) override
    {
        fills.push_back ({ area, stack->fillType.colour });
        GlyphRecorder::fillRect (area);
    }

    std::vector<PaintedText> texts() const
    {
        std::vector<PaintedText> result;
        for (size_t i = 0; i < starts.size(); ++i)
        {
            const size_t end = i + 1 < starts.size() ? starts[i + 1].second : glyphs.size();
            PaintedText text { starts[i].first, {} };
            text.glyphs.assign (glyphs.begin() + static_cast<std::ptrdiff_t> (starts[i].second),
                                glyphs.begin() + static_cast<std::ptrdiff_t> (end));
            result.push_back (text);
        }
        return result;
    }

    std::vector<std::pair<juce::Rectangle<int>, size_t>> starts;
    std::vector<FilledRect> fills;
};

/** How an item is drawn: a caption is upper-cased with wide tracking (a
    fitted caption the same, narrowed to its box rather than cut short), a
    section header upper-cased bold with its hairline, values in the
    grotesk, the status line plain, the maker mark in bold grotesk. */
enum class Style { caption, fittedCaption, header, value, plain, maker };

enum class Views { both, compactOnly, expandedOnly };

struct Item
{
    const char* name;
    Views views;
    juce::String text; // as the page is asked to show it, before any case change
    Rect box;
    Style style;
    juce::Justification justification;
    juce::Colour colour;
    float size;
};

juce::Font fontFor (Style style, float size)
{
    const qvui::Fonts& fonts = qvui::Fonts::get();
    switch (style)
    {
        case Style::caption:
        case Style::fittedCaption: return fonts.sans (size, false, 0.14f);
        case Style::header: return fonts.sans (12.5f, true, 0.18f);
        case Style::value: return fonts.grotesk (size, false, 0.0f);
        case Style::plain: return fonts.sans (size, false, 0.0f);
        case Style::maker: return fonts.grotesk (12.5f, true, 0.12f);
    }
    return {};
}

juce::String drawnText (const Item& item)
{
    const bool upper = item.style == Style::caption || item.style == Style::fittedCaption || item.style == Style::header;
    return upper ? item.text.toUpperCase() : item.text;
}

juce::String withoutSpaces (const juce::String& text) { return text.removeCharacters (" "); }

float titleWidth (const juce::String& title)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (fontFor (Style::header, 0.0f), title, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

/** The readings the table shows: an input with programme whose integration
    is not yet valid, a fully measured output, and every stage at work. */
void publishReadings (QuorvelAmbrelProcessor& p)
{
    p.inHasProgramme = 1;
    p.inIntegratedValid = 0;
    p.inMomentary = -18.04f;
    p.inShortTerm = -19.96f;
    p.inIntegrated = -30.0f;
    p.inLra = 4.0f;
    p.inTruePeak = -3.26f;
    p.outHasProgramme = 1;
    p.outIntegratedValid = 1;
    p.outMomentary = -23.44f;
    p.outShortTerm = -22.96f;
    p.outIntegrated = -23.04f;
    p.outLra = 6.72f;
    p.outTruePeak = -1.02f;
    p.levelerGainDb = 3.26f;
    p.transientCutDb = -1.54f;
    p.limiterCutDb = -0.04f;
    p.tonalKeepActive = 1;
    p.tonalLowDb = 1.24f;
    p.tonalHighDb = -0.46f;
}

/** Every item the page paints, for a page of W x H. */
std::vector<Item> pageItems (float W, float H, const juce::String& status)
{
    const float w = std::max (W - 52.0f, 0.0f), r = 26.0f + w;
    const float range = std::max (r - 84.0f - 656.0f, 80.0f);
    const auto col = [] (int k) { return 80.0f + 85.0f * static_cast<float> (k); };
    // A range caption under a stage bar: where its box would cut it short
    // (the tonal keep's, at the preferred width), it takes the row's free
    // width up to r and is narrowed to fit.
    const auto rangeCaption = [&] (const char* name, const juce::String& text, float y)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (juce::Font (qvui::Fonts::get().sans (11.0f, false, 0.14f)), text.toUpperCase(), 0.0f, 0.0f);
        const bool fits = glyphs.getBoundingBox (0, -1, true).getWidth() <= range;
        return Item { name, Views::expandedOnly, text, fits ? Rect (656, y, range, 15) : Rect (656, y, std::max (r - 656.0f, 80.0f), 15),
                      fits ? Style::caption : Style::fittedCaption, juce::Justification::centredLeft, Colours::mute, 11 };
    };
    const auto left = juce::Justification::centredLeft;
    const auto right = juce::Justification::centredRight;
    const Views E = Views::expandedOnly;
    const juce::Colour ink = Colours::ink, mute = Colours::mute;

    return {
        { "profile caption", Views::both, "Content Profile", { 26, 242, 220, 16 }, Style::caption, left, mute, 12 },
        { "stages caption, compact", Views::compactOnly, "Stages", { 26 + 252, 242, 200, 16 }, Style::caption, left, mute, 12 },
        { "stages caption, expanded", E, "Stages", { 26 + 322, 242, 200, 16 }, Style::caption, left, mute, 12 },

        { "loudness header", E, "Loudness  input / output", { 26, 358, 480, 18 }, Style::header, left, ink, 12.5f },
        { "momentary column", E, "Momentary", { col (0), 386, 85, 16 }, Style::caption, left, mute, 11 },
        { "short-term column", E, "Short-term", { col (1), 386, 85, 16 }, Style::caption, left, mute, 11 },
        { "integrated column", E, "Integrated", { col (2), 386, 85, 16 }, Style::caption, left, mute, 11 },
        { "lra column", E, "LRA", { col (3), 386, 85, 16 }, Style::caption, left, mute, 11 },
        { "true peak column", E, "True Peak", { col (4), 386, 85, 16 }, Style::caption, left, mute, 11 },

        { "in row name", E, "In", { 26, 408, 52, 24 }, Style::caption, left, ink, 12.5f },
        { "in momentary", E, "-18.0", { col (0), 408, 85, 24 }, Style::value, left, ink, 21 },
        { "in short-term", E, "-20.0", { col (1), 408, 85, 24 }, Style::value, left, ink, 21 },
        { "in integrated, measuring", E, kEllipsis, { col (2), 408, 85, 24 }, Style::value, left, ink, 21 },
        { "in lra, measuring", E, kEllipsis, { col (3), 408, 85, 24 }, Style::value, left, ink, 21 },
        { "in true peak", E, "-3.3", { col (4), 408, 85, 24 }, Style::value, left, ink, 21 },
        { "out row name", E, "Out", { 26, 444, 52, 24 }, Style::caption, left, ink, 12.5f },
        { "out momentary", E, "-23.4", { col (0), 444, 85, 24 }, Style::value, left, ink, 21 },
        { "out short-term", E, "-23.0", { col (1), 444, 85, 24 }, Style::value, left, ink, 21 },
        { "out integrated", E, "-23.0", { col (2), 444, 85, 24 }, Style::value, left, ink, 21 },
        { "out lra", E, "6.7", { col (3), 444, 85, 24 }, Style::value, left, ink, 21 },
        { "out true peak", E, "-1.0", { col (4), 444, 85, 24 }, Style::value, left, ink, 21 },
        { "legend", E, "LUFS  /  LU  /  dBTP   " + juce::String::fromUTF8 ("\xc2\xb7") + "   " + kDash + " no programme   "
                           + kEllipsis + " measuring",
          { 26, 480, 480, 16 }, Style::caption, left, mute, 11 },

        { "gain stages header", E, "Gain stages", { 546, 358, w - 520, 18 }, Style::header, left, ink, 12.5f },
        { "leveler stage name", E, "Leveler", { 546, 408, 100, 22 }, Style::caption, left, ink, 12 },
        { "leveler stage value", E, "+3.3 dB", { r - 74, 408, 74, 22 }, Style::value, right, ink, 15 },
        rangeCaption ("leveler stage range", "boost / cut   0 .. 24 dB", 426),
        { "transient stage name", E, "Transient", { 546, 442, 100, 22 }, Style::caption, left, ink, 12 },
        { "transient stage value", E, "-1.5 dB", { r - 74, 442, 74, 22 }, Style::value, right, ink, 15 },
        rangeCaption ("transient stage range", "attenuation   0 .. 12 dB", 460),
        { "limiter stage name", E, "Limiter", { 546, 476, 100, 22 }, Style::caption, left, ink, 12 },
        { "limiter stage value, below 0.05", E, "0.0 dB", { r - 74, 476, 74, 22 }, Style::value, right, ink, 15 },
        rangeCaption ("limiter stage range", "attenuation   0 .. 12 dB", 494),
        { "tonal keep name", E, "Tonal keep", { 546, 510, 100, 22 }, Style::caption, left, ink, 12 },
        { "tonal keep value", E, "+1.2 / -0.5 dB", { r - 150, 510, 150, 22 }, Style::value, right, ink, 15 },
        rangeCaption ("tonal keep caption", "50 Hz  /  12.5 kHz   follows the leveler boost", 528),

        { "leveler header", E, "Leveler", { 26, 548, 480, 18 }, Style::header, left, ink, 12.5f },
        { "limiter header", E, "Limiter", { 546, 548, w - 520, 18 }, Style::header, left, ink, 12.5f },
        { "mode caption", E, "Mode", { 546, 578, 220, 16 }, Style::caption, left, mute, 11.5f },
        { "detection caption", E, "Detection", { 546, 642, 220, 16 }, Style::caption, left, mute, 11.5f },
        { "custom target note", E, "Custom Target applies when the preset is Custom.", { 26, 706, 480, 16 }, Style::caption,
          left, mute, 11 },
        { "binaural header", E, "Binaural guard", { 26, 716, 720, 18 }, Style::header, left, ink, 12.5f },
        { "guard action caption", E, "Guard action   0 .. 12 dB", { 222, 804, 340, 14 }, Style::caption, left, mute, 11 },

        { "status line", E, status, { 26, H - 30, w - 364, 20 }, Style::plain, left, mute, 11.5f },
        { "editing caption", E, juce::String::fromUTF8 ("Shift+drag fine  \xc2\xb7  click to type"), { w - 314, H - 30, 234, 20 },
          Style::caption, right, mute, 11 },
        { "maker mark", E, "QUORVEL", { w - 74, H - 30, 100, 20 }, Style::maker, right, ink, 12.5f },
    };
}

bool shownIn (Views views, bool expanded)
{
    return views == Views::both || (views == Views::expandedOnly) == expanded;
}

/** The glyphs the item's text, font, box and justification give, as
    drawText lays them out: on one line, the glyphs that do not fit the
    box's width left out, whitespace drawing nothing. */
std::vector<juce::PositionedGlyph> expectedGlyphs (const Item& item)
{
    const juce::Font font = fontFor (item.style, item.size);
    juce::GlyphArrangement arrangement;
    if (item.style == Style::fittedCaption)
    {
        const auto area = item.box.getSmallestIntegerContainer().toFloat();
        arrangement.addFittedText (font, drawnText (item), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                   item.justification, 1, 0.7f);
    }
    else
    {
        arrangement.addCurtailedLineOfText (font, drawnText (item), 0.0f, 0.0f, item.box.getWidth(), false);
        arrangement.justifyGlyphs (0, arrangement.getNumGlyphs(), item.box.getX(), item.box.getY(), item.box.getWidth(),
                                   item.box.getHeight(), item.justification);
    }

    std::vector<juce::PositionedGlyph> glyphs;
    for (int i = 0; i < arrangement.getNumGlyphs(); ++i)
        if (! arrangement.getGlyph (i).isWhitespace())
            glyphs.push_back (arrangement.getGlyph (i));
    return glyphs;
}

juce::String characters (const std::vector<juce::PositionedGlyph>& glyphs)
{
    juce::String text;
    for (const juce::PositionedGlyph& glyph : glyphs)
        text += juce::String::charToString (glyph.getCharacter());
    return text;
}

/** The painted text that shows the item's characters nearest to its box. */
const PaintedText* findText (const std::vector<PaintedText>& texts, const Item& item)
{
    const juce::String wanted = characters (expectedGlyphs (item));
    const juce::Point<int> corner = item.box.getSmallestIntegerContainer().getTopLeft();
    const PaintedText* best = nullptr;
    for (const PaintedText& text : texts)
        if (text.characters() == wanted
            && (best == nullptr
                || text.area.getTopLeft().getDistanceFrom (corner) < best->area.getTopLeft().getDistanceFrom (corner)))
            best = &text;
    return best;
}

/** The area drawText was given, at whole pixels, within a pixel of the
    box; a section header is only given its title's width. */
void expectArea (const PaintedText& text, const Item& item)
{
    Rect box = item.box;
    if (item.style == Style::header)
        box = box.withWidth (std::max (0.0f, titleWidth (drawnText (item)) + 2.0f));
    const juce::Rectangle<int> expected = box.getSmallestIntegerContainer();
    EXPECT_NEAR (text.area.getX(), expected.getX(), 1) << item.name;
    EXPECT_NEAR (text.area.getY(), expected.getY(), 1) << item.name;
    EXPECT_NEAR (text.area.getRight(), expected.getRight(), 1) << item.name;
    EXPECT_NEAR (text.area.getBottom(), expected.getBottom(), 1) << item.name;
}

/** Every glyph where the item's text, font, box and justification put it,
    in the item's colour. */
void expectGlyphs (const PaintedText& text, const Item& item)
{
    const juce::Font font = fontFor (item.style, item.size);
    const std::vector<juce::PositionedGlyph> expected = expectedGlyphs (item);
    // Never an empty line: a box too narrow for even the first glyph is wrong.
    ASSERT_FALSE (expected.empty()) << item.name;

    ASSERT_EQ (text.glyphs.size(), expected.size()) << item.name;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const DrawnGlyph& glyph = text.glyphs[i];
        SCOPED_TRACE (testing::Message() << item.name << ", glyph " << i);
        EXPECT_EQ (glyph.character, expected[i].getCharacter());
        EXPECT_NEAR (glyph.position.x, expected[i].getLeft(), 1.5f);
        EXPECT_NEAR (glyph.position.y, expected[i].getBaselineY(), 1.5f);
        EXPECT_EQ (glyph.typeface, font.getTypefacePtr().get());
        EXPECT_FLOAT_EQ (glyph.heightPixels, font.getHeight());
        EXPECT_EQ (glyph.colour, item.colour) << glyph.colour.toDisplayString (true);
    }
}

struct PageCase
{
    const char* name;
    bool expanded;
    int width, height;
};

void PrintTo (const PageCase& c, std::ostream* out) { *out << c.name << " " << c.width << " x " << c.height; }

class PagePaintTest : public EditorTest, public ::testing::WithParamInterface<PageCase>
{
protected:
    struct Painted
    {
        std::vector<PaintedText> texts;
        std::vector<FilledRect> fills;
    };

    Painted paintPage()
    {
        const PageCase& c = GetParam();
        editor->setExpanded (c.expanded);
        editor->page.setSize (c.width, c.height);
        publishReadings (*processor);
        editor->refreshMeters();

        juce::Image picture (juce::Image::ARGB, c.width, c.height, true);
        PageRecorder recorder (picture);
        {
            juce::Graphics g (recorder);
            editor->page.paint (g);
        }
        return { recorder.texts(), recorder.fills };
    }
};

TEST_P (PagePaintTest, EveryItemIsPaintedAsTheTableGivesItAndOnlyInItsView)
{
    const PageCase& c = GetParam();
    const Painted painted = paintPage();
    const std::vector<Item> items = pageItems (static_cast<float> (c.width), static_cast<float> (c.height), editor->statusText());

    size_t shown = 0;
    for (const Item& item : items)
    {
        const PaintedText* text = findText (painted.texts, item);
        if (! shownIn (item.views, c.expanded))
        {
            // Not drawn at all near its place in the other view.
            if (text != nullptr)
                EXPECT_GT (text->area.getTopLeft().getDistanceFrom (item.box.getSmallestIntegerContainer().getTopLeft()), 2.0f)
                    << item.name << " is painted in the " << (c.expanded ? "expanded" : "compact") << " view";
            continue;
        }
        ++shown;
        if (text == nullptr)
        {
            ADD_FAILURE() << item.name << ": no text " << drawnText (item).quoted() << " painted";
            continue;
        }
        expectArea (*text, item);
        expectGlyphs (*text, item);
        // Whole: no text on the page is cut short at the sizes it must fit.
        EXPECT_EQ (text->characters(), withoutSpaces (drawnText (item))) << item.name << " is cut short";
    }
    // Nothing else is written on the page.
    EXPECT_EQ (painted.texts.size(), shown);
}

TEST_P (PagePaintTest, StatusLineIsTheEditorsStatusTextUnchangedInTheExpandedViewOnly)
{
    const PageCase& c = GetParam();
    const Painted painted = paintPage();
    const juce::String status = editor->statusText();
    ASSERT_TRUE (status.contains (" kHz  ")) << status;

    const int top = c.height - 30;
    const PaintedText* line = nullptr;
    for (const PaintedText& text : painted.texts)
        if (std::abs (text.area.getX() - 26) <= 1 && std::abs (text.area.getY() - top) <= 1)
            line = &text;
    if (! c.expanded)
    {
        EXPECT_EQ (line, nullptr) << "the compact view paints a status line: " << line->characters();
        return;
    }
    ASSERT_NE (line, nullptr) << "no status line at (26, " << top << ")";
    // Every character of the status text, its units' case kept, none cut off.
    EXPECT_EQ (line->characters(), withoutSpaces (status)) << status;
}

TEST_P (PagePaintTest, CreamPageRulesAndHeaderHairlines)
{
    const PageCase& c = GetParam();
    const Painted painted = paintPage();
    const float W = static_cast<float> (c.width), H = static_cast<float> (c.height);
    const float w = W - 52.0f;

    struct Fill
    {
        const char* name;
        Rect area;
        juce::Colour colour;
    };
    std::vector<Fill> expected {
        { "page", { 0, 0, W, H }, Colours::cream },
        { "top rule", { 26, 52, w, 1.5f }, Colours::ink },
    };
    if (c.expanded)
    {
        const juce::Colour half = Colours::withAlphaByte (Colours::ink, Colours::alpha50);
        // A section header's hairline runs from 12 px past its title to the
        // right of its box, through the box's middle.
        const auto hairline = [&] (const char* name, const char* title, Rect box) -> Fill
        {
            const float start = box.getX() + titleWidth (juce::String (title).toUpperCase()) + 12.0f;
            return { name, { start, box.getCentreY(), box.getRight() - start, 1 }, half };
        };
        expected.push_back (hairline ("loudness header hairline", "Loudness  input / output", { 26, 358, 480, 18 }));
        expected.push_back ({ "in row rule", { 26, 438, 480, 1 }, Colours::hair });
        expected.push_back ({ "out row rule", { 26, 474, 480, 1 }, Colours::hair });
        expected.push_back (hairline ("gain stages header hairline", "Gain stages", { 546, 358, w - 520, 18 }));
        expected.push_back (hairline ("leveler header hairline", "Leveler", { 26, 548, 480, 18 }));
        expected.push_back (hairline ("limiter header hairline", "Limiter", { 546, 548, w - 520, 18 }));
        expected.push_back (hairline ("binaural header hairline", "Binaural guard", { 26, 716, 720, 18 }));
        expected.push_back ({ "bottom rule", { 26, H - 38, w, 1 }, Colours::ink });
    }

    ASSERT_EQ (painted.fills.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const Fill& fill = expected[i];
        const FilledRect& got = painted.fills[i];
        SCOPED_TRACE (fill.name);
        EXPECT_NEAR (got.area.getX(), fill.area.getX(), 1.0f);
        EXPECT_NEAR (got.area.getY(), fill.area.getY(), 1.0f);
        EXPECT_NEAR (got.area.getRight(), fill.area.getRight(), 1.0f);
        EXPECT_NEAR (got.area.getBottom(), fill.area.getBottom(), 0.5f);
        EXPECT_EQ (got.colour, fill.colour) << got.colour.toDisplayString (true);
    }
}

INSTANTIATE_TEST_SUITE_P (Views, PagePaintTest,
                          ::testing::Values (PageCase { "compact", false, QuorvelAmbrelEditor::kCompactPageWidth,
                                                        QuorvelAmbrelEditor::kCompactPageHeight },
                                             PageCase { "compactWide", false, 1000, 420 },
                                             PageCase { "expanded", true, QuorvelAmbrelEditor::kExpandedPageWidth,
                                                        QuorvelAmbrelEditor::kExpandedPageHeight },
                                             PageCase { "expandedWideTall", true, 1180, 1000 }),
                          [] (const ::testing::TestParamInfo<PageCase>& info) { return std::string (info.param.name); });
} // namespace
