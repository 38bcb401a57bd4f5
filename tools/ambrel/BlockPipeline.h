#pragma once

#include "Failure.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace qvam::ambrel
{
/** A render's blocks through three stages at once: a reader thread fills a
    block (reading and decoding the input), the calling thread processes it
    (the plug-in), a writer thread writes it (converting, encoding and
    writing the output), while the next blocks are already being read and
    the last ones still written. A fixed pool of blocks circulates between
    them, so nothing is allocated per block and memory stays the same however
    long the file is. Every stage sees every block, in order, exactly once:
    the numbers of a render do not depend on the threads, only its time.

    A stage that fails stops the pipeline: the other stages stop at their
    next block and run() returns the first failure. */
class BlockPipeline
{
public:
    /** One block: frames [startFrame, startFrame + numFrames) of the
        stream, each channel's samples in its own run of capacity frames. The
        reader sets numFrames (at most the capacity) and marks the stream's
        last block, since only it learns where the stream ends (a pipe, or a
        compressed file whose header only estimates its length). */
    struct Block
    {
        int64_t startFrame = 0;
        int numFrames = 0;
        bool lastBlock = false;
        std::vector<std::vector<float>> channels;
        std::vector<float*> channelPointers;
    };

    using Stage = std::function<Outcome (Block&)>;

    /** numBlocks blocks of numChannels channels of blockCapacity frames
        (the only allocation). */
    BlockPipeline (int numChannels, int blockCapacity, int numBlocks);

    /** The blocks' capacity, frames. */
    int capacity() const noexcept { return capacityFrames; }

    /** Runs the stream through the three stages block after block until
        the reader marks the last: read runs on a thread of its own (given a
        block whose startFrame follows the one before, it sets numFrames and
        lastBlock and fills it), process on the calling thread, write on a
        third. cancelled, when set, stops the pipeline at the next block with
        cancelledFailure. */
    Outcome run (const Stage& read, const Stage& process, const Stage& write, const std::atomic<bool>* cancelled,
                 const Failure& cancelledFailure);

private:
    /** A bounded ring of block indices between two stages: as many slots as
        blocks, so a push never waits for room. */
    class Queue
    {
    public:
        explicit Queue (int capacity);
        void push (int blockIndex);
        /** The next block, or -1 once the pipeline has stopped. */
        int pop (const std::atomic<bool>& stopped);
        void wakeAll();

    private:
        std::vector<int> slots;
        size_t front = 0;
        size_t count = 0;
        std::mutex mutex;
        std::condition_variable changed;
    };

    std::vector<Block> blocks;
    int capacityFrames;
};
} // namespace qvam::ambrel
