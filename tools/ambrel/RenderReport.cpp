/*
 * Formats the figures of one render or measurement in two ways, as JSON and as a text table. The
 * static conversions turn raw meter values into optionals that are empty when nothing was
 * measured, and both formats carry that through: the JSON code hands the optional to numberOrNull,
 * the table shows a dash. In both, hasOutput decides which parts appear. The delivery object can
 * be had alone or embedded in the full JSON, from the same function. Formatting reads the fields
 * and changes none of them, so they must be filled in beforehand.
 */
#include "RenderReport.h"

#include "JsonWriter.h"

#include <cmath>

namespace qvam::ambrel
{
namespace
{
/** Loudness at or below this counts as nothing measured, LUFS. */
constexpr double kMissingLoudnessLufs = -99.0;
/** Levels (true peak, sample peak) at or below this count as nothing, dB. */
constexpr double kMissingLevelDb = -150.0;
/** The dash the display shows for a missing value. */
const juce::String kMissingText = juce::String::fromUTF8 ("\xe2\x80\x94");

// Input and output share these keys, so a reader can treat both objects alike. An empty figure is
// passed on to the writer, not skipped here.
void writeFigures (JsonWriter& json, const juce::String& key, const RenderReport::Figures& figures)
{
    json.beginObject (key);
    json.numberOrNull ("integratedLufs", figures.integratedLufs, 2);
    json.numberOrNull ("lraLu", figures.lraLu, 2);
    json.numberOrNull ("truePeakDbtp", figures.truePeakDbtp, 2);
    json.numberOrNull ("samplePeakDbfs", figures.samplePeakDbfs, 2);
    json.numberOrNull ("maxMomentaryLufs", figures.maxMomentaryLufs, 2);
    json.numberOrNull ("maxShortTermLufs", figures.maxShortTermLufs, 2);
    json.endObject();
}

/** One decimal, "+" before a positive value when signed, the dash when missing. */
juce::String display (std::optional<double> value, const juce::String& unit, bool showPlus = false)
{
    if (! value.has_value())
        return kMissingText;
    auto text = juce::String (*value, 1);
    // Rounding to one decimal can leave a negative zero, as for -0.04, which is shown as plain
    // "0.0".
    if (text == "-0.0")
        text = "0.0";
    // The plus starts at 0.05, where one decimal rounds up to 0.1; a value of 0.04 prints as "0.0"
    // and gets no sign.
    if (showPlus && *value >= 0.05)
        text = "+" + text;
    return text + " " + unit;
}

juce::String padRight (const juce::String& text, int width)
{
    // A text longer than the width is kept whole, as the number of spaces is held at zero;
    // whatever follows on that line then shifts right.
    return text + juce::String::repeatedString (" ", juce::jmax (0, width - text.length()));
}

juce::String padLeft (const juce::String& text, int width)
{
    // The length counts characters, not bytes, so the dash for a missing value, three bytes in
    // UTF-8, still lines up with the figures.
    return juce::String::repeatedString (" ", juce::jmax (0, width - text.length())) + text;
}

juce::String sampleRateText (double sampleRateHz)
{
    const bool whole = sampleRateHz == std::floor (sampleRateHz);
    return juce::String (sampleRateHz, whole ? 0 : 2) + " Hz";
}

juce::String clockTime (double seconds)
{
    // Rounding to tenths before splitting lets a carry pass through: 59.96 s becomes 600 tenths
    // and prints "1:00.0", not "0:60.0". For 3725.4 s the 37254 tenths split into 1 hour, 2
    // minutes and 54 tenths, giving "1:02:05.4".
    const auto totalTenths = static_cast<int64_t> (std::llround (seconds * 10.0));
    const auto hours = totalTenths / 36000;
    const auto minutes = (totalTenths / 600) % 60;
    const auto tenthsOfMinute = totalTenths % 600;
    juce::String text;
    if (hours > 0)
        text << juce::String (hours) << ":" << juce::String (minutes).paddedLeft ('0', 2);
    else
        text << juce::String (minutes);
    text << ":" << juce::String (tenthsOfMinute / 10).paddedLeft ('0', 2) << "." << juce::String (tenthsOfMinute % 10);
    return text;
}
} // namespace

std::optional<double> RenderReport::loudnessOrMissing (double loudnessLufs) noexcept
{
    // A NaN compares false against the limit, so the limit alone would let it through. The limit
    // itself counts as missing: -99.0 gives nothing, -98.9 is kept.
    if (! std::isfinite (loudnessLufs) || loudnessLufs <= kMissingLoudnessLufs)
        return std::nullopt;
    return loudnessLufs;
}

std::optional<double> RenderReport::levelOrMissing (double levelDb) noexcept
{
    if (! std::isfinite (levelDb) || levelDb <= kMissingLevelDb)
        return std::nullopt;
    return levelDb;
}

std::optional<double> RenderReport::peakDbOrMissing (double linearPeak) noexcept
{
    // The negated comparison turns away a NaN along with zero and negative peaks, before the
    // logarithm is taken. A peak of 0.5 gives about -6.02 dB; an infinite one is rejected by
    // levelOrMissing.
    if (! (linearPeak > 0.0))
        return std::nullopt;
    return levelOrMissing (20.0 * std::log10 (linearPeak));
}

std::optional<double> RenderReport::overCeilingDb() const
{
    // A thousandth of a dB is the meter's rounding, not an overshoot.
    constexpr double kSlackDb = 1.0e-3;
    // The optionals are tested before they are read. The slack decides whether there is an
    // overshoot but is not subtracted from it: with a ceiling of -1.0, a true peak of -0.8 reports
    // 0.2 and one of -0.9995 reports nothing.
    if (! hasOutput || ! ceilingDbtp.has_value() || ! output.truePeakDbtp.has_value()
        || *output.truePeakDbtp <= *ceilingDbtp + kSlackDb)
        return std::nullopt;
    return *output.truePeakDbtp - *ceilingDbtp;
}

juce::String RenderReport::toJson() const
{
    JsonWriter json;
    json.beginObject();
    json.string ("file", inputPath);
    if (hasOutput)
        json.string ("outputFile", outputPath);
    json.number ("sampleRate", sampleRateHz, sampleRateHz == std::floor (sampleRateHz) ? 0 : 3);
    json.integer ("channels", channels);
    json.string ("layout", layoutName);
    json.number ("durationSeconds", durationSeconds, 3);
    json.integer ("latencySamples", latencySamples);
    writeFigures (json, "input", input);
    // For a measurement these keys are left out altogether, unlike a missing figure, whose key is
    // still passed to the writer, so a reader must allow for both.
    if (hasOutput)
    {
        writeFigures (json, "output", output);
        json.string ("outputMeasuredOn", outputMeasuredDecoded ? "decoded file" : "written samples");
        json.numberOrNull ("outputOverCeilingDb", overCeilingDb(), 2);
        json.beginObject ("gainDb");
        json.number ("min", gainMinDb, 2);
        json.number ("max", gainMaxDb, 2);
        json.number ("final", gainFinalDb, 2);
        json.endObject();
        json.number ("limiterMaxCutDb", limiterMaxCutDb, 2);
        if (binaural.has_value())
        {
            json.beginObject ("binaural");
            json.numberOrNull ("integratedLufs", binaural->integratedLufs, 2);
            json.numberOrNull ("gapLu", binaural->gapLu, 2);
            json.number ("guardMaxDb", binaural->guardMaxDb, 2);
            json.boolean ("pulled", binaural->pulled);
            json.endObject();
        }
    }
    // The delivery object is finished JSON text, so it goes in as a literal, trimmed so that no
    // trailing whitespace comes before what the writer adds next. The test keeps the empty string
    // deliveryJson returns without a delivery from being inserted as a value.
    if (delivery.has_value())
        json.literal ("delivery", deliveryJson().trimEnd());
    json.number ("processingSeconds", processingSeconds, 3);
    json.number ("realtimeFactor", realtimeFactor, 1);

    json.beginObject ("settings");
    json.string ("preset", presetInForce);
    if (requestedPreset.isNotEmpty())
        json.string ("requestedPreset", requestedPreset);
    else
        json.null ("requestedPreset");
    json.integer ("blockSize", blockSize);
    if (hasOutput)
    {
        json.string ("outputFormat", outputFormatName);
        if (outputBitsPerSample > 0)
            json.integer ("outputBitsPerSample", outputBitsPerSample);
        else
            json.null ("outputBitsPerSample");
    }
    json.beginObject ("parameters");
    // The jsonValue fields hold finished JSON, choice names with their quotes included, so they
    // are written as they are; treating them as strings would quote those names twice.
    for (const auto& setting : settings)
        json.literal (setting.parameterId, setting.jsonValue);
    json.endObject();
    json.endObject();

    json.endObject();
    return json.toString();
}

juce::String RenderReport::deliveryJson() const
{
    if (! delivery.has_value())
        return {};
    JsonWriter json;
    json.beginObject();
    json.boolean ("delivered", delivery->delivered);
    json.number ("targetLufs", delivery->targetLufs, 1);
    json.integer ("passes", delivery->passes);
    json.number ("preGainDb", delivery->preGainDb, 2);
    json.number ("targetOffsetLu", delivery->targetOffsetLu, 2);
    json.number ("lookaheadSeconds", delivery->lookaheadSeconds, 3);
    json.number ("finalErrorLu", delivery->finalErrorLu, 3);
    json.number ("ceilingDropDb", delivery->ceilingDropDb, 2);
    json.beginObject ("analysis");
    json.numberOrNull ("integratedLufs", delivery->analysis.integratedLufs, 2);
    json.numberOrNull ("lraLu", delivery->analysis.lraLu, 2);
    json.numberOrNull ("truePeakDbtp", delivery->analysis.truePeakDbtp, 2);
    json.number ("seconds", delivery->analysisSeconds, 3);
    json.endObject();
    json.endObject();
    return json.toString();
}

juce::String RenderReport::toTable() const
{
    constexpr int kLabelWidth = 18;
    constexpr int kColumnWidth = 14;

    juce::String table;
    // "-" is the command line's word for the standard streams.
    table << "ambrel: " << (inputPath == "-" ? juce::String ("standard input") : inputPath);
    if (hasOutput)
        table << "\n     -> " << (outputPath == "-" ? juce::String ("standard output") : outputPath);
    table << "\n  " << sampleRateText (sampleRateHz) << ", " << channels << (channels == 1 ? " channel" : " channels")
          << " (" << layoutName << "), " << clockTime (durationSeconds) << " (" << lengthInSamples << " samples)"
          << ", latency " << latencySamples << " samples\n";
    if (hasOutput)
    {
        table << "  preset in force: " << presetInForce;
        if (requestedPreset.isNotEmpty() && requestedPreset != presetInForce)
            table << " (asked for " << requestedPreset << "; a --set value moved one of its values)";
        table << "\n";
        if (! settings.empty())
        {
            // Wrapped at about 88 columns, each line led by the same indent.
            juce::String line = "  settings: ";
            for (size_t index = 0; index < settings.size(); ++index)
            {
                const auto item = settings[index].parameterId + " " + settings[index].displayText
                                  + (index + 1 < settings.size() ? "," : "");
                // The length so far includes the trailing space. At 70 characters an item of 17
                // still fits (88) and one of 18 wraps (89). The second test keeps an overlong
                // first item beside the heading instead of leaving "settings:" on a line by
                // itself.
                if (line.length() + item.length() + 1 > 88 && line.trim() != "settings:")
                {
                    table << line.trimEnd() << "\n";
                    line = "            ";
                }
                line << item << " ";
            }
            table << line.trimEnd() << "\n";
        }
    }
    table << "\n";

    // Appends to the table directly, so the order of the calls is the order of the lines. The
    // callers build the output text even for a measurement; it is dropped here, which leaves a
    // single column.
    const auto row = [&] (const juce::String& label, const juce::String& inputText, const juce::String& outputText)
    {
        table << "  " << padRight (label, kLabelWidth) << padLeft (inputText, kColumnWidth);
        if (hasOutput)
            table << padLeft (outputText, kColumnWidth);
        table << "\n";
    };

    row ({}, "input", "output");
    row ("integrated", display (input.integratedLufs, "LUFS"), display (output.integratedLufs, "LUFS"));
    row ("loudness range", display (input.lraLu, "LU"), display (output.lraLu, "LU"));
    row ("true peak", display (input.truePeakDbtp, "dBTP"), display (output.truePeakDbtp, "dBTP"));
    row ("sample peak", display (input.samplePeakDbfs, "dBFS"), display (output.samplePeakDbfs, "dBFS"));
    row ("max momentary", display (input.maxMomentaryLufs, "LUFS"), display (output.maxMomentaryLufs, "LUFS"));
    row ("max short-term", display (input.maxShortTermLufs, "LUFS"), display (output.maxShortTermLufs, "LUFS"));
    table << "\n";

    if (hasOutput)
    {
        table << "  " << padRight ("gain", kLabelWidth) << "min " << display (gainMinDb, "dB", true) << ", max "
              << display (gainMaxDb, "dB", true) << ", final " << display (gainFinalDb, "dB", true) << "\n";
        table << "  " << padRight ("limiter max cut", kLabelWidth) << display (limiterMaxCutDb, "dB", true) << "\n";
        if (binaural.has_value())
            table << "  " << padRight ("binaural", kLabelWidth) << display (binaural->integratedLufs, "LUFS") << ", gap "
                  << display (binaural->gapLu, "LU", true) << ", guard max " << display (binaural->guardMaxDb, "dB", true)
                  << (binaural->pulled ? " (pulled)" : " (did not pull)") << "\n";
        table << "  " << padRight ("output file", kLabelWidth) << outputFormatName;
        if (outputBitsPerSample > 0)
            table << ", " << outputBitsPerSample << "-bit";
        if (outputMeasuredDecoded)
            table << " (output figures measured on the decoded file)";
        table << "\n";
        // A value here also proves that the ceiling is present, as overCeilingDb returns nothing
        // without one; that is why ceilingDbtp is read below with no test of its own.
        if (const auto over = overCeilingDb())
            table << "  " << padRight ("over the ceiling", kLabelWidth) << "the "
                  << (outputMeasuredDecoded ? "decoded file's" : "output's") << " true peak stands "
                  << juce::String (*over, 2) << " dB over the " << juce::String (*ceilingDbtp, 1) << " dBTP ceiling\n";
        if (delivery.has_value())
        {
            // The loudness reached is not stored but rebuilt as target plus error: a target of
            // -23.0 with an error of 0.04 prints -22.96 LUFS and "+0.04". Negative errors bring
            // their own sign.
            const auto errorText = juce::String (delivery->finalErrorLu, 2);
            table << "  " << padRight ("delivery", kLabelWidth) << (delivery->delivered ? "delivered " : "not delivered: ")
                  << juce::String (delivery->targetLufs + delivery->finalErrorLu, 2) << " LUFS for a "
                  << juce::String (delivery->targetLufs, 1) << " LUFS target (error "
                  << (delivery->finalErrorLu >= 0.0 ? "+" + errorText : errorText) << " LU) in " << delivery->passes
                  << (delivery->passes == 1 ? " pass" : " passes") << "\n";
            table << "  " << padRight ("", kLabelWidth) << "pre-gain " << display (delivery->preGainDb, "dB", true)
                  << " (landing offset " << display (delivery->targetOffsetLu, "LU", true) << "), look-ahead "
                  << juce::String (delivery->lookaheadSeconds, 2) << " s\n";
            if (delivery->ceilingDropDb > 0.0)
                table << "  " << padRight ("", kLabelWidth) << "limiter's ceiling " << juce::String (delivery->ceilingDropDb, 1)
                      << " dB lower, for the encoder's overshoot of the decoded file\n";
        }
    }
    // Stands outside the output block, so a measurement reports its processing time too. The
    // real-time factor is printed as stored, not worked out here from the two durations.
    table << "  " << padRight ("processing", kLabelWidth) << juce::String (processingSeconds, 2) << " s ("
          << juce::String (realtimeFactor, 1) << "x real time)\n";
    return table;
}
} // namespace qvam::ambrel
