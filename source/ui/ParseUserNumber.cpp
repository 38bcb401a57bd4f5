#include "ParseUserNumber.h"

#include <cmath>
#include <string>

namespace qvui
{
namespace
{
/** The code point as the ASCII character it stands for in a typed number,
    or unchanged when it stands for none. */
juce::juce_wchar normalised (juce::juce_wchar character) noexcept
{
    switch (character)
    {
        case 0x002c: // comma
        case 0x3002: // ideographic full stop
            return '.';
        case 0x2013: // en dash
        case 0x2014: // em dash
        case 0x2015: // horizontal bar
        case 0x2212: // minus sign
        case 0x30fc: // katakana prolonged sound mark, typed for minus by Japanese input methods
            return '-';
        default:
            break;
    }
    // Full-width forms U+FF01..U+FF5E mirror ASCII 0x21..0x7E.
    if (character >= 0xff01 && character <= 0xff5e)
        return character - 0xfee0;
    return character;
}

bool belongsToNumber (juce::juce_wchar character) noexcept
{
    return (character >= '0' && character <= '9') || character == '+' || character == '-' || character == '.'
           || character == 'e' || character == 'E';
}

bool isDigit (char character) noexcept { return character >= '0' && character <= '9'; }

/** Length of the longest prefix of collected that reads as a decimal
    number (sign, digits, point, exponent), 0 when it starts with none.
    A mantissa needs a digit: a lone "e" picked up from a word is no number. */
std::size_t numberPrefixLength (const std::string& collected) noexcept
{
    std::size_t position = 0;
    const std::size_t length = collected.size();
    if (position < length && (collected[position] == '+' || collected[position] == '-'))
        ++position;

    std::size_t mantissaDigits = 0;
    while (position < length && isDigit (collected[position]))
        ++position, ++mantissaDigits;
    if (position < length && collected[position] == '.')
    {
        ++position;
        while (position < length && isDigit (collected[position]))
            ++position, ++mantissaDigits;
    }
    if (mantissaDigits == 0)
        return 0;

    // An exponent counts only when digits follow its letter (and sign).
    if (position < length && (collected[position] == 'e' || collected[position] == 'E'))
    {
        std::size_t exponentEnd = position + 1;
        if (exponentEnd < length && (collected[exponentEnd] == '+' || collected[exponentEnd] == '-'))
            ++exponentEnd;
        if (exponentEnd < length && isDigit (collected[exponentEnd]))
        {
            while (exponentEnd < length && isDigit (collected[exponentEnd]))
                ++exponentEnd;
            position = exponentEnd;
        }
    }
    return position;
}
} // namespace

double parseUserNumber (const juce::String& text, double fallback, double minimum, double maximum)
{
    std::string collected;
    for (auto cursor = text.getCharPointer(); ! cursor.isEmpty();)
    {
        const juce::juce_wchar character = normalised (cursor.getAndAdvance());
        if (belongsToNumber (character))
            collected += static_cast<char> (character);
        else if (! collected.empty())
            break;
    }

    const std::size_t prefixLength = numberPrefixLength (collected);
    if (prefixLength == 0)
        return fallback;

    // JUCE reads the number independently of the C locale, whose decimal
    // point a host may have set to a comma.
    const double number = juce::String (collected.substr (0, prefixLength)).getDoubleValue();
    if (! std::isfinite (number))
        return fallback;
    if (number < minimum)
        return minimum;
    if (number > maximum)
        return maximum;
    return number;
}
} // namespace qvui
