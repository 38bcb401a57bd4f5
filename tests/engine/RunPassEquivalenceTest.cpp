// The run forms of the per-frame stages against the frame-by-frame calls
// they replace: a stage fed whole channel runs must end with the same state
// and give the same numbers, bit for bit, whatever the run lengths (across
// the true-peak batch of 256 frames, shorter and longer than a ring).

#include "BinauralFoldDown.h"
#include "DeClipper.h"
#include "FrameDelayPeak.h"
#include "KWeightingBank.h"
#include "SignalGenerators.h"
#include "TonalKeep.h"
#include "TruePeakLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Compares the bytes of the two values rather than using ==, so 0.0 and -0.0 count as different
// and a NaN matches an identical NaN. A float argument widens to double without loss, so two
// different floats cannot come out equal.
bool sameBits (double expected, double actual)
{
    return std::memcmp (&expected, &actual, sizeof (double)) == 0;
}

/** Loud noise with full-scale steps, so the interpolated peaks exceed the
    samples and the hold moves through the run. */
qvtest::ChannelBuffers loudProgramme (int numChannels, size_t length)
{
    qvtest::ChannelBuffers channels;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        // Each channel gets its own last argument, 17 + channel. The length is passed in seconds,
        // so the resize below fixes the count at exactly `length` frames, which the tests index
        // and compare to the end.
        auto samples = qvtest::whiteNoise (-12.0, static_cast<double> (length) / 48000.0, 48000.0, 17u + static_cast<uint64_t> (channel));
        samples.resize (length, 0.0f);
        // Frame 0 gets 1.0, frame 97 gets -0.95, frame 194 gets 1.0 again, at the same frames in
        // every channel. As 97 shares no factor with 256, the steps move to a different place in
        // each successive batch.
        for (size_t index = 0; index < samples.size(); index += 97)
            samples[index] = (index / 97) % 2 == 0 ? 1.0f : -0.95f;
        channels.push_back (std::move (samples));
    }
    return channels;
}

// One parameter row; every TEST_P below runs once for each. runLengths must not be empty, because
// its size is the divisor in nextRunLength(), and its entries must be positive: a pattern of zeros
// would never advance the loops.
struct RunCase
{
    // Becomes the last part of the test's name, so it must be unique among the cases and made only
    // of letters and digits.
    std::string name;
    int numChannels;
    /** The run lengths fed in turn, repeated until the programme ends. */
    std::vector<int> runLengths;
};

/** The next run of the case's pattern, at most the frames left. */
size_t nextRunLength (const RunCase& testCase, size_t& runIndex, size_t framesLeft)
{
    // runIndex moves on with every call and wraps round the pattern; the caller keeps it at
    // function scope so the pattern carries on between runs. With { 7, 300, 1, 13, 256 }, which
    // sums to 577, and 3000 frames, five rounds reach 2885, then come 7 and a last run of 108
    // instead of 300.
    return std::min (static_cast<size_t> (testCase.runLengths[runIndex++ % testCase.runLengths.size()]), framesLeft);
}

/** Frames position .. position + length - 1 of the programme, one at a time,
    through processFrame (called with the frame's samples, in place), each
    result kept in expected at its frame. */
template <typename FrameProcessor>
void processFrameByFrame (const qvtest::ChannelBuffers& programme, size_t position, size_t length,
                          std::vector<std::vector<float>>& expected, FrameProcessor&& processFrame)
{
    // One sample per channel, copied out of the programme, so the stage can overwrite it while the
    // programme stays intact as input for the run form.
    std::vector<float> frame (programme.size());
    for (size_t offset = 0; offset < length; ++offset)
    {
        for (size_t channel = 0; channel < programme.size(); ++channel)
            frame[channel] = programme[channel][position + offset];
        // The result goes to the frame that was just fed in. Any delay of the stage therefore
        // stays in `expected`, just as it does in a run processed in place, and the two can be
        // compared without shifting.
        processFrame (frame.data());
        for (size_t channel = 0; channel < programme.size(); ++channel)
            expected[channel][position + offset] = frame[channel];
    }
}

// Holds no state of its own: each test builds its instances in pairs, one fed by frame and one by
// run, so cases cannot influence each other.
class RunPassEquivalence : public ::testing::TestWithParam<RunCase>
{
};

