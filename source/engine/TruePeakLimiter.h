#pragma once

#include <cstdint>
#include <vector>

namespace qvam
{
/** The look-ahead true-peak limiter, the last gain stage before the output.
    Its delay is fixed: 2 ms of look-ahead L, the 12-frame delay
    of its 4x-oversampled true-peak detector and one frame, L + 13 frames in
    all, and every other path of the plug-in is aligned to it.

    The gain computation arrives with the limiter; until then it only delays by
    its full latency, at unity gain, and its gain readout stays at 0 dB. */
class TruePeakLimiter
{
public:
    /** Frames the limiter adds to its look-ahead: the detector's 12 and one. */
    static constexpr int32_t kDetectorAndFrameDelay = 13;

    /** Look-ahead in samples for a sample rate in Hz (48 kHz when not above
        0): max(1, round(2 ms * fs)). */
    static int32_t lookaheadSamplesFor (double sampleRateHz) noexcept;

    /** Takes the sample rate in Hz (48 kHz when not above 0) and
        max(1, numChannels) channels, sizes the delay lines (the only
        allocation) and resets. */
    void prepare (double sampleRateHz, int numChannels);

    /** Switch, mode (0 Transparent, 1 Punch), detection (0 Peak, 1 RMS) and
        ceiling in dBTP (never above 0), once per block. */
    void setParameters (bool limiterOn, int32_t limiterMode, int32_t detectionMode, double ceilingDbtp) noexcept;

    /** Zeroes the delay lines and the write position; the gain readout goes
        back to 0 dB. Design and parameters stay. */
    void reset() noexcept;

    /** Look-ahead L, samples. */
    int32_t getLookaheadSamples() const noexcept { return lookaheadSamples; }
    /** Delay from input to output, samples: L + 13. */
    int32_t getDelaySamples() const noexcept { return delaySamples; }

    /** One frame in place on its first min(channel count, numFrameChannels)
        samples (full scale 1.0): the frame goes in, the frame from
        getDelaySamples() frames earlier comes out. */
    void process (float* frame, int numFrameChannels) noexcept;

    double sampleRate = 48000.0;
    int32_t numChannels = 1;
    int32_t lookaheadSamples = lookaheadSamplesFor (48000.0);
    int32_t delaySamples = lookaheadSamples + kDetectorAndFrameDelay;
    /** L + 69 frames: longer than the delay, so a frame's write never lands
        on a frame still to be emitted. */
    int32_t delayLineLength = lookaheadSamples + 69;
    int32_t writePosition = 0;
    std::vector<std::vector<float>> delayLines;

    bool on = true;
    int32_t mode = 0;
    int32_t detection = 0;
    /** Ceiling in dBTP, min(the parameter, 0). */
    double ceilingDbtp = -1.0;
    /** Gain applied to the last emitted frame, dB (-240 floor). */
    float gainDb = 0.0f;
};
} // namespace qvam
