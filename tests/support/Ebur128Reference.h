#pragma once

// Loudness of a signal as libebur128 measures it: an independent BS.1770-4 /
// EBU R128 implementation, a reference for the tests alone (the product never
// links it). Needs libebur128 (pkg-config libebur128).

#include "SignalGenerators.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qvtest
{
struct Ebur128Deleter
{
    void operator() (ebur128_state* state) const { ebur128_destroy (&state); }
};
using Ebur128State = std::unique_ptr<ebur128_state, Ebur128Deleter>;

struct Ebur128Reading
{
    double integratedLufs = 0;
    double loudnessRangeLu = 0;
    /** The loudest momentary reading over every millisecond (the window
        queried each millisecond once 400 ms are in) and the loudest short-term
        reading over every 10 ms once 3 s are in; -HUGE_VAL when the signal is
        shorter than the window. */
    double maxMomentaryLufs = -HUGE_VAL;
    double maxShortTermLufs = -HUGE_VAL;
};

/** Measures channels with libebur128; channelMap gives its channel role
    (EBUR128_LEFT, ...) for each of our channels. The maxima are read only
    when asked for: each query sums a whole window, so they cost far more
    than the rest. */
inline Ebur128Reading measureWithEbur128 (const ChannelBuffers& channels, double sampleRateHz, const std::vector<int>& channelMap,
                                          bool withMaxima = false)
{
    Ebur128State state (ebur128_init (static_cast<unsigned int> (channels.size()), static_cast<unsigned long> (sampleRateHz),
                                      EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S));
    EXPECT_NE (state, nullptr);
    if (state == nullptr)
        return {};
    for (size_t channel = 0; channel < channelMap.size(); ++channel)
        EXPECT_EQ (ebur128_set_channel (state.get(), static_cast<unsigned int> (channel), channelMap[channel]), EBUR128_SUCCESS);

    const auto interleaved = interleave (channels);
    const size_t frames = numFrames (channels);
    const auto momentaryStep = static_cast<size_t> (std::lround (sampleRateHz / 1000.0));
    const auto momentaryFrames = static_cast<size_t> (std::lround (0.4 * sampleRateHz));
    const auto shortTermFrames = static_cast<size_t> (std::lround (3.0 * sampleRateHz));
    Ebur128Reading reading;
    size_t added = 0;
    size_t queries = 0;
    while (added < frames)
    {
        const size_t step = withMaxima ? std::min (momentaryStep, frames - added) : frames - added;
        EXPECT_EQ (ebur128_add_frames_float (state.get(), interleaved.data() + added * channels.size(), step), EBUR128_SUCCESS);
        added += step;
        double loudness = 0.0;
        if (! withMaxima)
            continue;
        if (added >= momentaryFrames && ebur128_loudness_momentary (state.get(), &loudness) == EBUR128_SUCCESS)
            reading.maxMomentaryLufs = std::max (reading.maxMomentaryLufs, loudness);
        if (added >= shortTermFrames && ++queries % 10 == 0
            && ebur128_loudness_shortterm (state.get(), &loudness) == EBUR128_SUCCESS)
            reading.maxShortTermLufs = std::max (reading.maxShortTermLufs, loudness);
    }
    EXPECT_EQ (ebur128_loudness_global (state.get(), &reading.integratedLufs), EBUR128_SUCCESS);
    EXPECT_EQ (ebur128_loudness_range (state.get(), &reading.loudnessRangeLu), EBUR128_SUCCESS);
    return reading;
}
} // namespace qvtest
