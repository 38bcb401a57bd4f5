#pragma once

#include <cstdint>

namespace qvam
{
/** Everything the engine contributes to the processor's meter snapshot, once
    per block, already converted for display: loudness in LUFS (-120 when
    nothing is measured), ranges and gaps in LU, peaks and gains in dB with the
    -240 dB floor for amplitudes at or below 1e-12. A default-constructed record
    holds the snapshot's initial values. */
struct MeterValues
{
    float inMomentary = -120.0f;
    float inShortTerm = -120.0f;
    float inIntegrated = -120.0f;
    float inLra = 0.0f;
    /** Input true-peak hold, dBTP. */
    float inTruePeak = -240.0f;
    float outMomentary = -120.0f;
    float outShortTerm = -120.0f;
    float outIntegrated = -120.0f;
    float outLra = 0.0f;
    /** Output true-peak hold, dBTP. */
    float outTruePeak = -240.0f;
    /** Leveler gain in use, dB. */
    float levelerGainDb = 0.0f;
    /** Transient stage gain in use, dB, never above 0. */
    float transientCutDb = 0.0f;
    /** Limiter gain of the last emitted frame, dB. */
    float limiterCutDb = 0.0f;
    /** Tonal-keep response at 50 Hz and at 12.5 kHz, dB. */
    float tonalLowDb = 0.0f;
    float tonalHighDb = 0.0f;
    bool tonalKeepActive = false;
    bool deClipOn = false;
    /** Sample-peak levels with their 300 ms fall, dBFS. */
    float inPeakDbfs = -120.0f;
    float outPeakDbfs = -120.0f;
    /** The binaural guard's published loudness values, LUFS, and their gap to
        the speaker integrated loudness, LU. */
    float binauralIntegrated = -120.0f;
    float binauralShortTerm = -120.0f;
    float binauralGapLu = 0.0f;
    /** Guard aim offset plus guard trim, dB. */
    float guardDb = 0.0f;
    bool guardPulling = false;
    bool binauralValid = false;
    bool inIntegratedValid = false;
    bool outIntegratedValid = false;
    /** The momentary loudness is above -119 LUFS. */
    bool inHasProgramme = false;
    bool outHasProgramme = false;
    /** Latency of the chain, samples. */
    int32_t latencySamples = 0;
    /** Sample rate of the engine's design, Hz. */
    float sampleRate = 48000.0f;
};
} // namespace qvam
