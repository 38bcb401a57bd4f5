#pragma once

#include <cstddef>

namespace qvtest
{
/** Counts the heap allocations that the calling thread makes while an object
    of this type lives on it; other threads are not counted. The test binary
    replaces the global operator new to make this work. */
class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount() noexcept;
    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

    /** False in sanitizer builds, whose runtimes own operator new: there
        count() stays 0. */
    static bool isAvailable() noexcept;

    /** Allocations on this thread since construction. */
    size_t count() const noexcept;

private:
    size_t startCount = 0;
};
} // namespace qvtest
