// A host that hands the processor NaN or infinities: the processed path takes
// each of them as 0, so its output and meters are exactly what the same
// programme with zeros there gives, finite from the first frame on; both
// bypass paths (the host's and the plug-in's own "bypass") deliver the input
// delayed, the bad samples included, bit for bit.

#include "SnapshotValues.h"
#include "params/ParameterIds.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;
/** Blocks in the 400 ms momentary window. */
constexpr int kMomentaryWindowBlocks = 40;
/** Blocks in a 100 ms meter hop: the momentary value changes only when a hop
    closes, so the last value whose window holds the bad samples stays on
    show for up to this many blocks more. */
constexpr int kHopBlocks = 10;

struct BadSampleCase
{
    const char* name;
    float value;
    /** The bad samples: from this sample of the programme on, this many, on
        this channel (-1 for both). */
    int first;
    int length;
    int channel;
};

void PrintTo (const BadSampleCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

uint32_t bitsOf (float sample)
{
    uint32_t bits = 0;
    std::memcpy (&bits, &sample, sizeof bits);
    return bits;
}

class ProcessorNonFiniteInput : public ::testing::TestWithParam<BadSampleCase>
{
protected:
    void SetUp() override { processor = makePrepared(); }

    static std::unique_ptr<QuorvelAmbrelProcessor> makePrepared()
    {
        auto made = std::make_unique<QuorvelAmbrelProcessor>();
        made->prepareToPlay (kRate, kBlock);
        return made;
    }

    static bool isBad (int channel, int64_t index)
    {
        const auto& testCase = GetParam();
        return (testCase.channel < 0 || testCase.channel == channel) && index >= testCase.first
               && index < static_cast<int64_t> (testCase.first) + testCase.length;
    }

    static int firstBadBlock() { return GetParam().first / kBlock; }
    static int lastBadSample() { return GetParam().first + GetParam().length - 1; }
    static int lastBadBlock() { return lastBadSample() / kBlock; }

    /** Quiet stereo noise, with the case's value written over its bad samples. */
    void fill (juce::AudioBuffer<float>& buffer, int block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int sample = 0; sample < kBlock; ++sample)
            {
                const float noise = 0.01f * random.nextFloat() - 0.005f;
                buffer.setSample (channel, sample, isBad (channel, int64_t { block } * kBlock + sample) ? GetParam().value : noise);
            }
    }

    /** The same block with exact zeros (+0.0) where the bad samples are. */
    static void zeroBadSamples (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination, int block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int sample = 0; sample < kBlock; ++sample)
                destination.setSample (channel, sample,
                                       isBad (channel, int64_t { block } * kBlock + sample) ? 0.0f : source.getSample (channel, sample));
    }

    static bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int channel = 0; channel < 2; ++channel)
            if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * kBlock) != 0)
                return false;
        return true;
    }

    static bool silent (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int sample = 0; sample < kBlock; ++sample)
                if (buffer.getSample (channel, sample) != 0.0f)
                    return false;
        return true;
    }

    /** The name of the first snapshot float whose bit pattern differs between
        the two processors, or null when none does. */
    static const char* firstDifferentSnapshotValue (const QuorvelAmbrelProcessor& a, const QuorvelAmbrelProcessor& b)
    {
        const auto valuesA = qvtest::snapshotFloats (a);
        const auto valuesB = qvtest::snapshotFloats (b);
        for (size_t index = 0; index < valuesA.size(); ++index)
            if (bitsOf (valuesA[index].second->load()) != bitsOf (valuesB[index].second->load()))
                return valuesA[index].first;
        return nullptr;
    }

    std::unique_ptr<QuorvelAmbrelProcessor> processor;
    juce::Random random { 17 };
    juce::MidiBuffer midi;
};

TEST_P (ProcessorNonFiniteInput, ProcessedOutputAndMetersStayFinite)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    float momentaryBefore = 0.0f;
    for (int block = 0; block < 200; ++block)
    {
        fill (buffer, block);
        processor->processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int sample = 0; sample < kBlock; ++sample)
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, sample))) << "block " << block << " sample " << sample;
        const char* nonFinite = qvtest::firstNonFiniteSnapshotValue (*processor);
        ASSERT_EQ (nonFinite, nullptr) << nonFinite << " after block " << block;
        if (block == firstBadBlock() - 1)
            momentaryBefore = processor->inMomentary.load();
    }
    // Still measuring the noise (the bad samples count as at most 10 ms of
    // silence) and still lifting it toward the target.
    EXPECT_NEAR (processor->inMomentary.load(), momentaryBefore, 1.0f);
    EXPECT_GT (processor->inMomentary.load(), -60.0f);
    EXPECT_GT (processor->levelerGainDb.load(), 0.5f);
}