// Feeds the same frames to two detectors and compares them after every run, not just at the end,
// so a failure names the end of the first run that differs.
TEST_P (RunPassEquivalence, TruePeakStoreRunMatchesFrameByFrameStore)
{
    const auto& testCase = GetParam();
    constexpr size_t kLength = 3000;
    const auto programme = loudProgramme (testCase.numChannels, kLength);

    qvam::FrameDelayPeak perFrame;
    qvam::FrameDelayPeak perRun;
    perFrame.setNumChannels (testCase.numChannels);
    perRun.setNumChannels (testCase.numChannels);

    std::vector<const float*> pointers (programme.size());
    size_t position = 0;
    size_t runIndex = 0;
    double loudestHold = 0.0;
    while (position < kLength)
    {
        const auto length = nextRunLength (testCase, runIndex, kLength - position);
        for (size_t offset = 0; offset < length; ++offset)
        {
            // store() takes one pointer per channel to the current frame's sample, so the pointers
            // are set again for each frame.
            for (size_t channel = 0; channel < programme.size(); ++channel)
                pointers[channel] = programme[channel].data() + position + offset;
            perFrame.store (pointers.data(), testCase.numChannels);
        }
        // The loop above left the pointers on the last frame of the run; storeRun() needs them
        // back at its first frame.
        for (size_t channel = 0; channel < programme.size(); ++channel)
            pointers[channel] = programme[channel].data() + position;
        perRun.storeRun (pointers.data(), testCase.numChannels, static_cast<int> (length));
        position += length;

        // The write position and windows are compared before settle(), hold and lastPeak after it.
        // Both detectors are settled at the same frames, so the checking itself cannot drive their
        // states apart.
        ASSERT_EQ (perRun.writePosition, perFrame.writePosition) << "after frame " << position;
        ASSERT_EQ (perRun.windows, perFrame.windows) << "after frame " << position;
        perFrame.settle();
        perRun.settle();
        ASSERT_TRUE (sameBits (perFrame.hold, perRun.hold)) << perFrame.hold << " against " << perRun.hold << " after frame " << position;
        ASSERT_TRUE (sameBits (perFrame.lastPeak, perRun.lastPeak)) << "after frame " << position;
        // Sampled at run ends only, since hold is read only after settle().
        loudestHold = std::max (loudestHold, static_cast<double> (perFrame.hold));
    }
    EXPECT_GT (loudestHold, 1.0) << "the programme must have inter-sample peaks over full scale";
}

