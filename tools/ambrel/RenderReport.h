#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qvam::ambrel
{
/** What a render or a measurement found, printed as a table or as JSON. A
    missing value (nothing measured) is empty: loudness at or below -99 LUFS,
    a level at or below -150 dB, or anything not finite. */
struct RenderReport
{
    /** One meter's figures (input or output). */
    struct Figures
    {
        std::optional<double> integratedLufs;
        std::optional<double> lraLu;
        std::optional<double> truePeakDbtp;
        std::optional<double> samplePeakDbfs;
        std::optional<double> maxMomentaryLufs;
        std::optional<double> maxShortTermLufs;
    };

    /** The headphone fold-down's figures at the end of a render, and what the
        binaural guard did on the way (buses of six or more channels only). */
    struct BinauralFigures
    {
        std::optional<double> integratedLufs;
        /** Binaural minus speaker integrated loudness, LU; empty while the
            comparison is not valid. */
        std::optional<double> gapLu;
        /** The deepest aim offset plus trim the guard reached, dB (0 or below). */
        double guardMaxDb = 0.0;
        bool pulled = false;
    };

    /** What a delivery (render --deliver) did to land on its target. */
    struct Delivery
    {
        /** The target in force, LUFS. */
        double targetLufs = 0.0;
        /** Render passes through the chain (the analysis pass not counted). */
        int passes = 0;
        /** The static gain in front of the chain, dB, and the part of it that
            also moved the leveler's target (the landing correction), LU. */
        double preGainDb = 0.0;
        double targetOffsetLu = 0.0;
        double lookaheadSeconds = 0.0;
        /** The written file's integrated loudness minus the target, LU. */
        double finalErrorLu = 0.0;
        /** How far below the ceiling the limiter held the true peak, dB: 0,
            or what a lossy file's decoded overshoot took. */
        double ceilingDropDb = 0.0;
        bool delivered = false;
        /** The input as the analysis pass measured it (integrated, loudness
            range, true peak), and how long that took. */
        Figures analysis;
        double analysisSeconds = 0.0;
    };

    /** A parameter as it stood for the render. */
    struct Setting
    {
        juce::String parameterId;
        /** Its value as JSON (number, quoted choice name, true/false). */
        juce::String jsonValue;
        /** Its value as the table shows it, with the unit. */
        juce::String displayText;
    };

    juce::String inputPath;
    /** Empty for a measurement. */
    juce::String outputPath;
    bool hasOutput = true;
    double sampleRateHz = 0.0;
    int channels = 0;
    juce::String layoutName;
    int64_t lengthInSamples = 0;
    double durationSeconds = 0.0;
    int latencySamples = 0;
    /** The output file's format and bit depth. */
    juce::String outputFormatName;
    /** 0 for a lossy format, which has no bit depth. */
    int outputBitsPerSample = 0;
    /** Whether the output's figures were measured on the written file as it
        decodes (a lossy format) rather than on the samples that went into it. */
    bool outputMeasuredDecoded = false;
    /** The true-peak ceiling in force, dBTP. */
    std::optional<double> ceilingDbtp;
    /** How far the output's true peak stands over the ceiling, dB; nothing
        when it does not. */
    std::optional<double> overCeilingDb() const;

    Figures input;
    Figures output;
    double gainMinDb = 0.0;
    double gainMaxDb = 0.0;
    double gainFinalDb = 0.0;
    double limiterMaxCutDb = 0.0;
    /** Present when the bus supports the binaural guard. */
    std::optional<BinauralFigures> binaural;
    /** Present for a delivery. */
    std::optional<Delivery> delivery;
    double processingSeconds = 0.0;
    /** Programme seconds per second of processing. */
    double realtimeFactor = 0.0;

    /** The preset in force at the end (after a possible fall back to Custom). */
    juce::String presetInForce;
    /** The preset asked for with --preset; empty when none. */
    juce::String requestedPreset;
    int blockSize = 0;
    std::vector<Setting> settings;

    /** Loudness in LUFS (or LU), empty when at or below -99 or not finite. */
    static std::optional<double> loudnessOrMissing (double loudnessLufs) noexcept;
    /** A level in dB (dBTP, dBFS), empty when at or below -150 or not finite. */
    static std::optional<double> levelOrMissing (double levelDb) noexcept;
    /** 20 log10 of a linear peak, empty when that is at or below -150 dB. */
    static std::optional<double> peakDbOrMissing (double linearPeak) noexcept;

    juce::String toJson() const;
    /** The delivery object alone (empty when there was no delivery). */
    juce::String deliveryJson() const;
    juce::String toTable() const;
};
} // namespace qvam::ambrel
