/*
 * Turns the stage's time constants into per-frame smoothing coefficients for one sample rate and
 * zeroes its running state.
 */
#include "TransientStage.h"

namespace qvam
{
void TransientStage::prepare (double sampleRateHz) noexcept
{
    const double sampleRate = sanitiseSampleRate (sampleRateHz);
    fastEnvelopeCoeff = onePoleCoefficient (kFastEnvelopeSeconds, sampleRate);
    slowEnvelopeCoeff = onePoleCoefficient (kSlowEnvelopeSeconds, sampleRate);
    attackCoeff = onePoleCoefficient (kAttackSeconds, sampleRate);
    releaseCoeff = onePoleCoefficient (kReleaseSeconds, sampleRate);
    reset();
}

void TransientStage::reset() noexcept
{
    fastEnvelope = 0.0;
    slowEnvelope = 0.0;
    // 0 dB is unity gain, so the next cut starts from no reduction.
    gainDb = 0.0;
}
} // namespace qvam
