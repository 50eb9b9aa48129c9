/*
 * Reads a "K/N" shard argument and decides, from a stable 64-bit hash of a file's relative path,
 * whether that file falls in part K.
 */
#include "cli/Shard.h"

#include <juce_core/juce_core.h>

std::optional<OvCli::Shard> OvCli::Shard::parse (std::string_view text)
{
    const auto number = [] (std::string_view digits) -> std::optional<int>
    {
        // Six digits at most keeps v within int and refuses signs, spaces and empty sides, so
        // "-1/3" and "/" give nothing.
        if (digits.empty() || digits.size() > 6 || digits.find_first_not_of ("0123456789") != std::string_view::npos)
            return {};
        int v = 0;
        for (const auto c : digits)
            v = v * 10 + (c - '0');
        return v;
    };
    const auto slash = text.find ('/');
    if (slash == std::string_view::npos)
        return {};
    const auto k = number (text.substr (0, slash)), n = number (text.substr (slash + 1));
    if (! k || ! n || *k < 1 || *k > *n || *n > mostParts)
        return {};
    return Shard { *k, *n };
}

std::uint64_t OvCli::Shard::hashOf (std::string_view bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const auto b : bytes)
    {
        h ^= (unsigned char) b;
        h *= 0x100000001b3ull;
    }
    return h;
}

bool OvCli::Shard::takes (std::string_view relativePath) const
{
    jassert (k >= 1 && k <= n);
    // The high half of the 128-bit product is floor(hash × n / 2^64), always in 0..n-1; with n =
    // 4, a hash in the top quarter gives 3, which part 4 takes.
    const auto part = (int) (((unsigned __int128) hashOf (relativePath) * (unsigned) n) >> 64);
    return part == k - 1;
}
