// The control paths of the leveler and the transient stage against the
// straightforward form they replace, kept here: decibels through log10 and
// pow, and the transient stage's tests taken in decibels on every frame. The
// fast forms compare in the linear domain where only a threshold is decided
// and go through the natural logarithm and exponential; their gains must
// stay within 1e-9 dB of the plain form on every frame.

#include "AdaptiveLeveler.h"
#include "EngineMath.h"
#include "SignalGenerators.h"
#include "TransientStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
/** Far below anything audible or the 1e-6 dB the chain allows. */
constexpr double kGainToleranceDb = 1.0e-9;
constexpr double kRate = 48000.0;

// Reference conversion. Levels at or below the floor amplitude return the fixed floor, which also
// keeps log10 from giving minus infinity at zero.
double plainAmplitudeToDb (double amplitude)
{
    return amplitude > qvam::kAmplitudeFloor ? 20.0 * std::log10 (amplitude) : qvam::kDbFloor;
}

TEST (DecibelConversions, MatchLog10AndPowAcrossTheRange)
{
    // The sweep multiplies, so its points are evenly spaced in decibels (about 2.7 dB apart) and
    // small amplitudes are tested as densely as large ones.
    for (double amplitude = 1.0e-12; amplitude < 1.0e4; amplitude *= 1.37)
    {
        EXPECT_NEAR (qvam::amplitudeToDb (amplitude), plainAmplitudeToDb (amplitude), 1.0e-12) << amplitude;
        EXPECT_NEAR (qvam::powerToDb (amplitude), 10.0 * std::log10 (amplitude), 1.0e-12) << amplitude;
    }
    // Compared exactly, because the floor is a constant and not the result of a logarithm.
    EXPECT_EQ (qvam::amplitudeToDb (1.0e-12), qvam::kDbFloor);
    EXPECT_EQ (qvam::amplitudeToDb (0.0), qvam::kDbFloor);
    for (double gainDb = -240.0; gainDb <= 60.0; gainDb += 0.37)
    {
        const double plain = std::pow (10.0, gainDb / 20.0);
        // The quotient is tested, not the difference: the amplitudes run from 1e-12 to 1e3, and an
        // absolute tolerance of 1e-14 would say little about the smallest.
        EXPECT_NEAR (qvam::dbToAmplitude (gainDb) / plain, 1.0, 1.0e-14) << gainDb;
    }
    // Steps of 0.37 from -240 never land on 0 dB, so unity is checked separately, and exactly.
    EXPECT_EQ (qvam::dbToAmplitude (0.0), 1.0);
}

/** The transient stage's frame as written before the linear-domain test:
    both envelopes in dB on every frame. */
struct PlainTransientStage
{
    // Copies the stage with its settings, coefficients and envelopes, so both forms start from the
    // same state. Build it after the stage is fully set up; later changes to the original do not
    // reach the copy.
    explicit PlainTransientStage (const qvam::TransientStage& prepared) : stage (prepared) {}

    double processFrame (const float* frame, int numFrameChannels)
    {
        // The loudest channel of the frame drives both envelopes, so one gain serves all channels.
        float largest = 0.0f;
        for (int channel = 0; channel < numFrameChannels; ++channel)
            largest = std::max (largest, std::abs (frame[channel]));
        const auto magnitude = static_cast<double> (largest);
        // The envelopes advance even while the stage is off or its depth is zero, so they are
        // current when it comes back on.
        stage.fastEnvelope += (magnitude - stage.fastEnvelope) * stage.fastEnvelopeCoeff;
        stage.slowEnvelope += (magnitude - stage.slowEnvelope) * stage.slowEnvelopeCoeff;
        double targetDb = 0.0;
        // When this fails the target stays 0 dB and the gain glides back to unity at the release
        // rate instead of jumping.
        if (stage.on && stage.depthDb > 0.0)
        {
            const double fastDb = plainAmplitudeToDb (stage.fastEnvelope);
            const double slowDb = plainAmplitudeToDb (stage.slowEnvelope);
            // With threshold 7.5, ratio 0.5 and depth 4, a fast envelope at -20 dB over a slow one
            // at -30 dB is 2.5 dB past the threshold and asks for a 1.25 dB cut; from 8 dB past it
            // the depth caps the cut.
            if (fastDb > qvam::TransientStage::kActivityFloorDb && fastDb > slowDb + stage.thresholdDb)
                targetDb = -std::min ((fastDb - slowDb - stage.thresholdDb) * stage.ratio, stage.depthDb);
        }
        // A falling gain, meaning a deepening cut, moves with the attack coefficient, a recovering
        // one with the release coefficient.
        stage.gainDb += (targetDb - stage.gainDb) * (stage.gainDb > targetDb ? stage.attackCoeff : stage.releaseCoeff);
        return stage.gainDb;
    }

