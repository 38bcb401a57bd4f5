/*
 * Makes sure that the embedded fonts hold the characters the interface needs, in two ways. The
 * first paints the widgets through a recording renderer and checks each glyph against the typeface
 * that drew it. The second gathers texts from the hint table, the bars, the processor's parameters
 * and the editor, and checks them against both weights of their font family without painting the
 * editor. The gathered Japanese texts are also looked up in the list from which the font subset is
 * made. Delayed button clicks need the message loop to run before the new texts can be read or
 * painted.
 */
#include "GlyphCoverage.h"
#include "GlyphRecorder.h"

#include "Hints.h"
#include "MeterTexts.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ui/BinauralBadge.h"
#include "ui/BrandPanel.h"
#include "ui/Colours.h"
#include "ui/FontCompat.h"
#include "ui/HintBar.h"
#include "ui/LookAndFeel.h"
#include "ui/TopBar.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <set>

namespace
{
using qvui::testing::DrawnGlyph;
using qvui::testing::EmbeddedFace;
using qvui::testing::kEmbeddedFonts;

//==============================================================================
// Every glyph the widgets draw, checked against the typeface that draws it.

/** What is wrong with the drawn glyphs: characters a typeface lacks, and
    glyphs drawn with a typeface that is not embedded. Empty when all is well. */
std::string uncoveredGlyphs (const std::vector<DrawnGlyph>& glyphs)
{
    // Sorting the characters by font means each font file is opened once, however many glyphs it
    // drew. Both containers are ordered and free of repeats, so the resulting message is the same
    // on every run and can be compared as a whole.
    std::map<int, std::set<juce::juce_wchar>> charactersPerFont;
    std::set<juce::juce_wchar> drawnWithOtherTypefaces;
    for (const DrawnGlyph& glyph : glyphs)
    {
        // A negative index means that the typeface is none of the embedded ones. Such glyphs are
        // reported separately, since there is no embedded file to look them up in.
        const int fontIndex = qvui::testing::embeddedFontIndexOf (glyph.typeface);
        if (fontIndex < 0)
            drawnWithOtherTypefaces.insert (glyph.character);
        else
            charactersPerFont[fontIndex].insert (glyph.character);
    }

    std::string problems;
    for (const auto& [fontIndex, characters] : charactersPerFont)
    {
        // A font that cannot be opened ends the check with that message alone: without its
        // characters, nothing can be said about the glyphs it drew.
        const EmbeddedFace face (kEmbeddedFonts[fontIndex]);
        if (! face.isOpen())
            return "cannot open " + std::string (kEmbeddedFonts[fontIndex].originalFilename);
        const auto missing = face.missingFrom ({ characters.begin(), characters.end() });
        if (! missing.empty())
            problems += std::string (kEmbeddedFonts[fontIndex].originalFilename) + " lacks " + qvui::testing::describe (missing);
    }
    if (! drawnWithOtherTypefaces.empty())
        problems += "not embedded typeface draws " + qvui::testing::describe ({ drawnWithOtherTypefaces.begin(), drawnWithOtherTypefaces.end() });
    return problems;
}

/** Collects the glyphs of every paint. */
struct GlyphCollector
{
    // Appends and never clears, so one check at the end of a test covers all the states painted
    // before it.
    void paint (juce::Component& component)
    {
        const auto recorded = qvui::testing::recordPaint (component).glyphs;
        glyphs.insert (glyphs.end(), recorded.begin(), recorded.end());
    }

