#pragma once

#include <cstdint>

namespace qvam
{
/** What the engine hands to the adaptive leveler. */
struct LevelerParameters
{
    /** The leveler rides the gain; when false the gain returns to 0 dB. */
    bool enabled = true;
    /** The effective target, LUFS: the user's target plus the binaural aim
        offset and the integrated-loudness drift offset. */
    double targetLufs = -23.0;
    /** Largest upward correction, dB. */
    double maxBoost = 12.0;
    /** Largest downward correction, dB. */
    double maxCut = 12.0;
    /** Leveler time, seconds. */
    double levelerTime = 1.5;
    /** Content profile index 0..4. */
    int32_t profile = 4;
};
} // namespace qvam
