// The audio thread's calls, processBlock and processBlockBypassed, must
// neither allocate, nor take a lock, nor wait, while another thread automates
// every parameter, changes presets, resets the meters and saves and restores
// the state. This binary replaces the global allocation functions (operator
// new and malloc with its relatives), every pthread lock (mutex, read-write
// lock, spin lock), the semaphore and condition-variable waits and `syscall`
// (for the futex waits of std::atomic::wait and std::counting_semaphore);
// each counts only while the calling thread is inside one of the two audio
// calls. juce::SpinLock and a hand-written spin on an atomic never leave the
// process, so no hook can see them; they are left to review.

#include "PluginProcessor.h"
#include "params/ParameterIds.h"
#include "params/ParameterLayout.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <dlfcn.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <semaphore>
#include <shared_mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Counts the allocations, locks and waits made during an audio call by standing in for the C
// library's functions in this process. A replacement adds to one of three process-wide counters if
// its thread's insideAudioCall flag is up, then forwards to the real function, either by a
// glibc-internal name or through NextDefinition. AudioCallScope raises the flag, so a test puts it
// around just the calls it measures. The hook tests prove that the counters move and then put them
// back, because the stress test at the end compares them with 0 rather than with an earlier
// reading.
extern "C"
{
// glibc's own entry points, which the replacements below forward to.
void* __libc_malloc (size_t size);
// The allocation hooks forward to these names directly instead of looking them up with dlsym,
// which may itself allocate: a look-up made from inside malloc could then enter malloc again
// without end.
void* __libc_calloc (size_t count, size_t size);
void* __libc_realloc (void* memory, size_t size);
void* __libc_memalign (size_t alignment, size_t size);
void* __libc_valloc (size_t size);
void* __libc_pvalloc (size_t size);
void __libc_free (void* memory);
// glibc keeps these two under their first version only; the directives bind
// the names below to it.
int realMutexLock (pthread_mutex_t* mutex);
// Both names are bound by the linker, so a mutex can be locked during start-up, before
// findNextDefinitions has run, and without a dlsym call.
int realMutexTrylock (pthread_mutex_t* mutex);
__asm__ (".symver realMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver realMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
}

namespace
{
/** Set by the audio thread around each audio call; static TLS, so reading
    it inside malloc allocates nothing. */
thread_local bool insideAudioCall = false;
// The three totals are shared by all threads. Their initialisers are constants, so they hold 0
// before any start-up code runs, and a hook reached before main finds them ready.
std::atomic<int64_t> audioAllocations { 0 };
std::atomic<int64_t> audioLocks { 0 };
std::atomic<int64_t> audioWaits { 0 };

// Runs inside malloc, so it must not allocate, lock or print. Relaxed order is enough because the
// counter publishes no other data, and the tests take their final readings on the counting thread
// or after joining it.
void countAllocation() noexcept
{
    if (insideAudioCall)
        audioAllocations.fetch_add (1, std::memory_order_relaxed);
}

// A lock is counted per call, not per success or per time held; the unlock functions are not
// replaced and add nothing.
void countLock() noexcept
{
    if (insideAudioCall)
        audioLocks.fetch_add (1, std::memory_order_relaxed);
}

// The hooks call this before they forward, so the count is already visible while the caller
// sleeps. releaseOnceTheWaitIsCounted depends on that order: it would otherwise see nothing until
// its time ran out.
void countWait() noexcept
{
    if (insideAudioCall)
        audioWaits.fetch_add (1, std::memory_order_relaxed);
}

/** The definition the replaced function hides, found on first use (or by
    the constructor below, before main), so no audio call pays for the
    look-up. A plain atomic rather than a function-local static: the static's
    guard can wait on a futex through `syscall`, which is hooked too. */
template <typename Function>
class NextDefinition
{
public:
    // Being constexpr, it lets the objects below be initialised at compile time. A hook called by
    // another library's start-up code then finds the name in place instead of a zeroed object.
    explicit constexpr NextDefinition (const char* symbolName) noexcept : name (symbolName) {}

    Function get() noexcept
    {
        // Two threads may both find null and both look the symbol up; they store the same address,
        // so the race needs no lock, which would itself be a hooked call.
        void* found = address.load (std::memory_order_acquire);
        if (found == nullptr)
        {
            // RTLD_NEXT searches the libraries loaded after this binary. A plain look-up by name
            // would find the replacement defined here, which would then call itself for ever.
            found = dlsym (RTLD_NEXT, name);
            address.store (found, std::memory_order_release);
        }
        // POSIX allows a dlsym result to be used as a function pointer. The cast checks nothing,
        // so the template argument must match the C prototype of the named function exactly.
        return reinterpret_cast<Function> (found);
    }

private:
    // Not copied: it has to outlive the object, which the string literals below do.
    const char* name;
    std::atomic<void*> address { nullptr };
};

// One object per replaced function that has no link-time name above. Each needs its look-up in
// findNextDefinitions as well as its hook further down.
NextDefinition<int (*) (pthread_mutex_t*, const timespec*)> nextMutexTimedlock { "pthread_mutex_timedlock" };
NextDefinition<int (*) (pthread_mutex_t*, clockid_t, const timespec*)> nextMutexClocklock { "pthread_mutex_clocklock" };
NextDefinition<int (*) (pthread_rwlock_t*)> nextRwlockRdlock { "pthread_rwlock_rdlock" };
NextDefinition<int (*) (pthread_rwlock_t*)> nextRwlockWrlock { "pthread_rwlock_wrlock" };
NextDefinition<int (*) (pthread_rwlock_t*)> nextRwlockTryrdlock { "pthread_rwlock_tryrdlock" };
NextDefinition<int (*) (pthread_rwlock_t*)> nextRwlockTrywrlock { "pthread_rwlock_trywrlock" };
NextDefinition<int (*) (pthread_rwlock_t*, const timespec*)> nextRwlockTimedrdlock { "pthread_rwlock_timedrdlock" };
NextDefinition<int (*) (pthread_rwlock_t*, const timespec*)> nextRwlockTimedwrlock { "pthread_rwlock_timedwrlock" };
NextDefinition<int (*) (pthread_rwlock_t*, clockid_t, const timespec*)> nextRwlockClockrdlock { "pthread_rwlock_clockrdlock" };
NextDefinition<int (*) (pthread_rwlock_t*, clockid_t, const timespec*)> nextRwlockClockwrlock { "pthread_rwlock_clockwrlock" };
NextDefinition<int (*) (pthread_spinlock_t*)> nextSpinLock { "pthread_spin_lock" };
NextDefinition<int (*) (pthread_spinlock_t*)> nextSpinTrylock { "pthread_spin_trylock" };
NextDefinition<int (*) (sem_t*)> nextSemWait { "sem_wait" };
NextDefinition<int (*) (sem_t*)> nextSemTrywait { "sem_trywait" };
NextDefinition<int (*) (sem_t*, const timespec*)> nextSemTimedwait { "sem_timedwait" };
NextDefinition<int (*) (sem_t*, clockid_t, const timespec*)> nextSemClockwait { "sem_clockwait" };
// dlsym returns a symbol's newest version, here the condition variable of
// GLIBC_2.3.2 that pthread_cond_init and std::condition_variable use.
NextDefinition<int (*) (pthread_cond_t*, pthread_mutex_t*)> nextCondWait { "pthread_cond_wait" };
NextDefinition<int (*) (pthread_cond_t*, pthread_mutex_t*, const timespec*)> nextCondTimedwait { "pthread_cond_timedwait" };
NextDefinition<int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)> nextCondClockwait {
    "pthread_cond_clockwait"
};
// Kept variadic like the real function, so that the call is made by the calling convention the
// real function expects.
NextDefinition<long (*) (long, ...)> nextSyscall { "syscall" };

// Fills every address before main. A new NextDefinition needs a line here too, or its first
// look-up could fall inside an audio call, where an allocation or lock made by dlsym would be
// counted against the plug-in.
[[gnu::constructor]] void findNextDefinitions() noexcept
{
    nextMutexTimedlock.get();
    nextMutexClocklock.get();
    nextRwlockRdlock.get();
    nextRwlockWrlock.get();
    nextRwlockTryrdlock.get();
    nextRwlockTrywrlock.get();
    nextRwlockTimedrdlock.get();
    nextRwlockTimedwrlock.get();
    nextRwlockClockrdlock.get();
    nextRwlockClockwrlock.get();
    nextSpinLock.get();
    nextSpinTrylock.get();
    nextSemWait.get();
    nextSemTrywait.get();
    nextSemTimedwait.get();
    nextSemClockwait.get();
    nextCondWait.get();
    nextCondTimedwait.get();
    nextCondClockwait.get();
    nextSyscall.get();
}

#ifndef FUTEX_LOCK_PI2
// Kernel headers without this operation lack the name, and the switch below would not compile
// against them.
#define FUTEX_LOCK_PI2 13
#endif

/** The futex operations that put the caller to sleep until someone else
    acts. Waking (FUTEX_WAKE, FUTEX_UNLOCK_PI, ...) never blocks the caller,
    so the audio thread may post to a waiting thread that way; and
    FUTEX_TRYLOCK_PI returns at once. */
bool isFutexWait (long operation) noexcept
{
    // The two option bits are removed first, since they can be combined with an operation without
    // changing whether it sleeps. FUTEX_WAIT_BITSET (9) with the private flag (128) and the
    // realtime flag (256) arrives as 393 and is matched as 9; FUTEX_WAIT_PRIVATE arrives as 128
    // and is matched as FUTEX_WAIT, which is 0.
    switch (operation & ~static_cast<long> (FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME))
    {
        case FUTEX_WAIT:
        case FUTEX_WAIT_BITSET:
        case FUTEX_WAIT_REQUEUE_PI:
        case FUTEX_LOCK_PI:
        case FUTEX_LOCK_PI2:
            return true;
        // Takes in the wake operations and any operation not named above, so a new sleeping
        // operation has to be added to the list to be counted.
        default:
            return false;
    }
}

/** Marks the calling thread as inside an audio call for its lifetime. */
struct AudioCallScope
{
    // The flag is a plain bool, not a depth: scopes must not be nested on one thread, because the
    // end of the inner one would switch counting off for the rest of the outer one.
    AudioCallScope() noexcept { insideAudioCall = true; }
    ~AudioCallScope() { insideAudioCall = false; }
    // A copy would clear the flag in its own destructor while the first scope is still open, and
    // the calls after that would go uncounted.
    AudioCallScope (const AudioCallScope&) = delete;
    AudioCallScope& operator= (const AudioCallScope&) = delete;
};
} // namespace

