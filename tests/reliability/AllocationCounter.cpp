// Replaces the global operator new of this test binary with one that counts,
// per thread, while a ScopedAllocationCount is alive on that thread. The
// address and thread sanitizers bring operator new of their own, which cannot
// be replaced; in their builds nothing is counted.

#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // GCC announces its sanitizers with these macros, while Clang answers through __has_feature.
  // That test is nested below because a compiler without __has_feature could not parse the call.
  #define QV_SANITIZER_OWNS_NEW 1
#elif defined(__has_feature)
  #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    #define QV_SANITIZER_OWNS_NEW 1
  #endif
#endif

namespace
{
// A constant initialiser means no set-up code runs on first use, so operator new can read this
// flag even during static initialisation.
thread_local bool countingOnThisThread = false;
// A running total that is never set back; each scope subtracts the value it started from.
thread_local size_t allocationsOnThisThread = 0;

#if ! defined(QV_SANITIZER_OWNS_NEW)
// Counts the request before trying it, so a failed one counts too. Code that calls malloc directly
// does not pass through here and is not counted.
void* allocate (std::size_t size)
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
    // malloc (0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* memory = std::malloc (size > 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
    const auto alignBytes = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64
    // = 128. A size of 0 stays 0 and is raised to one alignment unit below.
    const auto rounded = (size + alignBytes - 1) / alignBytes * alignBytes;
    if (void* memory = std::aligned_alloc (alignBytes, rounded > 0 ? rounded : alignBytes))
        return memory;
    throw std::bad_alloc();
}
#endif
} // namespace

#if ! defined(QV_SANITIZER_OWNS_NEW)

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so failure becomes the null
    // that nothrow callers test for.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, alignment); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, alignment); } catch (...) { return nullptr; }
}
// Memory from malloc and aligned_alloc alike goes back through free, so every delete form ignores
// its size and alignment arguments.
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }
void operator delete (void* memory, const std::nothrow_t&) noexcept { std::free (memory); }
void operator delete[] (void* memory, const std::nothrow_t&) noexcept { std::free (memory); }
void operator delete (void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free (memory); }
#endif

namespace qvtest
{
bool ScopedAllocationCount::isAvailable() noexcept
{
#if defined(QV_SANITIZER_OWNS_NEW)
    return false;
#else
    return true;
#endif
}

ScopedAllocationCount::ScopedAllocationCount() noexcept : startCount (allocationsOnThisThread)
{
    countingOnThisThread = true;
}

ScopedAllocationCount::~ScopedAllocationCount() noexcept
{
    countingOnThisThread = false;
}

size_t ScopedAllocationCount::count() const noexcept
{
    // With a total of 7 at construction and 10 now, this gives 3. It reads the calling thread's
    // total, so call it on the thread that made the object.
    return allocationsOnThisThread - startCount;
}
} // namespace qvtest
