/*
 * Circulates a fixed pool of blocks through three queues: free, read and processed. The reader
 * thread fills a free block, the calling thread processes it, and the writer thread writes it and
 * returns it to the free queue. Only indices travel, so the stage holding an index is the sole
 * user of that block and its samples need no lock. The first failure or a cancellation raises a
 * shared stop flag that wakes every waiting stage.
 */
#include "BlockPipeline.h"

#include <algorithm>
#include <thread>

namespace qvam::ambrel
{
// At least one slot, so the modulo in push() and pop() never divides by zero.
BlockPipeline::Queue::Queue (int capacity) : slots (static_cast<size_t> (std::max (1, capacity)), -1)
{
}

void BlockPipeline::Queue::push (int blockIndex)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Wraps round the ring: with 4 slots, front 3 and count 2, the index lands in slot (3 + 2)
        // % 4 = 1. Nothing checks for a full ring, so the queue must be created with enough slots.
        slots[(front + count) % slots.size()] = blockIndex;
        ++count;
    }
    changed.notify_one();
}

int BlockPipeline::Queue::pop (const std::atomic<bool>& stopped)
{
    std::unique_lock<std::mutex> lock (mutex);
    changed.wait (lock, [this, &stopped] { return count > 0 || stopped.load(); });
    // Indices still queued are handed out even after a stop; -1 needs an empty ring as well.
    if (count == 0)
        return -1;
    const int blockIndex = slots[front];
    front = (front + 1) % slots.size();
    --count;
    return blockIndex;
}

void BlockPipeline::Queue::wakeAll()
{
    // Taking the lock orders the wake-up after a waiter's check of the flag.
    {
        const std::lock_guard<std::mutex> lock (mutex);
    }
    changed.notify_all();
}

BlockPipeline::BlockPipeline (int numChannels, int blockCapacity, int numBlocks)
    : blocks (static_cast<size_t> (std::max (1, numBlocks))), capacityFrames (std::max (1, blockCapacity))
{
    for (auto& block : blocks)
    {
        block.channels.assign (static_cast<size_t> (std::max (0, numChannels)), std::vector<float> (static_cast<size_t> (capacityFrames), 0.0f));
        // These pointers hold only while the channel vectors are not resized.
        for (auto& channel : block.channels)
            block.channelPointers.push_back (channel.data());
    }
}

Outcome BlockPipeline::run (const Stage& read, const Stage& process, const Stage& write, const std::atomic<bool>* cancelled,
                            const Failure& cancelledFailure)
{
    const int numBlocks = static_cast<int> (blocks.size());
    // Room for every block and the end-of-stream mark.
    Queue freeBlocks (numBlocks + 1), readBlocks (numBlocks + 1), processedBlocks (numBlocks + 1);
    for (int index = 0; index < numBlocks; ++index)
        freeBlocks.push (index);

    std::atomic<bool> stopped { false };
    std::mutex failureMutex;
    Outcome firstFailure;
    // Any of the three threads may call this; later failures are dropped.
    const auto stopWith = [&] (const Failure& failure)
    {
        {
            const std::lock_guard<std::mutex> lock (failureMutex);
            if (! firstFailure.has_value())
                firstFailure = failure;
        }
        stopped.store (true);
        freeBlocks.wakeAll();
        readBlocks.wakeAll();
        processedBlocks.wakeAll();
    };
    // A block index past the pool marks the end of the stream for the next stage.
    const int endOfStream = numBlocks;

    std::thread reader ([&]
    {
        for (int64_t start = 0; ! stopped.load();)
        {
            const int index = freeBlocks.pop (stopped);
            if (index < 0)
                return;
            auto& block = blocks[static_cast<size_t> (index)];
            block.startFrame = start;
            block.numFrames = 0;
            block.lastBlock = false;
            if (auto failure = read (block))
            {
                stopWith (*failure);
                return;
            }
            // Keeps start in step with the frames delivered: blocks of 512, 512 and 100 frames
            // start at 0, 512 and 1024.
            block.numFrames = std::clamp (block.numFrames, 0, capacityFrames);
            start += block.numFrames;
            // Copied before the push, after which the block belongs to the next stage.
            const bool last = block.lastBlock;
            readBlocks.push (index);
            if (last)
                break;
        }
        readBlocks.push (endOfStream);
    });
    std::thread writer ([&]
    {
        for (;;)
        {
            const int index = processedBlocks.pop (stopped);
            if (index < 0 || index == endOfStream)
                return;
            if (auto failure = write (blocks[static_cast<size_t> (index)]))
            {
                stopWith (*failure);
                return;
            }
            freeBlocks.push (index);
        }
    });

    for (;;)
    {
        const int index = readBlocks.pop (stopped);
        if (index < 0)
            break;
        if (index == endOfStream)
        {
            // Queued behind the last processed block, so the writer finishes them all first.
            processedBlocks.push (endOfStream);
            break;
        }
        if (cancelled != nullptr && cancelled->load())
        {
            stopWith (cancelledFailure);
            break;
        }
        if (auto failure = process (blocks[static_cast<size_t> (index)]))
        {
            stopWith (*failure);
            break;
        }
        processedBlocks.push (index);
    }
    // Both threads use this function's locals by reference, so they must end before it returns;
    // firstFailure can then be read without its lock.
    reader.join();
    writer.join();
    return firstFailure;
}
} // namespace qvam::ambrel
