// Input no real programme carries but hosts and broken sources deliver: NaN
// and infinities, denormals, full-scale squares, DC and finite values far
// beyond full scale. The wet path must stay finite and under the ceiling;
// the bypass paths must keep promising the input bit for bit.

#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChannels = 2;

/** Every float the engine hands the processor's snapshot, by name. */
std::vector<std::pair<const char*, float>> meterFloats (const qvam::MeterValues& meters)
{
    return {
        { "inMomentary", meters.inMomentary },     { "inShortTerm", meters.inShortTerm },
        { "inIntegrated", meters.inIntegrated },   { "inLra", meters.inLra },
        { "inTruePeak", meters.inTruePeak },       { "outMomentary", meters.outMomentary },
        { "outShortTerm", meters.outShortTerm },   { "outIntegrated", meters.outIntegrated },
        { "outLra", meters.outLra },               { "outTruePeak", meters.outTruePeak },
        { "levelerGainDb", meters.levelerGainDb }, { "transientCutDb", meters.transientCutDb },
        { "limiterCutDb", meters.limiterCutDb },   { "tonalLowDb", meters.tonalLowDb },
        { "tonalHighDb", meters.tonalHighDb },     { "inPeakDbfs", meters.inPeakDbfs },
        { "outPeakDbfs", meters.outPeakDbfs },     { "binauralIntegrated", meters.binauralIntegrated },
        { "binauralShortTerm", meters.binauralShortTerm }, { "binauralGapLu", meters.binauralGapLu },
        { "guardDb", meters.guardDb },
    };
}

uint32_t bitsOf (float sample)
{
    uint32_t bits = 0;
    std::memcpy (&bits, &sample, sizeof bits);
    return bits;
}

/** The full default chain with the de-clipper on as well: every stage that
    keeps state sees the input. */
qvam::EngineParameters fullChainParameters()
{
    qvam::EngineParameters parameters;
    parameters.deClip = true;
    return parameters;
}

//==============================================================================
struct NonFiniteCase
{
    const char* name;
    float badValue;
    double startSeconds;
    size_t runLength;
    /** -1 for every channel. */
    int channel;
};