    std::vector<DrawnGlyph> glyphs;
};

// Compares typefaces by identity, not by name. The caller must therefore pass the same typeface
// object that the widgets draw with, here the ones handed out by Fonts::get().
bool anyDrawnWith (const std::vector<DrawnGlyph>& glyphs, const juce::Typeface::Ptr& typeface, juce::juce_wchar character)
{
    for (const DrawnGlyph& glyph : glyphs)
        if (glyph.typeface == typeface.get() && glyph.character == character)
            return true;
    return false;
}

class PaintedTextCoverage : public ::testing::Test
{
protected:
    // As a fixture member the look outlives the widgets, which are locals of the test bodies. Each
    // test gets a new fixture, so its collector starts empty.
    qvui::LookAndFeel lookAndFeel { qvui::Colours::leveler, qvui::Colours::cream };
    GlyphCollector collector;
};

TEST_F (PaintedTextCoverage, EveryHintAndBarTextIsDrawnWithGlyphsItsTypefaceHas)
{
    qvui::HintBar hintBar;
    hintBar.setLookAndFeel (&lookAndFeel);
    hintBar.setBounds (0, 0, 1400, 32);
    for (const bool japanese : { false, true })
    {
        hintBar.setJapanese (japanese);
        // The idle hint is painted separately because its texts are constants next to the table,
        // not a row in it.
        hintBar.setHint (juce::String::fromUTF8 (qvam::hints::kIdleEnglish), juce::String::fromUTF8 (qvam::hints::kIdleJapanese));
        collector.paint (hintBar);
        for (const qvam::hints::Row& row : qvam::hints::table)
        {
            hintBar.setHint (juce::String::fromUTF8 (row.english), juce::String::fromUTF8 (row.japanese));
            collector.paint (hintBar);
        }
        // Two clicks bring the guide back on, so the Japanese round starts in the same state as
        // the English one and paints its hints, not the off sentence.
        for (int click = 0; click < 2; ++click)
        {
            // Guide off, then on again: both button texts and the off sentence.
            hintBar.guideButton.triggerClick();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            collector.paint (hintBar);
        }
    }
    hintBar.setLookAndFeel (nullptr);

    qvui::TopBar topBar;
    topBar.setLookAndFeel (&lookAndFeel);
    topBar.setBounds (0, 0, 900, 40);
    // Direction and highlighting are combined because each changes what is drawn: the copy
    // button's text in one case, the typeface of the status in the other.
    for (const int direction : { 1, 0 })
        for (const bool highlighted : { false, true })
        {
            topBar.setCopyDirection (direction);
            topBar.setStatus ("GUARD -12.5 dB", highlighted);
            collector.paint (topBar);
            // Long enough to be cut with the ellipsis.
            topBar.setStatus ("GUARD -12.5 dB GUARD -12.5 dB GUARD -12.5 dB GUARD -12.5 dB GUARD -12.5 dB", highlighted);
            collector.paint (topBar);
        }
    topBar.setLookAndFeel (nullptr);

    // An empty record would also give an empty string here, so the checks below confirm that the
    // expected characters were really painted, each with the right typeface.
    EXPECT_EQ (uncoveredGlyphs (collector.glyphs), "");
    // The record holds what it should: Japanese in Noto Sans, buttons in Space Grotesk.
    const qvui::Fonts& fonts = qvui::Fonts::get();
    EXPECT_TRUE (anyDrawnWith (collector.glyphs, fonts.sansRegular(), 0x8aac)) << "U+8AAC of the guide-off sentence";
    EXPECT_TRUE (anyDrawnWith (collector.glyphs, fonts.sansRegular(), 0x30ec)) << "katakana of the hints";
    EXPECT_TRUE (anyDrawnWith (collector.glyphs, fonts.groteskMedium(), '>')) << "COPY A>B";
    EXPECT_TRUE (anyDrawnWith (collector.glyphs, fonts.sansBold(), 'G')) << "highlighted status";
}

TEST_F (PaintedTextCoverage, BrandPanelAndBadgeInEveryStateDrawGlyphsTheirTypefacesHave)
{
    qvui::BrandPanel panel (qvui::levelerProduct());
    // Each mix of height, layout and gain sign is painted, 3 x 2 x 2 = 12 pictures, so text that
    // appears only in some of them is still recorded.
    for (const int height : { 420, 700, 900 })
        for (const bool compact : { false, true })
            for (const float gainDb : { 8.0f, -8.0f })
            {
                panel.setBounds (0, 0, 236, height);
                panel.setCompact (compact);
                for (int call = 0; call < 30; ++call)
                    panel.setGain (gainDb);
                collector.paint (panel);
            }

    BinauralBadge badge;
    for (const int height : { 56, 62 })
    {
        badge.setBounds (0, 0, 340, height);
        // The four low bits of the counter stand for the four switches, so 0 to 15 covers all
        // their combinations. At 5, binary 0101, the first and third are on, and the first reading
        // is -1.25 - 5 = -6.25. The reading changes with each step, which also varies the digits
        // drawn.
        for (int flags = 0; flags < 16; ++flags)
        {
            badge.setState (-1.25f - static_cast<float> (flags), -23.5f, -2.5f, (flags & 1) != 0, (flags & 2) != 0,
                            (flags & 4) != 0, (flags & 8) != 0);
            collector.paint (badge);
        }
    }

    EXPECT_EQ (uncoveredGlyphs (collector.glyphs), "");
    const qvui::Fonts& fonts = qvui::Fonts::get();
    EXPECT_TRUE (anyDrawnWith (collector.glyphs, fonts.groteskBold(), 0x2014)) << "the badge's dash";
    EXPECT_TRUE (anyDrawnWith (collector.glyphs, fonts.sansRegular(), 0x00b7)) << "the tagline's middle dot";
    EXPECT_TRUE (anyDrawnWith (collector.glyphs, fonts.groteskBold(), 'Q')) << "the wordmark";
}

// Tests the check itself, since one that found nothing would let the coverage tests pass whatever
// was drawn.
TEST_F (PaintedTextCoverage, TheCheckReportsAMissingCharacterAndAForeignTypeface)
{
    qvui::HintBar hintBar;
    hintBar.setLookAndFeel (&lookAndFeel);
    hintBar.setBounds (0, 0, 600, 32);
    // U+9B31 is chosen as a character that the embedded font does not hold. The "A" beside it is
    // covered and must stay out of the report. If the font's character set ever grows to include
    // U+9B31, another character is needed here.
    hintBar.setHint (juce::String::charToString (0x9b31) + "A", {});
    collector.paint (hintBar);
    hintBar.setLookAndFeel (nullptr);
    EXPECT_EQ (uncoveredGlyphs (collector.glyphs), "NotoSansJP-Regular.ttf lacks U+9B31 ");

    // A font the framework would pick by itself is not one of the four.
    juce::Image picture (juce::Image::ARGB, 100, 30, true);
    // A recorder of its own keeps this glyph apart from the collected ones, so the message below
    // contains only the second kind of problem. The character "Z" is code point 5A in hexadecimal.
    qvui::testing::GlyphRecorder recorder (picture);
    {
        juce::Graphics g (recorder);
        g.setFont (qvui::makeFont (14.0f));
        g.drawText ("Z", 0, 0, 100, 30, juce::Justification::centred);
    }
    EXPECT_EQ (uncoveredGlyphs (recorder.glyphs), "not embedded typeface draws U+5A ");
}

//==============================================================================
// Texts the editor shows, each in the family that draws it: the hint table,
// the bars' own texts, and the captions, notes, buttons and tooltips that the
// editor puts on its page.

enum class Family
{
    // The family decides which pair of embedded fonts an entry is checked against, so a text filed
    // under the wrong one is tested against fonts that never draw it.
    sans,   // Noto Sans JP: captions, hints, tooltips, combo box, status
    grotesk // Space Grotesk: buttons, numbers, readout notes and units
};

struct InterfaceText
{
    // Says in failure messages where a text comes from. It is more than a label: an ending of
    // "(Japanese)" also marks the entry as one that the subset list must contain.
    juce::String source;
    juce::String text;
    Family family;
};

// Builds the list anew on each call from live objects and constants. The strings are stored in the
// entries, so the bars and the processor may go away when the function returns.
std::vector<InterfaceText> interfaceTexts()
{
    std::vector<InterfaceText> texts;
    const auto add = [&texts] (const juce::String& source, const juce::String& text, Family family)
    { texts.push_back ({ source, text, family }); };
    const auto addAll = [&add] (const juce::String& source, std::initializer_list<const char*> list, Family family)
    {
        for (const char* text : list)
            add (source, juce::String::fromUTF8 (text), family);
    };

    // Each row gives two entries, so the 35 rows supply 70 texts. The "(Japanese)" ending of the
    // second must stay, as the subset test selects by it.
    for (const qvam::hints::Row& row : qvam::hints::table)
    {
        add (juce::String ("hint ") + row.id, juce::String::fromUTF8 (row.english), Family::sans);
        add (juce::String ("hint ") + row.id + " (Japanese)", juce::String::fromUTF8 (row.japanese), Family::sans);
    }
    add ("idle hint", juce::String::fromUTF8 (qvam::hints::kIdleEnglish), Family::sans);
    add ("idle hint (Japanese)", juce::String::fromUTF8 (qvam::hints::kIdleJapanese), Family::sans);
    add ("guide off", qvui::HintBar::guideOffText (false), Family::sans);
    add ("guide off (Japanese)", qvui::HintBar::guideOffText (true), Family::sans);

    // The bars' button texts and tooltips in every state.
    qvui::TopBar topBar;
    qvui::HintBar hintBar;
    // The first pass reads the starting texts, and the changes at its end set up the second:
    // Japanese, guide off and the other copy direction. What the second pass changes at its end is
    // not read again.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (juce::TextButton* button : { &topBar.slotA, &topBar.slotB, &topBar.copy, &topBar.detail,
                                          &hintBar.languageButton, &hintBar.guideButton })
        {
            add ("button", button->getButtonText(), Family::grotesk);
            add ("tooltip", button->getTooltip(), Family::sans);
        }
        topBar.setCopyDirection (1);
        hintBar.setJapanese (true);
        hintBar.guideButton.triggerClick();
        // Delivers the click posted above; without it the second pass would still read "GUIDE ON".
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    add ("badge caption", BinauralBadge::kCaption, Family::sans);

    // The parameters: names in the knobs' tooltips, preset names in the
    // combo box, the other choices on segment buttons in upper case.
    QuorvelAmbrelProcessor processor;
    // Taken from a real processor, so a new parameter or choice is covered without an edit here. A
    // choice is added twice, as written for the combo box and in upper case for a segment button,
    // because the two are drawn in different families.
    for (juce::AudioProcessorParameter* parameter : processor.getParameters())
    {
        add ("parameter name", parameter->getName (64), Family::sans);
        add ("parameter label", parameter->getLabel(), Family::grotesk);
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            for (const juce::String& name : choice->choices)
            {
                add ("choice in the combo box", name, Family::sans);
                add ("choice on a segment", name.toUpperCase(), Family::grotesk);
            }
    }

    // The editor's own texts, from its definitions.
    using EditorTexts = QuorvelAmbrelEditor::Texts;
    // The knob's own tooltip help, before the guide replaces it.
    add ("tooltip", "  |  Shift+drag: fine   Click value: type   Double-click: default", Family::sans);
    for (const char* text : { EditorTexts::presetTooltip, EditorTexts::sliderSuffixEnglish, EditorTexts::sliderSuffixJapanese,
                              EditorTexts::guardSupportedTooltip, EditorTexts::guardUnsupportedTooltip })
        add ("tooltip", juce::String::fromUTF8 (text), Family::sans);
    for (const char* text : EditorTexts::buttons())
        add ("button", juce::String::fromUTF8 (text), Family::grotesk);
    for (const char* text : EditorTexts::captions())
        add ("caption", juce::String::fromUTF8 (text), Family::sans);
    // Covers several channel counts, because the line is composed from its arguments and may use
    // other words for other layouts.
    for (const int channels : { 1, 2, 3, 6, 8, 10, 12 })
        add ("status line", qvam::texts::statusLine (channels, 48000.0f, 237), Family::sans);
    add ("top-bar status", "GUARD -12.5 dB", Family::sans);
    // These strings are typed in by hand, so a new readout wording is covered only once it is
    // added here.
    addAll ("readout, note and unit",
            { "QUORVEL", "-", "—", "…", "+0.0", "-23.0", "no programme yet", "M -23.4", "I -23.0  ·  +1.1 vs T",
              "I measuring...", "I —   no programme yet", "TP -1.2", "I limit -18.0 LUFS", "armed - limit -18.0 LUFS",
              "guard off", "7.1.4 bus required", "+1.2 / -0.8 dB", "OFF", "-60.0 dBFS", "dBTP", "LUFS", "s", "dB" },
            Family::grotesk);
    return texts;
}

