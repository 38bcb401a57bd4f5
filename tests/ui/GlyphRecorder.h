#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <vector>

namespace qvui::testing
{
/** One glyph as a widget drew it: the typeface and height of its font, the
    colour it was filled with, the character and where its baseline starts
    (in the picture's pixels). */
struct DrawnGlyph
{
    const juce::Typeface* typeface;
    float heightPixels;
    juce::Colour colour;
    juce::juce_wchar character;
    juce::Point<float> position;
};

/** A run of consecutive glyphs drawn in one font and colour: a text. */
struct DrawnText
{
    const juce::Typeface* typeface;
    float heightPixels;
    juce::Colour colour;
    juce::String text;
};

/** A software renderer that also writes down every glyph drawn through it.
    The embedded fonts load as FreeType-backed custom typefaces, whose glyph
    numbers are the characters themselves, so the record says exactly which
    characters went to which typeface (whitespace draws no glyph). */
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit GlyphRecorder (const juce::Image& target) : juce::LowLevelGraphicsSoftwareRenderer (target) {}

    void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
    {
        const juce::Font& font = getFont();
        const juce::Point<float> origin = juce::Point<float>().transformedBy (transform.followedBy (currentTransform()));
        glyphs.push_back ({ font.getTypefacePtr().get(), font.getHeight(), stack->fillType.colour,
                            static_cast<juce::juce_wchar> (glyphNumber), origin });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }

    /** The glyphs grouped into runs of the same typeface, height and colour. */
    std::vector<DrawnText> texts() const
    {
        std::vector<DrawnText> runs;
        for (const DrawnGlyph& glyph : glyphs)
        {
            if (runs.empty() || runs.back().typeface != glyph.typeface || runs.back().heightPixels != glyph.heightPixels
                || runs.back().colour != glyph.colour)
                runs.push_back ({ glyph.typeface, glyph.heightPixels, glyph.colour, {} });
            runs.back().text += juce::String::charToString (glyph.character);
        }
        return runs;
    }

    std::vector<DrawnGlyph> glyphs;

private:
    juce::AffineTransform currentTransform() const { return stack->transform.getTransform(); }
};

/** What painting a component drew: the picture and every glyph. */
struct RecordedPaint
{
    juce::Image picture;
    std::vector<DrawnGlyph> glyphs;
    std::vector<DrawnText> runs;
};

/** Paints component (and its children) as the screen would, onto a
    transparent picture, recording every glyph. */
inline RecordedPaint recordPaint (juce::Component& component)
{
    RecordedPaint result;
    result.picture = juce::Image (juce::Image::ARGB, std::max (1, component.getWidth()), std::max (1, component.getHeight()), true);
    GlyphRecorder recorder (result.picture);
    {
        juce::Graphics g (recorder);
        component.paintEntireComponent (g, false);
    }
    result.glyphs = recorder.glyphs;
    result.runs = recorder.texts();
    return result;
}
} // namespace qvui::testing