void PrintTo (const NonFiniteCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

const NonFiniteCase kNonFiniteCases[] = {
    { "OneNaNOnTheLeft", std::numeric_limits<float>::quiet_NaN(), 1.0, 1, 0 },
    { "OneNaNOnBothChannels", std::numeric_limits<float>::quiet_NaN(), 1.0, 1, -1 },
    { "SignallingNaN", std::numeric_limits<float>::signaling_NaN(), 1.0, 1, 1 },
    { "PositiveInfinity", std::numeric_limits<float>::infinity(), 1.0, 1, 0 },
    { "NegativeInfinity", -std::numeric_limits<float>::infinity(), 1.0, 1, -1 },
    { "NaNForTenMilliseconds", std::numeric_limits<float>::quiet_NaN(), 0.5, 480, -1 },
    { "InfinityForHalfASecond", std::numeric_limits<float>::infinity(), 0.3, 24000, 1 },
    { "NaNInTheFirstSample", std::numeric_limits<float>::quiet_NaN(), 0.0, 1, -1 },
};

class NonFiniteInput : public ::testing::TestWithParam<NonFiniteCase>
{
protected:
    /** Two seconds of stereo pink noise 20 dB under the target, with the
        case's bad samples written over it (or zeros, for the reference). */
    static qvtest::ChannelBuffers programme (const NonFiniteCase& testCase, float written)
    {
        qvtest::ChannelBuffers channels { qvtest::pinkNoise (-43.0, 2.0, kRate, 31), qvtest::pinkNoise (-43.0, 2.0, kRate, 32) };
        const auto start = qvtest::secondsToSamples (testCase.startSeconds, kRate);
        for (int channel = 0; channel < kChannels; ++channel)
            if (testCase.channel < 0 || testCase.channel == channel)
                for (size_t index = start; index < start + testCase.runLength; ++index)
                    channels[static_cast<size_t> (channel)][index] = written;
        return channels;
    }
};

// A non-finite sample enters the wet path as silence, so the whole output
// and every meter are exactly what the same programme with zeros there gives:
// finite from the first frame on, and the meters keep measuring.
TEST_P (NonFiniteInput, IsTakenAsSilenceByTheWetPath)
{
    const auto& testCase = GetParam();
    auto hostile = programme (testCase, testCase.badValue);
    auto reference = programme (testCase, 0.0f);

    qvam::LevelerEngine hostileEngine;
    qvam::LevelerEngine referenceEngine;
    qvtest::prepareEngine (hostileEngine, kRate, kChannels, fullChainParameters());
    qvtest::prepareEngine (referenceEngine, kRate, kChannels, fullChainParameters());
    qvtest::runEngine (hostileEngine, hostile, 441);
    qvtest::runEngine (referenceEngine, reference, 441);

    for (size_t channel = 0; channel < hostile.size(); ++channel)
        for (size_t index = 0; index < hostile[channel].size(); ++index)
        {
            ASSERT_TRUE (std::isfinite (hostile[channel][index])) << "channel " << channel << " frame " << index;
            ASSERT_EQ (bitsOf (hostile[channel][index]), bitsOf (reference[channel][index]))
                << "channel " << channel << " frame " << index;
        }

    const auto hostileMeters = meterFloats (hostileEngine.readMeters());
    const auto referenceMeters = meterFloats (referenceEngine.readMeters());
    for (size_t index = 0; index < hostileMeters.size(); ++index)
    {
        EXPECT_TRUE (std::isfinite (hostileMeters[index].second)) << hostileMeters[index].first;
        EXPECT_EQ (hostileMeters[index].second, referenceMeters[index].second) << hostileMeters[index].first;
    }
    // The meters are alive: the programme is measured near its level and the
    // leveler is lifting it.
    EXPECT_GT (hostileEngine.readMeters().inShortTerm, -50.0f);
    EXPECT_GT (hostileEngine.readMeters().levelerGainDb, 1.0f);
}

// The internal bypass promises the input delayed by the latency, bit for
// bit, and so carries a NaN or an infinity through unchanged. (The settled
// crossfade still multiplies the dry sample by 1 - wetMix in double, which
// quiets a signalling NaN: it comes out a NaN, the payload otherwise kept.)
TEST_P (NonFiniteInput, SettledInternalBypassPassesTheInputBitForBit)
{
    const auto& testCase = GetParam();
    auto parameters = fullChainParameters();
    parameters.bypass = true;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, kRate, kChannels, parameters);
    const auto input = programme (testCase, testCase.badValue);
    auto output = input;
    qvtest::runEngine (engine, output, 512);

    const auto latency = static_cast<size_t> (engine.getLatencySamples());
    for (size_t channel = 0; channel < input.size(); ++channel)
        for (size_t index = 0; index + latency < input[channel].size(); ++index)
        {
            const float delivered = output[channel][index + latency];
            const float given = input[channel][index];
            if (std::isnan (given))
                ASSERT_TRUE (std::isnan (delivered)) << "channel " << channel << " frame " << index;
            else
                ASSERT_EQ (bitsOf (delivered), bitsOf (given)) << "channel " << channel << " frame " << index;
        }
}

INSTANTIATE_TEST_SUITE_P (Engine, NonFiniteInput, ::testing::ValuesIn (kNonFiniteCases),
                          [] (const ::testing::TestParamInfo<NonFiniteCase>& caseInfo) { return std::string (caseInfo.param.name); });

//==============================================================================
struct ExtremeCase
{
    const char* name;
    /** The sample at frame index, at the given rate. */
    float (*sampleAt) (size_t index, double rateHz);
};