TEST_P (RunPassEquivalence, BinauralFoldDownRunMatchesFrameByFrame)
{
    const auto& testCase = GetParam();
    constexpr size_t kLength = 2000;
    const auto programme = loudProgramme (testCase.numChannels, kLength);

    std::vector<qvam::SpeakerPosition> positions;
    std::vector<double> weights;
    for (int channel = 0; channel < testCase.numChannels; ++channel)
    {
        // Index 3 is the LFE only in layouts of six or more channels; the mono and stereo cases
        // have none. It gets a weight of 0.0 and a false flag in its position.
        const bool lfe = testCase.numChannels >= 6 && channel == 3;
        // Every channel has its own position value and, LFE aside, its own weight, so swapped
        // channels would change the output. Channel 0 gets -110 and 1.0, channel 5 gets 95 and
        // 1.5.
        positions.push_back ({ -110.0 + 41.0 * channel, ! lfe });
        weights.push_back (lfe ? 0.0 : 1.0 + 0.1 * channel);
    }
    qvam::BinauralFoldDown perFrame;
    qvam::BinauralFoldDown perRun;
    for (auto* foldDown : { &perFrame, &perRun })
    {
        foldDown->setSpeakerLayout (positions.data(), static_cast<int> (positions.size()));
        foldDown->prepare (96000.0, testCase.numChannels, weights.data(), static_cast<int> (weights.size()));
    }
    // With a ring of only a few frames the equality checks below would say little about how a run
    // reads and wraps its delays.
    ASSERT_GT (perFrame.ringLength, 3) << "the ring must hold real delays";

    std::vector<float> expectedA (kLength), expectedB (kLength), actualA (kLength), actualB (kLength);
    std::vector<float> frame (programme.size());
    std::vector<const float*> pointers (programme.size());
    size_t position = 0;
    size_t runIndex = 0;
    while (position < kLength)
    {
        const auto length = nextRunLength (testCase, runIndex, kLength - position);
        for (size_t offset = 0; offset < length; ++offset)
        {
            for (size_t channel = 0; channel < programme.size(); ++channel)
                frame[channel] = programme[channel][position + offset];
            // Unlike the other stages here, the fold-down does not work in place: it reads the
            // frame and writes two separate output samples.
            perFrame.processFrame (frame.data(), testCase.numChannels, expectedA[position + offset], expectedB[position + offset]);
        }
        for (size_t channel = 0; channel < programme.size(); ++channel)
            pointers[channel] = programme[channel].data() + position;
        // The outputs are offset by position as well, so successive runs fill both arrays without
        // gaps and the whole programme can be compared after the loop.
        perRun.processRun (pointers.data(), testCase.numChannels, static_cast<int> (length), actualA.data() + position,
                           actualB.data() + position);
        position += length;
        ASSERT_EQ (perRun.writePosition, perFrame.writePosition) << "after frame " << position;
    }
    EXPECT_EQ (std::memcmp (expectedA.data(), actualA.data(), kLength * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (expectedB.data(), actualB.data(), kLength * sizeof (float)), 0);
    EXPECT_EQ (perRun.rings, perFrame.rings);
    // Two silent outputs would also be equal, so this shows that the comparison had a signal to
    // work on.
    EXPECT_GT (qvtest::rms (actualA), 0.01) << "the ear signals must carry the programme";
}

// Runs two stages in series, the tonal keep and then the K-weighting, once channel by channel and
// once with all channels in a single call. Both sides use the same run lengths; only the grouping
// of channels differs.
TEST_P (RunPassEquivalence, FiltersSideBySideMatchOneChannelAtATime)
{
    const auto& testCase = GetParam();
    constexpr size_t kLength = 1500;
    const auto programme = loudProgramme (testCase.numChannels, kLength);

    // K-weighting: a zero weight (LFE) among the channels adds nothing.
    qvam::KWeightingBank oneByOne;
    // Channels with an even index weigh 1.0 and those with an odd index 1.41, apart from index 3.
    // A weight applied to the wrong neighbour would thus show in the energies.
    qvam::KWeightingBank sideBySide;
    for (auto* bank : { &oneByOne, &sideBySide })
    {
        bank->prepare (44100.0, testCase.numChannels);
        for (int channel = 0; channel < testCase.numChannels; ++channel)
            bank->setChannelWeight (channel, channel == 3 ? 0.0 : 1.0 + 0.41 * (channel % 2));
    }
    // The tonal keep at a 9 dB boost, so every shelf shapes the signal.
    qvam::TonalKeep tonalKeep;
    tonalKeep.prepare (44100.0);
    tonalKeep.updateCoefficients (9.0);
    // Both sides read the same coefficients from one TonalKeep. The filter memory lives outside
    // it, one state per channel and side, and must last across runs, so it is declared before the
    // loop.
    std::vector<qvam::TonalKeep::FilterState> oneByOneStates (programme.size()), sideBySideStates (programme.size());

    auto expected = programme;
    auto actual = programme;
    // The K-weighting adds each channel's weighted energy to the same array, so the arrays must
    // start at zero. Floating-point sums depend on their order, so bit equality also needs the
    // channels added in the same order on both sides.
    std::vector<double> expectedEnergies (kLength, 0.0), actualEnergies (kLength, 0.0);
    std::vector<float*> runs (programme.size());
    std::vector<qvam::TonalKeep::FilterState*> states (programme.size());
    size_t position = 0;
    size_t runIndex = 0;
    while (position < kLength)
    {
        const auto length = nextRunLength (testCase, runIndex, kLength - position);
        for (size_t channel = 0; channel < programme.size(); ++channel)
        {
            float* const samples = expected[channel].data() + position;
            // The shelves overwrite the samples first, and the K-weighting then measures the
            // filtered result. Swapping the two calls would measure the unfiltered programme on
            // this side only.
            qvam::TonalKeep::processRun (tonalKeep.sections, samples, static_cast<int> (length), oneByOneStates[channel]);
            oneByOne.processRun (static_cast<int> (channel), samples, static_cast<int> (length), expectedEnergies.data() + position);
            runs[channel] = actual[channel].data() + position;
            states[channel] = &sideBySideStates[channel];
        }
        qvam::TonalKeep::processRuns (tonalKeep.sections, runs.data(), testCase.numChannels, static_cast<int> (length), states.data());
        // Copies the pointers, not the samples, because a float** does not convert to a const
        // float**. They point at the samples that processRuns() has just filtered in place.
        std::vector<const float*> filtered (runs.begin(), runs.end());
        sideBySide.processRuns (filtered.data(), testCase.numChannels, static_cast<int> (length), actualEnergies.data() + position);
        position += length;
    }
    for (size_t channel = 0; channel < programme.size(); ++channel)
    {
        EXPECT_EQ (std::memcmp (expected[channel].data(), actual[channel].data(), kLength * sizeof (float)), 0) << "channel " << channel;
        EXPECT_NE (expected[channel], programme[channel]) << "the shelves must change channel " << channel;
        // What the filters hold after the last frame no longer reaches any output, so some of the
        // state values are compared directly.
        EXPECT_TRUE (sameBits (oneByOne.channels[channel].s1, sideBySide.channels[channel].s1)) << "channel " << channel;
        EXPECT_TRUE (sameBits (oneByOne.channels[channel].t2, sideBySide.channels[channel].t2)) << "channel " << channel;
        EXPECT_TRUE (sameBits (oneByOneStates[channel].z1[3], sideBySideStates[channel].z1[3])) << "channel " << channel;
    }
    EXPECT_EQ (std::memcmp (expectedEnergies.data(), actualEnergies.data(), kLength * sizeof (double)), 0);
    EXPECT_GT (*std::max_element (actualEnergies.begin(), actualEnergies.end()), 0.01);
}

// The de-clipper's run against its frame-by-frame calls, on a loud sine
// clipped flat at full scale in every channel (each channel at its own
// frequency, so the clipped runs fall differently), with the stage on for
// the first half and off for the second.
TEST_P (RunPassEquivalence, DeClipperRunMatchesFrameByFrame)
{
    const auto& testCase = GetParam();
    constexpr size_t kLength = 4000;
    const auto numChannels = static_cast<size_t> (testCase.numChannels);
    qvtest::ChannelBuffers programme;
    for (size_t channel = 0; channel < numChannels; ++channel)
    {
        // Channel 0 runs at 150 Hz, a period of 320 frames at 48 kHz, and channel 11 at 590 Hz,
        // about 81 frames.
        auto samples = qvtest::sine (150.0 + 40.0 * static_cast<double> (channel), 1.6, static_cast<double> (kLength) / 48000.0, 48000.0);
        samples.resize (kLength, 0.0f);
        for (auto& sample : samples)
            sample = std::clamp (sample, -1.0f, 1.0f);
        programme.push_back (std::move (samples));
    }

    qvam::DeClipper perFrame;
    qvam::DeClipper perRun;
    perFrame.prepare (testCase.numChannels);
    perRun.prepare (testCase.numChannels);

    std::vector<std::vector<float>> expected (numChannels, std::vector<float> (kLength));
    auto actual = programme;
    std::vector<float*> runs (numChannels);
    size_t position = 0;
    size_t runIndex = 0;
    size_t numRebuilt = 0;
    while (position < kLength)
    {
        const auto length = nextRunLength (testCase, runIndex, kLength - position);
        // The switch is decided at the start of a run and holds for all of it. With runs of 1000
        // and 511 the third run starts at 1511, so the stage stays on until frame 2511, not 2000.
        perFrame.on = position < kLength / 2;
        perRun.on = perFrame.on;
        processFrameByFrame (programme, position, length, expected, [&] (float* frame) {
            perFrame.processFrame (frame, testCase.numChannels);
            // The input was clamped to -1 .. 1, so a sample above 1 in magnitude can only come
            // from the stage itself.
            for (size_t channel = 0; channel < numChannels; ++channel)
                numRebuilt += std::abs (frame[channel]) > 1.0f ? 1 : 0;
        });
        for (size_t channel = 0; channel < numChannels; ++channel)
            runs[channel] = actual[channel].data() + position;
        perRun.processRun (runs.data(), testCase.numChannels, static_cast<int> (length));
        position += length;

        ASSERT_EQ (perFrame.writePosition, perRun.writePosition) << "after frame " << position;
        ASSERT_EQ (perFrame.rings, perRun.rings) << "after frame " << position;
    }
    for (size_t channel = 0; channel < numChannels; ++channel)
        EXPECT_EQ (std::memcmp (expected[channel].data(), actual[channel].data(), kLength * sizeof (float)), 0) << "channel " << channel;
    EXPECT_GT (numRebuilt, 100u) << "the de-clipper must rebuild the clipped runs over full scale";
}

/** The limiter's run against its frame-by-frame calls at one sample rate. */
void expectLimiterRunMatchesFrameByFrame (const RunCase& testCase, double sampleRateHz)
{
    // Long enough to pass through every setting below. The programme is the same at both sample
    // rates; only the limiter's prepare() sees the difference.
    constexpr size_t kLength = 12000;
    const auto programme = loudProgramme (testCase.numChannels, kLength);
    const auto numChannels = static_cast<size_t> (testCase.numChannels);

    qvam::TruePeakLimiter perFrame;
    qvam::TruePeakLimiter perRun;
    perFrame.prepare (sampleRateHz, testCase.numChannels);
    perRun.prepare (sampleRateHz, testCase.numChannels);

    // Settings by frame: RMS detection from the start, a ceiling lowered by
    // 2 dB after 3000 frames, Peak detection from 6000 and the limiter off
    // from 9000 to 10000.
    const auto setParameters = [] (qvam::TruePeakLimiter& limiter, size_t frame)
    {
        // Evaluated at the first frame of a run, so a change may come late. With runs of 256 and
        // 33 the run starting at 2890 still has the -1 dB ceiling, and -3 dB applies from frame
        // 3146.
        limiter.setParameters (frame < 9000 || frame >= 10000, qvam::TruePeakLimiter::kModeTransparent,
                               frame < 6000 ? qvam::TruePeakLimiter::kDetectionRms : qvam::TruePeakLimiter::kDetectionPeak,
                               frame < 3000 ? -1.0 : -3.0);
    };

    std::vector<std::vector<float>> expected (numChannels, std::vector<float> (kLength));
    auto actual = programme;
    std::vector<float*> runs (numChannels);
    std::vector<const float*> constRuns (numChannels);
    // Holds one bound per frame of a run, which is why the run length below is capped at
    // kBatchFrames.
    std::vector<float> bounds (qvam::FrameDelayPeak::kBatchFrames);
    size_t position = 0;
    size_t runIndex = 0;
    float deepestGainDb = 0.0f;
    bool glided = false;
    while (position < kLength)
    {
        // What the cap cuts off is not carried over: the next run takes the next entry of the
        // pattern. Lengths of 1000 and 511 thus both become full batches, and only the last run is
        // shorter.
        const auto length = std::min<size_t> (nextRunLength (testCase, runIndex, kLength - position), qvam::FrameDelayPeak::kBatchFrames);
        // Settings change only between runs, as between the engine's blocks.
        setParameters (perFrame, position);
        setParameters (perRun, position);
        processFrameByFrame (programme, position, length, expected, [&] (float* frame) {
            perFrame.process (frame, testCase.numChannels);
            deepestGainDb = std::min (deepestGainDb, perFrame.gainDb);
            // Strictly between the two settings, so a ceiling that jumped straight from -1 to -3
            // would not count as a glide.
            glided = glided || (perFrame.smoothedCeilingDbtp < -1.0 && perFrame.smoothedCeilingDbtp > -3.0);
        });
        for (size_t channel = 0; channel < numChannels; ++channel)
        {
            runs[channel] = actual[channel].data() + position;
            constRuns[channel] = runs[channel];
        }
        // Must come before processRun(), which overwrites these same samples in place; afterwards
        // the bounds would be taken from the output instead of the input.
        perRun.boundsAhead (constRuns.data(), testCase.numChannels, static_cast<int> (length), bounds.data());
        perRun.processRun (runs.data(), testCase.numChannels, static_cast<int> (length), bounds.data());
        position += length;

        // The whole visible state is compared after each run, because a difference in gain or hold
        // could stay inaudible until much later frames.
        ASSERT_TRUE (sameBits (perFrame.gain, perRun.gain)) << "after frame " << position;
        ASSERT_TRUE (sameBits (perFrame.gainInUseDb, perRun.gainInUseDb)) << "after frame " << position;
        ASSERT_TRUE (sameBits (perFrame.rmsPower, perRun.rmsPower)) << "after frame " << position;
        ASSERT_TRUE (sameBits (perFrame.rmsGainDb, perRun.rmsGainDb)) << "after frame " << position;
        ASSERT_TRUE (sameBits (perFrame.sustainFrames, perRun.sustainFrames)) << "after frame " << position;
        ASSERT_TRUE (sameBits (perFrame.smoothedCeilingDbtp, perRun.smoothedCeilingDbtp)) << "after frame " << position;
        // gainDb is a float compared with ==, so here 0.0 and -0.0 pass as equal, unlike in the
        // sameBits() checks.
        ASSERT_EQ (perFrame.gainDb, perRun.gainDb) << "after frame " << position;
        ASSERT_EQ (perFrame.holdFramesLeft, perRun.holdFramesLeft) << "after frame " << position;
        ASSERT_EQ (perFrame.frameCounter, perRun.frameCounter) << "after frame " << position;
        ASSERT_EQ (perFrame.writePosition, perRun.writePosition) << "after frame " << position;
        ASSERT_EQ (perFrame.gainRingDb, perRun.gainRingDb) << "after frame " << position;
        ASSERT_EQ (perFrame.detector.windows, perRun.detector.windows) << "after frame " << position;
    }
    for (size_t channel = 0; channel < numChannels; ++channel)
        EXPECT_EQ (std::memcmp (expected[channel].data(), actual[channel].data(), kLength * sizeof (float)), 0) << "channel " << channel;
    // A limiter that hardly acted would pass the comparisons with its gain near 0 dB, leaving the
    // attack and release paths untried.
    EXPECT_LT (deepestGainDb, -4.0f) << "the limiter must cut by more than 4 dB";
    EXPECT_TRUE (glided) << "the ceiling must glide within the programme";
}

// The limiter's run, bounded ahead as the engine bounds it, against its
// frame-by-frame process() without bounds: in Peak and RMS detection, through
// a lowered ceiling's glide and a stretch switched off, on a programme that
// it cuts deeply.
TEST_P (RunPassEquivalence, LimiterRunMatchesFrameByFrame)
{
    // At 8 kHz the gain ring (L + 21 frames) is shorter than the run's
    // pieces, at 48 kHz longer.
    for (const double sampleRateHz : { 48000.0, 8000.0 })
    {
        // Adds the rate to each failure message; both passes fail on the same lines of the helper
        // and could not be told apart otherwise.
        SCOPED_TRACE (sampleRateHz);
        // A failed ASSERT leaves only the helper, so the second rate still runs after the first
        // has failed.
        expectLimiterRunMatchesFrameByFrame (GetParam(), sampleRateHz);
    }
}

// Six cases for five tests. Runs of 1 are the degenerate form, 300, 600 and 1000 exceed a batch of
// 256, and 256 fills it exactly. Only the cases with six or more channels reach the zero-weight
// channel at index 3.
INSTANTIATE_TEST_SUITE_P (
    Runs, RunPassEquivalence,
    ::testing::Values (RunCase { "MonoSingleFrames", 1, { 1 } }, RunCase { "StereoOddRuns", 2, { 7, 300, 1, 13, 256 } },
                       RunCase { "StereoLongRuns", 2, { 1000, 511 } }, RunCase { "SurroundChunks", 6, { 256, 33 } },
                       RunCase { "SevenChannelsOddRuns", 7, { 5, 129 } },
                       RunCase { "ImmersiveMixed", 12, { 3, 250, 600 } }),
    [] (const ::testing::TestParamInfo<RunCase>& caseInfo) { return caseInfo.param.name; });
} // namespace
