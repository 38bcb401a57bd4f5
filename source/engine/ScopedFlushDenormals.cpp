/*
 * Saves the FPU control word on construction, sets the flush bits in it and writes the saved word
 * back on destruction. That word belongs to the running thread, so construction and destruction
 * must happen on the same one.
 */
#include "ScopedFlushDenormals.h"

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86)
  #include <xmmintrin.h>
#endif

namespace qvam
{
namespace
{
#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86)
// MXCSR bit 15 is flush-to-zero, bit 6 denormals-are-zero.
constexpr std::uintptr_t kFlushBits = 0x8040;

std::uintptr_t readMode() noexcept { return _mm_getcsr(); }
void writeMode (std::uintptr_t mode) noexcept { _mm_setcsr (static_cast<unsigned int> (mode)); }
#elif defined(__aarch64__)
// FPCR bit 24 (FZ) flushes denormal inputs and results to zero.
constexpr std::uintptr_t kFlushBits = std::uintptr_t { 1 } << 24;

std::uintptr_t readMode() noexcept
{
    std::uintptr_t mode;
    asm volatile ("mrs %0, fpcr" : "=r"(mode));
    return mode;
}
void writeMode (std::uintptr_t mode) noexcept { asm volatile ("msr fpcr, %0" : : "r"(mode)); }
#else
constexpr std::uintptr_t kFlushBits = 0;
std::uintptr_t readMode() noexcept { return 0; }
void writeMode (std::uintptr_t) noexcept {}
#endif
} // namespace

ScopedFlushDenormals::ScopedFlushDenormals() noexcept : previousMode (readMode())
{
    // OR leaves the rounding and exception bits as they were; in a nested scope the flush bits are
    // already set, and the inner destructor keeps them set.
    writeMode (previousMode | kFlushBits);
}

ScopedFlushDenormals::~ScopedFlushDenormals() noexcept
{
    writeMode (previousMode);
}
} // namespace qvam
