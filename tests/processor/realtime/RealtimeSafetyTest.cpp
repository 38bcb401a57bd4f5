// The audio thread's calls, processBlock and processBlockBypassed, must
// neither allocate nor take a lock, while another thread automates every
// parameter, changes presets, resets the meters and saves and restores the
// state. This binary replaces the global allocation functions (operator new
// and malloc with its relatives) and pthread_mutex_lock/trylock; each counts
// only while the calling thread is inside one of the two audio calls.

#include "PluginProcessor.h"
#include "params/ParameterIds.h"
#include "params/ParameterLayout.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C"
{
// glibc's own entry points, which the replacements below forward to.
void* __libc_malloc (size_t size);
void* __libc_calloc (size_t count, size_t size);
void* __libc_realloc (void* memory, size_t size);
void* __libc_memalign (size_t alignment, size_t size);
void __libc_free (void* memory);
// glibc keeps these two under their first version only; the directives bind
// the names below to it.
int realMutexLock (pthread_mutex_t* mutex);
int realMutexTrylock (pthread_mutex_t* mutex);
__asm__ (".symver realMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver realMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
}

namespace
{
/** Set by the audio thread around each audio call; static TLS, so reading
    it inside malloc allocates nothing. */
thread_local bool insideAudioCall = false;
std::atomic<int64_t> audioAllocations { 0 };
std::atomic<int64_t> audioLocks { 0 };

void countAllocation() noexcept
{
    if (insideAudioCall)
        audioAllocations.fetch_add (1, std::memory_order_relaxed);
}

void countLock() noexcept
{
    if (insideAudioCall)
        audioLocks.fetch_add (1, std::memory_order_relaxed);
}

/** Marks the calling thread as inside an audio call for its lifetime. */
struct AudioCallScope
{
    AudioCallScope() noexcept { insideAudioCall = true; }
    ~AudioCallScope() { insideAudioCall = false; }
    AudioCallScope (const AudioCallScope&) = delete;
    AudioCallScope& operator= (const AudioCallScope&) = delete;
};
} // namespace

extern "C"
{
void* malloc (size_t size)
{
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
    countAllocation();
    return __libc_realloc (memory, size);
}

void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** memory, size_t alignment, size_t size)
{
    countAllocation();
    *memory = __libc_memalign (alignment, size);
    return *memory != nullptr ? 0 : ENOMEM;
}

void free (void* memory)
{
    __libc_free (memory);
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    countLock();
    return realMutexLock (mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    countLock();
    return realMutexTrylock (mutex);
}
}

// operator new reaches malloc above, which counts; these only make sure no
// library's own operator new bypasses it.
void* operator new (std::size_t size)
{
    if (void* memory = malloc (size > 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void operator delete (void* memory) noexcept
{
    free (memory);
}

void operator delete[] (void* memory) noexcept
{
    free (memory);
}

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
    const int64_t allocationsBefore = audioAllocations.load();
    const int64_t locksBefore = audioLocks.load();
    std::mutex mutex;
    {
        const std::lock_guard<std::mutex> outside (mutex);
        auto outsideVector = std::make_unique<std::vector<int>> (16);
    }
    EXPECT_EQ (audioAllocations.load(), allocationsBefore);
    EXPECT_EQ (audioLocks.load(), locksBefore);
    {
        const AudioCallScope scope;
        auto inside = std::make_unique<int> (1);
        void* raw = std::malloc (8);
        std::free (raw);
        const std::lock_guard<std::mutex> lock (mutex);
    }
    EXPECT_EQ (audioAllocations.load() - allocationsBefore, 2);
    EXPECT_EQ (audioLocks.load() - locksBefore, 1);
    audioAllocations = allocationsBefore;
    audioLocks = locksBefore;
}

// A host that automates "preset" calls the plug-in's preset listener on its
// audio thread. The listener must then only set its flag: the row reaches
// the parameters through the next timer tick on the message thread.
TEST (RealtimePresetListener, AutomatingThePresetOnTheAudioThreadDefersTheRowToTheTimer)
{
    QuorvelAmbrelProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.timerCallback();

    const auto names = qvam::presetNames();
    const int streamingIndex = names.indexOf ("Streaming -14");
    ASSERT_GE (streamingIndex, 0);
    auto* preset = processor.apvts.getParameter (qvam::ids::preset);
    auto* target = processor.apvts.getParameter (qvam::ids::targetLufs);
    ASSERT_TRUE (preset != nullptr && target != nullptr);

    const int64_t allocationsBefore = audioAllocations.load();
    const int64_t locksBefore = audioLocks.load();
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    std::thread audioThread ([&] {
        // What the framework's wrapper and the store do for an automated
        // value (their own locks are theirs), then the plug-in's listener
        // and the next block, which are ours and must stay lock-free.
        const float normalised = preset->convertTo0to1 (static_cast<float> (streamingIndex));
        preset->setValue (normalised);
        processor.apvts.getRawParameterValue (qvam::ids::preset)->store (static_cast<float> (streamingIndex));
        const juce::String presetId (qvam::ids::preset);
        const AudioCallScope scope;
        processor.presetListener->parameterChanged (presetId, normalised);
        processor.processBlock (buffer, midi);
    });
    audioThread.join();
    EXPECT_EQ (audioAllocations.load() - allocationsBefore, 0);
    EXPECT_EQ (audioLocks.load() - locksBefore, 0);
    EXPECT_TRUE (processor.presetChangePending.load());
    EXPECT_EQ (processor.appliedPresetIndex.load(), streamingIndex) << "the audio path takes the row at once";

    processor.timerCallback();
    EXPECT_NEAR (target->convertFrom0to1 (target->getValue()), -14.0f, 1.0e-3f);
    EXPECT_FALSE (processor.presetChangePending.load());
    processor.releaseResources();
}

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
    const int blockSizes[] = { 512, 32, 1, 17, 480, 64, 256, 5 };

    QuorvelAmbrelProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (GetParam().layout);
    layout.outputBuses.add (GetParam().layout);
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (kRate, kMaxBlock);
    const int numChannels = GetParam().layout.size();

    juce::MemoryBlock savedState;
    processor.getStateInformation (savedState);

    std::atomic<int> controlRounds { 0 };
    std::atomic<int> blocksDone { 0 };
    std::atomic<bool> audioFinished { false };

    std::thread audioThread ([&] {
        juce::AudioBuffer<float> storage (numChannels, kMaxBlock);
        juce::MidiBuffer midi;
        std::minstd_rand random (7);
        std::normal_distribution<float> noise (0.0f, 0.05f);
        for (int block = 0; block < kMinimumBlocks || controlRounds.load() < kMinimumControlRounds; ++block)
        {
            const int numSamples = blockSizes[block % std::size (blockSizes)];
            for (int channel = 0; channel < numChannels; ++channel)
                for (int sample = 0; sample < numSamples; ++sample)
                    storage.setSample (channel, sample, noise (random) * (block % 200 < 100 ? 1.0f : 8.0f));
            juce::AudioBuffer<float> view (storage.getArrayOfWritePointers(), numChannels, numSamples);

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
        for (auto* parameter : parameters)
            if (random() % 3 == 0)
                parameter->setValueNotifyingHost (normalised (random));
        if (round % 4 == 0)
            processor.meterResetRequested.store (true);
        if (round % 10 == 0)
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            processor.setStateInformation (round % 20 == 0 ? savedState.getData() : state.getData(),
                                           static_cast<int> (round % 20 == 0 ? savedState.getSize() : state.getSize()));
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        controlRounds.store (round + 1);
    }
    audioThread.join();

    EXPECT_GE (blocksDone.load(), kMinimumBlocks);
    EXPECT_GE (controlRounds.load(), kMinimumControlRounds);
    EXPECT_EQ (audioAllocations.load(), 0) << "allocations inside processBlock / processBlockBypassed";
    EXPECT_EQ (audioLocks.load(), 0) << "mutex locks inside processBlock / processBlockBypassed";
    processor.releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Layouts, RealtimeSafetyTest,
                          ::testing::Values (LayoutCase { "mono", Set::mono() }, LayoutCase { "stereo", Set::stereo() },
                                             LayoutCase { "surround51", Set::create5point1() },
                                             LayoutCase { "surround714", Set::create7point1point4() }),
                          [] (const ::testing::TestParamInfo<LayoutCase>& paramInfo) { return paramInfo.param.name; });
} // namespace