// These must have C linkage and stand outside the unnamed namespace. The dynamic linker then
// resolves calls from the shared libraries to this binary's definitions ahead of glibc's, so
// allocations and locks made inside the standard library are seen as well.
extern "C"
{
void* malloc (size_t size)
{
    // Counted before forwarding, so a request that fails is counted like one that succeeds:
    // entering the allocator is what the audio thread must not do.
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* memory, size_t size)
{
    // Counts one per call even if the block shrinks or stays where it is, because the caller
    // cannot know beforehand whether the allocator will move it.
    countAllocation();
    return __libc_realloc (memory, size);
}

void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

// Shares glibc's memalign entry point with the two other aligned functions. It calls that directly
// rather than the memalign hook, which would count the same request twice.
void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** memory, size_t alignment, size_t size)
{
    countAllocation();
    *memory = __libc_memalign (alignment, size);
    // Unlike its relatives, this function reports failure through its return value, not by a null
    // result: 0 for success, ENOMEM when glibc returned null.
    return *memory != nullptr ? 0 : ENOMEM;
}

// glibc serves these two without going through malloc.
void* valloc (size_t size)
{
    countAllocation();
    return __libc_valloc (size);
}

void* pvalloc (size_t size)
{
    countAllocation();
    return __libc_pvalloc (size);
}

// Forwards without counting, and the "free" row in the table below holds it to that. It has to be
// replaced along with malloc, so that one set of functions both hands out and takes back memory.
void free (void* memory)
{
    __libc_free (memory);
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    countLock();
    return realMutexLock (mutex);
}

// Counted whether or not the lock is obtained; the result, 0 or EBUSY, goes back unchanged.
int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    countLock();
    return realMutexTrylock (mutex);
}

// The timed forms pass the deadline and the result through untouched, so a caller still sees
// ETIMEDOUT as it would without the hook.
int pthread_mutex_timedlock (pthread_mutex_t* mutex, const timespec* deadline)
{
    countLock();
    return nextMutexTimedlock.get() (mutex, deadline);
}

int pthread_mutex_clocklock (pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline)
{
    countLock();
    return nextMutexClocklock.get() (mutex, clock, deadline);
}

// The read-write lock functions count as locks for readers and writers alike: a reader can be held
// up by a writer just as a writer can by readers.
int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    countLock();
    return nextRwlockRdlock.get() (lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    countLock();
    return nextRwlockWrlock.get() (lock);
}

