#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>

namespace qvam
{
/** The deepest element nesting a saved state may have. The plug-in's own
    blobs nest three deep (root, "AB", "SLOT"); the framework's XML parser
    and value-tree conversion recurse once per level, so an unbounded depth
    in a project file someone else wrote could exhaust the stack. */
inline constexpr int kMaximumStateNesting = 32;

/** The root element of a saved state: the parameter store's type. */
inline constexpr const char* kStateRootName = "PARAMETERS";

/** Reads a saved-state blob in the framework's wrapped-XML form (magic
    "VC2!", a 32-bit little-endian text length, the UTF-8 text, a zero
    byte). Returns null, and nothing is parsed, when the blob is 8 bytes or
    shorter, has another magic or a length field of 0 or less, or when the
    text nests deeper than kMaximumStateNesting or declares a document type
    (entity definitions, which the plug-in never writes, could expand
    without bound), or when it is not valid UTF-8. The text ends at the
    length field or its first zero byte; a length field larger than the data
    reads only the bytes present. */
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

/** The deepest element nesting of an XML text, counting opening tags that
    are not self-closing, skipping comments, CDATA sections and processing
    instructions, and reading quoted attribute values as text. Stops
    counting and returns a value above `limit` as soon as the limit is
    passed, and also for any tag or character reference outside the strict
    form the plug-in writes (a tag: a name, then name="value" attributes,
    then ">" or "/>"; a reference: one of the five named ones or a numeric
    one, closed by ';'), where the framework's parser could read elements
    the count does not see, and for a processing instruction after the
    first element has opened, on which that parser never returns. */
int xmlNestingDepth (std::string_view text, int limit);

/** A number a saved state holds as text (a PARAM value, an A/B slot value),
    read the way the framework reads one (leading spaces and a '+' skipped,
    the longest number at the start taken, 0 when there is none) but with
    the standard library's reader: the framework's adds exponent digits in
    an int, which overflows on a long exponent in a project file someone
    else wrote. An exponent too large for a double reads as an infinity, one
    too small as 0. */
double readStateNumber (const juce::var& value);
} // namespace qvam
