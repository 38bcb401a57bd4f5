#include "StateBlob.h"

#include <algorithm>
#include <cctype>

namespace qvam
{
namespace
{
// The framework's wrapped-XML magic: the bytes "VC2!".
constexpr juce::uint32 kWrappedXmlMagic = 0x21324356;

/** Advances past the first occurrence of `terminator`, or to the end. */
size_t skipPast (std::string_view text, size_t position, std::string_view terminator)
{
    const size_t found = text.find (terminator, position);
    return found == std::string_view::npos ? text.size() : found + terminator.size();
}

bool declaresDocumentType (std::string_view text)
{
    constexpr std::string_view keyword = "<!DOCTYPE";
    for (size_t position = text.find ("<!"); position != std::string_view::npos; position = text.find ("<!", position + 2))
    {
        const auto candidate = text.substr (position, keyword.size());
        if (std::equal (candidate.begin(), candidate.end(), keyword.begin(), keyword.end(),
                        [] (char first, char second) { return std::toupper (static_cast<unsigned char> (first)) == second; }))
            return true;
    }
    return false;
}
} // namespace

int xmlNestingDepth (std::string_view text, int limit)
{
    // Works on the bytes: every delimiter is ASCII, and no byte of a
    // multi-byte UTF-8 sequence is below 0x80, so none is mistaken for one.
    int depth = 0;
    int deepest = 0;
    size_t position = 0;
    while (position < text.size())
    {
        if (text[position] != '<')
        {
            ++position;
            continue;
        }
        const auto rest = text.substr (position);
        const char next = rest.size() > 1 ? rest[1] : '\0';
        if (rest.starts_with ("<!--"))
            position = skipPast (text, position + 4, "-->");
        else if (rest.starts_with ("<![CDATA["))
            position = skipPast (text, position + 9, "]]>");
        else if (next == '?')
            position = skipPast (text, position + 2, "?>");
        else if (next == '/' || next == '!')
        {
            if (next == '/')
                depth = std::max (0, depth - 1);
            position = skipPast (text, position + 2, ">");
        }
        else
        {
            // An opening tag: find its end outside quoted attribute values;
            // "/>" closes it at once.
            ++position;
            char quote = 0;
            char previous = 0;
            bool closed = false;
            while (position < text.size())
            {
                const char character = text[position++];
                if (quote != 0)
                {
                    if (character == quote)
                        quote = 0;
                }
                else if (character == '"' || character == '\'')
                    quote = character;
                else if (character == '>')
                {
                    closed = previous == '/';
                    break;
                }
                previous = character;
            }
            if (! closed)
            {
                deepest = std::max (deepest, ++depth);
                if (deepest > limit)
                    return deepest;
            }
        }
    }
    return deepest;
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != kWrappedXmlMagic)
        return {};

    const auto textLength = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (textLength <= 0)
        return {};

    const auto* textBytes = static_cast<const char*> (data) + 8;
    const auto textBytesPresent = static_cast<size_t> (juce::jmin (sizeInBytes - 8, textLength));
    // The text ends at its first zero byte, as the framework reads it.
    std::string_view text (textBytes, textBytesPresent);
    text = text.substr (0, text.find ('\0'));

    // The framework's UTF-8 reader trusts every lead byte and would step
    // past the end of a malformed sequence, so only valid UTF-8 is parsed.
    if (! juce::CharPointer_UTF8::isValidString (text.data(), static_cast<int> (text.size())))
        return {};
    if (declaresDocumentType (text) || xmlNestingDepth (text, kMaximumStateNesting) > kMaximumStateNesting)
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
}
} // namespace qvam
