#pragma once

// Deterministic test signals, generated in memory: sines, stepped levels,
// tone bursts, white and pink noise, silence, and helpers that turn them into
// per-channel buffers. Levels are in dBFS of the peak for tones (a full-scale
// sine is 0 dBFS) and of the RMS for noise.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

namespace qvtest
{
/** One signal per channel, all of the same length. */
using ChannelBuffers = std::vector<std::vector<float>>;

/** dB (of full scale) to a linear factor. */
inline double dbToLinear (double levelDb)
{
    return std::pow (10.0, levelDb / 20.0);
}

/** A duration in seconds as a whole number of samples (rounded). */
inline size_t secondsToSamples (double seconds, double sampleRateHz)
{
    return static_cast<size_t> (std::llround (std::max (seconds, 0.0) * sampleRateHz));
}

/** Digital silence. */
inline std::vector<float> silence (double seconds, double sampleRateHz)
{
    return std::vector<float> (secondsToSamples (seconds, sampleRateHz), 0.0f);
}

/** amplitude * sin(2 pi f t + phase), amplitude linear (1.0 = full scale),
    phase in radians at t = 0. */
inline std::vector<float> sine (double frequencyHz, double amplitude, double seconds, double sampleRateHz,
                                double phaseRadians = 0.0)
{
    std::vector<float> samples (secondsToSamples (seconds, sampleRateHz));
    const double phaseStep = 2.0 * std::numbers::pi * frequencyHz / sampleRateHz;
    for (size_t index = 0; index < samples.size(); ++index)
        samples[index] = static_cast<float> (amplitude * std::sin (phaseStep * static_cast<double> (index) + phaseRadians));
    return samples;
}

/** A sine whose peak is at levelDbfs (0 dBFS = full scale). */
inline std::vector<float> sineDbfs (double frequencyHz, double levelDbfs, double seconds, double sampleRateHz,
                                    double phaseRadians = 0.0)
{
    return sine (frequencyHz, dbToLinear (levelDbfs), seconds, sampleRateHz, phaseRadians);
}

/** One part of a stepped signal: a duration and a level in dBFS. */
struct LevelStep
{
    double seconds;
    double levelDbfs;
};

/** A sine that keeps its phase running while its peak level steps through
    the given levels, as in the EBU Tech 3341/3342 test sequences. A level at
    or below -200 dBFS is silence. */
inline std::vector<float> steppedSine (double frequencyHz, const std::vector<LevelStep>& steps, double sampleRateHz)
{
    std::vector<float> samples;
    const double phaseStep = 2.0 * std::numbers::pi * frequencyHz / sampleRateHz;
    size_t runningIndex = 0;
    double elapsedSeconds = 0.0;
    for (const auto& step : steps)
    {
        // Step boundaries are placed on the absolute time line so that
        // rounding does not accumulate over many steps.
        const size_t stepEnd = secondsToSamples (elapsedSeconds + step.seconds, sampleRateHz);
        elapsedSeconds += step.seconds;
        const double amplitude = step.levelDbfs <= -200.0 ? 0.0 : dbToLinear (step.levelDbfs);
        for (; runningIndex < stepEnd; ++runningIndex)
            samples.push_back (static_cast<float> (amplitude * std::sin (phaseStep * static_cast<double> (runningIndex))));
    }
    return samples;
}

/** Bursts of a sine at levelDbfs, each burstSeconds long and followed by
    gapSeconds of silence, repeated numBursts times. Every burst starts at
    phase 0. */
inline std::vector<float> toneBursts (double frequencyHz, double levelDbfs, double burstSeconds, double gapSeconds,
                                      int numBursts, double sampleRateHz)
{
    std::vector<float> samples;
    const auto burst = sineDbfs (frequencyHz, levelDbfs, burstSeconds, sampleRateHz);
    const auto gap = silence (gapSeconds, sampleRateHz);
    for (int index = 0; index < numBursts; ++index)
    {
        samples.insert (samples.end(), burst.begin(), burst.end());
        samples.insert (samples.end(), gap.begin(), gap.end());
    }
    return samples;
}

/** A small, fast, portable pseudo-random source (SplitMix64): the same seed
    gives the same sequence on every platform and standard library. */
class Random
{
public:
    explicit Random (uint64_t seed) : state (seed) {}

