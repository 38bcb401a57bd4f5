#pragma once

#include <cstdint>

namespace qvam
{
/** The per-block parameter snapshot the processor hands to the engine: every
    setting in its own unit, already resolved against the preset table. A
    default-constructed record holds the factory defaults. */
struct EngineParameters
{
    /** The input de-clipper is on. */
    bool deClip = false;
    /** The adaptive leveler is on. */
    bool levelerOn = true;
    /** Target loudness, LUFS. */
    double targetLufs = -23.0;
    /** Leveler time, seconds. */
    double levelerTime = 1.5;
    /** Largest upward correction, dB. */
    double maxBoost = 12.0;
    /** Largest downward correction, dB. */
    double maxCut = 12.0;
    /** Transient stage ceiling, dB (0 or below switches the stage off). */
    double transientDepth = 4.0;
    /** Content profile index: 0 "Live", 1 "Speech", 2 "Broadcast", 3 "Music", 4 "Universal". */
    int32_t profile = 4;
    /** The tonal-keep correction is active. */
    bool tonalKeep = true;
    /** The true-peak limiter is on. */
    bool limiterOn = true;
    /** Limiter mode: 0 Transparent, 1 Punch. */
    int32_t limiterMode = 0;
    /** Limiter detection: 0 Peak, 1 RMS. */
    int32_t detectionMode = 0;
    /** True-peak ceiling, dBTP. */
    double ceiling = -1.0;
    /** The binaural guard is switched on and the bus allows it. */
    bool binauralGuard = false;
    /** Binaural limit, LUFS. */
    double binauralLimitLufs = -18.0;
    /** Internal bypass: the output crossfades to the latency-matched dry signal. */
    bool bypass = false;
};
} // namespace qvam
