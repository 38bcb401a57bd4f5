#pragma once

#include "EngineGains.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace qvam
{
/** Carries restored engine values from the thread that reads a saved state
    to the audio thread, which takes them at the start of its next block.

    A sequence lock: the poster makes the sequence odd, stores the numbers
    and makes it even again; the taker reads the sequence, the numbers and
    the sequence again and accepts only an even, unchanged sequence it has
    not taken before. Neither side waits or locks, so the audio thread never
    blocks on a state restore, and a restore that races a block is simply
    taken one block later. Every field is an atomic, so there is no data
    race in the language's sense either. One poster (the message thread) and
    one taker (the audio thread). */
class EngineGainsHandOver
{
public:
    /** Posts `count` numbers as read from the saved text (at most
        EngineGains::kCount are kept; count says how many the text held).
        Poster thread only. */
    void post (const float* numbers, int count) noexcept;

    /** If a post has arrived since the last acknowledged one, copies it,
        sets `ticket` to it and returns true; the post stays pending until
        acknowledge (ticket). Taker thread only; wait-free. The taker
        acknowledges only once the engine holds the numbers and they have
        been published for saving, so a save that finds nothing pending
        never reads the values from before the restore. */
    bool read (std::array<float, EngineGains::kCount>& numbers, int& count, uint32_t& ticket) noexcept;

    /** Marks the post that `read` gave `ticket` for as taken. A post that
        arrived after it stays pending. Taker thread only. */
    void acknowledge (uint32_t ticket) noexcept;

    /** read and acknowledge in one. Taker thread only; wait-free. */
    bool take (std::array<float, EngineGains::kCount>& numbers, int& count) noexcept;

    /** True while a post has not been taken yet. Any thread. */
    bool isPending() const noexcept;

private:
    std::atomic<uint32_t> sequence { 0 };
    std::atomic<uint32_t> takenSequence { 0 };
    std::array<std::atomic<float>, EngineGains::kCount> postedNumbers {};
    std::atomic<int> postedCount { 0 };
};
} // namespace qvam
