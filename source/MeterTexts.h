#pragma once

#include <juce_core/juce_core.h>

/** How the editor writes meter values: one decimal, "+" before positive
    signed values, the dash for a value that is missing and the ellipsis for
    one still integrating. Loudness at or below -99 LUFS, a true peak at or
    below -150 dBTP and anything not finite count as missing: they are the
    meters' floors (-120 LUFS for nothing measured, -240 dB for silence). */
namespace qvam::texts
{
inline constexpr const char* kDash = "\xe2\x80\x94";     // U+2014
inline constexpr const char* kEllipsis = "\xe2\x80\xa6"; // U+2026

juce::String dash();
juce::String ellipsis();

/** The value with exactly one decimal. */
juce::String oneDecimal (float value);

bool isValidLoudness (float lufs) noexcept;
bool isValidTruePeak (float dbtp) noexcept;

/** oneDecimal of a loudness, or the dash when it is missing. */
juce::String loudnessOrDash (float lufs);
/** oneDecimal of a true peak or sample peak, or the dash when it is missing. */
juce::String peakOrDash (float db);

/** "+" when the value itself is above 0, then the value with one decimal,
    a magnitude below 0.05 written as 0.0; the dash when not finite. */
juce::String signedValue (float value);

/** The value with a magnitude below 0.05 taken as 0, then "+" when that is
    above 0, one decimal and " dB": the gain-stage rows. */
juce::String stageValue (float db);

/** The bus as a user names it: "Mono", "Stereo", "5.1", "7.1", "7.1.2",
    "7.1.4", else the channel count and " ch". */
juce::String layoutName (int channels);

/** Layout, rate in kHz and latency in samples and milliseconds; a rate not
    above 0 counts the latency as 0 ms. */
juce::String statusLine (int channels, float sampleRateHz, int latencySamples);
} // namespace qvam::texts
