#include "analysis/MeterHalves.h"
#include "analysis/Multiversioned.h"
#include "analysis/VectorLanes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

// Half one's per-sample work, for a run of samples within one block:
// K-weighting, squares and quasi-peak meters of two channels side by side.
// (Half two's, the true peak, is ovTruePeakRun.)
namespace
{
    using OvLanes::absLanes;

    // Two channels side by side: a lane per channel, or per meter and channel.
    typedef double ChannelPair __attribute__ ((vector_size (2 * sizeof (double))));
    typedef double MeterLanes __attribute__ ((vector_size (4 * sizeof (double))));
    typedef float MeterLanesF __attribute__ ((vector_size (4 * sizeof (float))));

    // One biquad stage for two channels; each lane is that channel's stage.
    struct StagePair
    {
        ChannelPair b0, b1, b2, a1, a2, z1, z2;

        StagePair (const OvBiquad& c0, const OvBiquad& c1)
            : b0 { c0.b0, c1.b0 }, b1 { c0.b1, c1.b1 }, b2 { c0.b2, c1.b2 }, a1 { c0.a1, c1.a1 }, a2 { c0.a2, c1.a2 },
              z1 { c0.z1, c1.z1 }, z2 { c0.z2, c1.z2 } {}

        [[gnu::always_inline]] ChannelPair process (ChannelPair x) noexcept
        {
            const auto y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }

    };

    // Both quasi-peak meters of two channels, in the lanes (ppm5 of the
    // first and second, then ppm10 of the first and second). Both candidates are computed
    // and each lane keeps one: the same arithmetic as choosing first, without
    // a branch that the rectified signal would make random.
    [[gnu::always_inline]] inline MeterLanes ppmStep (MeterLanes level, MeterLanes a, MeterLanes attack, MeterLanes decay) noexcept
    {
        const auto rise = level + (a - level) * attack;
        const auto fall = level * decay;
        return a > level ? rise : fall;
    }

    // Half one's pass over n samples of channels a and b within one block
    // (b == a: a channel on its own, whose second lane is not kept).
    OV_MULTIVERSIONED void filterRun (OvFilterHalf& half, size_t a, size_t b, const float* x0, const float* x1, int n) noexcept
    {
        auto& k = half.kWeighting;
        StagePair shelf (k[a][0], k[b][0]), highPass (k[a][1], k[b][1]);
        const MeterLanes attack { half.ppm5[a].attack, half.ppm5[b].attack, half.ppm10[a].attack, half.ppm10[b].attack };
        const MeterLanes decay { half.ppm5[a].decay, half.ppm5[b].decay, half.ppm10[a].decay, half.ppm10[b].decay };
        MeterLanes levels { half.ppm5[a].level, half.ppm5[b].level, half.ppm10[a].level, half.ppm10[b].level };

        auto& open = half.blocks.open;
        ChannelPair kSum { open.kSum[a], open.kSum[b] }, rawSum { open.rawSum[a], open.rawSum[b] };
        // (The highest levels are kept in double precision and shown in
        // single once: rounding keeps their order, so the highest shown is
        // the same.)
        MeterLanes highest { open.ppm5[a], open.ppm5[b], open.ppm10[a], open.ppm10[b] };

        for (int i = 0; i < n; ++i)
        {
            const ChannelPair x { (double) x0[i], (double) x1[i] };
            const auto y = highPass.process (shelf.process (x));
            kSum += y * y;
            rawSum += x * x;

            const auto rectified = absLanes (x);
            levels = ppmStep (levels, MeterLanes { rectified[0], rectified[1], rectified[0], rectified[1] }, attack, decay);
            highest = levels > highest ? levels : highest;
        }
        const auto ppmPeaks = __builtin_convertvector (highest, MeterLanesF);

        const auto keep = [&] (size_t c, int lane)
        {
            k[c][0].z1 = shelf.z1[lane]; k[c][0].z2 = shelf.z2[lane];
            k[c][1].z1 = highPass.z1[lane]; k[c][1].z2 = highPass.z2[lane];
            half.ppm5[c].level = levels[lane];
            half.ppm10[c].level = levels[2 + lane];
            open.kSum[c] = kSum[lane];
            open.rawSum[c] = rawSum[lane];
            open.ppm5[c] = ppmPeaks[lane];
            open.ppm10[c] = ppmPeaks[2 + lane];
        };
        keep (a, 0);
        if (b != a)
            keep (b, 1);
    }

}

//==============================================================================
void OvFilterHalf::reset() noexcept
{
    for (auto& channel : kWeighting)
        for (auto& stage : channel)
            stage.reset();
    for (auto& m : ppm5)
        m.level = 0.0;
    for (auto& m : ppm10)
        m.level = 0.0;
    blocks.reset();
}

void OvFilterHalf::run (const float* const* x, int channels, int n, int blockSize) noexcept
{
    jassert (channels >= 1 && channels <= maxChannels);
    blocks.run (n, blockSize, [&] (int offset, int r)
    {
        for (int a = 0; a < channels; a += 2)
        {
            const auto b = std::min (a + 1, channels - 1);
            filterRun (*this, (size_t) a, (size_t) b, x[a] + offset, x[b] + offset, r);
        }
    });
}

void OvPeakHalf::reset() noexcept
{
    for (auto& detector : truePeak)
        detector.reset();
    blocks.reset();
}

void OvPeakHalf::run (const float* const* x, int channels, int n, int blockSize) noexcept
{
    jassert (channels >= 1 && channels <= maxChannels);
    blocks.run (n, blockSize, [&] (int offset, int r)
    {
        for (int c = 0; c < channels; ++c)
            ovTruePeakRun (truePeak[(size_t) c], blocks.open.truePeak[(size_t) c], scratch.data(), x[c] + offset, r);
    });
}