int pthread_rwlock_tryrdlock (pthread_rwlock_t* lock)
{
    countLock();
    return nextRwlockTryrdlock.get() (lock);
}

int pthread_rwlock_trywrlock (pthread_rwlock_t* lock)
{
    countLock();
    return nextRwlockTrywrlock.get() (lock);
}

int pthread_rwlock_timedrdlock (pthread_rwlock_t* lock, const timespec* deadline)
{
    countLock();
    return nextRwlockTimedrdlock.get() (lock, deadline);
}

int pthread_rwlock_timedwrlock (pthread_rwlock_t* lock, const timespec* deadline)
{
    countLock();
    return nextRwlockTimedwrlock.get() (lock, deadline);
}

int pthread_rwlock_clockrdlock (pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline)
{
    countLock();
    return nextRwlockClockrdlock.get() (lock, clock, deadline);
}

int pthread_rwlock_clockwrlock (pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline)
{
    countLock();
    return nextRwlockClockwrlock.get() (lock, clock, deadline);
}

// Spin locks never reach the kernel, so the `syscall` hook could not notice them; they are visible
// here only because they are taken through a library function.
int pthread_spin_lock (pthread_spinlock_t* lock)
{
    countLock();
    return nextSpinLock.get() (lock);
}

int pthread_spin_trylock (pthread_spinlock_t* lock)
{
    countLock();
    return nextSpinTrylock.get() (lock);
}

int sem_wait (sem_t* semaphore)
{
    countWait();
    return nextSemWait.get() (semaphore);
}

// Counted like pthread_mutex_trylock: an audio call that polls a semaphore
// is waiting on another thread in all but name.
int sem_trywait (sem_t* semaphore)
{
    countWait();
    return nextSemTrywait.get() (semaphore);
}

// A deadline limits the sleep but does not turn it into something other than a wait, so the timed
// forms count like sem_wait.
int sem_timedwait (sem_t* semaphore, const timespec* deadline)
{
    countWait();
    return nextSemTimedwait.get() (semaphore, deadline);
}

int sem_clockwait (sem_t* semaphore, clockid_t clock, const timespec* deadline)
{
    countWait();
    return nextSemClockwait.get() (semaphore, clock, deadline);
}

// Adds to the waits alone. The mutex is passed on as it is, and the caller must already hold it,
// which is a lock of its own if taken inside the audio call.
int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    countWait();
    return nextCondWait.get() (condition, mutex);
}

int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline)
{
    countWait();
    return nextCondTimedwait.get() (condition, mutex, deadline);
}

int pthread_cond_clockwait (pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                            const timespec* deadline)
{
    countWait();
    return nextCondClockwait.get() (condition, mutex, clock, deadline);
}

// std::atomic::wait, std::counting_semaphore and the static-local guard call
// the futex through this function rather than through a pthread one. The
// six arguments are passed on as they came, the way glibc's own syscall
// reads them whatever the call needs.
long syscall (long number, ...)
{
    va_list arguments;
    va_start (arguments, number);
    // All six are read before anything else is done, because the list can be walked only once and
    // both the test below and the forwarded call need them.
    long argument[6];
    for (auto& each : argument)
        each = va_arg (arguments, long);
    va_end (arguments);
    // The second argument is an operation code for SYS_futex alone, so the call number is tested
    // first. Another system call whose second argument happened to equal a futex operation must
    // not be counted.
    if (number == SYS_futex && isFutexWait (argument[1]))
        countWait();
    // Passing six arguments is harmless for calls that take fewer, as the kernel ignores the rest.
    // The result and errno reach the caller as the real function left them.
    return nextSyscall.get() (number, argument[0], argument[1], argument[2], argument[3], argument[4], argument[5]);
}
}

