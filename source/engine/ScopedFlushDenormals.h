#pragma once

#include <cstdint>

namespace qvam
{
/** Switches the FPU to flush-to-zero and denormals-are-zero for its lifetime
    and restores the previous mode on destruction. Denormals in recursive
    filters and decaying envelopes cost up to a hundred times a normal
    operation, so every audio callback holds one of these. */
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept;
    ~ScopedFlushDenormals() noexcept;

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    std::uintptr_t previousMode = 0;
};
} // namespace qvam
