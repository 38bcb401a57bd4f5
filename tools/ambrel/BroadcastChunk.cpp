/*
 * Converts between libsndfile's fixed-size broadcast structure and BroadcastChunk. Reading copies
 * out the texts, identifier, time reference and, from version 2 on, the loudness figures; writing
 * makes the reverse trip and always marks the chunk as version 2. Both directions share the same
 * scale of hundredths and the same marker for a missing figure, so a chunk read from one file can
 * be extended with history lines and written to another.
 */
#include "BroadcastChunk.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qvam::ambrel
{
namespace
{
/** Room for the coding history: libsndfile takes a chunk of up to 16 kB (and
    refuses one of 16384 bytes of history or more), far beyond any real one. */
using LongBroadcastInfo = SF_BROADCAST_INFO_VAR (16000);
/** Tech 3285 version 2 adds the loudness fields. */
constexpr int kBextVersion = 2;
// Reserved for a missing figure in both directions, so storedLoudness() keeps real figures below
// it.
constexpr int16_t kNotMeasured = 0x7fff;

// A field filled to its end has no terminating zero, so the search for one stops at the field's
// size.
template <size_t size>
juce::String textOf (const char (&field)[size])
{
    return juce::String::fromUTF8 (field, static_cast<int> (strnlen (field, size)));
}

/** A fixed field of the chunk: the text cut to fit, the rest zeros. */
template <size_t size>
void put (char (&field)[size], const juce::String& text)
{
    std::memset (field, 0, size);
    const auto bytes = text.toStdString();
    // The limit counts UTF-8 bytes, not characters. A text that fills the field leaves no
    // terminating zero, which textOf() allows for.
    std::memcpy (field, bytes.data(), std::min (size, bytes.size()));
}

// Undoes storedLoudness(): -2300 becomes -23.0, and the marker becomes no value.
std::optional<double> figureOf (int16_t stored)
{
    if (stored == kNotMeasured)
        return std::nullopt;
    return static_cast<double> (stored) / 100.0;
}
} // namespace

std::optional<BroadcastChunk> BroadcastChunk::readFrom (SNDFILE* file)
{
    LongBroadcastInfo info {};
    if (file == nullptr || sf_command (file, SFC_GET_BROADCAST_INFO, &info, sizeof (info)) != SF_TRUE)
        return std::nullopt;
    BroadcastChunk chunk;
    chunk.description = textOf (info.description);
    chunk.originator = textOf (info.originator);
    chunk.originatorReference = textOf (info.originator_reference);
    chunk.originationDate = textOf (info.origination_date);
    chunk.originationTime = textOf (info.origination_time);
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301, which writeTo() splits back into the same halves.
    chunk.timeReference = (static_cast<uint64_t> (info.time_reference_high) << 32) | info.time_reference_low;
    std::memcpy (chunk.umid.data(), info.umid, chunk.umid.size());
    // The size comes from the file, so it is held to the buffer before the text is searched.
    const auto historyBytes = std::min<size_t> (info.coding_history_size, sizeof (info.coding_history));
    chunk.codingHistory = juce::String::fromUTF8 (info.coding_history, static_cast<int> (strnlen (info.coding_history, historyBytes)));
    // Version 0 and 1 chunks hold zeros where version 2 keeps the figures.
    if (info.version >= kBextVersion)
        chunk.loudness = { figureOf (info.loudness_value), figureOf (info.loudness_range), figureOf (info.max_true_peak_level),
                           figureOf (info.max_momentary_loudness), figureOf (info.max_shortterm_loudness) };
    return chunk;
}

BroadcastChunk BroadcastChunk::madeNow()
{
    // One clock reading serves both fields, so date and time cannot fall on either side of
    // midnight.
    const auto now = juce::Time::getCurrentTime();
    BroadcastChunk chunk;
    chunk.originator = "Quorvel Ambrel";
    chunk.originationDate = now.formatted ("%Y-%m-%d");
    chunk.originationTime = now.formatted ("%H:%M:%S");
    return chunk;
}

bool BroadcastChunk::writeTo (SNDFILE* file) const
{
    // Starts as zeros, so whatever is not set below, including the rest of the history, stays
    // zero.
    LongBroadcastInfo info {};
    put (info.description, description);
    put (info.originator, originator);
    put (info.originator_reference, originatorReference);
    put (info.origination_date, originationDate);
    put (info.origination_time, originationTime);
    info.time_reference_low = static_cast<uint32_t> (timeReference & 0xffffffffu);
    info.time_reference_high = static_cast<uint32_t> (timeReference >> 32);
    info.version = kBextVersion;
    std::memcpy (info.umid, umid.data(), umid.size());
    info.loudness_value = storedLoudness (loudness.integratedLufs);
    info.loudness_range = storedLoudness (loudness.rangeLu);
    info.max_true_peak_level = storedLoudness (loudness.maxTruePeakDbtp);
    info.max_momentary_loudness = storedLoudness (loudness.maxMomentaryLufs);
    info.max_shortterm_loudness = storedLoudness (loudness.maxShortTermLufs);
    const auto history = codingHistory.toStdString();
    // Leaves the last byte free, so the history stays zero-terminated.
    const auto historyBytes = std::min (history.size(), sizeof (info.coding_history) - 1);
    std::memcpy (info.coding_history, history.data(), historyBytes);
    info.coding_history_size = static_cast<uint32_t> (historyBytes);
    return sf_command (file, SFC_SET_BROADCAST_INFO, &info, sizeof (info)) == SF_TRUE;
}

void BroadcastChunk::addCodingHistoryLine (const juce::String& line)
{
    // A history taken from a file may lack its final line break; without this the new line would
    // run on from the old one.
    if (codingHistory.isNotEmpty() && ! codingHistory.endsWith ("\n"))
        codingHistory << "\r\n";
    codingHistory << line << "\r\n";
}

int16_t BroadcastChunk::storedLoudness (const std::optional<double>& value) noexcept
{
    // Tested first because rounding an infinity or NaN to an integer has no defined result.
    if (! value.has_value() || ! std::isfinite (*value))
        return kNotMeasured;
    // -23.456 is stored as -2346. The upper limit stops one short of the marker, so 400.0 is
    // stored as 32766 and still reads back as a figure.
    return static_cast<int16_t> (std::clamp (std::lround (*value * 100.0), -32768L, 32766L));
}
} // namespace qvam::ambrel
