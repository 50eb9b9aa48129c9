#pragma once

#include <vector>

// What each channel of a file is, and how much it counts toward loudness
// (ITU-R BS.1770-4): left, right and centre in front 1.0; the low-frequency
// channel not at all; surround, side and back channels 1.41. Read from the
// file's channel layout; where the file does not say, the standard order for
// its count (that of WAV's channel mask and of FLAC), marked as guessed.
struct OvChannelRole
{
    const char* name;   // "L", "R", "C", "LFE", "Ls", "Rs", ...
    double weight;      // 0 for a channel left out of loudness
};

struct OvChannelRoles
{
    std::vector<OvChannelRole> channels;
    bool guessed = false;   // the file gave no layout: the standard order for its count
};