// The processed path takes each bad sample as 0. Checked while the bad
// samples are inside the 400 ms momentary window (and while the last value
// over such a window is on show): every output sample and every meter value
// is the one a twin processor fed the same programme with exact zeros in
// their place gives, bit for bit. Bit for bit is what the chain guarantees,
// not a tolerance: the bad sample becomes +0.0 where the wet path first
// reads the host's buffer, everything after that is the same deterministic
// arithmetic on the same numbers in the same order, and with the internal
// bypass off and settled the crossfade with the dry signal (the only other
// reader of the raw sample) is skipped. So the check also catches an engine
// that recovers by starting afresh or going silent: a twin whose engine is
// reset at the bad samples' block differs from it in every compared block,
// and the zeros twin's output is never silent there.
TEST_P (ProcessorNonFiniteInput, ProcessedPathTakesTheBadSamplesAsZeros)
{
    auto zeros = makePrepared();
    auto restarted = makePrepared();
    juce::AudioBuffer<float> hostileBuffer (2, kBlock);
    juce::AudioBuffer<float> zerosBuffer (2, kBlock);
    juce::AudioBuffer<float> restartedBuffer (2, kBlock);
    const int lastCompared = lastBadBlock() + kMomentaryWindowBlocks + kHopBlocks;
    for (int block = 0; block <= lastCompared; ++block)
    {
        fill (hostileBuffer, block);
        zeroBadSamples (hostileBuffer, zerosBuffer, block);
        restartedBuffer.makeCopyOf (zerosBuffer, true);
        if (block == firstBadBlock())
            restarted->engine.reset();

        processor->processBlock (hostileBuffer, midi);
        zeros->processBlock (zerosBuffer, midi);
        restarted->processBlock (restartedBuffer, midi);
        if (block < firstBadBlock())
            continue;

        for (int channel = 0; channel < 2; ++channel)
            for (int sample = 0; sample < kBlock; ++sample)
                ASSERT_EQ (bitsOf (hostileBuffer.getSample (channel, sample)), bitsOf (zerosBuffer.getSample (channel, sample)))
                    << "block " << block << " channel " << channel << " sample " << sample;
        const char* different = firstDifferentSnapshotValue (*processor, *zeros);
        ASSERT_EQ (different, nullptr) << different << " after block " << block;

        // The comparison can tell: the output carries the programme, and an
        // engine started afresh has other samples and other meter values.
        ASSERT_FALSE (silent (zerosBuffer)) << "block " << block;
        ASSERT_FALSE (sameBits (hostileBuffer, restartedBuffer)) << "block " << block;
        ASSERT_NE (firstDifferentSnapshotValue (*processor, *restarted), nullptr) << "block " << block;
    }
    EXPECT_GT (processor->inMomentary.load(), -60.0f);
}

