#include "ui/ParseUserNumber.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr double kFallback = 7.0;
constexpr double kMinimum = -36.0;
constexpr double kMaximum = 24.0;

struct TypedRow
{
    const char* name;
    const char* utf8Text;
    double expected;
    double maximum = kMaximum;
};

// Expected values worked out by hand from what a person means by the text.
const TypedRow kTypedRows[] = {
    { "plain decimal", "-12.5", -12.5 },
    { "plus sign", "+3", 3.0 },
    { "leading point", ".5", 0.5 },
    { "comma as decimal point", "-3,5", -3.5 },
    { "ideographic full stop as decimal point", "1\u30025", 1.5 },
    { "minus sign U+2212", "\u22123,5", -3.5 },
    { "full-width minus and digits", "\uff0d\uff11\uff14", -14.0 },
    { "full-width digits and point", "\uff11\uff0e\uff15", 1.5 },
    { "katakana prolonged sound mark as minus", "\u30fc6", -6.0 },
    { "en dash as minus", "\u20132", -2.0 },
    { "em dash as minus", "\u20142.5", -2.5 },
    { "horizontal bar as minus", "\u20154", -4.0 },
    { "thousands separator reads as a point", "1,000", 1.0 },
    { "unit after", "-14 LUFS", -14.0 },
    { "unit before", "LUFS -14", -14.0 },
    { "unit before, full-width", "\uff44\uff22 \uff16", 6.0 },
    { "unit attached", "6dB", 6.0 },
    { "exponent", "1e1", 10.0 },
    { "exponent with a sign", "25E-1", 2.5 },
    { "exponent without digits is left out", "3e", 3.0 },
    { "exponent clamped to the end", "1e1", 6.0, 6.0 },
    { "above the end", "100", kMaximum },
    { "below the start", "-100", kMinimum },
    { "a second point ends the number", "1.2.3", 1.2 },
    { "a sign after the digits ends the number", "5-3", 5.0 },
    // Texts that hold no number keep the value.
    { "letters only", "abc", kFallback },
    { "letters only, one of them e", "none", kFallback },
    // The scan collects the "e" of "Level" and stops at the "v": no digits.
    { "a word with an e before the number", "Level -3", kFallback },
    { "empty", "", kFallback },
    { "only a minus", "-", kFallback },
    { "only a plus", "+", kFallback },
    { "only a full-width plus", "\uff0b", kFallback },
    { "only a point", ".", kFallback },
    { "a sign apart from its digits", "- 5", kFallback },
    { "two signs", "--5", kFallback },
    { "not finite", "1e999", kFallback },
};

TEST (ParseUserNumber, ReadsWhatPeopleType)
{
    for (const TypedRow& row : kTypedRows)
    {
        SCOPED_TRACE (row.name);
        const juce::String text = juce::String::fromUTF8 (row.utf8Text);
        EXPECT_NEAR (qvui::parseUserNumber (text, kFallback, kMinimum, row.maximum), row.expected, 1e-12)
            << text.toStdString();
    }
}

TEST (ParseUserNumber, FallbackIsReturnedUnclamped)
{
    // The fallback is the control's current value: it comes back as it is,
    // even when it lies outside the range given.
    EXPECT_EQ (qvui::parseUserNumber ("dB", 99.0, 0.0, 24.0), 99.0);
    EXPECT_EQ (qvui::parseUserNumber ("1e400", -50.0, 0.0, 24.0), -50.0);
}
} // namespace
