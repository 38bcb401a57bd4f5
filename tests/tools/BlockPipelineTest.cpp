// The renderer's three-stage pipeline: every stage sees every block once,
// in order, with what the stage before it left there; the block ends fall
// where the schedule says; a failing stage, or a cancel, stops all three and
// comes back as the run's failure, however many blocks are in flight.

#include "BlockPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{
using qvam::ambrel::BlockPipeline;
using qvam::ambrel::Failure;
using qvam::ambrel::Outcome;

struct PipelineCase
{
    const char* name;
    int64_t totalFrames;
    int capacity;
    int numBlocks;
    /** Blocks end on multiples of this (a meter's hop), or at the capacity. */
    int64_t boundary;
};

class BlockPipelineOrder : public ::testing::TestWithParam<PipelineCase>
{
};

TEST_P (BlockPipelineOrder, EveryStageSeesEveryBlockInOrderWithTheStageBeforesWork)
{
    const auto& row = GetParam();
    BlockPipeline pipeline (2, row.capacity, row.numBlocks);

    // The reader writes each frame's index, the processor doubles it, the
    // writer checks both and records where each block began and ended.
    std::vector<std::pair<int64_t, int>> readBlocks, processedBlocks, writtenBlocks;
    const auto read = [&] (BlockPipeline::Block& block) -> Outcome
    {
        // Blocks end on the boundaries, at the capacity, or at the stream's end.
        const int64_t boundaryEnd = (block.startFrame / row.boundary + 1) * row.boundary;
        const int64_t end = std::min ({ boundaryEnd, block.startFrame + pipeline.capacity(), row.totalFrames });
        block.numFrames = static_cast<int> (end - block.startFrame);
        block.lastBlock = end == row.totalFrames;
        readBlocks.emplace_back (block.startFrame, block.numFrames);
        for (int frame = 0; frame < block.numFrames; ++frame)
            for (auto& channel : block.channels)
                channel[static_cast<size_t> (frame)] = static_cast<float> (block.startFrame + frame);
        return std::nullopt;
    };
    const auto process = [&] (BlockPipeline::Block& block) -> Outcome
    {
        processedBlocks.emplace_back (block.startFrame, block.numFrames);
        for (auto* channel : block.channelPointers)
            for (int frame = 0; frame < block.numFrames; ++frame)
                channel[frame] *= 2.0f;
        return std::nullopt;
    };
    int64_t wrongSamples = 0;
    const auto write = [&] (BlockPipeline::Block& block) -> Outcome
    {
        writtenBlocks.emplace_back (block.startFrame, block.numFrames);
        for (const auto& channel : block.channels)
            for (int frame = 0; frame < block.numFrames; ++frame)
                wrongSamples += channel[static_cast<size_t> (frame)] != 2.0f * static_cast<float> (block.startFrame + frame) ? 1 : 0;
        return std::nullopt;
    };
    ASSERT_FALSE (pipeline.run (read, process, write, nullptr, Failure::io ("cancelled")).has_value());

    EXPECT_EQ (wrongSamples, 0);
    EXPECT_EQ (processedBlocks, readBlocks);
    EXPECT_EQ (writtenBlocks, readBlocks);
    int64_t expectedStart = 0;
    for (const auto& [start, length] : readBlocks)
    {
        ASSERT_EQ (start, expectedStart);
        ASSERT_GE (length, 1);
        ASSERT_LE (length, row.capacity);
        const int64_t end = start + length;
        EXPECT_TRUE (end == row.totalFrames || end % row.boundary == 0 || length == row.capacity) << "block ending at " << end;
        expectedStart = end;
    }
    EXPECT_EQ (expectedStart, row.totalFrames);
}

INSTANTIATE_TEST_SUITE_P (
    Schedules, BlockPipelineOrder,
    ::testing::Values (PipelineCase { "OneBlockInThePool", 10000, 512, 1, 4800 },
                       PipelineCase { "HopsLongerThanTheCapacity", 48237, 4096, 4, 4800 },
                       PipelineCase { "CapacityAHop", 96000 + 237, 4800, 3, 4800 },
                       PipelineCase { "ShorterThanABlock", 100, 4800, 4, 4800 },
                       PipelineCase { "ManyShortBlocks", 20000, 7, 8, 5 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct FailureCase
{
    const char* name;
    /** Which stage fails (0 read, 1 process, 2 write), at which block, or a cancel. */
    int stage;
    int atBlock;
    bool cancel;
};

class BlockPipelineStop : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P (BlockPipelineStop, AFailureOrACancelStopsEveryStage)
{
    const auto& row = GetParam();
    BlockPipeline pipeline (1, 100, 3);
    std::atomic<bool> cancelled { false };
    std::atomic<int> blocksSeen[3] {};
    const auto stageFor = [&] (int stage)
    {
        return [&, stage] (BlockPipeline::Block& block) -> Outcome
        {
            // 1000 blocks of 100 frames.
            if (stage == 0)
            {
                block.numFrames = 100;
                block.lastBlock = block.startFrame + 100 >= 100000;
            }
            const int seen = blocksSeen[stage]++;
            if (row.cancel && stage == 0 && seen == row.atBlock)
                cancelled.store (true);
            if (! row.cancel && stage == row.stage && seen == row.atBlock)
                return Failure::io ("stage " + juce::String (stage) + " failed");
            return std::nullopt;
        };
    };
    const auto outcome = pipeline.run (stageFor (0), stageFor (1), stageFor (2), &cancelled, Failure::io ("cancelled"));
    ASSERT_TRUE (outcome.has_value());
    EXPECT_EQ (outcome->message, row.cancel ? juce::String ("cancelled") : "stage " + juce::String (row.stage) + " failed");
    // Nobody ran on to the end of the 1000 blocks.
    for (const auto& seen : blocksSeen)
        EXPECT_LT (seen.load(), row.atBlock + 5);
}

INSTANTIATE_TEST_SUITE_P (Stops, BlockPipelineStop,
                          ::testing::Values (FailureCase { "ReadFailsFirst", 0, 0, false },
                                             FailureCase { "ReadFailsLater", 0, 7, false },
                                             FailureCase { "ProcessFails", 1, 4, false },
                                             FailureCase { "WriteFails", 2, 2, false },
                                             FailureCase { "Cancelled", 0, 6, true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