void PrintTo (const ExtremeCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

float squareAt (size_t index, double rateHz, double frequencyHz, float amplitude)
{
    const auto period = std::max<size_t> (2, static_cast<size_t> (rateHz / frequencyHz));
    return (index % period) < period / 2 ? amplitude : -amplitude;
}

const ExtremeCase kExtremeCases[] = {
    { "FullScaleSquare100Hz", [] (size_t index, double rate) { return squareAt (index, rate, 100.0, 1.0f); } },
    { "FullScaleSquareAtNyquistOver2", [] (size_t index, double) { return (index / 2) % 2 == 0 ? 1.0f : -1.0f; } },
    { "PositiveFullScaleDc", [] (size_t, double) { return 1.0f; } },
    { "NegativeFullScaleDc", [] (size_t, double) { return -1.0f; } },
    { "SquareOfPlusMinus1e30", [] (size_t index, double rate) { return squareAt (index, rate, 50.0, 1.0e30f); } },
    { "DcOf1e30", [] (size_t, double) { return 1.0e30f; } },
    { "AlternatingPlusMinus1e30", [] (size_t index, double) { return index % 2 == 0 ? 1.0e30f : -1.0e30f; } },
    { "DenormalSquare", [] (size_t index, double rate) { return squareAt (index, rate, 100.0, 1.0e-40f); } },
    { "SmallestDenormal", [] (size_t index, double) { return index % 3 == 0 ? std::numeric_limits<float>::denorm_min() : 0.0f; } },
    { "QuietNoiseWith1e30Burst",
      [] (size_t index, double rate)
      {
          const auto burstStart = static_cast<size_t> (0.4 * rate);
          const auto burstEnd = burstStart + static_cast<size_t> (0.05 * rate);
          const float noise = static_cast<float> (((index * 2654435761u) % 2001) / 1000.0 - 1.0) * 0.01f;
          return index >= burstStart && index < burstEnd ? 1.0e30f : noise;
      } },
};

class ExtremeInput : public ::testing::TestWithParam<std::tuple<ExtremeCase, double>>
{
};

// The wet path with the limiter on and the bypass off: every sample finite
// and at or under the ceiling, every meter value finite, for a second of
// each signal at rates from 8 kHz to 384 kHz.
TEST_P (ExtremeInput, OutputStaysFiniteAndUnderTheCeiling)
{
    const auto& [testCase, rate] = GetParam();
    const auto parameters = fullChainParameters();
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, rate, kChannels, parameters);

    const auto length = qvtest::secondsToSamples (1.0, rate);
    qvtest::ChannelBuffers channels (kChannels, std::vector<float> (length));
    for (size_t index = 0; index < length; ++index)
    {
        channels[0][index] = testCase.sampleAt (index, rate);
        channels[1][index] = -testCase.sampleAt (index, rate);
    }
    const auto ceilingSample = static_cast<float> (qvtest::dbToLinear (parameters.ceiling));

    qvtest::runEngine (engine, channels, 0, length, 1000,
                       [&] (size_t)
                       {
                           for (const auto& [name, value] : meterFloats (engine.readMeters()))
                               ASSERT_TRUE (std::isfinite (value)) << name;
                       });
    for (size_t channel = 0; channel < channels.size(); ++channel)
        for (size_t index = 0; index < length; ++index)
        {
            const float sample = channels[channel][index];
            ASSERT_TRUE (std::isfinite (sample)) << "channel " << channel << " frame " << index;
            ASSERT_LE (std::abs (sample), ceilingSample) << "channel " << channel << " frame " << index;
        }
}

INSTANTIATE_TEST_SUITE_P (Engine, ExtremeInput,
                          ::testing::Combine (::testing::ValuesIn (kExtremeCases), ::testing::Values (8000.0, 44100.0, 384000.0)),
                          [] (const ::testing::TestParamInfo<std::tuple<ExtremeCase, double>>& caseInfo)
                          {
                              return std::string (std::get<0> (caseInfo.param).name) + "_"
                                     + std::to_string (static_cast<int> (std::get<1> (caseInfo.param))) + "Hz";
                          });
} // namespace
