/*
 * Turns loudness readings into two gain corrections that never rise above 0 dB, one limited in
 * step size and one exponentially smoothed. prepare() derives the per-run rates, so it must come
 * before run(), which assumes one call per hop. The switch, limit, target and speaker loudness are
 * read from members, so they must be current before each run; it then checks the gap, moves both
 * corrections and publishes them.
 */
#include "BinauralGuard.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace qvam
{
void BinauralGuard::prepare (double sampleRateHz, int32_t hopLengthSamples) noexcept
{
    const double rate = sanitiseSampleRate (sampleRateHz);
    const double hopSamples = static_cast<double> (std::max<int32_t> (1, hopLengthSamples));
    // At 48 kHz with a 4800-sample hop this is 4 * 4800 / 48000 = 0.4 dB per run.
    aimStepDb = kAimSlewDbPerSecond * hopSamples / rate;
    trimAttackCoeff = 1.0 - std::exp (-1.0 / (kTrimAttackScale * hopSamples));
    trimReleaseCoeff = 1.0 - std::exp (-1.0 / (kTrimReleaseScale * hopSamples));
    reset();
}

void BinauralGuard::reset() noexcept
{
    speakerIntegratedLufs = kLoudnessFloorLufs;
    aimOffsetDb = 0.0;
    trimDb = 0.0;
    measurementValid = false;
    pulling = false;
    publishedBinauralIntegratedLufs = kLoudnessFloorLufs;
    publishedBinauralShortTermLufs = kLoudnessFloorLufs;
    publishedSpeakerIntegratedLufs = kLoudnessFloorLufs;
    gapLu = 0.0;
    publishedAimDb = 0.0;
    publishedTrimDb = 0.0;
}

// Leaves aimOffsetDb and trimDb alone, so clearing the readings causes no jump in level.
void BinauralGuard::resetMeasurement() noexcept
{
    publishedBinauralIntegratedLufs = kLoudnessFloorLufs;
    publishedBinauralShortTermLufs = kLoudnessFloorLufs;
    gapLu = 0.0;
    measurementValid = false;
}

void BinauralGuard::run (const LoudnessMeter& binauralMeter) noexcept
{
    publishedBinauralIntegratedLufs = binauralMeter.integratedLufs;
    publishedBinauralShortTermLufs = binauralMeter.shortTermLufs;
    publishedSpeakerIntegratedLufs = speakerIntegratedLufs;

    if (binauralMeter.integratedValid && binauralMeter.integratedLufs > kValidLoudnessLufs)
    {
        measurementValid = speakerIntegratedLufs > kValidLoudnessLufs;
        gapLu = measurementValid ? binauralMeter.integratedLufs - speakerIntegratedLufs : 0.0;
    }
    else
    {
        measurementValid = false;
        gapLu = 0.0;
    }

    const bool engaged = on && measurementValid && gapLu > kEngageGapLu;

    // Once the leveler reaches its target the render ends at target + gap;
    // aim so that it lands just under the limit.
    double desiredAimDb = 0.0;
    // With limit -18, target -23 and gap 6 the render would end at -17, so the aim becomes -18.5 +
    // 17 = -1.5 dB, reached in four runs of 0.4 dB.
    if (engaged && targetLufs + gapLu > limitLufs + kAimToleranceLu)
        desiredAimDb = std::clamp (limitLufs - kAimMarginLu - (targetLufs + gapLu), kLowestAimDb, 0.0);
    aimOffsetDb += std::clamp (desiredAimDb - aimOffsetDb, -aimStepDb, aimStepDb);

    // The trim catches a render that is over the limit now, before the aim
    // has brought the leveler down; it holds inside the headroom band.
    double trimTargetDb = 0.0;
    if (engaged)
    {
        const double headroomLu = limitLufs - binauralMeter.shortTermLufs;
        // A short-term reading of -16 against a limit of -18 gives headroom -2 and a trim target
        // of -2.3 dB.
        if (headroomLu < -kTrimOverLimitLu)
            trimTargetDb = std::max (headroomLu - kTrimMarginLu, kLowestTrimDb);
        else if (headroomLu > kTrimReleaseHeadroomLu)
            trimTargetDb = 0.0;
        else
            trimTargetDb = trimDb;
    }
    // Holding makes the difference zero, so the trim stays put whichever fraction is picked.
    trimDb += (trimTargetDb - trimDb) * (trimDb <= trimTargetDb ? trimReleaseCoeff : trimAttackCoeff);

    publishedAimDb = aimOffsetDb;
    publishedTrimDb = trimDb;
    pulling = on && (aimOffsetDb < kPullingDb || trimDb < kPullingDb);
}
} // namespace qvam
