#pragma once

#include "LevelerParameters.h"

namespace qvam
{
/** The adaptive leveler: one broadband gain, common to all channels, that
    rides the programme's loudness onto the target.

    The envelopes, the silence gate and the gain computation arrive with the
    leveler; until then it keeps the parameters it is sent and its gain in use
    stays at 0 dB. */
class AdaptiveLeveler
{
public:
    /** Takes the sample rate in Hz (48 kHz when not above 0) and resets. */
    void prepare (double sampleRateHz) noexcept;

    /** Takes the record the engine builds every block and on every re-aim. */
    void setParameters (const LevelerParameters& newParameters) noexcept;

    /** Clears the running state; the parameters stay. */
    void reset() noexcept;

    double sampleRate = 48000.0;
    /** The last record received. */
    LevelerParameters parameters;
    /** Gain in use, dB. */
    double gainDb = 0.0;
};
} // namespace qvam
