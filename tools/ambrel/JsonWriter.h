#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qvam::ambrel
{
/** A small writer for the report's JSON: nested objects, keys in the order
    they are written, numbers with a fixed number of decimals, null for a
    missing value, two-space indentation. */
class JsonWriter
{
public:
    JsonWriter();

    /** Opens an object as the value of key (or the top-level object when the
        key is empty). */
    void beginObject (const juce::String& key = {});
    void endObject();

    /** A number with the given decimals; null when not finite. */
    void number (const juce::String& key, double value, int decimals);
    /** A number, or null when there is none or it is not finite. */
    void numberOrNull (const juce::String& key, std::optional<double> value, int decimals);
    void integer (const juce::String& key, int64_t value);
    void string (const juce::String& key, const juce::String& value);
    void boolean (const juce::String& key, bool value);
    void null (const juce::String& key);
    /** A value that is already JSON text. */
    void literal (const juce::String& key, const juce::String& jsonText);

    /** The text written so far, with a final newline once the top-level
        object is closed. */
    juce::String toString() const;

    /** A string as a JSON literal, quoted and escaped. */
    static juce::String quote (const juce::String& text);

private:
    void startValue (const juce::String& key);

    juce::String text;
    /** Per open object: whether it has no member yet. */
    std::vector<bool> objectIsEmpty;
};
} // namespace qvam::ambrel