// operator new reaches malloc above, which counts; these only make sure no
// library's own operator new bypasses it.
void* operator new (std::size_t size)
{
    // A request for 0 bytes becomes 1, because malloc (0) may return null, which would be taken
    // for exhausted memory here, while operator new must return a usable pointer.
    if (void* memory = malloc (size > 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    // Goes through the single-object form, so an array request also arrives at malloc exactly once
    // and counts as one.
    return operator new (size);
}

// Must hand the memory to free, since operator new above took it from malloc; replacing one side
// without the other would mix two allocators.
void operator delete (void* memory) noexcept
{
    free (memory);
}

void operator delete[] (void* memory) noexcept
{
    free (memory);
}

// The compiler may choose this sized form for a plain delete. The size is dropped, as free finds
// it without help.
void operator delete (void* memory, std::size_t) noexcept
{
    free (memory);
}

void operator delete[] (void* memory, std::size_t) noexcept
{
    free (memory);
}

namespace
{
using Set = juce::AudioChannelSet;

// The counters must see what they are meant to forbid, or a green result
// proves nothing.
TEST (RealtimeHooks, CountAllocationsAndLocksInsideAnAudioCallOnly)
{
    // The test works with differences from these readings, so it does not depend on which tests
    // ran earlier.
    const int64_t allocationsBefore = audioAllocations.load();
    const int64_t locksBefore = audioLocks.load();
    std::mutex mutex;
    {
        // One lock and two allocations, the vector object and its 16 ints, all made with the flag
        // down: the two checks after the block expect no change.
        const std::lock_guard<std::mutex> outside (mutex);
        auto outsideVector = std::make_unique<std::vector<int>> (16);
    }
    EXPECT_EQ (audioAllocations.load(), allocationsBefore);
    EXPECT_EQ (audioLocks.load(), locksBefore);
    {
        // Declared first, so it is destroyed last: the mutex is unlocked and the int deleted while
        // the flag is still up, which also shows that neither adds to a counter.
        const AudioCallScope scope;
        auto inside = std::make_unique<int> (1);
        void* raw = std::malloc (8);
        std::free (raw);
        const std::lock_guard<std::mutex> lock (mutex);
    }
    // One from make_unique, by way of operator new and malloc, and one from the direct
    // std::malloc; the std::free between them adds nothing.
    EXPECT_EQ (audioAllocations.load() - allocationsBefore, 2);
    EXPECT_EQ (audioLocks.load() - locksBefore, 1);
    // Takes back the deliberate counts, which would otherwise fail the stress test below, as it
    // expects the totals to be exactly 0.
    audioAllocations = allocationsBefore;
    audioLocks = locksBefore;
}

// A reading of all three counters, or a difference between two readings. The constants below fill
// it by position, so the order allocations, locks, waits must stay.
struct Counts
{
    int64_t allocations = 0;
    int64_t locks = 0;
    int64_t waits = 0;

    // Compares all three at once, so a row fails not only when its call is missed but also when
    // the call is counted under another kind or counted twice.
    bool operator== (const Counts&) const = default;
};

// GoogleTest finds this by argument type and uses it in failure messages; it has to stay in the
// same namespace as Counts.
void PrintTo (const Counts& counts, std::ostream* stream)
{
    *stream << "{ allocations " << counts.allocations << ", locks " << counts.locks << ", waits " << counts.waits
            << " }";
}

/** Runs `call` once inside an audio-call scope and returns what the counters
    saw, then puts them back, so the safety test below still starts from 0. */
template <typename Call>
Counts countInsideAudioCall (Call&& call)
{
    // Correct only while no other thread is inside an audio call, since the counters are shared by
    // all of them. The rows' helper threads never open a scope, so their own locks and allocations
    // stay out of the result.
    const Counts before { audioAllocations.load(), audioLocks.load(), audioWaits.load() };
    {
        const AudioCallScope scope;
        call();
    }
    // Taken after the scope has closed, so the result covers just what `call` did.
    const Counts seen { audioAllocations.load() - before.allocations, audioLocks.load() - before.locks,
                        audioWaits.load() - before.waits };
    // A plain store, which would wipe out anything another thread had counted in the meantime.
    audioAllocations = before.allocations;
    audioLocks = before.locks;
    audioWaits = before.waits;
    return seen;
}

/** Keeps the optimiser from dropping an allocation whose result is unused. */
void keep (void* pointer) noexcept
{
    // The empty assembly claims to use the pointer and to touch memory, so the compiler must
    // assume the block is needed and has to make the allocation.
    asm volatile ("" : : "g"(pointer) : "memory");
}

// One second after the clock's zero point, which has long gone by on the realtime clock and also
// on the monotonic clock once it has run for more than a second. With it a timed call either
// succeeds at once or reports a timeout at once.
timespec pastDeadline() noexcept
{
    return timespec { 1, 0 };
}

/** For the rows whose wait must really sleep: on another thread, waits until
    the hook has counted the audio thread's wait (or gives up after two
    seconds, so a missing hook fails the row rather than hanging it), then
    lets the waiter go. */
template <typename Release>
std::thread releaseOnceTheWaitIsCounted (Release release)
{
    // Read on the calling thread before the helper starts. Read inside the helper it could already
    // include the wait, and the loop would then sit out its full two seconds.
    const int64_t waitsBefore = audioWaits.load();
    // `release` is copied into the thread, but the rows' lambdas refer to their own local
    // variables, so a row has to join the thread before those go out of scope. Creating the thread
    // allocates, which is why the rows do it outside the audio scope.
    return std::thread ([waitsBefore, release] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (2);
        while (audioWaits.load() == waitsBefore && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        // Also reached when time runs out, so a waiter whose hook is missing still wakes up, and
        // the row then fails on its count.
        release();
    });
}

constexpr Counts oneAllocation { 1, 0, 0 };
constexpr Counts oneLock { 0, 1, 0 };
constexpr Counts oneWait { 0, 0, 1 };
constexpr Counts nothing { 0, 0, 0 };

// One row of the table: the name, the change expected in the counters, and the code that makes the
// call.
struct HookCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* name;
    Counts expected;
    // A plain function pointer, so a row's lambda cannot capture anything; each row sets up and
    // cleans up everything it needs itself.
    Counts (*run)();
};

// One row per replaced function, and per standard-library or JUCE form that
// must reach one, each called once in a form that returns at once (or, for
// the waits that cannot, released by another thread), so that losing any
// hook fails its row.
const HookCase hookCases[] = {
    { "malloc", oneAllocation,
      [] {
          void* memory = nullptr;
          // The allocation happens inside the scope and the free outside it, so the measured part
          // holds one call and nothing else.
          const auto seen = countInsideAudioCall ([&] { keep (memory = malloc (24)); });
          free (memory);
          return seen;
      } },
    { "calloc", oneAllocation,
      [] {
          void* memory = nullptr;
          const auto seen = countInsideAudioCall ([&] { keep (memory = calloc (3, 8)); });
          free (memory);
          return seen;
      } },
    { "realloc", oneAllocation,
      [] {
          void* memory = malloc (8);
          const auto seen = countInsideAudioCall ([&] { keep (memory = realloc (memory, 4096)); });
          free (memory);
          return seen;
      } },
    { "reallocarray", oneAllocation,
      [] {
          void* memory = malloc (8);
          // This function is not replaced. glibc's version multiplies 512 by 8 and asks realloc
          // for the 4096 bytes, so the one count shows that its inner call arrives at the hook
          // above.
          const auto seen = countInsideAudioCall ([&] { keep (memory = reallocarray (memory, 512, 8)); });
          free (memory);
          return seen;
      } },
    { "memalign", oneAllocation,
      [] {
          void* memory = nullptr;
          const auto seen = countInsideAudioCall ([&] { keep (memory = memalign (64, 100)); });
          free (memory);
          return seen;
      } },
    { "aligned_alloc", oneAllocation,
      [] {
          void* memory = nullptr;
          const auto seen = countInsideAudioCall ([&] { keep (memory = aligned_alloc (64, 128)); });
          free (memory);
          return seen;
      } },
    { "posix_memalign", oneAllocation,
      [] {
          void* memory = nullptr;
          const auto seen = countInsideAudioCall ([&] { keep (posix_memalign (&memory, 64, 100) == 0 ? memory : nullptr); });
          free (memory);
          return seen;
      } },
    { "valloc", oneAllocation,
      [] {
          void* memory = nullptr;
          const auto seen = countInsideAudioCall ([&] { keep (memory = valloc (100)); });
          free (memory);
          return seen;
      } },
    { "pvalloc", oneAllocation,
      [] {
          void* memory = nullptr;
          const auto seen = countInsideAudioCall ([&] { keep (memory = pvalloc (100)); });
          free (memory);
          return seen;
      } },
    { "strdup", oneAllocation,
      [] {
          char* copy = nullptr;
          // Another function without a hook of its own: the copy is allocated by a call to malloc
          // from inside glibc.
          const auto seen = countInsideAudioCall ([&] { keep (copy = strdup ("a copy")); });
          free (copy);
          return seen;
      } },
    { "free", nothing,
      [] {
          void* memory = malloc (24);
          keep (memory);
          return countInsideAudioCall ([&] { free (memory); });
      } },
    { "operatorNew", oneAllocation,
      [] {
          void* memory = nullptr;
          const auto seen = countInsideAudioCall ([&] { keep (memory = ::operator new (24)); });
          ::operator delete (memory);
          return seen;
      } },
    { "operatorNewArray", oneAllocation,
      [] {
          void* memory = nullptr;
          const auto seen = countInsideAudioCall ([&] { keep (memory = ::operator new[] (24)); });
          ::operator delete[] (memory);
          return seen;
      } },
    { "operatorNewNothrow", oneAllocation,
      [] {
          void* memory = nullptr;
          // The library's non-throwing form calls the replaced operator new, which calls malloc;
          // the expected count of one confirms the chain does not count at two of its steps.
          const auto seen = countInsideAudioCall ([&] { keep (memory = ::operator new (24, std::nothrow)); });
          ::operator delete (memory);
          return seen;
      } },
    { "operatorNewAligned", oneAllocation,
      [] {
          void* memory = nullptr;
          // No aligned operator new is replaced. The library's own gets its memory from an aligned
          // allocation function, and it is that hook which counts.
          const auto seen = countInsideAudioCall ([&] { keep (memory = ::operator new (24, std::align_val_t { 64 })); });
          ::operator delete (memory, std::align_val_t { 64 });
          return seen;
      } },
    { "operatorNewArrayAlignedNothrow", oneAllocation,
      [] {
          void* memory = nullptr;
          const auto seen = countInsideAudioCall (
              [&] { keep (memory = ::operator new[] (24, std::align_val_t { 64 }, std::nothrow)); });
          ::operator delete[] (memory, std::align_val_t { 64 });
          return seen;
      } },
    { "pthread_mutex_lock", oneLock,
      [] {
          pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
          const auto seen = countInsideAudioCall ([&] { pthread_mutex_lock (&mutex); });
          pthread_mutex_unlock (&mutex);
          return seen;
      } },
    { "pthread_mutex_trylock", oneLock,
      [] {
          pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
          // A check inside the scope adds no count as long as it holds; building the message of a
          // failed one allocates, so the counts would then be off as well.
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (pthread_mutex_trylock (&mutex), 0); });
          pthread_mutex_unlock (&mutex);
          return seen;
      } },
    { "pthread_mutex_timedlock", oneLock,
      [] {
          pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
          const timespec deadline = pastDeadline();
          // The mutex is free, so it is taken although the deadline has passed. Were it held, the
          // call would give up with ETIMEDOUT instead of hanging the test.
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (pthread_mutex_timedlock (&mutex, &deadline), 0); });
          pthread_mutex_unlock (&mutex);
          return seen;
      } },
    { "pthread_mutex_clocklock", oneLock,
      [] {
          pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
          const timespec deadline = pastDeadline();
          const auto seen = countInsideAudioCall (
              [&] { EXPECT_EQ (pthread_mutex_clocklock (&mutex, CLOCK_MONOTONIC, &deadline), 0); });
          pthread_mutex_unlock (&mutex);
          return seen;
      } },
    { "pthread_rwlock_rdlock", oneLock,
      [] {
          pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (pthread_rwlock_rdlock (&lock), 0); });
          pthread_rwlock_unlock (&lock);
          return seen;
      } },
    { "pthread_rwlock_wrlock", oneLock,
      [] {
          pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (pthread_rwlock_wrlock (&lock), 0); });
          pthread_rwlock_unlock (&lock);
          return seen;
      } },
    { "pthread_rwlock_tryrdlock", oneLock,
      [] {
          pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (pthread_rwlock_tryrdlock (&lock), 0); });
          pthread_rwlock_unlock (&lock);
          return seen;
      } },
    { "pthread_rwlock_trywrlock", oneLock,
      [] {
          pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (pthread_rwlock_trywrlock (&lock), 0); });
          pthread_rwlock_unlock (&lock);
          return seen;
      } },
    { "pthread_rwlock_timedrdlock", oneLock,
      [] {
          pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
          const timespec deadline = pastDeadline();
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (pthread_rwlock_timedrdlock (&lock, &deadline), 0); });
          pthread_rwlock_unlock (&lock);
          return seen;
      } },
    { "pthread_rwlock_timedwrlock", oneLock,
      [] {
          pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
          const timespec deadline = pastDeadline();
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (pthread_rwlock_timedwrlock (&lock, &deadline), 0); });
          pthread_rwlock_unlock (&lock);
          return seen;
      } },
    { "pthread_rwlock_clockrdlock", oneLock,
      [] {
          pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
          const timespec deadline = pastDeadline();
          const auto seen = countInsideAudioCall (
              [&] { EXPECT_EQ (pthread_rwlock_clockrdlock (&lock, CLOCK_MONOTONIC, &deadline), 0); });
          pthread_rwlock_unlock (&lock);
          return seen;
      } },
    { "pthread_rwlock_clockwrlock", oneLock,
      [] {
          pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
          const timespec deadline = pastDeadline();
          const auto seen = countInsideAudioCall (
              [&] { EXPECT_EQ (pthread_rwlock_clockwrlock (&lock, CLOCK_MONOTONIC, &deadline), 0); });
          pthread_rwlock_unlock (&lock);
          return seen;
      } },
    { "pthread_spin_lock", oneLock,
      [] {
          pthread_spinlock_t lock;
          // Unlike the mutexes and read-write locks above, a spin lock has no static initialiser
          // and must be set up by a call.
          pthread_spin_init (&lock, PTHREAD_PROCESS_PRIVATE);
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (pthread_spin_lock (&lock), 0); });
          pthread_spin_unlock (&lock);
          pthread_spin_destroy (&lock);
          return seen;
      } },
    { "pthread_spin_trylock", oneLock,
      [] {
          pthread_spinlock_t lock;
          pthread_spin_init (&lock, PTHREAD_PROCESS_PRIVATE);
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (pthread_spin_trylock (&lock), 0); });
          pthread_spin_unlock (&lock);
          pthread_spin_destroy (&lock);
          return seen;
      } },
    { "sem_wait", oneWait,
      [] {
          sem_t semaphore;
          // Starts at 1, so the wait takes that unit and returns without sleeping; at 0 it would
          // block for ever, as nobody posts.
          sem_init (&semaphore, 0, 1);
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (sem_wait (&semaphore), 0); });
          sem_destroy (&semaphore);
          return seen;
      } },
    { "sem_trywait", oneWait,
      [] {
          sem_t semaphore;
          sem_init (&semaphore, 0, 1);
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (sem_trywait (&semaphore), 0); });
          sem_destroy (&semaphore);
          return seen;
      } },
    { "sem_timedwait", oneWait,
      [] {
          sem_t semaphore;
          sem_init (&semaphore, 0, 1);
          const timespec deadline = pastDeadline();
          const auto seen = countInsideAudioCall ([&] { EXPECT_EQ (sem_timedwait (&semaphore, &deadline), 0); });
          sem_destroy (&semaphore);
          return seen;
      } },
    { "sem_clockwait", oneWait,
      [] {
          sem_t semaphore;
          sem_init (&semaphore, 0, 1);
          const timespec deadline = pastDeadline();
          const auto seen =
              countInsideAudioCall ([&] { EXPECT_EQ (sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline), 0); });
          sem_destroy (&semaphore);
          return seen;
      } },
    // Locked outside the scope, so the row counts the wait alone; glibc
    // takes the mutex back inside the wait without pthread_mutex_lock.
    { "pthread_cond_wait", oneWait,
      [] {
          pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
          pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
          pthread_mutex_lock (&mutex);
          bool signalled = false;
          auto releaser = releaseOnceTheWaitIsCounted ([&] {
              // The waiter holds this mutex until pthread_cond_wait gives it up while going to
              // sleep. The signal therefore cannot fall between the waiter's test of `signalled`
              // and its sleep, even though the count is visible earlier.
              pthread_mutex_lock (&mutex);
              signalled = true;
              pthread_cond_signal (&condition);
              pthread_mutex_unlock (&mutex);
          });
          const auto seen = countInsideAudioCall ([&] {
              // A condition variable may wake without a signal, so the loop trusts the flag, which
              // both threads touch only with the mutex held.
              while (! signalled)
                  pthread_cond_wait (&condition, &mutex);
          });
          pthread_mutex_unlock (&mutex);
          releaser.join();
          return seen;
      } },
    { "pthread_cond_timedwait", oneWait,
      [] {
          pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
          pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
          const timespec deadline = pastDeadline();
          pthread_mutex_lock (&mutex);
          const auto seen = countInsideAudioCall (
              [&] { EXPECT_EQ (pthread_cond_timedwait (&condition, &mutex, &deadline), ETIMEDOUT); });
          // A timed-out wait has taken the mutex back before it returns, so this thread owns it
          // here as it would after a signal.
          pthread_mutex_unlock (&mutex);
          return seen;
      } },
    { "pthread_cond_clockwait", oneWait,
      [] {
          pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
          pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
          const timespec deadline = pastDeadline();
          pthread_mutex_lock (&mutex);
          const auto seen = countInsideAudioCall (
              [&] { EXPECT_EQ (pthread_cond_clockwait (&condition, &mutex, CLOCK_MONOTONIC, &deadline), ETIMEDOUT); });
          pthread_mutex_unlock (&mutex);
          return seen;
      } },
    // The futex word holds 1, the wait expects 0: the kernel answers EAGAIN
    // at once, but the call is a wait all the same.
    { "syscallFutexWait", oneWait,
      [] {
          std::atomic<int> word { 1 };
          return countInsideAudioCall (
              [&] { EXPECT_EQ (syscall (SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0), -1); });
      } },
    { "syscallFutexWaitBitsetRealtime", oneWait,
      [] {
          std::atomic<int> word { 1 };
          return countInsideAudioCall ([&] {
              // With both option bits set, the row fails if isFutexWait ever stops removing either
              // of them.
              EXPECT_EQ (syscall (SYS_futex, &word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME, 0,
                                  nullptr, nullptr, FUTEX_BITSET_MATCH_ANY),
                         -1);
          });
      } },
    // A free priority-inheritance lock is taken at once.
    { "syscallFutexLockPi", oneWait,
      [] {
          std::atomic<int> word { 0 };
          const auto seen = countInsideAudioCall (
              [&] { EXPECT_EQ (syscall (SYS_futex, &word, FUTEX_LOCK_PI_PRIVATE, 0, nullptr, nullptr, 0), 0); });
          // Must run on the thread that took the lock, because the kernel stored that thread's id
          // in the word. It is outside the scope, though an unlock would not be counted anyway.
          syscall (SYS_futex, &word, FUTEX_UNLOCK_PI_PRIVATE, 0, nullptr, nullptr, 0);
          return seen;
      } },
    { "syscallFutexWake", nothing,
      [] {
          std::atomic<int> word { 0 };
          // Nobody sleeps on the word, so the call wakes no one; it shows that the audio thread
          // may notify without being counted as waiting.
          return countInsideAudioCall ([&] { syscall (SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); });
      } },
    { "syscallOtherThanFutex", nothing, [] { return countInsideAudioCall ([] { keep (reinterpret_cast<void*> (syscall (SYS_getpid))); }); } },
    { "stdMutexLock", oneLock,
      [] {
          std::mutex mutex;
          const auto seen = countInsideAudioCall ([&] { mutex.lock(); });
          mutex.unlock();
          return seen;
      } },
    { "stdRecursiveMutexTryLock", oneLock,
      [] {
          std::recursive_mutex mutex;
          const auto seen = countInsideAudioCall ([&] { EXPECT_TRUE (mutex.try_lock()); });
          mutex.unlock();
          return seen;
      } },
    { "stdTimedMutexTryLockFor", oneLock,
      [] {
          // libstdc++ measures try_lock_for on the steady clock, while the next row passes a
          // system-clock time. The two can end in different pthread functions, so each gets a row.
          std::timed_mutex mutex;
          const auto seen = countInsideAudioCall ([&] { EXPECT_TRUE (mutex.try_lock_for (std::chrono::milliseconds (1))); });
          mutex.unlock();
          return seen;
      } },
    { "stdTimedMutexTryLockUntilSystemClock", oneLock,
      [] {
          std::timed_mutex mutex;
          const auto seen = countInsideAudioCall (
              [&] { EXPECT_TRUE (mutex.try_lock_until (std::chrono::system_clock::now() - std::chrono::seconds (1))); });
          mutex.unlock();
          return seen;
      } },
    { "stdSharedMutexLock", oneLock,
      [] {
          std::shared_mutex mutex;
          // On this platform the shared mutex is built on a pthread read-write lock, so this row
          // and the next ones exercise those hooks, not the mutex ones.
          const auto seen = countInsideAudioCall ([&] { mutex.lock(); });
          mutex.unlock();
          return seen;
      } },
    { "stdSharedMutexLockShared", oneLock,
      [] {
          std::shared_mutex mutex;
          const auto seen = countInsideAudioCall ([&] { mutex.lock_shared(); });
          mutex.unlock_shared();
          return seen;
      } },
    { "stdSharedMutexTryLockShared", oneLock,
      [] {
          std::shared_mutex mutex;
          const auto seen = countInsideAudioCall ([&] { EXPECT_TRUE (mutex.try_lock_shared()); });
          mutex.unlock_shared();
          return seen;
      } },
    { "stdSharedTimedMutexTryLockFor", oneLock,
      [] {
          std::shared_timed_mutex mutex;
          const auto seen = countInsideAudioCall ([&] { EXPECT_TRUE (mutex.try_lock_for (std::chrono::milliseconds (1))); });
          mutex.unlock();
          return seen;
      } },
    { "stdConditionVariableWait", oneWait,
      [] {
          std::mutex mutex;
          std::condition_variable condition;
          std::unique_lock<std::mutex> lock (mutex);
          bool signalled = false;
          // The helper's own lock_guard is not counted, because the flag belongs to the thread and
          // the helper's is down.
          auto releaser = releaseOnceTheWaitIsCounted ([&] {
              const std::lock_guard<std::mutex> releaserLock (mutex);
              signalled = true;
              condition.notify_one();
          });
          const auto seen = countInsideAudioCall ([&] { condition.wait (lock, [&] { return signalled; }); });
          lock.unlock();
          releaser.join();
          return seen;
      } },
    { "stdConditionVariableWaitFor", oneWait,
      [] {
          std::mutex mutex;
          std::condition_variable condition;
          std::unique_lock<std::mutex> lock (mutex);
          // Nobody notifies, so the wait ends by its microsecond timeout. The lock was taken
          // before the scope, leaving the wait as the one thing to count.
          const auto seen = countInsideAudioCall (
              [&] { EXPECT_EQ (condition.wait_for (lock, std::chrono::microseconds (1)), std::cv_status::timeout); });
          return seen;
      } },
    // Nothing to take: the semaphore spins briefly, then sleeps on the futex
    // until the millisecond is up.
    { "stdBinarySemaphoreTryAcquireFor", oneWait,
      [] {
          std::binary_semaphore semaphore (0);
          return countInsideAudioCall (
              [&] { EXPECT_FALSE (semaphore.try_acquire_for (std::chrono::milliseconds (1))); });
      } },
    { "stdBinarySemaphoreAcquire", oneWait,
      [] {
          std::binary_semaphore semaphore (0);
          // A release that comes after the count but before the sleep is not lost: the semaphore's
          // value has changed by then, and the kernel refuses to sleep on a changed word.
          auto releaser = releaseOnceTheWaitIsCounted ([&] { semaphore.release(); });
          const auto seen = countInsideAudioCall ([&] { semaphore.acquire(); });
          releaser.join();
          return seen;
      } },
    { "stdAtomicWait", oneWait,
      [] {
          std::atomic<int> value { 0 };
          auto releaser = releaseOnceTheWaitIsCounted ([&] {
              value.store (1);
              value.notify_one();
          });
          // Returns only once the value differs from 0, so the helper stores 1 before it notifies;
          // a notification alone would send the waiter back to sleep.
          const auto seen = countInsideAudioCall ([&] { value.wait (0); });
          releaser.join();
          return seen;
      } },
    { "juceCriticalSectionEnter", oneLock,
      [] {
          juce::CriticalSection section;
          const auto seen = countInsideAudioCall ([&] { section.enter(); });
          section.exit();
          return seen;
      } },
    { "juceCriticalSectionTryEnter", oneLock,
      [] {
          juce::CriticalSection section;
          // JUCE's lock rests on a pthread mutex here, so a try counts through the trylock hook
          // just as a plain enter does through the lock hook.
          const auto seen = countInsideAudioCall ([&] { EXPECT_TRUE (section.tryEnter()); });
          section.exit();
          return seen;
      } },
};

