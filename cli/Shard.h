#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// One part of a run's inputs, so that N machines given the same arguments
// (and the same files) take parts that never overlap and together cover
// all. A file's part follows from its path below the argument that named it
// (a file named itself: its name), so it does not depend on where the
// storage is mounted, on the order of the arguments or on the machine.
namespace OvCli
{
    struct Shard
    {
        int k = 1, n = 1;   // part K of N, 1 <= K <= N

        // "K/N" as the command line gives it: whole numbers, 1 <= K <= N <=
        // mostParts; nothing for anything else. (Any thread.)
        static std::optional<Shard> parse (std::string_view text);
        static constexpr int mostParts = 100000;

        // FNV-1a, 64 bits, over the bytes: the same on every machine and
        // build, as a library's hash need not be. (Any thread.)
        static std::uint64_t hashOf (std::string_view bytes);

        // True when the file at this path below its argument is this part's:
        // the hash scaled to N, from its high bits (FNV-1a mixes the low
        // ones least: its lowest bit is only the bytes' lowest bits added).
        // (Any thread.)
        bool takes (std::string_view relativePath) const;
    };
}
