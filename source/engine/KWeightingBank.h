#pragma once

#include "DoubleLanes.h"

#include <algorithm>
#include <vector>

namespace qvam
{
/** The K-weighting of ITU-R BS.1770-4 for a set of channels: a high shelf
    (head effects, +4 dB above about 1.7 kHz) followed by a second-order high
    pass (RLB curve, about 38 Hz), each a biquad in transposed direct form II
    run in double precision on float samples. One frame of all channels goes in,
    the channel-weighted sum of the squared filter outputs comes out: the energy
    the loudness meters integrate. */
class KWeightingBank
{
public:
    /** Filter states of one channel and its BS.1770 channel weight (linear
        power factor: 0 for LFE, 10^0.15 for the surround channels, 1.0 else). */
    struct ChannelState
    {
        double s1 = 0, s2 = 0, t1 = 0, t2 = 0, weight = 1.0;
    };

    KWeightingBank() noexcept;

    /** Stage 1, the high shelf, with a0 normalised to 1. */
    double shelfB0 = 0, shelfB1 = 0, shelfB2 = 0, shelfA1 = 0, shelfA2 = 0;
    /** Stage 2, the high pass: the numerator is (1, -2, 1) as BS.1770 gives it,
        un-normalised, so only the denominator is stored. */
    double highPassA1 = 0, highPassA2 = 0;
    std::vector<ChannelState> channels;

    /** Designs both stages for a sample rate in Hz (48 kHz when not above 0)
        and sizes the channel states to max(1, numChannels): channels that
        exist keep their weight, new ones get 1.0; every filter state is zeroed.
        Allocates when the channel count grows. */
    void prepare (double sampleRateHz, int numChannels);

    /** Computes both stages' coefficients for a sample rate in Hz (48 kHz when
        not above 0) from the analogue prototype by the bilinear transform with
        prewarping; touches no state. */
    void designFilters (double sampleRateHz) noexcept;

    /** Zeroes the four filter states of every channel; weights and
        coefficients stay. */
    void reset() noexcept;

    /** Sets a channel's weight (linear power factor); ignored when the channel
        index is out of range. */
    void setChannelWeight (int channel, double weight) noexcept;

    int getNumChannels() const noexcept { return static_cast<int> (channels.size()); }

    /** K-weights channels 0..m-1 of one frame, m = min(numFrameChannels,
        channel count), and returns the sum of weight * z^2 (full scale 1.0)
        over the channels whose weight is above 0; 0 when m is 0. Channels of
        weight 0 are still filtered so their states stay current. */
    double processFrame (const float* frame, int numFrameChannels) noexcept
    {
        const int numFiltered = std::min (numFrameChannels, getNumChannels());
        double frameEnergy = 0.0;

        for (int channel = 0; channel < numFiltered; ++channel)
        {
            auto& state = channels[static_cast<size_t> (channel)];
            const double input = static_cast<double> (frame[channel]);

            const double shelved = shelfB0 * input + state.s1;
            state.s1 = shelfB1 * input - shelfA1 * shelved + state.s2;
            state.s2 = shelfB2 * input - shelfA2 * shelved;

            const double weighted = shelved + state.t1;
            state.t1 = -2.0 * shelved - highPassA1 * weighted + state.t2;
            state.t2 = shelved - highPassA2 * weighted;

            if (state.weight > 0.0)
                frameEnergy += state.weight * weighted * weighted;
        }

        return frameEnergy;
    }

