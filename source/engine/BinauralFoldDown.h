#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qvam
{
/** Where a speaker sits for the headphone fold-down: its azimuth in degrees
    (negative to the left, 0 straight ahead) and whether it takes part at all
    (LFE channels do not). */
struct SpeakerPosition
{
    double azimuthDegrees = 0.0;
    bool folded = true;
};

/** A simple binaural estimate of a speaker mix: every output channel is split
    into two ear signals A and B by its lateral position (sin of the azimuth):
    a constant-power gain pair, and a delay of each signal in proportion to
    the same split, up to 0.45 ms, about the largest interaural time
    difference of a human head. It is not a renderer, only a
    loudness estimate: the pair is K-weighted and measured like the speaker
    outputs (ITU-R BS.1770-4) by the engine.

    The fold-down also counts the frames of the 100 ms guard hop. Everything is
    sized in prepare(); processFrame() allocates nothing. */
class BinauralFoldDown
{
public:
    /** The largest interaural time difference, seconds. */
    static constexpr double kMaxTimeDifferenceSeconds = 0.00045;
    /** The guard runs this often, seconds. */
    static constexpr double kHopSeconds = 0.1;

    /** Stores the speaker positions of the output layout, one per channel in
        the layout's order; they are used from the next prepare() on. Call it
        before prepare() (allocates). */
    void setSpeakerLayout (const SpeakerPosition* positions, int numPositions);

    /** Designs the fold-down for a sample rate in Hz (48 kHz when not above 0)
        and m = max(1, numEngineChannels) channels. Channel i gets the stored
        speaker position i (azimuth 0 and folded beyond the layout) and the
        BS.1770 weight channelWeights[i] (a linear power factor; 1.0 at or
        beyond numWeights). Sizes the rings and clears the running state. */
    void prepare (double sampleRateHz, int numEngineChannels, const double* channelWeights, int numWeights);

    /** Clears the rings, the write position and the hop counter. */
    void reset() noexcept;

    /** Folds channels 0..min(m, numFrameChannels)-1 of one output frame into
        the two ear signals (full scale 1.0). */
    void processFrame (const float* frame, int numFrameChannels, float& signalA, float& signalB) noexcept
    {
        const int numFolded = std::min (numFrameChannels, numChannels);
        const int32_t slot = writePosition;
        double sumA = 0.0;
        double sumB = 0.0;

        for (int channel = 0; channel < numFolded; ++channel)
        {
            const auto index = static_cast<size_t> (channel);
            auto& ring = rings[index];
            ring[static_cast<size_t> (slot)] = frame[channel];

            if (gainA[index] > 0.0)
                sumA += gainA[index] * static_cast<double> (ring[static_cast<size_t> ((slot + ringLength - delayA[index]) % ringLength)]);
            if (gainB[index] > 0.0)
                sumB += gainB[index] * static_cast<double> (ring[static_cast<size_t> ((slot + ringLength - delayB[index]) % ringLength)]);
        }

        writePosition = (slot + 1) % ringLength;
        signalA = static_cast<float> (sumA);
        signalB = static_cast<float> (sumB);
    }

    /** Counts one frame of the guard hop; true when the hop is complete (the
        counter then starts again at 0). */
    bool advanceHop() noexcept
    {
        if (++hopCounter < hopLength)
            return false;
        hopCounter = 0;
        return true;
    }

    /** Design sample rate, Hz. */
    double sampleRate = 48000.0;
    int32_t numChannels = 1;
    /** The largest time difference in samples plus 2. */
    int32_t ringLength = 24;
    /** Slot of the newest sample, shared by all rings. */
    int32_t writePosition = 0;
    /** Frames of one guard hop: max(1, round(0.1 fs)). */
    int32_t hopLength = 4800;
    /** Frames since the guard last ran. */
    int32_t hopCounter = 0;
    /** Output history, one ring per channel. */
    std::vector<std::vector<float>> rings;
    /** Amplitude gains into the ear signals A and B, per channel. */
    std::vector<double> gainA, gainB;
    /** Delays into A and B, samples, per channel. */
    std::vector<int32_t> delayA, delayB;
    /** Positions of the layout's channels, as last given. */
    std::vector<SpeakerPosition> speakerPositions;
};
} // namespace qvam
