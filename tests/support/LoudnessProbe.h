#pragma once

// Runs per-channel test signals through the engine's BS.1770 building blocks
// and collects what a meter would show. Needs the engine library.

#include "FrameDelayPeak.h"
#include "KWeightingBank.h"
#include "LoudnessMeter.h"
#include "SignalGenerators.h"

#include <vector>

namespace qvtest
{
/** What a loudness meter read over a signal: the final values and the
    momentary and short-term values after every 100 ms hop. */
struct LoudnessReading
{
    double momentaryLufs = 0;
    double shortTermLufs = 0;
    double integratedLufs = 0;
    double loudnessRangeLu = 0;
    bool integratedValid = false;
    std::vector<double> momentaryPerHop;
    std::vector<double> shortTermPerHop;
};

/** Feeds frames into a prepared bank and meter, recording every hop. */
inline void feedLoudness (qvam::KWeightingBank& bank, qvam::LoudnessMeter& meter, const ChannelBuffers& channels,
                          LoudnessReading& reading)
{
    const size_t frames = numFrames (channels);
    std::vector<float> frame (channels.size());
    for (size_t index = 0; index < frames; ++index)
    {
        for (size_t channel = 0; channel < channels.size(); ++channel)
            frame[channel] = channels[channel][index];
        meter.addFrame (bank.processFrame (frame.data(), static_cast<int> (frame.size())));
        if (meter.hopSamples == 0)
        {
            reading.momentaryPerHop.push_back (meter.momentaryLufs);
            reading.shortTermPerHop.push_back (meter.shortTermLufs);
        }
    }
    reading.momentaryLufs = meter.momentaryLufs;
    reading.shortTermLufs = meter.shortTermLufs;
    reading.integratedLufs = meter.integratedLufs;
    reading.loudnessRangeLu = meter.loudnessRangeLu;
    reading.integratedValid = meter.integratedValid;
}

/** Loudness of a whole signal measured from a freshly prepared meter.
    channelWeights gives the BS.1770 weight of each channel (1.0 where it is
    missing). */
inline LoudnessReading measureLoudness (const ChannelBuffers& channels, double sampleRateHz,
                                        const std::vector<double>& channelWeights = {})
{
    qvam::KWeightingBank bank;
    bank.prepare (sampleRateHz, static_cast<int> (channels.size()));
    for (size_t channel = 0; channel < channelWeights.size(); ++channel)
        bank.setChannelWeight (static_cast<int> (channel), channelWeights[channel]);

    qvam::LoudnessMeter meter;
    meter.prepare (sampleRateHz);

    LoudnessReading reading;
    feedLoudness (bank, meter, channels, reading);
    return reading;
}

/** A meter's values at every 100 ms hop it closes, taken after each block
    of a run whose blocks are no longer than a hop (so at most one hop closes
    per block). Meters that read one programme at different delays (the
    engine's input and output meters) are compared hop for hop. */
struct HopReadings
{
    struct Reading
    {
        double momentaryLufs = 0;
        double shortTermLufs = 0;
        double integratedLufs = 0;
        double loudnessRangeLu = 0;
    };

    /** Starts from the meter as it stands: only hops closed from now on count. */
    explicit HopReadings (const qvam::LoudnessMeter& meter) : lastRingPosition (meter.ringPosition) {}

    /** Call after every block. */
    void afterBlock (const qvam::LoudnessMeter& meter)
    {
        if (meter.ringPosition == lastRingPosition)
            return;
        lastRingPosition = meter.ringPosition;
        readings.push_back ({ meter.momentaryLufs, meter.shortTermLufs, meter.integratedLufs, meter.loudnessRangeLu });
    }

    std::vector<Reading> readings;
    int32_t lastRingPosition;
};

/** A mono signal scaled so that its integrated loudness (ITU-R BS.1770-4,
    gated) is loudnessLufs. */
inline std::vector<float> scaledToLoudness (const std::vector<float>& samples, double loudnessLufs, double sampleRateHz)
{
    const auto reading = measureLoudness ({ samples }, sampleRateHz);
    return withGainDb (samples, loudnessLufs - reading.integratedLufs);
}

/** True-peak hold of a whole signal in dBTP, from a fresh detector; the
    detector is flushed with silence so the last samples are assessed too. */
inline double measureTruePeakDbtp (const ChannelBuffers& channels)
{
    qvam::FrameDelayPeak detector;
    detector.setNumChannels (static_cast<int> (channels.size()));

    const size_t frames = numFrames (channels);
    std::vector<float> frame (channels.size(), 0.0f);
    std::vector<const float*> framePointers (channels.size());
    for (size_t channel = 0; channel < channels.size(); ++channel)
        framePointers[channel] = &frame[channel];

    for (size_t index = 0; index < frames + static_cast<size_t> (qvam::FrameDelayPeak::kDelayFrames); ++index)
    {
        for (size_t channel = 0; channel < channels.size(); ++channel)
            frame[channel] = index < frames ? channels[channel][index] : 0.0f;
        detector.push (framePointers.data(), static_cast<int> (channels.size()));
        detector.updateHold();
    }
    return detector.holdDbtp();
}
} // namespace qvtest