    qvam::TransientStage stage;
};

struct TransientCase
{
    // Becomes part of the GoogleTest name, so it must be unique and hold only letters, digits and
    // underscores. The test also reads its prefix.
    std::string name;
    std::vector<float> signal;
    double thresholdDb;
    double ratio;
    double depthDb;
};

/** Drum-like hits over a quiet bed, the same right at the -60 dBFS activity
    floor, a steady sine (no transient at all) and loud noise, under the
    default threshold and a low and a high one. */
std::vector<TransientCase> transientCases()
{
    auto hits = [] (double bedDbfs, double hitGainDb) {
        auto bed = qvtest::pinkNoise (bedDbfs, 1.0, kRate, 17);
        const auto hitLength = qvtest::secondsToSamples (0.01, kRate);
        const double hitAmplitude = qvtest::dbToLinear (bedDbfs + hitGainDb);
        // The bound keeps a whole hit inside the bed. With 48000 samples and hits of 480, they
        // start at 2000, 11000 and so on up to 47000, six in all, each fading linearly.
        for (size_t start = 2000; start + hitLength < bed.size(); start += 9000)
            for (size_t offset = 0; offset < hitLength; ++offset)
                bed[start + offset] += static_cast<float> (hitAmplitude * (1.0 - static_cast<double> (offset) / hitLength)
                                                           * std::sin (0.3 * static_cast<double> (offset)));
        return bed;
    };
    std::vector<TransientCase> cases;
    for (const double thresholdDb : { 7.5, 1.0, 20.0 })
    {
        // The cast drops the fraction, so 7.5 gives "_threshold7" without a decimal point. Two
        // thresholds with the same whole part would produce duplicate names.
        const auto suffix = "_threshold" + std::to_string (static_cast<int> (thresholdDb));
        cases.push_back ({ "hitsOverQuietBed" + suffix, hits (-40.0, 25.0), thresholdDb, 0.5, 4.0 });
        cases.push_back ({ "hitsAtActivityFloor" + suffix, hits (-75.0, 15.0), thresholdDb, 0.55, 6.0 });
        cases.push_back ({ "steadySine" + suffix, qvtest::sine (440.0, 0.3, 1.0, kRate), thresholdDb, 0.4, 4.0 });
        cases.push_back ({ "loudNoise" + suffix, qvtest::whiteNoise (-10.0, 1.0, kRate, 5), thresholdDb, 0.5, 12.0 });
    }
    return cases;
}

class TransientEquivalenceTest : public ::testing::TestWithParam<TransientCase>
{
};

TEST_P (TransientEquivalenceTest, GainFollowsThePlainFormOnEveryFrame)
{
    const auto& testCase = GetParam();
    qvam::TransientStage stage;
    stage.prepare (kRate);
    stage.thresholdDb = testCase.thresholdDb;
    stage.ratio = testCase.ratio;
    stage.depthDb = testCase.depthDb;
    // Taken after the three settings above, so the copy carries them.
    PlainTransientStage plain (stage);

    double deepestCutDb = 0.0;
    for (size_t frame = 0; frame < testCase.signal.size(); ++frame)
    {
        const double expectedDb = plain.processFrame (&testCase.signal[frame], 1);
        // Stops at the first frame that differs, since the gain and envelopes carry state and
        // later frames would only repeat the error.
        ASSERT_NEAR (stage.processFrame (&testCase.signal[frame], 1), expectedDb, kGainToleranceDb) << "frame " << frame;
        deepestCutDb = std::min (deepestCutDb, expectedDb);
    }
    // True when the name starts with this prefix, whatever the threshold. The other signals need
    // not produce a cut.
    if (testCase.name.rfind ("hitsOverQuietBed", 0) == 0)
    {
        EXPECT_LT (deepestCutDb, -0.5) << "the hits must be cut, or the comparison proves nothing";
    }
}

INSTANTIATE_TEST_SUITE_P (Signals, TransientEquivalenceTest, ::testing::ValuesIn (transientCases()),
                          [] (const ::testing::TestParamInfo<TransientCase>& paramInfo) { return paramInfo.param.name; });

