#pragma once

#include <cstddef>

namespace qvam::hints
{
/** One entry of the control guide: the id a control carries (the property
    "hintId") and its description in English and in Japanese, UTF-8. */
struct Row
{
    const char* id;
    const char* english;
    const char* japanese;
};

inline constexpr std::size_t kRowCount = 35;

/** Every hint of the editor, read-only; ids are unique. The rows are kept
    in their own order (the top bar first, the binaural row last), which is
    not the order in which the editor registers its controls. */
extern const Row table[kRowCount];

/** The row whose id equals id byte for byte, rows tried in table order;
    null when none matches or id is null. */
const Row* find (const char* id) noexcept;

/** What the hint bar shows before any control has been hovered. */
inline constexpr const char* kIdleEnglish = "Hover any control to read what it does.";
inline constexpr const char* kIdleJapanese = "各コントロールにマウスを重ねると説明が表示されます。";
} // namespace qvam::hints