TEST_P (ProcessorNonFiniteInput, HostBypassDeliversTheInputBitForBit)
{
    const int latency = processor->getLatencySamples();
    juce::AudioBuffer<float> buffer (2, kBlock);
    std::vector<std::vector<float>> given (2);
    std::vector<std::vector<float>> delivered (2);
    for (int block = 0; block < 20; ++block)
    {
        fill (buffer, block);
        for (int channel = 0; channel < 2; ++channel)
            given[static_cast<size_t> (channel)].insert (given[static_cast<size_t> (channel)].end(), buffer.getReadPointer (channel),
                                                         buffer.getReadPointer (channel) + kBlock);
        processor->processBlockBypassed (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            delivered[static_cast<size_t> (channel)].insert (delivered[static_cast<size_t> (channel)].end(),
                                                             buffer.getReadPointer (channel), buffer.getReadPointer (channel) + kBlock);
    }
    for (size_t channel = 0; channel < 2; ++channel)
        for (size_t index = 0; index + static_cast<size_t> (latency) < given[channel].size(); ++index)
            ASSERT_EQ (std::memcmp (&delivered[channel][index + static_cast<size_t> (latency)], &given[channel][index], sizeof (float)), 0)
                << "channel " << channel << " sample " << index;
}

// The plug-in's own bypass, switched on before prepare so its crossfade starts
// settled on the dry signal: the output is the input delayed by the reported
// latency, bit for bit, the bad samples included with their sign and payload
// (compared as bit patterns, since a NaN equals nothing), while the processed
// path runs on underneath. Switched off at the first block whose delayed dry
// samples all come after the bad ones (before that, the fade's dry share
// would still carry them, as the dry signal promises the input as it came),
// the output is finite from the first sample of the fade on. A poisoned state
// need not show as a non-finite value (a loudness meter fed a NaN reads as
// silence, a leveler fed one may stand still), so the output and the
// processed path's meters are also held to a twin fed exact zeros in place of
// the bad samples, bit for bit, as in the processed case above, from the
// first bypassed block on.
TEST_P (ProcessorNonFiniteInput, InternalBypassDeliversTheInputBitForBitAndProcessingResumesFinite)
{
    auto zeros = std::make_unique<QuorvelAmbrelProcessor>();
    for (auto* bypassed : { processor.get(), zeros.get() })
    {
        bypassed->apvts.getParameter (qvam::ids::bypass)->setValueNotifyingHost (1.0f);
        bypassed->prepareToPlay (kRate, kBlock);
    }
    const int latency = processor->getLatencySamples();
    ASSERT_GT (latency, 0);

    const int switchOffBlock = (lastBadSample() + latency) / kBlock + 1;
    const int lastBlock = switchOffBlock + 2 * kHopBlocks;
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::AudioBuffer<float> zerosBuffer (2, kBlock);
    std::vector<std::vector<uint32_t>> given (2);
    std::vector<std::vector<uint32_t>> delivered (2);
    for (int block = 0; block <= lastBlock; ++block)
    {
        const bool bypassed = block < switchOffBlock;
        if (block == switchOffBlock)
            for (auto* resumed : { processor.get(), zeros.get() })
                resumed->apvts.getParameter (qvam::ids::bypass)->setValueNotifyingHost (0.0f);

        fill (buffer, block);
        zeroBadSamples (buffer, zerosBuffer, block);
        if (bypassed)
            for (int channel = 0; channel < 2; ++channel)
                for (int sample = 0; sample < kBlock; ++sample)
                    given[static_cast<size_t> (channel)].push_back (bitsOf (buffer.getSample (channel, sample)));
        processor->processBlock (buffer, midi);
        zeros->processBlock (zerosBuffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int sample = 0; sample < kBlock; ++sample)
            {
                const float out = buffer.getSample (channel, sample);
                if (bypassed)
                {
                    delivered[static_cast<size_t> (channel)].push_back (bitsOf (out));
                    continue;
                }
                ASSERT_TRUE (std::isfinite (out)) << "block " << block << " channel " << channel << " sample " << sample;
                ASSERT_EQ (bitsOf (out), bitsOf (zerosBuffer.getSample (channel, sample)))
                    << "block " << block << " channel " << channel << " sample " << sample;
            }
        // Every meter value, the output's own peaks and binaural fold-down
        // included: they read the samples that leave the plug-in, which under
        // the internal bypass are the bad ones as they came.
        const char* nonFinite = qvtest::firstNonFiniteSnapshotValue (*processor);
        ASSERT_EQ (nonFinite, nullptr) << nonFinite << " after block " << block << (bypassed ? " (bypassed)" : "");
        const char* different = firstDifferentSnapshotValue (*processor, *zeros);
        ASSERT_EQ (different, nullptr) << different << " after block " << block << (bypassed ? " (bypassed)" : "");
    }

    for (size_t channel = 0; channel < 2; ++channel)
    {
        for (size_t index = 0; index < static_cast<size_t> (latency); ++index)
            ASSERT_EQ (delivered[channel][index], bitsOf (0.0f)) << "channel " << channel << " sample " << index;
        for (size_t index = 0; index + static_cast<size_t> (latency) < given[channel].size(); ++index)
            ASSERT_EQ (delivered[channel][index + static_cast<size_t> (latency)], given[channel][index])
                << "channel " << channel << " sample " << index;
    }
    // The fade is over: what came out last was the processed signal, and it
    // carries the programme.
    EXPECT_GE (processor->engine.wetMix, 0.9999);
    EXPECT_FALSE (silent (buffer));
    EXPECT_GT (processor->outMomentary.load(), -60.0f);
}

float nanWithSignAndPayload()
{
    return std::bit_cast<float> (uint32_t { 0xffc0beefu });
}

const BadSampleCase kBadSamples[] = {
    { "QuietNaN", std::numeric_limits<float>::quiet_NaN(), 10 * kBlock, kBlock, -1 },
    { "PositiveInfinity", std::numeric_limits<float>::infinity(), 10 * kBlock, kBlock, -1 },
    { "NegativeInfinity", -std::numeric_limits<float>::infinity(), 10 * kBlock, kBlock, -1 },
    { "OneNaNOnTheLeft", std::numeric_limits<float>::quiet_NaN(), 10 * kBlock + 200, 1, 0 },
    { "NaNWithSignAndPayloadAcrossABlockEdgeOnTheRight", nanWithSignAndPayload(), 10 * kBlock + 400, 160, 1 },
};

INSTANTIATE_TEST_SUITE_P (Processor, ProcessorNonFiniteInput, ::testing::ValuesIn (kBadSamples),
                          [] (const ::testing::TestParamInfo<BadSampleCase>& caseInfo) { return std::string (caseInfo.param.name); });
} // namespace
