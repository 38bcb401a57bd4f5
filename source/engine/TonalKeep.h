#pragma once

namespace qvam
{
/** The tonal-keep correction: shelving cuts at the low and high end that grow
    with the leveler's boost, so a lifted passage keeps its balance.

    The shelves and their control arrive with the tonal keep; until then it
    holds its switch, the boost in use stays at 0 dB and the engine skips both
    filter paths, exactly as it does for a flat correction. */
class TonalKeep
{
public:
    /** Takes the sample rate in Hz (48 kHz when not above 0) and resets. */
    void prepare (double sampleRateHz) noexcept;

    /** Boost in use back to 0 dB (flat). The switch stays. */
    void reset() noexcept;

    double sampleRate = 48000.0;
    /** The "tonalKeepOff" parameter, inverted. */
    bool on = true;
    /** The boost the shelves are designed for, dB; 0 means flat, and the
        shelves are not run. */
    double boostInUseDb = 0.0;
};
} // namespace qvam
