#pragma once

// Programmes of the kinds a delivery meets, made from the shared signal
// generators: speech-like noise with syllables, words and pauses, a music
// bed, stings, a hard-clipped master, an orchestral swell, a surround mix and
// a decaying piano. Deterministic (every noise seeded); a few tens of seconds
// each. Needs the engine library (the loudness of a part is set by measuring it).

#include "LoudnessProbe.h"
#include "SignalGenerators.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qvtest::programmes
{
/** A programme and how a file holds it. */
struct Programme
{
    std::string name;
    double sampleRateHz = 48000.0;
    int bitsPerSample = 24;
    ChannelBuffers channels;
    /** The BS.1770 weight of each channel (WAV order: L R C LFE Ls Rs for
        5.1), for measuring a part's loudness. */
    std::vector<double> weights;
};

/** Pink noise shaped into speech's rhythm: syllables of 90 to 280 ms with
    short gaps, grouped into phrases of 1.5 to 3 s with pauses of 0.3 to
    0.8 s between them. */
inline std::vector<float> speechLike (double seconds, double sampleRateHz, uint32_t seed)
{
    auto noise = pinkNoise (-20.0, seconds, sampleRateHz, seed);
    std::mt19937 random (seed * 7919u + 1u);
    std::uniform_real_distribution<double> syllable (0.09, 0.28), gap (0.02, 0.09), phrase (1.5, 3.0), pause (0.3, 0.8),
        stress (0.5, 1.0);
    std::vector<float> envelope (noise.size(), 0.0f);
    size_t position = 0;
    while (position < noise.size())
    {
        const size_t phraseEnd = std::min (noise.size(), position + secondsToSamples (phrase (random), sampleRateHz));
        while (position < phraseEnd)
        {
            const size_t length = secondsToSamples (syllable (random), sampleRateHz);
            const double level = stress (random);
            for (size_t index = 0; index < length && position + index < phraseEnd; ++index)
                envelope[position + index] = static_cast<float> (level * std::sin (M_PI * static_cast<double> (index) / static_cast<double> (length)));
            position += length + secondsToSamples (gap (random), sampleRateHz);
        }
        position = phraseEnd + secondsToSamples (pause (random), sampleRateHz);
    }
    for (size_t index = 0; index < noise.size(); ++index)
        noise[index] *= envelope[index];
    return noise;
}

/** A held chord of a few partials with a little noise under it. */
inline std::vector<float> musicBed (double seconds, double sampleRateHz, uint32_t seed)
{
    auto bed = withGainDb (pinkNoise (-20.0, seconds, sampleRateHz, seed), -12.0);
    for (const double frequencyHz : { 110.0, 164.8, 220.0, 277.2, 329.6, 440.0 })
    {
        const auto partial = sine (frequencyHz, 0.08, seconds, sampleRateHz, 0.3 * frequencyHz);
        for (size_t index = 0; index < bed.size(); ++index)
            bed[index] += partial[index];
    }
    return bed;
}

/** Decaying notes of a few partials every `every` seconds, as a piano plays. */
inline std::vector<float> pianoLike (double seconds, double sampleRateHz, double every, uint32_t seed)
{
    std::vector<float> piano (secondsToSamples (seconds, sampleRateHz), 0.0f);
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> key (30, 70);
    std::uniform_real_distribution<double> velocity (0.2, 1.0);
    for (double start = 0.0; start < seconds; start += every)
    {
        const double frequencyHz = 440.0 * std::pow (2.0, (key (random) - 49) / 12.0);
        const double level = velocity (random);
        const size_t first = secondsToSamples (start, sampleRateHz);
        for (size_t index = first; index < piano.size(); ++index)
        {
            const double t = static_cast<double> (index - first) / sampleRateHz;
            const double decay = level * std::exp (-2.5 * t);
            if (decay < 1.0e-4)
                break;
            double sample = 0.0;
            for (int partial = 1; partial <= 4; ++partial)
                sample += std::sin (2.0 * M_PI * frequencyHz * partial * t) / (partial * partial);
            piano[index] += static_cast<float> (0.3 * decay * sample);
        }
    }
    return piano;
}

/** Scales every channel so that the whole reads loudnessLufs. */
inline void setLoudness (ChannelBuffers& channels, double loudnessLufs, double sampleRateHz, const std::vector<double>& weights = {})
{
    const double measured = measureLoudness (channels, sampleRateHz, weights).integratedLufs;
    for (auto& channel : channels)
        channel = withGainDb (std::move (channel), loudnessLufs - measured);
}

/** Adds part into channels from a time on (channels are extended as needed). */
inline void mixIn (ChannelBuffers& channels, const ChannelBuffers& part, double startSeconds, double sampleRateHz)
{
    const size_t start = secondsToSamples (startSeconds, sampleRateHz);
    for (size_t channel = 0; channel < channels.size() && channel < part.size(); ++channel)
    {
        if (channels[channel].size() < start + part[channel].size())
            channels[channel].resize (start + part[channel].size(), 0.0f);
        for (size_t index = 0; index < part[channel].size(); ++index)
            channels[channel][start + index] += part[channel][index];
    }
}

/** A quiet music intro, then speech over the bed. */
inline Programme podcast (double seconds = 16.0, double introSeconds = 4.0)
{
    Programme programme { "Podcast", 48000.0, 24, {}, {} };
    const double rate = programme.sampleRateHz;
    ChannelBuffers intro { musicBed (introSeconds, rate, 11), musicBed (introSeconds, rate, 12) };
    setLoudness (intro, -36.0, rate);
    ChannelBuffers bed { musicBed (seconds - introSeconds, rate, 13), musicBed (seconds - introSeconds, rate, 14) };
    setLoudness (bed, -36.0, rate);
    const auto voice = speechLike (seconds - introSeconds, rate, 15);
    ChannelBuffers speech { voice, voice };
    setLoudness (speech, -18.0, rate);
    programme.channels = { std::vector<float> (secondsToSamples (seconds, rate), 0.0f),
                           std::vector<float> (secondsToSamples (seconds, rate), 0.0f) };
    mixIn (programme.channels, intro, 0.0, rate);
    mixIn (programme.channels, bed, introSeconds, rate);
    mixIn (programme.channels, speech, introSeconds, rate);
    return programme;
}

/** Quiet spoken word, mono, at -35 LUFS. */
inline Programme quietSpeechMono (double seconds = 8.0)
{
    Programme programme { "QuietSpeechMono", 48000.0, 24, { speechLike (seconds, 48000.0, 21) }, {} };
    setLoudness (programme.channels, -35.0, programme.sampleRateHz);
    return programme;
}

/** A loud master driven into hard clipping at full scale, about -8 LUFS. */
inline Programme clippedMaster (double seconds = 8.0)
{
    Programme programme { "ClippedMaster", 48000.0, 16, {}, {} };
    const double rate = programme.sampleRateHz;
    for (uint32_t channel = 0; channel < 2; ++channel)
    {
        auto samples = musicBed (seconds, rate, 31 + channel);
        const auto drums = toneBursts (60.0, 0.0, 0.08, 0.42, static_cast<int> (seconds * 2.0), rate);
        for (size_t index = 0; index < samples.size() && index < drums.size(); ++index)
            samples[index] = std::clamp (4.0f * samples[index] + drums[index], -1.0f, 1.0f);
        programme.channels.push_back (std::move (samples));
    }
    return programme;
}

/** A swell from pianissimo to fortissimo and back, over 22 LU of range. */
inline Programme orchestral (double seconds = 30.0)
{
    Programme programme { "Orchestral", 48000.0, 24, {}, {} };
    const double rate = programme.sampleRateHz;
    for (uint32_t channel = 0; channel < 2; ++channel)
    {
        auto samples = musicBed (seconds, rate, 41 + channel);
        for (size_t index = 0; index < samples.size(); ++index)
        {
            const double t = static_cast<double> (index) / rate / seconds;
            // -30 dB at the ends, 0 dB in the middle third.
            const double levelDb = -30.0 * std::pow (std::max (0.0, std::abs (t - 0.5) * 3.0 - 0.5), 0.7);
            samples[index] *= static_cast<float> (dbToLinear (levelDb));
        }
        programme.channels.push_back (std::move (samples));
    }
    setLoudness (programme.channels, -24.0, rate);
    return programme;
}

/** News: speech at -26 LUFS with a loud sting every `every` seconds. */
inline Programme newsWithStings (double seconds = 16.0, double every = 8.0)
{
    Programme programme { "NewsWithStings", 48000.0, 24, {}, {} };
    const double rate = programme.sampleRateHz;
    const auto voice = speechLike (seconds, rate, 51);
    programme.channels = { voice, voice };
    setLoudness (programme.channels, -26.0, rate);
    for (double start = 0.5; start + 1.2 < seconds; start += every)
    {
        ChannelBuffers sting { musicBed (1.2, rate, 52), musicBed (1.2, rate, 53) };
        for (auto& channel : sting)
            applyFades (channel, 0.01, rate);
        setLoudness (sting, -10.0, rate);
        mixIn (programme.channels, sting, start, rate);
    }
    return programme;
}

/** Music at 44.1 kHz in a 16-bit file. */
inline Programme music44k16 (double seconds = 8.0)
{
    Programme programme { "Music44k16bit", 44100.0, 16, {}, {} };
    const double rate = programme.sampleRateHz;
    for (uint32_t channel = 0; channel < 2; ++channel)
    {
        auto samples = musicBed (seconds, rate, 61 + channel);
        const auto beat = toneBursts (80.0, -6.0, 0.1, 0.4, static_cast<int> (seconds * 2.0), rate);
        for (size_t index = 0; index < samples.size() && index < beat.size(); ++index)
            samples[index] += beat[index];
        programme.channels.push_back (std::move (samples));
    }
    setLoudness (programme.channels, -13.0, rate);
    return programme;
}

/** A 5.1 mix (WAV order L R C LFE Ls Rs): dialogue in the centre, music in
    the fronts and surrounds, a low rumble in the LFE. */
inline Programme fivePointOne (double seconds = 10.0)
{
    Programme programme { "FivePointOne", 48000.0, 24, {}, { 1.0, 1.0, 1.0, 0.0, 1.4125375446227544, 1.4125375446227544 } };
    const double rate = programme.sampleRateHz;
    auto dialogue = speechLike (seconds, rate, 71);
    programme.channels = { withGainDb (musicBed (seconds, rate, 72), -8.0), withGainDb (musicBed (seconds, rate, 73), -8.0), dialogue,
                           sine (40.0, 0.3, seconds, rate), withGainDb (musicBed (seconds, rate, 74), -12.0),
                           withGainDb (musicBed (seconds, rate, 75), -12.0) };
    setLoudness (programme.channels, -27.0, rate, programme.weights);
    return programme;
}

/** A piano at 96 kHz, quiet and dynamic. */
inline Programme piano96k (double seconds = 8.0)
{
    Programme programme { "Piano96k", 96000.0, 24, {}, {} };
    const double rate = programme.sampleRateHz;
    programme.channels = { pianoLike (seconds, rate, 0.6, 81), pianoLike (seconds, rate, 0.6, 81) };
    setLoudness (programme.channels, -30.0, rate);
    return programme;
}

inline std::vector<Programme> all()
{
    return { podcast(), quietSpeechMono(), clippedMaster(), orchestral(), newsWithStings(), music44k16(), fivePointOne(), piano96k() };
}
} // namespace qvtest::programmes
