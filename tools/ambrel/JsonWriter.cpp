/*
 * Builds JSON by appending to one string, guided by a stack with one flag per open object. The
 * value methods first call startValue, which places the comma, line break, indentation and key,
 * and then append the value itself. Callers must pair beginObject with endObject, since the depth
 * of the stack sets the indentation and tells toString whether the text is complete.
 */
#include "JsonWriter.h"

#include <cmath>

namespace qvam::ambrel
{
JsonWriter::JsonWriter() = default;

juce::String JsonWriter::quote (const juce::String& value)
{
    juce::String quoted ("\"");
    for (auto character : value)
    {
        switch (character)
        {
            case '"': quoted << "\\\""; break;
            case '\\': quoted << "\\\\"; break;
            case '\n': quoted << "\\n"; break;
            case '\r': quoted << "\\r"; break;
            case '\t': quoted << "\\t"; break;
            default:
                if (character < 0x20)
                    quoted << "\\u" << juce::String::toHexString (static_cast<int> (character)).paddedLeft ('0', 4);
                else
                    quoted << juce::String::charToString (character);
        }
    }
    return quoted + "\"";
}

// Only members after an object's first get a comma. At the top level the stack is empty, so no
// separator or line break is written.
void JsonWriter::startValue (const juce::String& key)
{
    if (! objectIsEmpty.empty())
    {
        if (! objectIsEmpty.back())
            text << ",";
        objectIsEmpty.back() = false;
        text << "\n" << juce::String::repeatedString ("  ", static_cast<int> (objectIsEmpty.size()));
    }
    if (key.isNotEmpty())
        text << quote (key) << ": ";
}

void JsonWriter::beginObject (const juce::String& key)
{
    startValue (key);
    text << "{";
    // Pushed after startValue, which has to update the parent's flag and indent at the parent's
    // depth.
    objectIsEmpty.push_back (true);
}

// A call with nothing open is ignored. The pop comes before the indentation, so the brace lines up
// with the parent's members; an empty object closes on the same line as {}.
void JsonWriter::endObject()
{
    if (objectIsEmpty.empty())
        return;
    const bool wasEmpty = objectIsEmpty.back();
    objectIsEmpty.pop_back();
    if (! wasEmpty)
        text << "\n" << juce::String::repeatedString ("  ", static_cast<int> (objectIsEmpty.size()));
    text << "}";
}

void JsonWriter::number (const juce::String& key, double value, int decimals)
{
    startValue (key);
    // JSON has no literal for infinity or NaN, so null keeps the text parseable.
    if (! std::isfinite (value))
    {
        text << "null";
        return;
    }
    // With two decimals, -0.004 is formatted as "-0.00" and ends as "0.00", while "-0.05" keeps
    // its sign because of the 5.
    auto formatted = juce::String (value, decimals);
    // A rounded negative zero reads as 0.
    if (formatted.startsWithChar ('-') && formatted.substring (1).containsOnly ("0."))
        formatted = formatted.substring (1);
    text << formatted;
}

void JsonWriter::numberOrNull (const juce::String& key, std::optional<double> value, int decimals)
{
    if (value.has_value())
        number (key, *value, decimals);
    else
        null (key);
}

void JsonWriter::integer (const juce::String& key, int64_t value)
{
    startValue (key);
    text << juce::String (value);
}

void JsonWriter::string (const juce::String& key, const juce::String& value)
{
    startValue (key);
    text << quote (value);
}

void JsonWriter::boolean (const juce::String& key, bool value)
{
    startValue (key);
    text << (value ? "true" : "false");
}

void JsonWriter::null (const juce::String& key)
{
    startValue (key);
    text << "null";
}

// The text is neither escaped nor checked, so the caller must pass valid JSON.
void JsonWriter::literal (const juce::String& key, const juce::String& jsonText)
{
    startValue (key);
    text << jsonText;
}

juce::String JsonWriter::toString() const
{
    return objectIsEmpty.empty() ? text + "\n" : text;
}
} // namespace qvam::ambrel
