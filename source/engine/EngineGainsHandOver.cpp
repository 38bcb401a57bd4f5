#include "EngineGainsHandOver.h"

#include <algorithm>

namespace qvam
{
void EngineGainsHandOver::post (const float* numbers, int count) noexcept
{
    const uint32_t start = sequence.load (std::memory_order_relaxed);
    sequence.store (start + 1, std::memory_order_relaxed);
    // Orders the odd sequence before the stores of the numbers.
    std::atomic_thread_fence (std::memory_order_release);

    const int kept = std::clamp (count, 0, EngineGains::kCount);
    for (int index = 0; index < EngineGains::kCount; ++index)
        postedNumbers[static_cast<size_t> (index)].store (index < kept && numbers != nullptr ? numbers[index] : 0.0f,
                                                         std::memory_order_relaxed);
    postedCount.store (std::max (count, 0), std::memory_order_relaxed);

    sequence.store (start + 2, std::memory_order_release);
}

bool EngineGainsHandOver::read (std::array<float, EngineGains::kCount>& numbers, int& count, uint32_t& ticket) noexcept
{
    const uint32_t before = sequence.load (std::memory_order_acquire);
    if ((before & 1u) != 0 || before == takenSequence.load (std::memory_order_relaxed))
        return false;

    std::array<float, EngineGains::kCount> copied {};
    for (size_t index = 0; index < copied.size(); ++index)
        copied[index] = postedNumbers[index].load (std::memory_order_relaxed);
    const int copiedCount = postedCount.load (std::memory_order_relaxed);

    // Orders the loads of the numbers before the second look at the sequence.
    std::atomic_thread_fence (std::memory_order_acquire);
    if (sequence.load (std::memory_order_relaxed) != before)
        return false;

    numbers = copied;
    count = copiedCount;
    ticket = before;
    return true;
}

void EngineGainsHandOver::acknowledge (uint32_t ticket) noexcept
{
    // Release: whatever the taker stored before (the published values) is
    // visible to a thread that sees the post as no longer pending.
    takenSequence.store (ticket, std::memory_order_release);
}

bool EngineGainsHandOver::take (std::array<float, EngineGains::kCount>& numbers, int& count) noexcept
{
    uint32_t ticket = 0;
    if (! read (numbers, count, ticket))
        return false;
    acknowledge (ticket);
    return true;
}

bool EngineGainsHandOver::isPending() const noexcept
{
    return sequence.load (std::memory_order_acquire) != takenSequence.load (std::memory_order_acquire);
}
} // namespace qvam
