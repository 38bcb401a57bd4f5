// A host that hands the processor NaN or infinities: the processed output is
// finite again from the first frame after them and the meters keep working;
// the host's bypass still delivers the input delayed, bit for bit.

#include "SnapshotValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;

struct BadSampleCase
{
    const char* name;
    float value;
};

class ProcessorNonFiniteInput : public ::testing::TestWithParam<BadSampleCase>
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<QuorvelAmbrelProcessor>();
        processor->prepareToPlay (kRate, kBlock);
    }

    /** Quiet stereo noise, with the case's value in block 10 (all of it). */
    void fill (juce::AudioBuffer<float>& buffer, int block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int sample = 0; sample < kBlock; ++sample)
                buffer.setSample (channel, sample,
                                  block == 10 ? GetParam().value : 0.01f * random.nextFloat() - 0.005f);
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
        if (block == 9)
            momentaryBefore = processor->inMomentary.load();
    }
    // Still measuring the noise (the bad block counts as 10 ms of silence)
    // and still lifting it toward the target.
    EXPECT_NEAR (processor->inMomentary.load(), momentaryBefore, 1.0f);
    EXPECT_GT (processor->inMomentary.load(), -60.0f);
    EXPECT_GT (processor->levelerGainDb.load(), 0.5f);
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

const BadSampleCase kBadSamples[] = {
    { "QuietNaN", std::numeric_limits<float>::quiet_NaN() },
    { "PositiveInfinity", std::numeric_limits<float>::infinity() },
    { "NegativeInfinity", -std::numeric_limits<float>::infinity() },
};

INSTANTIATE_TEST_SUITE_P (Processor, ProcessorNonFiniteInput, ::testing::ValuesIn (kBadSamples),
                          [] (const ::testing::TestParamInfo<BadSampleCase>& caseInfo) { return std::string (caseInfo.param.name); });
} // namespace
