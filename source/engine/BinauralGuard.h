#pragma once

#include "LoudnessMeter.h"

#include <cstdint>

namespace qvam
{
/** The binaural guard's control: every 100 ms it compares the integrated
    loudness of the headphone fold-down with the speaker (output) integrated
    loudness, and when the guard is on and the headphone render would pass its
    limit it pulls the level down two ways: an offset on the leveler's target
    (aimOffsetDb, fast, at most 4 dB per second) and a slow trim after the
    limiter (trimDb). Both are 0 dB or below. The engine applies them at the
    start of each block. */
class BinauralGuard
{
public:
    /** Binaural and speaker loudness must both be above this for a valid
        comparison, LUFS: the absolute gate of ITU-R BS.1770-4. */
    static constexpr double kValidLoudnessLufs = -70.0;
    /** A gap at or under this, LU, never engages the guard: within the
        spread of headphone renders themselves. */
    static constexpr double kEngageGapLu = 0.3;
    /** The render may end this far above the limit before the aim moves, LU. */
    static constexpr double kAimToleranceLu = 0.05;
    /** The aim places the render this far under the limit, LU. */
    static constexpr double kAimMarginLu = 0.5;
    /** Bounds of the aim offset and of the trim target, dB. */
    static constexpr double kLowestAimDb = -24.0;
    static constexpr double kLowestTrimDb = -12.0;
    /** Fastest move of the aim offset, dB per second. */
    static constexpr double kAimSlewDbPerSecond = 4.0;
    /** The trim engages when the render's short-term loudness is more than
        this over the limit, LU, and then aims this much further under it. */
    static constexpr double kTrimOverLimitLu = 0.05;
    static constexpr double kTrimMarginLu = 0.3;
    /** The trim lets go once the render is this far under the limit, LU. */
    static constexpr double kTrimReleaseHeadroomLu = 1.0;
    /** Time constants of the trim, in units of the guard hop scaled by 0.1 fs:
        the per-run fractions 1 - exp(-1 / (k * hop length)). */
    static constexpr double kTrimAttackScale = 0.5;
    static constexpr double kTrimReleaseScale = 3.0;
    /** Aim or trim below this, dB, counts as pulling. */
    static constexpr double kPullingDb = -0.05;

    /** Sets the per-run aim step and trim fractions for a sample rate in Hz
        (48 kHz when not above 0) and a guard hop of hopLengthSamples, and
        clears the state. */
    void prepare (double sampleRateHz, int32_t hopLengthSamples) noexcept;

    /** Aim offset and trim to 0, both flags false, published values as at
        prepare, speaker integrated loudness -120 LUFS. */
    void reset() noexcept;

    /** The user's meter reset: published binaural loudness -120 LUFS, gap 0,
        measurement not valid; pulling stays. */
    void resetMeasurement() noexcept;

    /** One guard run (every hop): compares, moves the aim and the trim and
        publishes. */
    void run (const LoudnessMeter& binauralMeter) noexcept;

    /** Switch (on and supported), binaural limit (LUFS) and the user's target
        loudness (LUFS), from the engine parameters. */
    bool on = false;
    double limitLufs = -18.0;
    double targetLufs = -23.0;
    /** The output meter's integrated loudness, LUFS, copied every frame. */
    double speakerIntegratedLufs = -120.0;
    /** Offset added to the leveler's target, dB, never above 0. */
    double aimOffsetDb = 0.0;
    /** Output trim after the limiter, dB, never above 0. */
    double trimDb = 0.0;
    /** Largest aim move per run, dB. */
    double aimStepDb = 0.4;
    /** Per-run fractions of the trim's move down (attack) and up (release). */
    double trimAttackCoeff = 0.0;
    double trimReleaseCoeff = 0.0;
    bool measurementValid = false;
    bool pulling = false;
    /** Values taken at the last run, LUFS. */
    double publishedBinauralIntegratedLufs = -120.0;
    double publishedBinauralShortTermLufs = -120.0;
    double publishedSpeakerIntegratedLufs = -120.0;
    /** Binaural minus speaker integrated loudness at the last run, LU; 0 when
        not valid. */
    double gapLu = 0.0;
    /** Aim offset and trim after the last run, dB. */
    double publishedAimDb = 0.0;
    double publishedTrimDb = 0.0;
};
} // namespace qvam
