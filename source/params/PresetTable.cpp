#include "PresetTable.h"

#include <algorithm>

namespace qvam
{
namespace
{
constexpr int kTransparent = 0, kPunch = 1;
constexpr int kPeak = 0, kRms = 1;

// Delivery standards first (EBU R128, ATSC A/85, the common streaming
// target, Dolby Atmos music), then the genre starting points. Classical and
// jazz ride slower on RMS detection and leave more headroom; the pop and
// rock rows sit louder and take the punchier limiter.
constexpr std::array<PresetRow, 10> kPresetRows { {
    { "EBU R128 -23", false, -23.0f, 1.5f, 12.0f, 12.0f, kTransparent, kPeak, -1.0f },
    { "ATSC A/85 -24", false, -24.0f, 1.5f, 12.0f, 12.0f, kTransparent, kPeak, -1.0f },
    { "Streaming -14", false, -14.0f, 1.5f, 12.0f, 12.0f, kTransparent, kPeak, -1.0f },
    { "Atmos -18", false, -18.0f, 1.5f, 12.0f, 12.0f, kTransparent, kPeak, -1.0f },
    // Custom writes nothing and its values are never read.
    { "Custom", true, -23.0f, 1.5f, 12.0f, 12.0f, kTransparent, kPeak, -1.0f },
    { "Classic", false, -20.0f, 4.0f, 8.0f, 8.0f, kTransparent, kRms, -2.0f },
    { "Jazz", false, -18.0f, 3.0f, 9.0f, 9.0f, kTransparent, kRms, -1.5f },
    { "J-Pop", false, -12.0f, 1.5f, 12.0f, 12.0f, kPunch, kPeak, -1.0f },
    { "K-Pop", false, -9.0f, 0.8f, 15.0f, 15.0f, kPunch, kPeak, -0.8f },
    { "J-Rock Band", false, -10.0f, 1.0f, 13.0f, 13.0f, kPunch, kPeak, -1.0f },
} };

constexpr std::array<float, 4> kProfileTargets { -16.0f, -19.0f, -23.0f, -14.0f };
constexpr std::array<float, 4> kProfileTransientDepths { 4.5f, 3.0f, 4.0f, 5.0f };
constexpr int kMusicProfile = 3;
} // namespace

const std::array<PresetRow, 10>& presetTable() noexcept
{
    return kPresetRows;
}

const PresetRow& presetRow (int index) noexcept
{
    return kPresetRows[static_cast<size_t> (std::clamp (index, 0, static_cast<int> (kPresetRows.size()) - 1))];
}

ProfileDefaults profileDefaults (int profileIndex) noexcept
{
    const bool tabled = profileIndex >= 0 && profileIndex < static_cast<int> (kProfileTargets.size());
    const bool music = profileIndex == kMusicProfile;
    return { tabled ? kProfileTargets[static_cast<size_t> (profileIndex)] : -23.0f,
             music ? 3.0f : 1.5f,
             music ? kRms : kPeak,
             tabled ? kProfileTransientDepths[static_cast<size_t> (profileIndex)] : 4.0f };
}
} // namespace qvam
