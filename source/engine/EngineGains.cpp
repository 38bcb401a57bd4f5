/*
 * Converts the saved gain values to comma-separated text and back without using the locale.
 * Writing emits each value in array order; reading splits the text, trims each piece and passes it
 * through readNumber(), which narrows the double from readNumberText() to a float. Malformed
 * pieces become 0 and still count, so later values keep their positions, whereas empty pieces are
 * skipped and do not.
 */
#include "EngineGains.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qvam
{
std::string formatEngineGains (const EngineGains& gains)
{
    std::string text;
    text.reserve (static_cast<size_t> (EngineGains::kCount) * 16);
    // Fixed notation of the largest float needs 39 integer digits plus the
    // sign, the point and 9 decimals.
    std::array<char, 64> buffer {};
    for (const float value : gains.values)
    {
        // The longest result is 39 + 1 + 1 + 9 = 50 characters, so the 64-character buffer cannot
        // run out and the error code needs no check. Magnitudes below about 5e-10 are written as
        // zero.
        const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 9);
        text.append (buffer.data(), result.ptr);
        text.push_back (',');
    }
    return text;
}

namespace
{
bool isSpace (char character) noexcept
{
    return character == ' ' || character == '\t' || character == '\n' || character == '\r' || character == '\f'
           || character == '\v';
}

/** The decimal exponent of a number text that a double cannot hold, taken
    from where its first significant digit sits and its written exponent: a
    positive one means the text overflows, a negative one that it underflows. */
long long decimalMagnitude (const char* first, const char* last) noexcept
{
    // Only the sign of the result matters to the caller. For "123e400" the two digits after the
    // first give 2, and the exponent brings it to 402.
    long long magnitude = 0;
    bool seenPoint = false;
    bool seenSignificant = false;
    const char* position = first;
    for (; position != last && ((*position >= '0' && *position <= '9') || *position == '.'); ++position)
    {
        if (*position == '.')
            seenPoint = true;
        else if (*position != '0' && ! seenSignificant)
            seenSignificant = true;
        else if (seenSignificant && ! seenPoint)
            ++magnitude;

        if (! seenSignificant && seenPoint && *position == '0')
            --magnitude;
    }
    if (position != last && (*position == 'e' || *position == 'E'))
    {
        ++position;
        const bool negativeExponent = position != last && *position == '-';
        if (position != last && (*position == '-' || *position == '+'))
            ++position;
        long long exponent = 0;
        // The cap keeps a very long exponent from overflowing the integer.
        for (; position != last && *position >= '0' && *position <= '9'; ++position)
            exponent = std::min (exponent * 10 + (*position - '0'), 1000000LL);
        magnitude += negativeExponent ? -exponent : exponent;
    }
    return magnitude;
}

float readNumber (std::string_view piece) noexcept
{
    const double value = readNumberText (piece);
    // Converting a finite double beyond the float range is undefined behaviour, so such values
    // become infinities below. NaN and infinity convert directly.
    if (! std::isfinite (value) || std::abs (value) <= static_cast<double> (std::numeric_limits<float>::max()))
        return static_cast<float> (value);
    return value < 0.0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}
} // namespace

double readNumberText (std::string_view text) noexcept
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars rejects a leading plus sign, so it is skipped here.
    if (first != last && *first == '+')
        ++first;
    double value = 0.0;
    const auto result = std::from_chars (first, last, value);
    if (result.ec == std::errc::result_out_of_range)
    {
        // from_chars leaves the value alone when the text does not fit a
        // double: an overflow is an infinity, an underflow is 0.
        const bool negative = *first == '-';
        const bool overflows = decimalMagnitude (negative ? first + 1 : first, last) > 0;
        const double magnitude = overflows ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }
    // No number at the start gives 0, while trailing characters are ignored: "1.5abc" reads as
    // 1.5.
    if (result.ec != std::errc())
        return 0.0;
    return value;
}

int parseEngineGains (std::string_view text, float* numbers, int capacity) noexcept
{
    int count = 0;
    size_t pieceStart = 0;
    // A start equal to the text size is allowed: after the trailing comma it yields one empty
    // piece, which is skipped, and the next start ends the loop.
    while (pieceStart <= text.size() && count <= capacity)
    {
        size_t pieceEnd = text.find (',', pieceStart);
        if (pieceEnd == std::string_view::npos)
            pieceEnd = text.size();

        size_t trimmedStart = pieceStart;
        size_t trimmedEnd = pieceEnd;
        while (trimmedStart < trimmedEnd && isSpace (text[trimmedStart]))
            ++trimmedStart;
        while (trimmedEnd > trimmedStart && isSpace (text[trimmedEnd - 1]))
            --trimmedEnd;

        if (trimmedEnd > trimmedStart)
        {
            // With capacity 9, a tenth number is counted but not stored, and the loop then stops
            // at 10. A null array only counts.
            if (count < capacity && numbers != nullptr)
                numbers[count] = readNumber (text.substr (trimmedStart, trimmedEnd - trimmedStart));
            ++count;
        }
        pieceStart = pieceEnd + 1;
    }
    return count;
}
} // namespace qvam
