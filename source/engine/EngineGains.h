#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace qvam
{
/** The engine's slowly settling values that a saved project carries, so a
    reopened project continues at the gain it had instead of settling again
    from 0 dB. Stored and restored in this order; the text form is nine
    fixed-notation numbers with 9 decimals, each followed by a comma. */
struct EngineGains
{
    static constexpr int kCount = 9;
    /** A saved text with fewer numbers than this restores nothing: the first
        seven (leveler and guard) belong together. */
    static constexpr int kMinimumRestoredCount = 7;

    enum Index
    {
        levelerFastPower = 0,   ///< detector mean square, short smoothing (linear power)
        levelerSlowPower = 1,   ///< detector mean square, long smoothing (linear power)
        levelerTrimDb = 2,      ///< the leveler's smoothed offset, dB
        levelerTargetGainDb = 3,///< the gain the leveler is heading for, dB
        levelerGainDb = 4,      ///< the leveler's current gain, dB
        guardAimOffsetDb = 5,   ///< how far the guard aims the leveler below its target, dB (<= 0)
        guardTrimDb = 6,        ///< the guard's trim after the limiter, dB (<= 0)
        binauralIntegratedLufs = 7, ///< informative only; never read back
        driftOffsetDb = 8       ///< the integrated-loudness trim of the target, dB
    };

    std::array<float, kCount> values {};
};

/** The saved text: each value as a 32-bit float in fixed notation with 9
    decimals, followed by a comma ("0.000123000,0.000456000,..."). Independent
    of the C locale, so a host running with a comma decimal writes the same. */
std::string formatEngineGains (const EngineGains& gains);

/** Reads a saved text: split at commas, each piece trimmed of white space,
    empty pieces skipped, each remaining piece read as a number (a leading
    "+" allowed; "nan" and "inf" read as such; a piece that does not start
    with a number reads as 0). Writes at most `capacity` numbers to `numbers`
    and returns how many pieces were read, counted up to capacity + 1 so a
    caller can tell "more than capacity" without any allocation. */
int parseEngineGains (std::string_view text, float* numbers, int capacity) noexcept;

/** A number at the start of a text, as a saved state writes one: a leading
    "+" allowed, "nan" and "inf" read as such, one too large for a double is
    an infinity and one too small 0, a text that does not start with a
    number reads 0. Never reads past the text, and takes no locale. */
double readNumberText (std::string_view text) noexcept;
} // namespace qvam
