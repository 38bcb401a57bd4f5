#include "StateBlob.h"

#include "EngineGains.h"

#include <algorithm>
#include <string>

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

bool isXmlSpace (char character) noexcept
{
    // The parser's white space: the ASCII space and the controls 9 to 13.
    return character == ' ' || (character >= 9 && character <= 13);
}

bool isNameCharacter (char character) noexcept
{
    // ASCII only: the parser takes these in names, and every name the
    // plug-in writes is made of them.
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z')
           || (character >= '0' && character <= '9') || character == '_' || character == '-' || character == ':'
           || character == '.';
}

size_t skipSpace (std::string_view text, size_t position) noexcept
{
    while (position < text.size() && isXmlSpace (text[position]))
        ++position;
    return position;
}

/** At an '&': advances past a complete character reference the parser
    reads in place (the five named ones in any case, "&#" with 1 to 12
    decimal digits, "&#x" with 1 to 8 hexadecimal digits, each closed by
    ';') and returns true; returns false for any other '&'. */
bool skipEntity (std::string_view text, size_t& position) noexcept
{
    const auto rest = text.substr (position + 1);
    for (const std::string_view named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
    {
        if (rest.size() >= named.size()
            && std::equal (named.begin(), named.end(), rest.begin(),
                           [] (char wanted, char given) { return wanted == (given >= 'A' && given <= 'Z' ? given - 'A' + 'a' : given); }))
        {
            position += 1 + named.size();
            return true;
        }
    }
    if (rest.empty() || rest[0] != '#')
        return false;
    const bool hexadecimal = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    const size_t firstDigit = hexadecimal ? 2 : 1;
    const size_t maximumDigits = hexadecimal ? 8 : 12;
    size_t digits = 0;
    while (firstDigit + digits < rest.size() && digits <= maximumDigits)
    {
        const char digit = rest[firstDigit + digits];
        const bool decimal = digit >= '0' && digit <= '9';
        const bool hexLetter = (digit >= 'a' && digit <= 'f') || (digit >= 'A' && digit <= 'F');
        if (! (decimal || (hexadecimal && hexLetter)))
            break;
        ++digits;
    }
    if (digits == 0 || digits > maximumDigits || firstDigit + digits >= rest.size() || rest[firstDigit + digits] != ';')
        return false;
    position += 1 + firstDigit + digits + 1;
    return true;
}

/** At the '<' of an opening tag: advances past the tag if it has the
    strict form name, then any number of name="value" or name='value'
    attributes with white space around the names and the '=', then "/>"
    (selfClosing) or ">", with only complete character references in the
    values. Returns false for anything else. */
bool skipOpeningTag (std::string_view text, size_t& position, bool& selfClosing) noexcept
{
    size_t at = position + 1;
    if (at >= text.size() || ! isNameCharacter (text[at]))
        return false;
    while (at < text.size() && isNameCharacter (text[at]))
        ++at;
    for (;;)
    {
        at = skipSpace (text, at);
        if (at >= text.size())
            return false;
        const char character = text[at];
        if (character == '>' || (character == '/' && at + 1 < text.size() && text[at + 1] == '>'))
        {
            selfClosing = character == '/';
            position = at + (selfClosing ? 2 : 1);
            return true;
        }
        if (! isNameCharacter (character))
            return false;
        while (at < text.size() && isNameCharacter (text[at]))
            ++at;
        at = skipSpace (text, at);
        if (at >= text.size() || text[at] != '=')
            return false;
        at = skipSpace (text, at + 1);
        if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
            return false;
        const char quote = text[at++];
        while (at < text.size() && text[at] != quote)
        {
            if (text[at] == '&')
            {
                if (! skipEntity (text, at))
                    return false;
            }
            else
                ++at;
        }
        if (at >= text.size())
            return false;
        ++at;
    }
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
    //
    // The count is only worth something if it reads the text exactly as the
    // framework's parser will. That parser has its own ways with markup
    // that is not well-formed: it skips comments and processing
    // instructions inside a tag, takes a quote that follows no "=" as the
    // end of the tag and reads on as content, and on an entity it does not
    // know it jumps to the next ";" anywhere in the text, past quotes and
    // tags. Each of those could hide elements from a simpler count, and
    // then a project file of a few hundred kilobytes exhausts the stack. So
    // tags and entities are read strictly, in the form the plug-in writes,
    // and anything else counts as too deep: the blob is refused.
    const int refused = limit + 1;
    int depth = 0;
    int deepest = 0;
    bool elementSeen = false;
    size_t position = 0;
    while (position < text.size())
    {
        const char character = text[position];
        if (character == '&')
        {
            if (! skipEntity (text, position))
                return refused;
            continue;
        }
        if (character != '<')
        {
            ++position;
            continue;
        }
        const auto rest = text.substr (position);
        if (rest.starts_with ("<!--"))
            position = skipPast (text, position + 4, "-->");
        else if (rest.starts_with ("<![CDATA["))
            position = skipPast (text, position + 9, "]]>");
        else if (rest.starts_with ("<?"))
        {
            // Only before the root: the framework's parser, meeting a
            // processing instruction among an element's content, skips it,
            // steps back before it to read the text there and stops at its
            // '<' again, for ever (a project file that hangs the host).
            if (elementSeen)
                return refused;
            position = skipPast (text, position + 2, "?>");
        }
        else if (rest.starts_with ("</"))
        {
            // The parser closes the open element at the first '>' whatever
            // the name says.
            depth = std::max (0, depth - 1);
            position = skipPast (text, position + 2, ">");
        }
        else
        {
            bool selfClosing = false;
            if (! skipOpeningTag (text, position, selfClosing))
                return refused;
            elementSeen = true;
            if (! selfClosing)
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
double readStateNumber (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return static_cast<double> (value);
    const std::string text = value.toString().trimStart().toStdString();
    return readNumberText (text);
}
} // namespace qvam
