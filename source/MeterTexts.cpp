/*
 * Formats meter readings as short editor texts. A reading is first tested against its floor or for
 * being finite, then rounded to one decimal, with the dash standing in for a missing value.
 */
#include "MeterTexts.h"

#include <cmath>

namespace qvam::texts
{
namespace
{
// Below these a value is a meter's floor, not a measurement.
constexpr float kLoudnessFloorLufs = -99.0f;
constexpr float kTruePeakFloorDbtp = -150.0f;
// Half the last shown decimal: anything smaller reads as 0.0.
constexpr float kShownAsZero = 0.05f;

// Without this a value such as -0.03 would print as "-0.0".
float zeroWhenTiny (float value) noexcept { return std::abs (value) < kShownAsZero ? 0.0f : value; }
} // namespace

juce::String dash() { return juce::String::fromUTF8 (kDash); }
juce::String ellipsis() { return juce::String::fromUTF8 (kEllipsis); }

juce::String oneDecimal (float value) { return juce::String (value, 1); }

bool isValidLoudness (float lufs) noexcept { return std::isfinite (lufs) && lufs > kLoudnessFloorLufs; }
bool isValidTruePeak (float dbtp) noexcept { return std::isfinite (dbtp) && dbtp > kTruePeakFloorDbtp; }

juce::String loudnessOrDash (float lufs) { return isValidLoudness (lufs) ? oneDecimal (lufs) : dash(); }
juce::String peakOrDash (float db) { return isValidTruePeak (db) ? oneDecimal (db) : dash(); }

juce::String signedValue (float value)
{
    if (! std::isfinite (value))
        return dash();
    // The sign is decided before the rounding to zero, so 0.03 gives "+0.0"; stageValue decides it
    // afterwards and gives "0.0 dB".
    return (value > 0.0f ? "+" : "") + oneDecimal (zeroWhenTiny (value));
}

juce::String stageValue (float db)
{
    const float shown = zeroWhenTiny (db);
    return (shown > 0.0f ? "+" : "") + oneDecimal (shown) + " dB";
}

juce::String layoutName (int channels)
{
    switch (channels)
    {
        case 1: return "Mono";
        case 2: return "Stereo";
        case 6: return "5.1";
        case 8: return "7.1";
        case 10: return "7.1.2";
        case 12: return "7.1.4";
        default: return juce::String (channels) + " ch";
    }
}

juce::String statusLine (int channels, float sampleRateHz, int latencySamples)
{
    const juce::String separator = juce::String::fromUTF8 ("  \xc2\xb7  ");
    // Milliseconds are samples times 1000 over the rate: 480 samples at 48000 Hz give 10.0 ms. The
    // test on the rate avoids a division by zero.
    const float latencyMs = sampleRateHz > 0.0f ? static_cast<float> (latencySamples) * 1000.0f / sampleRateHz : 0.0f;
    return layoutName (channels) + separator + oneDecimal (sampleRateHz / 1000.0f) + " kHz" + separator
         + juce::String (latencySamples) + " smp (" + oneDecimal (latencyMs) + " ms)";
}
} // namespace qvam::texts