/** The leveler's frame with its loudness taken through log10. */
double plainLevelerFrame (qvam::AdaptiveLeveler& leveler, double detectorEnergy)
{
    using qvam::AdaptiveLeveler;
    // The power floor keeps both smoothed powers above zero, so the logarithms below stay finite
    // in silence.
    leveler.fastPower = std::max (leveler.fastPower + (detectorEnergy - leveler.fastPower) * leveler.fastCoeff, AdaptiveLeveler::kPowerFloor);
    leveler.slowPower = std::max (leveler.slowPower + (detectorEnergy - leveler.slowPower) * leveler.slowCoeff, AdaptiveLeveler::kPowerFloor);
    const auto& parameters = leveler.parameters;
    if (! parameters.enabled)
    {
        leveler.targetGainDb = 0.0;
    }
    else if (leveler.fastPower >= leveler.gatePowerThreshold)
    {
        // Restarts the hold, so its length counts from the last frame that reached the gate.
        leveler.holdCounterSamples = 0;
        const double fastLoudnessLufs = 10.0 * std::log10 (leveler.fastPower) + qvam::kLoudnessOffsetDb;
        // Slow input level plus the gain left by the previous frame, which estimates the output
        // level. The trim thus works on the error that remains after levelling.
        const double slowOutputDb = 10.0 * std::log10 (leveler.slowPower) + leveler.gainDb;
        const double slowOutputLufs = slowOutputDb > -200.0 ? slowOutputDb + qvam::kLoudnessOffsetDb : qvam::kLoudnessFloorLufs;
        // Only a share of the remaining error is aimed for, within a symmetric limit, and the trim
        // then approaches that aim smoothly.
        const double trimAimDb = std::clamp ((parameters.targetLufs - slowOutputLufs) * AdaptiveLeveler::kTrimErrorShare,
                                             -AdaptiveLeveler::kTrimLimitDb, AdaptiveLeveler::kTrimLimitDb);
        leveler.trimDb += (trimAimDb - leveler.trimDb) * leveler.trimCoeff;
        const double wantedGainDb = (parameters.targetLufs - fastLoudnessLufs) + leveler.trimDb;
        // maxCut is a positive amount and is negated here to form the lower bound.
        leveler.targetGainDb = wantedGainDb < -parameters.maxCut ? -parameters.maxCut : std::min (wantedGainDb, parameters.maxBoost);
    }
    else
    {
        // Read before the counter is raised, so a hold length of N freezes the target for exactly
        // N gated frames; the next one takes the first step.
        const bool holding = leveler.holdCounterSamples < leveler.holdLengthSamples;
        ++leveler.holdCounterSamples;
        // After the hold the target walks to 0 dB in equal steps from either side; max and min
        // stop it at zero, so it cannot overshoot.
        if (! holding)
            leveler.targetGainDb = leveler.targetGainDb > 0.0 ? std::max (leveler.targetGainDb - leveler.gatedReturnStepDb, 0.0)
                                                              : std::min (leveler.targetGainDb + leveler.gatedReturnStepDb, 0.0);
    }
    leveler.gainDb += (leveler.targetGainDb - leveler.gainDb)
                      * (leveler.gainDb > leveler.targetGainDb ? leveler.attackCoeff : leveler.releaseCoeff);
    return leveler.gainDb;
}

// Quiet, loud and gated stretches in turn, so boost, cut, the trim and the
// silence gate all act; every profile.
TEST (LevelerEquivalence, GainFollowsThePlainFormOnEveryFrame)
{
    for (const int32_t profile : { 0, 1, 2, 3, 4 })
    {
        SCOPED_TRACE ("profile " + std::to_string (profile));
        qvam::AdaptiveLeveler leveler;
        qvam::LevelerParameters parameters;
        parameters.profile = profile;
        parameters.levelerTime = 0.5;
        leveler.setParameters (parameters);
        leveler.prepare (kRate);
        // Copied after setParameters and prepare, so both levelers share coefficients and starting
        // state and then run separately.
        auto plain = leveler;

        double smallestGainDb = 0.0, largestGainDb = 0.0;
        const auto frameCount = static_cast<size_t> (8.0 * kRate);
        for (size_t frame = 0; frame < frameCount; ++frame)
        {
            const double seconds = static_cast<double> (frame) / kRate;
            const double levelDb = seconds < 2.0 ? -40.0 : seconds < 4.0 ? -8.0 : seconds < 6.0 ? -90.0 : -30.0;
            // The ripple swings the energy between half and one and a half times its level, so the
            // smoothers never settle on a constant input, and the energy stays positive.
            const double energy = std::pow (10.0, levelDb / 10.0) * (1.0 + 0.5 * std::sin (0.01 * static_cast<double> (frame)));
            const double expectedDb = plainLevelerFrame (plain, energy);
            ASSERT_NEAR (leveler.processFrame (energy), expectedDb, kGainToleranceDb) << "frame " << frame;
            smallestGainDb = std::min (smallestGainDb, expectedDb);
            largestGainDb = std::max (largestGainDb, expectedDb);
        }
        // These two bounds show that the gain really moved both ways under each profile; two forms
        // resting near 0 dB would agree without testing anything.
        EXPECT_GT (largestGainDb, 6.0) << "the leveler must boost";
        EXPECT_LT (smallestGainDb, -6.0) << "the leveler must cut";
    }
}
} // namespace
