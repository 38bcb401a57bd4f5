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
                sumA += gainA[index] * static_cast<double> (ring[static_cast<size_t> (wrapped (slot - delayA[index]))]);
            if (gainB[index] > 0.0)
                sumB += gainB[index] * static_cast<double> (ring[static_cast<size_t> (wrapped (slot - delayB[index]))]);
        }

        writePosition = slot + 1 == ringLength ? 0 : slot + 1;
        signalA = static_cast<float> (sumA);
        signalB = static_cast<float> (sumB);
    }

    /** processFrame() over numFrames output frames given as channel runs,
        channel ch's samples at runs[ch][k], the ear signals to signalsA[k] and
        signalsB[k]: the same numbers, each frame's sums taken over the
        channels in the same order, but with every channel's ring walked
        once per run instead of once per frame. */
    void processRun (const float* const* runs, int numFrameChannels, int numFrames, float* signalsA, float* signalsB) noexcept
    {
        const int numFolded = std::min (numFrameChannels, numChannels);
        for (int first = 0; first < numFrames; first += kRunFrames)
        {
            const int length = std::min (kRunFrames, numFrames - first);
            std::fill_n (runSumsA.begin(), length, 0.0);
            std::fill_n (runSumsB.begin(), length, 0.0);
            for (int channel = 0; channel < numFolded; ++channel)
            {
                const auto index = static_cast<size_t> (channel);
                float* const ring = rings[index].data();
                const float* const samples = runs[channel] + first;
                const double channelGainA = gainA[index];
                const double channelGainB = gainB[index];
                int32_t slot = writePosition;
                int32_t slotA = wrapped (slot - delayA[index]);
                int32_t slotB = wrapped (slot - delayB[index]);
                for (int frame = 0; frame < length; ++frame)
                {
                    ring[slot] = samples[frame];
                    if (channelGainA > 0.0)
                        runSumsA[static_cast<size_t> (frame)] += channelGainA * static_cast<double> (ring[slotA]);
                    if (channelGainB > 0.0)
                        runSumsB[static_cast<size_t> (frame)] += channelGainB * static_cast<double> (ring[slotB]);
                    slot = slot + 1 == ringLength ? 0 : slot + 1;
                    slotA = slotA + 1 == ringLength ? 0 : slotA + 1;
                    slotB = slotB + 1 == ringLength ? 0 : slotB + 1;
                }
            }
            for (int frame = 0; frame < length; ++frame)
            {
                signalsA[first + frame] = static_cast<float> (runSumsA[static_cast<size_t> (frame)]);
                signalsB[first + frame] = static_cast<float> (runSumsB[static_cast<size_t> (frame)]);
            }
            writePosition = static_cast<int32_t> ((writePosition + length) % ringLength);
        }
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

    /** processRun() sums the ear signals of this many frames at a time. */
    static constexpr int kRunFrames = 256;

    /** A ring slot from slot - delay (the delays are under ringLength, so
        one wrap suffices and no division is taken per sample). */
    int32_t wrapped (int32_t slotMinusDelay) const noexcept
    {
        return slotMinusDelay < 0 ? slotMinusDelay + ringLength : slotMinusDelay;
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
    /** processRun()'s per-frame sums of A and B, kRunFrames each. */
    std::vector<double> runSumsA, runSumsB;
    /** Positions of the layout's channels, as last given. */
    std::vector<SpeakerPosition> speakerPositions;
};
} // namespace qvam
