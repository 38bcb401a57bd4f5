#include "ParameterLayout.h"

namespace qvam
{
namespace
{
// Version hint 1 for every ID: hosts (AU, VST3) use it to keep automation of
// parameters that existed in the first release apart from later additions.
juce::ParameterID makeId (const char* id) { return juce::ParameterID { id, 1 }; }

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, float start, float end,
                                                       float step, float skew, float defaultValue, const char* label)
{
    return std::make_unique<juce::AudioParameterFloat> (makeId (id), name,
                                                        juce::NormalisableRange<float> { start, end, step, skew },
                                                        defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

std::unique_ptr<juce::AudioParameterBool> makeBool (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (makeId (id), name, defaultValue);
}

std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name,
                                                        const juce::StringArray& choices, int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (makeId (id), name, choices, defaultIndex);
}
} // namespace

juce::StringArray presetNames()
{
    return { "EBU R128 -23", "ATSC A/85 -24", "Streaming -14", "Atmos -18", "Custom",
             "Classic", "Jazz", "J-Pop", "K-Pop", "J-Rock Band" };
}

juce::StringArray profileNames()
{
    return { "Live", "Speech", "Broadcast", "Music", "Universal" };
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeChoice (ids::preset, "Standard Preset", presetNames(), kCustomPresetIndex));
    layout.add (makeChoice (ids::profile, "Content Profile", profileNames(), kUniversalProfileIndex));
    layout.add (makeBool (ids::levelerOn, "Leveler On", true));
    layout.add (makeFloat (ids::targetLufs, "Target LUFS", -36.0f, -6.0f, 0.1f, 1.0f, -23.0f, "LUFS"));
    // A skew of 0.35 gives the short, speech-like times most of the travel:
    // the middle of the control sits near 1.55 s.
    layout.add (makeFloat (ids::levelerTime, "Leveler Time", 0.2f, 10.0f, 0.01f, 0.35f, 1.5f, "s"));
    layout.add (makeFloat (ids::maxBoost, "Max Boost", 0.0f, 24.0f, 0.1f, 1.0f, 12.0f, "dB"));
    layout.add (makeFloat (ids::maxCut, "Max Cut", 0.0f, 24.0f, 0.1f, 1.0f, 12.0f, "dB"));
    layout.add (makeBool (ids::limiterOn, "Limiter On", true));
    layout.add (makeChoice (ids::limiterMode, "Limiter Mode", { "Transparent", "Punch" }, 0));
    layout.add (makeChoice (ids::detectionMode, "Detection Mode", { "Peak", "RMS" }, 0));
    // The top stays at -0.1 dBTP: a 0 dBTP ceiling leaves no room for the
    // inter-sample overs of lossy encoding downstream.
    layout.add (makeFloat (ids::ceiling, "True Peak Ceiling", -6.0f, -0.1f, 0.1f, 1.0f, -1.0f, "dBTP"));
    layout.add (makeBool (ids::bypass, "Internal Bypass", false));
    layout.add (makeBool (ids::deClip, "De-Clipper", false));
    layout.add (makeBool (ids::binauralGuard, "Binaural Guard", false));
    layout.add (makeFloat (ids::binauralLimitLufs, "Binaural Limit", -36.0f, -6.0f, 0.1f, 1.0f, -18.0f, "LUFS"));
    // Stored inverted so that the default (off) keeps the tonal correction active.
    layout.add (makeBool (ids::tonalKeepOff, "Tonal Keep Off", false));
    layout.add (makeFloat (ids::transientDepth, "Transient Depth", 0.0f, 12.0f, 0.1f, 1.0f, 4.0f, "dB"));

    return layout;
}
} // namespace qvam
