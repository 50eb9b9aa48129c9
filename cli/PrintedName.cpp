/*
 * Checks and prints names given as raw bytes. utf8SequenceLength measures the one UTF-8 sequence
 * at the front of a view. isUtf8 walks a whole view with it. printedName walks a name the same
 * way, keeping each printable character and escaping everything else byte by byte.
 */
#include "cli/PrintedName.h"

#include <cstdio>
#include <string>

int OvCli::utf8SequenceLength (std::string_view text)
{
    const auto in = [&] (size_t i, unsigned char lo, unsigned char hi)
    {
        return i < text.size() && (unsigned char) text[i] >= lo && (unsigned char) text[i] <= hi;
    };
    if (text.empty())
        return 0;
    const auto first = (unsigned char) text[0];
    if (first < 0x80) return 1;
    // 0xc0 and 0xc1 could only start overlong two-byte forms, so valid leads begin at 0xc2.
    if (in (0, 0xc2, 0xdf)) return in (1, 0x80, 0xbf) ? 2 : 0;
    if (in (0, 0xe0, 0xef))
    {
        // After 0xe0 the second byte must be at least 0xa0, which rules out overlong forms; after
        // 0xed it must be at most 0x9f, which keeps out the surrogates U+D800 to U+DFFF.
        const auto second = first == 0xe0 ? in (1, 0xa0, 0xbf) : first == 0xed ? in (1, 0x80, 0x9f) : in (1, 0x80, 0xbf);
        return second && in (2, 0x80, 0xbf) ? 3 : 0;
    }
    if (in (0, 0xf0, 0xf4))
    {
        // 0xf0 needs at least 0x90 to rule out overlong forms, and 0xf4 at most 0x8f, so nothing
        // passes U+10FFFF.
        const auto second = first == 0xf0 ? in (1, 0x90, 0xbf) : first == 0xf4 ? in (1, 0x80, 0x8f) : in (1, 0x80, 0xbf);
        return second && in (2, 0x80, 0xbf) && in (3, 0x80, 0xbf) ? 4 : 0;
    }
    return 0;
}

bool OvCli::isUtf8 (std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto n = utf8SequenceLength (text.substr (i));
        if (n == 0)
            return false;
        i += (size_t) n;
    }
    return true;
}

namespace
{
    // A valid character that would not show as itself: the C0 and C1
    // controls and DEL, and the two characters that break a line in
    // Unicode text (a report read as such would split there).
    bool isUnprintable (std::string_view c)
    {
        const auto b0 = (unsigned char) c[0];
        // Only whole valid sequences come here, so c is never empty.
        if (c.size() == 1)
            return b0 < 0x20 || b0 == 0x7f;
        const auto b1 = (unsigned char) c[1];
        if (c.size() == 2)
            return b0 == 0xc2 && b1 < 0xa0;
        return c.size() == 3 && b0 == 0xe2 && b1 == 0x80 && ((unsigned char) c[2] == 0xa8 || (unsigned char) c[2] == 0xa9);
    }
}

juce::String OvCli::printedName (std::string_view bytes)
{
    std::string out;
    out.reserve (bytes.size());
    const auto escape = [&out] (std::string_view raw)
    {
        for (const auto b : raw)
        {
            char hex[8];
            std::snprintf (hex, sizeof (hex), "\\x%02X", (unsigned) (unsigned char) b);
            out += hex;
        }
    };

    for (size_t i = 0; i < bytes.size();)
    {
        const auto n = (size_t) utf8SequenceLength (bytes.substr (i));
        // An invalid byte is taken alone, so i always advances; "a", 0xff, "b" prints as a\xFFb.
        const auto c = bytes.substr (i, n == 0 ? 1 : n);
        i += c.size();

        if (n == 0)
            escape (c);
        else if (c == "\\")
            out += "\\\\";
        else if (c == "\t")
            out += "\\t";
        else if (c == "\n")
            out += "\\n";
        else if (c == "\r")
            out += "\\r";
        else if (isUnprintable (c))
            escape (c);
        else
            out += c;
    }
    // out holds only ASCII escapes and valid sequences, so the conversion loses nothing.
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
