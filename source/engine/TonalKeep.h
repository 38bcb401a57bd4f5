#pragma once

#include "DoubleLanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace qvam
{
/** The tonal-keep correction. When the leveler lifts a quiet passage the ear
    hears more low and high end at the higher level (equal-loudness contours,
    ISO 226); four shelving cuts that grow in proportion to the leveler's boost
    take that back, so a lifted mix keeps the balance it had while quiet. It
    acts on boost only (never on cut) and never beyond 12 dB of boost.

    The engine runs the same correction twice per frame, each with its own
    filter states: on a copy of the working frame that the leveler's detector
    reads, and on the output after the leveler's gain. The boost follows the
    leveler with a 1 s time constant, the switch fades the correction over
    50 ms, and the shelves are redesigned at most every 32 frames. */
class TonalKeep
{
public:
    static constexpr int kNumSections = 4;
    /** Boost beyond this is treated as this, dB. */
    static constexpr double kMaximumBoostDb = 12.0;
    /** Time constant with which the boost follows the leveler, seconds: the
        shelves move slowly even when the leveler moves fast. */
    static constexpr double kBoostSeconds = 1.0;
    /** Time constant of the switch's fade, seconds. */
    static constexpr double kFadeSeconds = 0.05;
    /** A fade falling below this while switched off is snapped to 0, so the
        correction ends instead of approaching 0 for ever. */
    static constexpr double kFadeSnap = 1.0e-4;
    /** The shelves are redesigned at most once per this many frames. */
    static constexpr int32_t kUpdateIntervalFrames = 32;
    /** ... and only when the boost they would carry moved by more than this,
        dB (a return to 0 is always carried out). */
    static constexpr double kUpdateThresholdDb = 0.05;

    /** Shelf corner frequencies, Hz, and their gain per dB of boost: two low
        shelves (40 Hz, 250 Hz) and two high shelves (3 kHz, 12 kHz). */
    static constexpr std::array<double, kNumSections> kCornerHz { 40.0, 250.0, 3000.0, 12000.0 };
    static constexpr std::array<double, kNumSections> kGainPerBoostDb { -0.4841, -0.3822, -0.0785, -0.3475 };
    static constexpr std::array<bool, kNumSections> kIsHighShelf { false, false, true, true };

    /** One biquad, a0 normalised to 1. */
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    /** The transposed-direct-form states of the four sections of one
        channel. */
    struct FilterState
    {
        double z1[kNumSections] {};
        double z2[kNumSections] {};
    };

    /** Takes the sample rate in Hz (48 kHz when not above 0), designs the
        smoothing coefficients and resets. */
    void prepare (double sampleRateHz) noexcept;

    /** Smoothed boost and boost in use to 0 dB with flat sections, update
        counter to 0, fade to 1 when switched on else 0. The switch and the
        design stay; the engine clears its filter states alongside. */
    void reset() noexcept;

    /** Boost in use = max(boostDb, 0) dB; designs the four shelves for it. */
    void updateCoefficients (double boostDb) noexcept;

    /** The summed magnitude response of the four sections at a frequency in
        Hz, dB. */
    double responseDb (double frequencyHz) const noexcept;

    /** The shelves run only while the boost in use is above 0. */
    bool isFiltering() const noexcept { return boostInUseDb > 0.0; }

    /** Once per frame, before the detector: follows the leveler's gain of the
        previous frame (dB; cuts count as 0, boosts beyond 12 dB as 12),
        advances the fade and redesigns the shelves when due. */
    void advanceControl (double previousLevelerGainDb) noexcept
    {
        targetBoostDb = std::clamp (static_cast<double> (static_cast<float> (previousLevelerGainDb)), 0.0, kMaximumBoostDb);
        smoothedBoostDb += (targetBoostDb - smoothedBoostDb) * boostCoeff;

        fade += ((on ? 1.0 : 0.0) - fade) * fadeCoeff;
        if (! on && fade < kFadeSnap)
            fade = 0.0;

        const double wantedBoostDb = smoothedBoostDb * fade;
        const bool updateDue = updateCounter >= kUpdateIntervalFrames - 1;
        if (updateCounter < kUpdateCounterLimit)
            ++updateCounter;

        if (updateDue
            && (std::abs (wantedBoostDb - boostInUseDb) > kUpdateThresholdDb || (boostInUseDb > 0.0 && wantedBoostDb <= 0.0)))
        {
            updateCoefficients (wantedBoostDb);
            updateCounter = 0;
        }
    }

    /** Runs the four shelves in series over one frame in place, with one
        filter state per channel, on channels 0..m-1, m = min(numFrameChannels,
        numStates), skipping the channels marked excluded (LFE). Does nothing
        while the boost in use is 0: the samples and the states stay as they
        are. */
    template <typename ExclusionFlags>
    void processFrame (float* frame, int numFrameChannels, FilterState* states, int numStates,
                       const ExclusionFlags& excluded) const noexcept
    {
        if (! isFiltering())
            return;

        const int numFiltered = std::min (numFrameChannels, numStates);
        for (int channel = 0; channel < numFiltered; ++channel)
        {
            if (excluded[static_cast<size_t> (channel)])
                continue;

            auto& state = states[channel];
            double signal = static_cast<double> (frame[channel]);
            for (int index = 0; index < kNumSections; ++index)
            {
                const auto& section = sections[static_cast<size_t> (index)];
                const double filtered = section.b0 * signal + state.z1[index];
                state.z1[index] = section.b1 * signal - section.a1 * filtered + state.z2[index];
                state.z2[index] = section.b2 * signal - section.a2 * filtered;
                signal = filtered;
            }
            frame[channel] = static_cast<float> (signal);
        }
    }

    /** Runs the four shelves in series over numFrames samples of one channel
        in place, in time order, with the given sections and state: the same
        numbers as processFrame() frame by frame (each output rounded to
        float). */
    static void processRun (const std::array<Section, kNumSections>& runSections, float* samples, int numFrames,
                            FilterState& state) noexcept
    {
        double z1[kNumSections], z2[kNumSections];
        for (int index = 0; index < kNumSections; ++index)
        {
            z1[index] = state.z1[index];
            z2[index] = state.z2[index];
        }
        for (int frame = 0; frame < numFrames; ++frame)
        {
            double signal = static_cast<double> (samples[frame]);
            for (int index = 0; index < kNumSections; ++index)
            {
                const auto& section = runSections[static_cast<size_t> (index)];
                const double filtered = section.b0 * signal + z1[index];
                z1[index] = section.b1 * signal - section.a1 * filtered + z2[index];
                z2[index] = section.b2 * signal - section.a2 * filtered;
                signal = filtered;
            }
            samples[frame] = static_cast<float> (signal);
        }
        for (int index = 0; index < kNumSections; ++index)
        {
            state.z1[index] = z1[index];
            state.z2[index] = z2[index];
        }
    }

    /** processRun() for kLanes channels at once, run i in place at
        samples[i] with the state states[i]: the shelves of all of them
        advance together in one vector of doubles, each lane's numbers
        exactly processRun()'s. */
    template <int kLanes>
    static void processRunLanes (const std::array<Section, kNumSections>& runSections, float* const* samples, int numFrames,
                                 FilterState* const* states) noexcept
    {
        using Lanes = typename DoubleLanes<kLanes>::Type;
        Lanes z1[kNumSections] {}, z2[kNumSections] {};
        for (int index = 0; index < kNumSections; ++index)
        {
            Lanes firstState {}, secondState {};
            for (int lane = 0; lane < kLanes; ++lane)
            {
                firstState[lane] = states[lane]->z1[index];
                secondState[lane] = states[lane]->z2[index];
            }
            z1[index] = firstState;
            z2[index] = secondState;
        }
        for (int frame = 0; frame < numFrames; ++frame)
        {
            Lanes signal;
            for (int lane = 0; lane < kLanes; ++lane)
                signal[lane] = static_cast<double> (samples[lane][frame]);
            for (int index = 0; index < kNumSections; ++index)
            {
                const auto& section = runSections[static_cast<size_t> (index)];
                const Lanes filtered = section.b0 * signal + z1[index];
                z1[index] = section.b1 * signal - section.a1 * filtered + z2[index];
                z2[index] = section.b2 * signal - section.a2 * filtered;
                signal = filtered;
            }
            for (int lane = 0; lane < kLanes; ++lane)
                samples[lane][frame] = static_cast<float> (signal[lane]);
        }
        for (int index = 0; index < kNumSections; ++index)
            for (int lane = 0; lane < kLanes; ++lane)
            {
                states[lane]->z1[index] = z1[index][lane];
                states[lane]->z2[index] = z2[index][lane];
            }
    }

    /** processRun() over numRuns runs, run i at samples[i] with states[i]:
        four at a time, then two, then one, each run's numbers exactly
        processRun()'s. */
    static void processRuns (const std::array<Section, kNumSections>& runSections, float* const* samples, int numRuns,
                             int numFrames, FilterState* const* states) noexcept
    {
        int run = 0;
        for (; run + 4 <= numRuns; run += 4)
            processRunLanes<4> (runSections, samples + run, numFrames, states + run);
        for (; run + 2 <= numRuns; run += 2)
            processRunLanes<2> (runSections, samples + run, numFrames, states + run);
        for (; run < numRuns; ++run)
            processRun (runSections, samples[run], numFrames, *states[run]);
    }

    /** Design sample rate, Hz. */
    double sampleRate = 48000.0;
    /** `tonalKeep` of the engine parameters (the "tonalKeepOff" parameter,
        inverted). */
    bool on = true;
    /** The leveler's gain clamped to 0..12, dB. */
    double targetBoostDb = 0.0;
    /** The target boost after the 1 s smoothing, dB. */
    double smoothedBoostDb = 0.0;
    /** 0..1, follows the switch with 50 ms. */
    double fade = 1.0;
    /** The boost the current sections were designed for, dB. */
    double boostInUseDb = 0.0;
    /** One-pole coefficients of the boost smoothing (1 s) and the fade
        (50 ms). */
    double boostCoeff = 0.0;
    double fadeCoeff = 0.0;
    /** Frames since the last redesign, saturating. */
    int32_t updateCounter = 0;
    std::array<Section, kNumSections> sections {};

private:
    static constexpr int32_t kUpdateCounterLimit = 1 << 30;
};
} // namespace qvam