// Prints the row's name in test output; without it GoogleTest would fall back to dumping the bytes
// of the structure.
void PrintTo (const HookCase& hookCase, std::ostream* stream)
{
    *stream << hookCase.name;
}

class RealtimeHookTable : public ::testing::TestWithParam<HookCase>
{
};

TEST_P (RealtimeHookTable, OneCallInsideAnAudioCallMovesItsCounterByOne)
{
    // The row's work happens in the first argument. By the time the comparison can fail and print,
    // the counters are back where they were.
    EXPECT_EQ (GetParam().run(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Hooks, RealtimeHookTable, ::testing::ValuesIn (hookCases),
                          [] (const ::testing::TestParamInfo<HookCase>& paramInfo) { return paramInfo.param.name; });

// A host that automates "preset" calls the plug-in's preset listener on its
// audio thread. The listener must then only set its flag: the row reaches
// the parameters through the next timer tick on the message thread.
TEST (RealtimePresetListener, AutomatingThePresetOnTheAudioThreadDefersTheRowToTheTimer)
{
    QuorvelAmbrelProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    // Called by hand, as it is again further down: no message loop turns in this test, so the
    // timer's work happens exactly where the test wants it.
    processor.timerCallback();

    const auto names = qvam::presetNames();
    const int streamingIndex = names.indexOf ("Streaming -14");
    // indexOf gives -1 for a missing name, which would otherwise be converted and written as if it
    // were a preset.
    ASSERT_GE (streamingIndex, 0);
    auto* preset = processor.apvts.getParameter (qvam::ids::preset);
    auto* target = processor.apvts.getParameter (qvam::ids::targetLufs);
    ASSERT_TRUE (preset != nullptr && target != nullptr);

    const int64_t allocationsBefore = audioAllocations.load();
    const int64_t locksBefore = audioLocks.load();
    const int64_t waitsBefore = audioWaits.load();
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    std::thread audioThread ([&] {
        // What the framework's wrapper and the store do for an automated
        // value (their own locks are theirs), then the plug-in's listener
        // and the next block, which are ours and must stay lock-free.
        const float normalised = preset->convertTo0to1 (static_cast<float> (streamingIndex));
        // The parameter and the store's raw value are set separately, because calling setValue
        // alone does not run the store's listeners, and processBlock is to find the new index.
        preset->setValue (normalised);
        processor.apvts.getRawParameterValue (qvam::ids::preset)->store (static_cast<float> (streamingIndex));
        // Made before the scope opens, since building a juce::String allocates and would be
        // counted against the listener.
        const juce::String presetId (qvam::ids::preset);
        const AudioCallScope scope;
        processor.presetListener->parameterChanged (presetId, normalised);
        processor.processBlock (buffer, midi);
    });
    // Joined before any check, so the counters and the processor's flags are read after all of the
    // audio thread's writes.
    audioThread.join();
    EXPECT_EQ (audioAllocations.load() - allocationsBefore, 0);
    EXPECT_EQ (audioLocks.load() - locksBefore, 0);
    EXPECT_EQ (audioWaits.load() - waitsBefore, 0);
    // Still set after a whole audio block: the block has used the row but left the parameters for
    // the timer to write.
    EXPECT_TRUE (processor.presetChangePending.load());
    EXPECT_EQ (processor.appliedPresetIndex.load(), streamingIndex) << "the audio path takes the row at once";

    // Stands for the next tick on the message thread. It writes the row, which brings the target
    // to -14, and clears the flag.
    processor.timerCallback();
    EXPECT_NEAR (target->convertFrom0to1 (target->getValue()), -14.0f, 1.0e-3f);
    EXPECT_FALSE (processor.presetChangePending.load());
    processor.releaseResources();
}

// One channel layout to run the stress test with; the name becomes the suffix of the test's name.
struct LayoutCase
{
    std::string name;
    Set layout;
};

class RealtimeSafetyTest : public ::testing::TestWithParam<LayoutCase>
{
};

// Thousands of blocks of changing sizes, with stretches of the host's bypass,
// on one thread; on the message thread meanwhile every parameter moves
// (presets and profiles included, so the preset logic runs), the meters are
// reset and the state is saved and restored, with the message loop turning
// so the preset rows are written back.
TEST_P (RealtimeSafetyTest, AudioCallsNeitherAllocateNorLock)
{
    constexpr double kRate = 48000.0;
    constexpr int kMaxBlock = 512;
    constexpr int kMinimumBlocks = 3000;
    constexpr int kMinimumControlRounds = 200;
    // Ranges from a single sample to the full prepared size, with odd sizes between. No entry may
    // exceed kMaxBlock, which is both the size promised to prepareToPlay and the size of the
    // storage buffer.
    const int blockSizes[] = { 512, 32, 1, 17, 480, 64, 256, 5 };

    QuorvelAmbrelProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (GetParam().layout);
    layout.outputBuses.add (GetParam().layout);
    // The layout has to be set before prepareToPlay, which prepares the processor for the channels
    // it has at that moment.
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (kRate, kMaxBlock);
    const int numChannels = GetParam().layout.size();

    // The untouched starting state, kept so that the control loop can return to it again and
    // again.
    juce::MemoryBlock savedState;
    processor.getStateInformation (savedState);

    std::atomic<int> controlRounds { 0 };
    std::atomic<int> blocksDone { 0 };
    std::atomic<bool> audioFinished { false };

    // Takes everything by reference, so it must be joined before this function returns. For the
    // same reason no ASSERT may stand between here and the join: its early return would destroy a
    // running std::thread, which ends the program.
    std::thread audioThread ([&] {
        juce::AudioBuffer<float> storage (numChannels, kMaxBlock);
        juce::MidiBuffer midi;
        // Fixed seeds here and in the control loop repeat the same random numbers in each run; how
        // the two threads interleave still varies.
        std::minstd_rand random (7);
        std::normal_distribution<float> noise (0.0f, 0.05f);
        // Both minimums must be met, so a fast audio thread keeps going past 3000 blocks until 200
        // control rounds have overlapped with it. The control loop in turn runs until this thread
        // finishes, so neither can stop early and leave the other untested.
        for (int block = 0; block < kMinimumBlocks || controlRounds.load() < kMinimumControlRounds; ++block)
        {
            const int numSamples = blockSizes[block % std::size (blockSizes)];
            for (int channel = 0; channel < numChannels; ++channel)
                for (int sample = 0; sample < numSamples; ++sample)
                    storage.setSample (channel, sample, noise (random) * (block % 200 < 100 ? 1.0f : 8.0f));
            // Refers to the storage without copying it. The view, like the noise, is made before
            // the scope so that only the processor's own work is measured.
            juce::AudioBuffer<float> view (storage.getArrayOfWritePointers(), numChannels, numSamples);

            // Seven blocks out of 97 go through the bypass call. As 97 leaves a remainder of 1
            // when divided by the 8 block sizes, each stretch starts one size further on: block 90
            // has 1 sample, block 187 has 17.
            const bool hostBypass = block % 97 >= 90;
            {
                const AudioCallScope scope;
                if (hostBypass)
                    processor.processBlockBypassed (view, midi);
                else
                    processor.processBlock (view, midi);
            }
            blocksDone.store (block + 1);
        }
        audioFinished.store (true);
    });

    std::minstd_rand random (11);
    std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
    auto& parameters = processor.getParameters();
    while (! audioFinished.load())
    {
        const int round = controlRounds.load();
        // On average a third of the parameters move in each round, each to a random point of its
        // whole range.
        for (auto* parameter : parameters)
            if (random() % 3 == 0)
                parameter->setValueNotifyingHost (normalised (random));
        if (round % 4 == 0)
            processor.meterResetRequested.store (true);
        // Every tenth round restores a state, in turn the starting one (rounds 0, 20, 40) and the
        // one just saved (rounds 10, 30, 50), so 200 rounds make at least 20 restores against
        // running audio.
        if (round % 10 == 0)
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            processor.setStateInformation (round % 20 == 0 ? savedState.getData() : state.getData(),
                                           static_cast<int> (round % 20 == 0 ? savedState.getSize() : state.getSize()));
        }
        // Gives the message loop about a millisecond; without this the timer that writes preset
        // rows back would never run, as this thread is the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        // Raised at the end of the round, so the audio thread counts completed rounds only.
        controlRounds.store (round + 1);
    }
    audioThread.join();

    EXPECT_GE (blocksDone.load(), kMinimumBlocks);
    EXPECT_GE (controlRounds.load(), kMinimumControlRounds);
    // Compared with 0 itself, not with an earlier reading, so any test that counts on purpose has
    // to restore the counters.
    EXPECT_EQ (audioAllocations.load(), 0) << "allocations inside processBlock / processBlockBypassed";
    EXPECT_EQ (audioLocks.load(), 0) << "locks inside processBlock / processBlockBypassed";
    EXPECT_EQ (audioWaits.load(), 0) << "semaphore, condition or futex waits inside processBlock / processBlockBypassed";
    processor.releaseResources();
}

// Runs the whole stress test once per layout, from 1 channel up to 12, since work per channel
// could allocate in a wide layout and not in a narrow one.
INSTANTIATE_TEST_SUITE_P (Layouts, RealtimeSafetyTest,
                          ::testing::Values (LayoutCase { "mono", Set::mono() }, LayoutCase { "stereo", Set::stereo() },
                                             LayoutCase { "surround51", Set::create5point1() },
                                             LayoutCase { "surround714", Set::create7point1point4() }),
                          [] (const ::testing::TestParamInfo<LayoutCase>& paramInfo) { return paramInfo.param.name; });
} // namespace
