#pragma once

#include <juce_core/juce_core.h>

namespace qvui
{
/** Reads a number typed into a value box, forgiving the ways people type
    numbers: a comma or the ideographic full stop as the decimal point,
    dashes, the minus sign U+2212 and the katakana prolonged sound mark as
    minus, full-width digits and signs (Japanese input methods), and a unit
    or label before or after the number. A thousands separator is read as a
    decimal point, so "1,000" is 1.0.

    Returns fallback when the text holds no number (letters only, a lone
    sign) or the number is not finite; otherwise the number clamped to
    [minimum, maximum]. */
double parseUserNumber (const juce::String& text, double fallback, double minimum, double maximum);
} // namespace qvui
