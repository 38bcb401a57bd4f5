#include "AdaptiveLeveler.h"

#include "EngineMath.h"

namespace qvam
{
void AdaptiveLeveler::prepare (double sampleRateHz) noexcept
{
    sampleRate = sanitiseSampleRate (sampleRateHz);
    reset();
}

void AdaptiveLeveler::setParameters (const LevelerParameters& newParameters) noexcept
{
    parameters = newParameters;
}

void AdaptiveLeveler::reset() noexcept
{
    gainDb = 0.0;
}
} // namespace qvam
