#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>

typedef struct sf_private_tag SNDFILE;

namespace qvam::ambrel
{
/** A broadcast WAV's "bext" chunk (EBU Tech 3285), version 2: who made the
    file and when, its coding history, and the loudness of its programme
    (EBU R128 figures, in hundredths as the chunk stores them). */
struct BroadcastChunk
{
    juce::String description;
    juce::String originator;
    juce::String originatorReference;
    /** yyyy-mm-dd and hh:mm:ss. */
    juce::String originationDate;
    juce::String originationTime;
    /** The first sample's position since midnight, in samples. */
    uint64_t timeReference = 0;
    std::array<uint8_t, 64> umid {};
    /** Lines of "A=PCM,F=48000,W=24,M=stereo,T=..." ending in CR LF. */
    juce::String codingHistory;

    /** The written programme's figures; nothing for a figure the meter did
        not give (silence), which the chunk then marks as not measured. */
    struct Loudness
    {
        std::optional<double> integratedLufs;
        std::optional<double> rangeLu;
        std::optional<double> maxTruePeakDbtp;
        std::optional<double> maxMomentaryLufs;
        std::optional<double> maxShortTermLufs;
    };
    Loudness loudness;

    /** The chunk of an open file, if it has one. */
    static std::optional<BroadcastChunk> readFrom (SNDFILE* file);
    /** A chunk for a WAV that had none (--bwf): this program as its
        originator, dated now. */
    static BroadcastChunk madeNow();

    /** Hands the chunk to a file open for writing; libsndfile writes it in
        the header and adds a line of its own to the coding history. Called
        again before the file is closed with the same coding history, the
        chunk keeps its size, so the header's length does not change and
        only the figures move. */
    bool writeTo (SNDFILE* file) const;

    /** Appends one line (CR LF added) to the coding history. */
    void addCodingHistoryLine (const juce::String& line);

    /** The chunk's value of a loudness figure: hundredths, rounded, or
        0x7fff (the largest the field holds) for a figure not measured. */
    static int16_t storedLoudness (const std::optional<double>& value) noexcept;
};
} // namespace qvam::ambrel
