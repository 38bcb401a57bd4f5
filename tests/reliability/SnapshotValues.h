#pragma once

#include "PluginProcessor.h"

#include <array>
#include <atomic>
#include <cmath>
#include <utility>

namespace qvtest
{
/** Every float of the processor's meter snapshot, by name, so a check can
    walk them all. */
inline std::array<std::pair<const char*, const std::atomic<float>*>, 22> snapshotFloats (const QuorvelAmbrelProcessor& processor)
{
    const auto& p = processor;
    return { {
        { "inMomentary", &p.inMomentary },         { "inShortTerm", &p.inShortTerm },
        { "inIntegrated", &p.inIntegrated },       { "inLra", &p.inLra },
        { "inTruePeak", &p.inTruePeak },           { "outMomentary", &p.outMomentary },
        { "outShortTerm", &p.outShortTerm },       { "outIntegrated", &p.outIntegrated },
        { "outLra", &p.outLra },                   { "outTruePeak", &p.outTruePeak },
        { "levelerGainDb", &p.levelerGainDb },     { "transientCutDb", &p.transientCutDb },
        { "limiterCutDb", &p.limiterCutDb },       { "tonalLowDb", &p.tonalLowDb },
        { "tonalHighDb", &p.tonalHighDb },         { "inPeakDbfs", &p.inPeakDbfs },
        { "outPeakDbfs", &p.outPeakDbfs },         { "binauralIntegrated", &p.binauralIntegrated },
        { "binauralShortTerm", &p.binauralShortTerm }, { "binauralGapLu", &p.binauralGapLu },
        { "guardDb", &p.guardDb },                 { "sampleRate", &p.sampleRate },
    } };
}

/** The name of the first snapshot float that is not finite, or null when
    all are. */
inline const char* firstNonFiniteSnapshotValue (const QuorvelAmbrelProcessor& processor)
{
    for (const auto& [name, value] : snapshotFloats (processor))
        if (! std::isfinite (value->load()))
            return name;
    return nullptr;
}

/** Writes a parameter the way a host's automation arrives through the
    framework's wrappers: the value, then the parameter's own listeners, on
    whatever thread the host calls from. */
inline void hostAutomates (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    parameter.setValue (normalisedValue);
    parameter.sendValueChangedMessageToListeners (normalisedValue);
}
} // namespace qvtest
