#include "TonalKeep.h"

#include "EngineMath.h"

namespace qvam
{
void TonalKeep::prepare (double sampleRateHz) noexcept
{
    sampleRate = sanitiseSampleRate (sampleRateHz);
    reset();
}

void TonalKeep::reset() noexcept
{
    boostInUseDb = 0.0;
}
} // namespace qvam
