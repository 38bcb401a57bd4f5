#pragma once

#include <array>

namespace qvam
{
/** One factory preset: the values it writes into the parameters. */
struct PresetRow
{
    const char* name;
    bool isCustom;          ///< the row writes nothing
    float targetLufs;       ///< LUFS
    float levelerTime;      ///< seconds
    float maxBoost;         ///< dB
    float maxCut;           ///< dB
    int limiterMode;        ///< 0 "Transparent", 1 "Punch"
    int detectionMode;      ///< 0 "Peak", 1 "RMS"
    float ceilingDbtp;      ///< dBTP
};

/** The ten factory rows, in the order of presetNames(). */
const std::array<PresetRow, 10>& presetTable() noexcept;

/** The row for an index, clamped to 0..9. */
const PresetRow& presetRow (int index) noexcept;

/** The four values a content profile owns. */
struct ProfileDefaults
{
    float targetLufs;       ///< LUFS
    float levelerTime;      ///< seconds
    int detectionMode;      ///< 0 "Peak", 1 "RMS"
    float transientDepth;   ///< dB
};

/** Defaults of profile 0 ("Live") to 4 ("Universal"); any other index gets
    the neutral -23 LUFS, 1.5 s, Peak, 4 dB. */
ProfileDefaults profileDefaults (int profileIndex) noexcept;
} // namespace qvam
