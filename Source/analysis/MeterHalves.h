#pragma once

#include "analysis/KWeighting.h"
#include "analysis/QuasiPeak.h"
#include "analysis/TruePeak.h"

#include <algorithm>
#include <array>
#include <vector>

// What one half of the engine's work keeps of the blocks it meters: its part
// of the open block, and of each block its last pass completed, in order.
template <typename Part>
struct OvBlockParts
{
    Part open {};
    int filled = 0;              // frames in the open block
    std::vector<Part> closed;
    int closedCount = 0;

    void reset() noexcept { open = {}; filled = 0; closedCount = 0; }

    // Cuts n frames into runs that end where blocks end: meter (offset,
    // frames) meters each run into `open`, which is then set aside when its
    // block is complete. Blocks therefore never depend on how the input was split.
    template <typename Meter>
    void run (int n, int blockSize, Meter&& meter) noexcept
    {
        closedCount = 0;
        for (int offset = 0; offset < n;)
        {
            const auto r = std::min (n - offset, blockSize - filled);
            meter (offset, r);
            offset += r;
            filled += r;

            if (filled == blockSize)
            {
                closed[(size_t) closedCount++] = open;
                open = {};
                filled = 0;
            }
        }
    }
};

// The most channels the engine meters: every channel of a file up to 7.1.
inline constexpr int ovMaxMeteredChannels = 8;

// The engine's work in two halves, each over every channel, which can run on
// two threads: each touches nothing but its own state and parts, and the
// blocks then close in order from both halves' parts, so that every sum keeps
// the order it has on one thread.
//
// Half one: K-weighting, sums of squares and both quasi-peak meters. Two
// channels at a time run side by side in the lanes of vectors (each lane
// doing exactly one channel's arithmetic), so a pair costs what one does.
struct OvFilterHalf
{
    static constexpr int maxChannels = ovMaxMeteredChannels;

    std::array<std::array<OvBiquad, 2>, maxChannels> kWeighting;   // per channel: the high shelf, then the high pass
    std::array<OvPpm, maxChannels> ppm5, ppm10;                    // per channel

    // Per channel: the sums of squares (K-weighted and plain) and the
    // highest quasi-peak levels of a block.
    struct Part
    {
        std::array<double, maxChannels> kSum {}, rawSum {};
        std::array<float, maxChannels> ppm5 {}, ppm10 {};
    };
    OvBlockParts<Part> blocks;

    void reset() noexcept;

    // The first `channels` of x. (An odd channel out runs in a pair with
    // itself; only its first lane's results are kept.)
    void run (const float* const* x, int channels, int n, int blockSize) noexcept;
};

// Half two: the true peak of each channel.
struct OvPeakHalf
{
    static constexpr int maxChannels = ovMaxMeteredChannels;

    std::array<OvTruePeak, maxChannels> truePeak;

    struct Part
    {
        std::array<float, maxChannels> truePeak {};   // per channel, the block's highest
    };
    OvBlockParts<Part> blocks;
    std::vector<float> scratch;   // a run's first inputs after the taps before them, and its estimates

    void reset() noexcept;
    void run (const float* const* x, int channels, int n, int blockSize) noexcept;
};
