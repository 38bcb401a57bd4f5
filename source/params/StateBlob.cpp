#include "StateBlob.h"

namespace qvam
{
namespace
{
// The framework's wrapped-XML magic: the bytes "VC2!".
constexpr juce::uint32 kWrappedXmlMagic = 0x21324356;

using CharPointer = juce::String::CharPointerType;

/** Advances past the first occurrence of `terminator`, or to the end. */
void skipPast (CharPointer& position, const char* terminator)
{
    const auto length = static_cast<int> (std::strlen (terminator));
    while (! position.isEmpty())
    {
        if (position.compareUpTo (CharPointer (terminator), length) == 0)
        {
            position += length;
            return;
        }
        ++position;
    }
}
} // namespace

int xmlNestingDepth (const juce::String& text, int limit)
{
    int depth = 0;
    int deepest = 0;
    auto position = text.getCharPointer();
    while (! position.isEmpty())
    {
        if (*position != '<')
        {
            ++position;
            continue;
        }
        const auto next = position[1];
        if (position.compareUpTo (CharPointer ("<!--"), 4) == 0)
            skipPast (position, "-->");
        else if (position.compareUpTo (CharPointer ("<![CDATA["), 9) == 0)
            skipPast (position, "]]>");
        else if (next == '?')
            skipPast (position, "?>");
        else if (next == '/' || next == '!')
        {
            if (next == '/')
                depth = juce::jmax (0, depth - 1);
            skipPast (position, ">");
        }
        else
        {
            // An opening tag: find its end outside quoted attribute values;
            // "/>" closes it at once.
            ++position;
            juce::juce_wchar quote = 0;
            juce::juce_wchar previous = 0;
            bool closed = false;
            while (! position.isEmpty())
            {
                const auto character = *position;
                ++position;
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
                deepest = juce::jmax (deepest, ++depth);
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

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, textLength));
    if (text.containsIgnoreCase ("<!DOCTYPE") || xmlNestingDepth (text, kMaximumStateNesting) > kMaximumStateNesting)
        return {};

    return juce::parseXML (text);
}
} // namespace qvam