    /** K-weights numFrames samples of one channel in time order, as
        processFrame() would frame by frame, and adds weight * z^2 to
        energies[k] when the channel's weight is above 0. Run channel after
        channel over the same energies, it gives processFrame()'s sums bit for
        bit: each frame's terms are added in channel order. Ignored for a
        channel out of range. */
    /** processRun() for kLanes consecutive channels firstChannel,
        firstChannel + 1, ... at once, channel firstChannel + i reading
        samples[i]: the filters of all of them advance together in one vector
        of doubles (their chains are independent, so the processor overlaps
        them), and each frame's terms are added to energies[k] in channel
        order, so the sums are processRun()'s channel after channel, bit for
        bit. The caller keeps firstChannel + kLanes within the channels. */
    template <int kLanes>
    void processRunLanes (int firstChannel, const float* const* samples, int numFrames, double* energies) noexcept
    {
        using Lanes = typename DoubleLanes<kLanes>::Type;
        Lanes s1 {}, s2 {}, t1 {}, t2 {}, weight {};
        bool weighted[static_cast<size_t> (kLanes)] {};
        bool anyWeighted = false;
        for (int lane = 0; lane < kLanes; ++lane)
        {
            const auto& channelState = channels[static_cast<size_t> (firstChannel + lane)];
            s1[lane] = channelState.s1;
            s2[lane] = channelState.s2;
            t1[lane] = channelState.t1;
            t2[lane] = channelState.t2;
            weight[lane] = channelState.weight;
            weighted[lane] = channelState.weight > 0.0;
            anyWeighted = anyWeighted || weighted[lane];
        }
        for (int frame = 0; frame < numFrames; ++frame)
        {
            Lanes input;
            for (int lane = 0; lane < kLanes; ++lane)
                input[lane] = static_cast<double> (samples[lane][frame]);

            const Lanes shelved = shelfB0 * input + s1;
            s1 = shelfB1 * input - shelfA1 * shelved + s2;
            s2 = shelfB2 * input - shelfA2 * shelved;

            const Lanes filtered = shelved + t1;
            t1 = -2.0 * shelved - highPassA1 * filtered + t2;
            t2 = shelved - highPassA2 * filtered;

            if (anyWeighted)
            {
                const Lanes terms = weight * filtered * filtered;
                for (int lane = 0; lane < kLanes; ++lane)
                    if (weighted[lane])
                        energies[frame] += terms[lane];
            }
        }
        for (int lane = 0; lane < kLanes; ++lane)
        {
            auto& channelState = channels[static_cast<size_t> (firstChannel + lane)];
            channelState.s1 = s1[lane];
            channelState.s2 = s2[lane];
            channelState.t1 = t1[lane];
            channelState.t2 = t2[lane];
        }
    }

    /** processRun() over channels 0..numRunChannels-1 (at most the bank's),
        channel ch reading samples[ch]: four channels at a time, then two,
        then one, the same sums bit for bit. */
    void processRuns (const float* const* samples, int numRunChannels, int numFrames, double* energies) noexcept
    {
        const int numFiltered = std::min (numRunChannels, getNumChannels());
        int channel = 0;
        for (; channel + 4 <= numFiltered; channel += 4)
            processRunLanes<4> (channel, samples + channel, numFrames, energies);
        for (; channel + 2 <= numFiltered; channel += 2)
            processRunLanes<2> (channel, samples + channel, numFrames, energies);
        for (; channel < numFiltered; ++channel)
            processRun (channel, samples[channel], numFrames, energies);
    }

    void processRun (int channel, const float* samples, int numFrames, double* energies) noexcept
    {
        if (channel < 0 || channel >= getNumChannels())
            return;

        auto& channelState = channels[static_cast<size_t> (channel)];
        double s1 = channelState.s1, s2 = channelState.s2, t1 = channelState.t1, t2 = channelState.t2;
        const double weight = channelState.weight;
        const bool weighted = weight > 0.0;
        for (int frame = 0; frame < numFrames; ++frame)
        {
            const double input = static_cast<double> (samples[frame]);

            const double shelved = shelfB0 * input + s1;
            s1 = shelfB1 * input - shelfA1 * shelved + s2;
            s2 = shelfB2 * input - shelfA2 * shelved;

            const double filtered = shelved + t1;
            t1 = -2.0 * shelved - highPassA1 * filtered + t2;
            t2 = shelved - highPassA2 * filtered;

            if (weighted)
                energies[frame] += weight * filtered * filtered;
        }
        channelState.s1 = s1;
        channelState.s2 = s2;
        channelState.t1 = t1;
        channelState.t2 = t2;
    }
};
} // namespace qvam
