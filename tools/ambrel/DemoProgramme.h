#pragma once

#include <array>
#include <cstdint>

namespace qvam::ambrel
{
/** The demo's built-in programme: a minute of stereo at 48 kHz that asks a
    leveler for real work. Quiet, normal and distant speech (a pulse source
    through three moving formants, in syllables, words and phrases), pauses
    with a faint room tone, and music (a chord pad, bass, kick, snare and
    hats at 120 bpm) that swells, hits hard, drops to a quiet breakdown and
    comes back louder. Generated sample by sample from a fixed seed, so every
    run writes the same file, and streamed, so nothing is held in memory. */
class DemoProgramme
{
public:
    static constexpr double kSampleRateHz = 48000.0;
    static constexpr int kNumChannels = 2;
    static constexpr double kDurationSeconds = 64.0;

    DemoProgramme();

    int64_t lengthInSamples() const noexcept;

    /** The next numSamples samples of both channels. */
    void render (float* left, float* right, int numSamples) noexcept;

private:
    /** A two-pole resonator (band-pass, 0 dB at its centre), double state. */
    struct Resonator
    {
        double b0 = 0, b2 = 0, a1 = 0, a2 = 0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        void design (double centreHz, double bandwidthHz, double sampleRateHz) noexcept;
        double process (double input) noexcept;
    };

    double nextUnit() noexcept;
    double nextBipolar() noexcept;
    double between (double low, double high) noexcept { return low + (high - low) * nextUnit(); }

    void startSyllable() noexcept;
    double speechSample() noexcept;
    void musicSample (double& left, double& right) noexcept;
    /** Target speech and music levels (linear) at the current time. */
    void targetLevels (double seconds, double& speechLevel, double& musicLevel) const noexcept;

    uint64_t randomState = 0;
    int64_t position = 0;

    // Level followers (10 ms), so level changes do not click.
    double speechGain = 0.0;
    double musicGain = 0.0;
    double levelCoefficient = 0.0;

    // Speech.
    std::array<Resonator, 3> formants;
    std::array<double, 3> formantHz { 500.0, 1500.0, 2500.0 };
    std::array<double, 3> formantTargetHz { 500.0, 1500.0, 2500.0 };
    int64_t syllableSamples = 0;
    int64_t syllableLength = 1;
    int64_t gapSamples = 0;
    int syllablesInPhrase = 0;
    bool syllableVoiced = true;
    double pitchHz = 120.0;
    double phraseBasePitchHz = 120.0;
    double glottalPhase = 0.0;
    double glottalFiltered = 0.0;
    double hissFiltered = 0.0;

    // Music.
    std::array<double, 4> padPhases {};
    double bassPhase = 0.0;
    double kickPhase = 0.0;
    double snareTonePhase = 0.0;
    double previousHatNoise = 0.0;
    double roomToneFiltered = 0.0;
};
} // namespace qvam::ambrel