TEST (InterfaceTextCoverage, EveryTextIsCoveredByBothWeightsOfTheFamilyThatDrawsIt)
{
    const std::vector<InterfaceText> texts = interfaceTexts();
    // 70 hint texts, the fixed sentences, and the editor's texts above.
    ASSERT_GT (texts.size(), 200u);

    // Kept in the order of kEmbeddedFonts, so one index selects both the opened face and its file
    // name in a failure message.
    const EmbeddedFace faces[] = { EmbeddedFace (kEmbeddedFonts[0]), EmbeddedFace (kEmbeddedFonts[1]),
                                   EmbeddedFace (kEmbeddedFonts[2]), EmbeddedFace (kEmbeddedFonts[3]) };
    // Stops before the lookups if a font did not open, since one such cause would otherwise bring
    // a failure for text after text.
    for (const EmbeddedFace& face : faces)
        ASSERT_TRUE (face.isOpen());

    for (const InterfaceText& entry : texts)
    {
        SCOPED_TRACE ((entry.source + ": " + entry.text).toStdString());
        // Captions and segment labels are drawn in upper case.
        const auto codePoints = qvui::testing::codePointsOf (entry.text + entry.text.toUpperCase());
        // The fonts are stored in pairs: 0 and 1 are the two sans weights, 2 and 3 the two grotesk
        // ones. A caption is thus looked up in 0 and 1, a button text in 2 and 3, whichever weight
        // really draws it.
        const int firstFont = entry.family == Family::sans ? 0 : 2;
        for (const int fontIndex : { firstFont, firstFont + 1 })
            EXPECT_EQ (qvui::testing::describe (faces[fontIndex].missingFrom (codePoints)), "")
                << kEmbeddedFonts[fontIndex].originalFilename;
    }
}

TEST (InterfaceTextCoverage, TheSubsetListHoldsEveryJapaneseText)
{
    // The Japanese texts reach the subsetter through this list only.
    const juce::StringArray lines = juce::StringArray::fromLines (juce::File (QV_SUBSET_TEXT_FILE).loadFileAsString());
    // An entry counts as Japanese by its punctuation or by the ending of its source. It must equal
    // a whole line of the list, so a reworded hint fails until the list is updated. A list that
    // cannot be read gives no lines, and then each selected text is reported.
    for (const InterfaceText& entry : interfaceTexts())
        if (entry.text.containsAnyOf (juce::String::fromUTF8 ("。、：")) || entry.source.endsWith ("(Japanese)"))
            EXPECT_TRUE (lines.contains (entry.text)) << entry.source << ": " << entry.text;
}
} // namespace
