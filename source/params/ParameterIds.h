#pragma once

namespace qvam::ids
{
// Parameter IDs: the one way every part of the plug-in addresses a setting.
// They are saved in projects and recorded as host automation, so they never change.
inline constexpr const char* preset = "preset";
inline constexpr const char* profile = "profile";
inline constexpr const char* levelerOn = "levelerOn";
inline constexpr const char* targetLufs = "targetLufs";
inline constexpr const char* levelerTime = "levelerTime";
inline constexpr const char* maxBoost = "maxBoost";
inline constexpr const char* maxCut = "maxCut";
inline constexpr const char* limiterOn = "limiterOn";
inline constexpr const char* limiterMode = "limiterMode";
inline constexpr const char* detectionMode = "detectionMode";
inline constexpr const char* ceiling = "ceiling";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* deClip = "deClip";
inline constexpr const char* binauralGuard = "binauralGuard";
inline constexpr const char* binauralLimitLufs = "binauralLimitLufs";
inline constexpr const char* tonalKeepOff = "tonalKeepOff";
inline constexpr const char* transientDepth = "transientDepth";

inline constexpr int kNumParameters = 17;

/** All IDs in registration order (the order a host lists them in). */
inline constexpr const char* all[kNumParameters] = {
    preset, profile, levelerOn, targetLufs, levelerTime, maxBoost, maxCut, limiterOn, limiterMode,
    detectionMode, ceiling, bypass, deClip, binauralGuard, binauralLimitLufs, tonalKeepOff, transientDepth
};
} // namespace qvam::ids
