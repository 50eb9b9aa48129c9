#include "analysis/MeterHalves.h"
#include "analysis/Multiversioned.h"
#include "analysis/VectorLanes.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

// Half one's per-sample work, for a run of samples within one block:
// K-weighting, squares and quasi-peak meters of both channels side by side.
// (Half two's, the true peak, is ovTruePeakRun.)
namespace
{
    using OvLanes::absLanes;

    // Both channels side by side: a lane per channel, or per meter and channel.
    typedef double ChannelPair __attribute__ ((vector_size (2 * sizeof (double))));
    typedef double MeterLanes __attribute__ ((vector_size (4 * sizeof (double))));
    typedef float MeterLanesF __attribute__ ((vector_size (4 * sizeof (float))));

    // One biquad stage for both channels; each lane is that channel's stage.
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

        void storeTo (OvBiquad& c0, OvBiquad& c1) const noexcept
        {
            c0.z1 = z1[0]; c0.z2 = z2[0];
            c1.z1 = z1[1]; c1.z2 = z2[1];
        }
    };

    // Both quasi-peak meters of both channels, in the lanes (ppm5 of channel
    // 0 and 1, then ppm10 of channel 0 and 1). Both candidates are computed
    // and each lane keeps one: the same arithmetic as choosing first, without
    // a branch that the rectified signal would make random.
    [[gnu::always_inline]] inline MeterLanes ppmStep (MeterLanes level, MeterLanes a, MeterLanes attack, MeterLanes decay) noexcept
    {
        const auto rise = level + (a - level) * attack;
        const auto fall = level * decay;
        return a > level ? rise : fall;
    }

    // Half one's pass over n samples of both channels within one block.
    OV_MULTIVERSIONED void filterRun (OvFilterHalf& half, const float* x0, const float* x1, int n) noexcept
    {
        auto& k = half.kWeighting;
        StagePair shelf (k[0][0], k[1][0]), highPass (k[0][1], k[1][1]);
        const MeterLanes attack { half.ppm5[0].attack, half.ppm5[1].attack, half.ppm10[0].attack, half.ppm10[1].attack };
        const MeterLanes decay { half.ppm5[0].decay, half.ppm5[1].decay, half.ppm10[0].decay, half.ppm10[1].decay };
        MeterLanes levels { half.ppm5[0].level, half.ppm5[1].level, half.ppm10[0].level, half.ppm10[1].level };

        auto& open = half.blocks.open;
        ChannelPair kSum { open.kSum[0], open.kSum[1] }, rawSum { open.rawSum[0], open.rawSum[1] };
        // (The highest levels are kept in double precision and shown in
        // single once: rounding keeps their order, so the highest shown is
        // the same.)
        MeterLanes highest { open.ppm5[0], open.ppm5[1], open.ppm10[0], open.ppm10[1] };

        for (int i = 0; i < n; ++i)
        {
            const ChannelPair x { (double) x0[i], (double) x1[i] };
            const auto y = highPass.process (shelf.process (x));
            kSum += y * y;
            rawSum += x * x;

            const auto a = absLanes (x);
            levels = ppmStep (levels, MeterLanes { a[0], a[1], a[0], a[1] }, attack, decay);
            highest = levels > highest ? levels : highest;
        }
        const auto ppmPeaks = __builtin_convertvector (highest, MeterLanesF);

        shelf.storeTo (k[0][0], k[1][0]);
        highPass.storeTo (k[0][1], k[1][1]);
        for (int c = 0; c < 2; ++c)
        {
            half.ppm5[(size_t) c].level = levels[c];
            half.ppm10[(size_t) c].level = levels[2 + c];
            open.kSum[(size_t) c] = kSum[c];
            open.rawSum[(size_t) c] = rawSum[c];
            open.ppm5[(size_t) c] = ppmPeaks[c];
            open.ppm10[(size_t) c] = ppmPeaks[2 + c];
        }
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

void OvFilterHalf::run (const float* x0, const float* x1, int n, int blockSize) noexcept
{
    blocks.run (n, blockSize, [&] (int offset, int r) { filterRun (*this, x0 + offset, x1 + offset, r); });
}

void OvPeakHalf::reset() noexcept
{
    for (auto& detector : truePeak)
        detector.reset();
    blocks.reset();
}

void OvPeakHalf::run (const float* const* x, int channels, int n, int blockSize) noexcept
{
    blocks.run (n, blockSize, [&] (int offset, int r)
    {
        for (int c = 0; c < channels; ++c)
            ovTruePeakRun (truePeak[(size_t) c], blocks.open.truePeak[(size_t) c], scratch.data(), x[c] + offset, r);
    });
}
