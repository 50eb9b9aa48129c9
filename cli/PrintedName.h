#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

// How orvane-cli prints a file's name or path. A name on disk is any bytes
// but '/' and NUL: newlines, backslashes, bytes that are not UTF-8. Printed
// as they are, two names could print the same (any two invalid bytes would
// become U+FFFD) and a newline would split a report line; so every output
// (text, JSON, the lines on standard error) prints names in one form that
// is valid UTF-8, on one line, and can be read back to the exact bytes.
namespace OvCli
{
    // The length of the UTF-8 sequence at the start of `text`, or 0 where
    // its bytes are not UTF-8 (a stray continuation byte, a sequence cut
    // short, an overlong form, a surrogate, above U+10FFFF). (Any thread.)
    int utf8SequenceLength (std::string_view text);

    // True when all of `text` is UTF-8. (Any thread.)
    bool isUtf8 (std::string_view text);

    // The one printed form of a name or path given as the system's bytes:
    // each UTF-8 character that prints as itself stays as it is; a backslash
    // becomes \\, a tab, newline and carriage return \t, \n and \r, and
    // every other byte of a control character (U+0000 to U+001F, U+007F to
    // U+009F), of a line or paragraph separator (U+2028, U+2029), or that is
    // not part of valid UTF-8, becomes \xHH (two upper-case hex digits).
    // Reading \\, \t, \n, \r and \xHH back gives the bytes again, so two
    // different names never print the same. (Any thread.)
    juce::String printedName (std::string_view bytes);
}
