// The tonal keep's 12 kHz high shelf lies above the Nyquist frequency of
// rates under 24 kHz. Designed there as it stands, the shelf is unstable and
// a quiet programme the leveler lifts runs to infinity within a second.

#include "EngineRunner.h"
#include "LevelerEngine.h"
#include "SignalGenerators.h"
#include "TonalKeep.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{
class TonalKeepAtEveryRate : public ::testing::TestWithParam<double>
{
};

std::string rateName (const ::testing::TestParamInfo<double>& rateInfo)
{
    return std::to_string (static_cast<int> (rateInfo.param)) + "Hz";
}

// A biquad 1 + a1 z^-1 + a2 z^-2 has both poles inside the unit circle
// exactly when |a2| < 1 and |a1| < 1 + a2 (the stability triangle).
TEST_P (TonalKeepAtEveryRate, EveryShelfIsStableAtEveryBoost)
{
    qvam::TonalKeep tonalKeep;
    tonalKeep.on = true;
    tonalKeep.prepare (GetParam());
    for (const double boostDb : { 0.05, 1.0, 6.0, 12.0 })
    {
        tonalKeep.updateCoefficients (boostDb);
        for (size_t index = 0; index < tonalKeep.sections.size(); ++index)
        {
            const auto& section = tonalKeep.sections[index];
            EXPECT_LT (std::abs (section.a2), 1.0) << "section " << index << " at " << boostDb << " dB";
            EXPECT_LT (std::abs (section.a1), 1.0 + section.a2) << "section " << index << " at " << boostDb << " dB";
            EXPECT_TRUE (std::isfinite (section.b0) && std::isfinite (section.b1) && std::isfinite (section.b2))
                << "section " << index << " at " << boostDb << " dB";
        }
        // Never more than the full designed cut at either end of the band.
        EXPECT_LE (std::abs (tonalKeep.responseDb (20.0)), 12.0 * (0.4841 + 0.3822) + 0.01) << boostDb << " dB";
    }
}

// Through the whole chain: a programme 20 dB under the target, which the
// leveler lifts and the tonal keep therefore shapes, stays finite and
// bounded for five seconds.
TEST_P (TonalKeepAtEveryRate, LiftedQuietProgrammeStaysFinite)
{
    const double rate = GetParam();
    qvam::EngineParameters parameters;
    qvam::LevelerEngine engine;
    qvtest::prepareEngine (engine, rate, 2, parameters);
    qvtest::ChannelBuffers channels { qvtest::whiteNoise (-43.0, 5.0, rate, 41), qvtest::whiteNoise (-43.0, 5.0, rate, 42) };
    qvtest::runEngine (engine, channels, 512);

    EXPECT_GT (engine.tonalKeep.boostInUseDb, 1.0) << "the tonal keep must be shaping the lifted programme";
    for (size_t channel = 0; channel < channels.size(); ++channel)
        for (size_t index = 0; index < channels[channel].size(); ++index)
            ASSERT_TRUE (std::isfinite (channels[channel][index]) && std::abs (channels[channel][index]) <= 1.0f)
                << "channel " << channel << " frame " << index << ": " << channels[channel][index];
}

INSTANTIATE_TEST_SUITE_P (Rates, TonalKeepAtEveryRate,
                          ::testing::Values (8000.0, 11025.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 384000.0), rateName);
} // namespace