    uint64_t nextBits()
    {
        state += 0x9e3779b97f4a7c15ull;
        uint64_t mixed = state;
        mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ull;
        mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebull;
        return mixed ^ (mixed >> 31);
    }

    /** Uniform in [0, 1). */
    double nextUnit() { return static_cast<double> (nextBits() >> 11) * 0x1.0p-53; }

    /** Uniform in [-1, 1). */
    double nextBipolar() { return 2.0 * nextUnit() - 1.0; }

    /** Standard normal (Box-Muller). */
    double nextGaussian()
    {
        const double radius = std::sqrt (-2.0 * std::log (1.0 - nextUnit()));
        return radius * std::cos (2.0 * std::numbers::pi * nextUnit());
    }

private:
    uint64_t state;
};

/** RMS of a signal, linear. */
inline double rms (const std::vector<float>& samples)
{
    if (samples.empty())
        return 0.0;
    double sum = 0.0;
    for (float sample : samples)
        sum += static_cast<double> (sample) * static_cast<double> (sample);
    return std::sqrt (sum / static_cast<double> (samples.size()));
}

/** Scales a signal in place so that its RMS is rmsDbfs (nothing for silence). */
inline void normaliseRms (std::vector<float>& samples, double rmsDbfs)
{
    const double currentRms = rms (samples);
    if (currentRms <= 0.0)
        return;
    const double gain = dbToLinear (rmsDbfs) / currentRms;
    for (auto& sample : samples)
        sample = static_cast<float> (static_cast<double> (sample) * gain);
}

/** Gaussian white noise with an RMS of exactly rmsDbfs. */
inline std::vector<float> whiteNoise (double rmsDbfs, double seconds, double sampleRateHz, uint64_t seed)
{
    Random random (seed);
    std::vector<float> samples (secondsToSamples (seconds, sampleRateHz));
    for (auto& sample : samples)
        sample = static_cast<float> (random.nextGaussian());
    normaliseRms (samples, rmsDbfs);
    return samples;
}

/** Pink (-3 dB per octave) noise with an RMS of exactly rmsDbfs: Gaussian
    white noise through Paul Kellett's seven-pole pinking filter, which stays
    within about 0.05 dB of the ideal slope above 10 Hz at 44.1 to 48 kHz (at
    other rates the slope is still pink-like, which is all a test needs). */
inline std::vector<float> pinkNoise (double rmsDbfs, double seconds, double sampleRateHz, uint64_t seed)
{
    Random random (seed);
    std::vector<float> samples (secondsToSamples (seconds, sampleRateHz));
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (auto& sample : samples)
    {
        const double white = random.nextGaussian();
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        sample = static_cast<float> (b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362);
        b6 = white * 0.115926;
    }
    normaliseRms (samples, rmsDbfs);
    return samples;
}

/** Multiplies a signal by a gain in dB. */
inline std::vector<float> withGainDb (std::vector<float> samples, double gainDb)
{
    const double gain = dbToLinear (gainDb);
    for (auto& sample : samples)
        sample = static_cast<float> (static_cast<double> (sample) * gain);
    return samples;
}

/** Raised-cosine fades at both ends, in place, each fadeSeconds long (or
    half the signal when it is shorter). A switched-on tone is not band
    limited: its reconstruction rings by up to 9 % (Gibbs), which a
    true-peak meter rightly reports; fading keeps the onset inside the band. */
inline void applyFades (std::vector<float>& samples, double fadeSeconds, double sampleRateHz)
{
    const size_t fadeLength = std::min (secondsToSamples (fadeSeconds, sampleRateHz), samples.size() / 2);
    for (size_t index = 0; index < fadeLength; ++index)
    {
        const double gain = 0.5 - 0.5 * std::cos (std::numbers::pi * static_cast<double> (index) / static_cast<double> (fadeLength));
        samples[index] = static_cast<float> (static_cast<double> (samples[index]) * gain);
        samples[samples.size() - 1 - index] = static_cast<float> (static_cast<double> (samples[samples.size() - 1 - index]) * gain);
    }
}

/** Signals one after the other. */
inline std::vector<float> concatenate (const std::vector<std::vector<float>>& parts)
{
    std::vector<float> joined;
    for (const auto& part : parts)
        joined.insert (joined.end(), part.begin(), part.end());
    return joined;
}

/** The same signal on every one of numChannels channels. */
inline ChannelBuffers replicate (const std::vector<float>& samples, int numChannels)
{
    return ChannelBuffers (static_cast<size_t> (std::max (numChannels, 0)), samples);
}

/** numChannels channels of silence, with the given signal on one of them. */
inline ChannelBuffers onlyOnChannel (const std::vector<float>& samples, int numChannels, int channel)
{
    ChannelBuffers channels (static_cast<size_t> (std::max (numChannels, 0)), std::vector<float> (samples.size(), 0.0f));
    if (channel >= 0 && channel < numChannels)
        channels[static_cast<size_t> (channel)] = samples;
    return channels;
}

/** Renders seconds of audio into numChannels buffers from a generator called
    as generator(channel, sampleIndex) -> sample. */
template <typename Generator>
ChannelBuffers render (int numChannels, double seconds, double sampleRateHz, Generator&& generator)
{
    const size_t numSamples = secondsToSamples (seconds, sampleRateHz);
    ChannelBuffers channels (static_cast<size_t> (std::max (numChannels, 0)), std::vector<float> (numSamples));
    for (size_t channel = 0; channel < channels.size(); ++channel)
        for (size_t index = 0; index < numSamples; ++index)
            channels[channel][index] = static_cast<float> (generator (static_cast<int> (channel), index));
    return channels;
}

/** Number of frames of a set of channels (the shortest channel). */
inline size_t numFrames (const ChannelBuffers& channels)
{
    if (channels.empty())
        return 0;
    size_t frames = channels.front().size();
    for (const auto& channel : channels)
        frames = std::min (frames, channel.size());
    return frames;
}

/** Channels interleaved frame by frame (ch0, ch1, ..., ch0, ch1, ...). */
inline std::vector<float> interleave (const ChannelBuffers& channels)
{
    const size_t frames = numFrames (channels);
    std::vector<float> interleaved (frames * channels.size());
    for (size_t frame = 0; frame < frames; ++frame)
        for (size_t channel = 0; channel < channels.size(); ++channel)
            interleaved[frame * channels.size() + channel] = channels[channel][frame];
    return interleaved;
}

/** numSamples of silence with one sample of the given amplitude at position
    (nothing when position is outside the signal). */
inline std::vector<float> impulse (size_t numSamples, size_t position, float amplitude = 1.0f)
{
    std::vector<float> samples (numSamples, 0.0f);
    if (position < numSamples)
        samples[position] = amplitude;
    return samples;
}

/** A constant (DC) level, linear, for numSamples samples. */
inline std::vector<float> constantLevel (size_t numSamples, float level)
{
    return std::vector<float> (numSamples, level);
}

/** The signal delayed by delaySamples: zeros first, then the signal, cut to
    its original length. */
inline std::vector<float> delayed (const std::vector<float>& samples, size_t delaySamples)
{
    std::vector<float> shifted (samples.size(), 0.0f);
    for (size_t index = delaySamples; index < samples.size(); ++index)
        shifted[index] = samples[index - delaySamples];
    return shifted;
}

/** Every channel delayed by delaySamples (see delayed). */
inline ChannelBuffers delayedChannels (const ChannelBuffers& channels, size_t delaySamples)
{
    ChannelBuffers shifted;
    for (const auto& channel : channels)
        shifted.push_back (delayed (channel, delaySamples));
    return shifted;
}
} // namespace qvtest
