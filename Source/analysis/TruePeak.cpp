#include "analysis/TruePeak.h"
#include "analysis/Multiversioned.h"
#include "analysis/VectorLanes.h"

#include <algorithm>
#include <iterator>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstring>

const double OvTruePeak::coef[numPhases][numTaps] = {
    {  0.0017089843750,  0.0109863281250, -0.0196533203125,  0.0332031250000, -0.0594482421875,  0.1373291015625,
       0.9721679687500, -0.1022949218750,  0.0476074218750, -0.0266113281250,  0.0148925781250, -0.0083007812500 },
    { -0.0291748046875,  0.0292968750000, -0.0517578125000,  0.0891113281250, -0.1665039062500,  0.4650878906250,
       0.7797851562500, -0.2003173828125,  0.1015625000000, -0.0582275390625,  0.0330810546875, -0.0189208984375 },
    { -0.0189208984375,  0.0330810546875, -0.0582275390625,  0.1015625000000, -0.2003173828125,  0.7797851562500,
       0.4650878906250, -0.1665039062500,  0.0891113281250, -0.0517578125000,  0.0292968750000, -0.0291748046875 },
    { -0.0083007812500,  0.0148925781250, -0.0266113281250,  0.0476074218750, -0.1022949218750,  0.9721679687500,
       0.1373291015625, -0.0594482421875,  0.0332031250000, -0.0196533203125,  0.0109863281250,  0.0017089843750 },
};

int OvTruePeak::stepFor (double sampleRate) noexcept
{
    if (sampleRate < 88000.0)
        return 1;
    if (sampleRate < 176000.0)
        return 2;
    return 0;   // at 176.4 kHz and above, samples are close enough together
}

void OvTruePeak::reset() noexcept
{
    std::fill (std::begin (history), std::end (history), 0.0f);
    writeIndex = 0;
}

//==============================================================================
// The true peak: every interpolated value the filter's definition gives is
// a sum of twelve products in double precision, in tap order, and a block's
// true peak is the largest of them. Most of them cannot be the largest, and
// a sum in single precision tells which: its distance from the double sum is
// bounded (below), so only the values whose estimate comes within twice that
// bound of the largest estimate can be the largest, and only those are
// summed in double precision. The maximum is the one every value would give.
// The estimates run sixteen samples at a time, one sample per lane. On Linux
// x86-64 the loops are also built for AVX2 and AVX-512 and the fastest copy
namespace
{
    constexpr int taps = OvTruePeak::numTaps;
    constexpr int lanes = 16;
    static_assert (OvTruePeak::numPhases == 4);

    typedef float Lanes __attribute__ ((vector_size (lanes * sizeof (float))));
    typedef double HalfLanes __attribute__ ((vector_size (lanes / 2 * sizeof (double))));
    typedef float HalfLanesF __attribute__ ((vector_size (lanes / 2 * sizeof (float))));
    typedef double Phases __attribute__ ((vector_size (4 * sizeof (double))));
    typedef float PhasesF __attribute__ ((vector_size (4 * sizeof (float))));

    struct TapTables
    {
        Lanes splat[OvTruePeak::numPhases][taps];   // every coefficient in all lanes (exact in single precision)
        HalfLanes splatExact[OvTruePeak::numPhases][taps];
        Phases column[taps];                        // each tap's coefficients of the four phases side by side

        // How far an estimate can be from the double sum, per unit of the
        // largest input it sums: the error of twelve rounded products summed
        // in order is at most 12u/(1 - 12u) times the sum of their
        // magnitudes (u = 2^-24 in single, 2^-53 in double precision), which
        // is at most (sum of |coefficients|) times the largest input. With
        // room to spare.
        double errorPerInput = 0.0;

        // Outside the number range's normal part, rounding has an absolute
        // floor: a product or sum may lose up to 2^-126 (less, but a flush
        // to zero loses that much). Twelve of each, with room to spare.
        static constexpr double errorFloor = 32.0 * 0x1p-126;

        TapTables()
        {
            double largestGain = 0.0;
            for (int p = 0; p < OvTruePeak::numPhases; ++p)
            {
                double gain = 0.0;
                for (int k = 0; k < taps; ++k)
                {
                    splat[p][k] = Lanes {} + (float) OvTruePeak::coef[p][k];
                    splatExact[p][k] = HalfLanes {} + OvTruePeak::coef[p][k];
                    column[k][p] = OvTruePeak::coef[p][k];
                    gain += std::abs (OvTruePeak::coef[p][k]);
                }
                largestGain = std::max (largestGain, gain);
            }
            errorPerInput = (16.0 * 0x1p-24 + 16.0 * 0x1p-53) * largestGain;
        }
    };

    const TapTables tapTables;

    // Inputs this large could make a single-precision sum overflow; their
    // runs are summed in double precision throughout.
    constexpr float largestEstimatedInput = 1.0e30f;

    [[gnu::always_inline]] inline Lanes loadLanes (const float* at) noexcept
    {
        Lanes v;
        std::memcpy (&v, at, sizeof (v));
        return v;
    }

    using OvLanes::absLanes;

    [[gnu::always_inline]] inline Lanes maxLanes (Lanes a, Lanes b) noexcept { return a > b ? a : b; }

    [[gnu::always_inline]] inline float largestLane (Lanes v) noexcept
    {
        auto m = v[0];
        for (int l = 1; l < lanes; ++l)
            m = std::max (m, v[l]);
        return m;
    }

    // The largest |x[i]| of n inputs.
    [[gnu::always_inline]] inline float largestMagnitude (const float* x, int n) noexcept
    {
        Lanes m {};
        int i = 0;
        for (; i + lanes <= n; i += lanes)
            m = maxLanes (m, absLanes (loadLanes (x + i)));
        auto largest = largestLane (m);
        for (; i < n; ++i)
            largest = std::max (largest, std::abs (x[i]));
        return largest;
    }

    // Estimates of |phase p| for the samples from x[0] on, one per lane
    // (x[-11] the oldest input they need), summed in single precision.
    template <int p>
    [[gnu::always_inline]] inline Lanes estimateOfLanes (const float* x) noexcept
    {
        Lanes acc = tapTables.splat[p][0] * loadLanes (x);
       #pragma GCC unroll 12
        for (int k = 1; k < taps; ++k)
            acc += tapTables.splat[p][k] * loadLanes (x - k);
        return absLanes (acc);
    }

    // The exact values of the four phases of one sample, side by side: each
    // the double sum of its taps in order, as single precision.
    [[gnu::always_inline]] inline PhasesF phasesOfOne (const float* x) noexcept
    {
        Phases acc = tapTables.column[0] * (double) x[0];
        for (int k = 1; k < taps; ++k)
            acc += tapTables.column[k] * (double) x[-k];
        return __builtin_convertvector (acc, PhasesF);
    }

    // The largest |value| of the phases a step uses (1: all four; 2: 0 and 2).
    template <int step>
    [[gnu::always_inline]] inline float peakOfOne (const float* x) noexcept
    {
        const auto phases = absLanes (phasesOfOne (x));
        const auto even = std::max (phases[0], phases[2]);
        return step == 1 ? std::max (even, std::max (phases[1], phases[3])) : even;
    }

    // The exact values of phase p for the samples from x[0] on, one per lane
    // (x as doubles, x[-11] the oldest input they need).
    template <int p>
    [[gnu::always_inline]] inline HalfLanesF phaseOfHalfLanes (const double* x) noexcept
    {
        HalfLanes acc;
        std::memcpy (&acc, x, sizeof (acc));
        acc *= tapTables.splatExact[p][0];
       #pragma GCC unroll 12
        for (int k = 1; k < taps; ++k)
        {
            HalfLanes v;
            std::memcpy (&v, x - k, sizeof (v));
            acc += tapTables.splatExact[p][k] * v;
        }
        return absLanes (__builtin_convertvector (acc, HalfLanesF));
    }

    // The largest |value| of the phases a step uses for `lanes` samples from
    // x[0] on, exactly: the same sums as one sample at a time, several at once
    // (where many samples may hold the largest, as in a constant stretch).
    template <int step>
    [[gnu::always_inline]] inline float peakOfLanes (const float* x) noexcept
    {
        double inputs[taps - 1 + lanes];
        for (int j = 0; j < taps - 1 + lanes; ++j)
            inputs[j] = (double) x[j - (taps - 1)];

        HalfLanesF highest {};
        for (int h = 0; h < lanes; h += lanes / 2)
        {
            const auto* const xh = inputs + (taps - 1) + h;
            auto even = phaseOfHalfLanes<0> (xh);
            const auto p2 = phaseOfHalfLanes<2> (xh);
            even = even > p2 ? even : p2;
            highest = highest > even ? highest : even;
            if constexpr (step == 1)
            {
                auto odd = phaseOfHalfLanes<1> (xh);
                const auto p3 = phaseOfHalfLanes<3> (xh);
                odd = odd > p3 ? odd : p3;
                highest = highest > odd ? highest : odd;
            }
        }

        auto largest = highest[0];
        for (int l = 1; l < lanes / 2; ++l)
            largest = std::max (largest, highest[l]);
        return largest;
    }

    // Whether any lane of a comparison of Lanes is set.
    typedef std::int32_t LaneSet __attribute__ ((vector_size (lanes * sizeof (std::int32_t))));
    typedef std::int8_t NarrowLaneSet __attribute__ ((vector_size (lanes)));

    [[gnu::always_inline]] inline bool anyLane (LaneSet set) noexcept
    {
        const auto narrow = __builtin_convertvector (set, NarrowLaneSet);
        std::uint64_t words[2];
        static_assert (sizeof (words) == sizeof (narrow));
        std::memcpy (words, &narrow, sizeof (words));
        return (words[0] | words[1]) != 0;
    }

    // Half two's pass over n samples of one channel within one block.
    // Phase step 1: all four phases; 2: phases 0 and 2; 0: none.
    template <int step>
    [[gnu::always_inline]] inline void peakRunWith (OvTruePeak& detector, float& blockPeak, float* scratch,
                                                    const float* x, int n) noexcept
    {
        constexpr int ringMask = OvTruePeak::historySize - 1;

        const auto samplePeak = largestMagnitude (x, n);
        auto peak = std::max (blockPeak, samplePeak);

        if constexpr (step != 0)
        {
            // The first samples after the last taps - 1 before them (zeros
            // before the input began): the values of samples from `lanes` on
            // read the input itself.
            auto* const head = scratch + (taps - 1);
            for (int k = 1; k < taps; ++k)
                head[-k] = detector.history[(detector.writeIndex - k) & ringMask];
            std::memcpy (head, x, sizeof (float) * (size_t) std::min (n, lanes));
            const auto at = [&] (int i) { return i < lanes ? head + i : x + i; };
            auto* const estimates = head + lanes;

            const auto inputPeak = std::max (samplePeak, largestMagnitude (head - (taps - 1), taps - 1));
            const auto counted = inputPeak > 0.0f ? n : 0;   // (where every input is zero, so is every value)
            const auto whole = inputPeak < largestEstimatedInput ? counted - counted % lanes : 0;

            // Estimates of every sample's largest phase, and the largest.
            Lanes largest {};
            for (int i = 0; i < whole; i += lanes)
            {
                const auto* const xi = at (i);
                auto highest = maxLanes (estimateOfLanes<0> (xi), estimateOfLanes<2> (xi));
                if constexpr (step == 1)
                    highest = maxLanes (highest, maxLanes (estimateOfLanes<1> (xi), estimateOfLanes<3> (xi)));
                std::memcpy (estimates + i, &highest, sizeof (highest));
                largest = maxLanes (largest, highest);
            }

            // Exact values where the estimate leaves room for the largest,
            // or for anything above the peak so far.
            if (whole > 0)
            {
                const auto error = tapTables.errorPerInput * (double) inputPeak + TapTables::errorFloor;
                const auto threshold = std::max ((double) largestLane (largest) - 2.0 * error, (double) peak - error);
                auto bar = (float) threshold;
                if ((double) bar > threshold)
                    bar = std::nextafter (bar, -std::numeric_limits<float>::infinity());
                const auto bars = Lanes {} + bar;

                // (A group with any such value is computed whole: its other
                // values are values too, below the largest.)
                for (int i = 0; i < whole; i += lanes)
                    if (anyLane (loadLanes (estimates + i) >= bars))
                        peak = std::max (peak, peakOfLanes<step> (at (i)));
            }

            for (int i = whole; i < counted; ++i)
                peak = std::max (peak, peakOfOne<step> (at (i)));
        }

        for (int k = 0; k < std::min (n, taps); ++k)
            detector.history[(detector.writeIndex + n - 1 - k) & ringMask] = x[n - 1 - k];
        detector.writeIndex = (detector.writeIndex + n) & ringMask;

        blockPeak = peak;
    }

    OV_MULTIVERSIONED_WIDE void peakRunOf (OvTruePeak& detector, float& blockPeak, float* scratch, const float* x, int n) noexcept
    {
        switch (detector.step)
        {
            case 1:  peakRunWith<1> (detector, blockPeak, scratch, x, n); break;
            case 2:  peakRunWith<2> (detector, blockPeak, scratch, x, n); break;
            default: peakRunWith<0> (detector, blockPeak, scratch, x, n); break;
        }
    }
}

void ovTruePeakRun (OvTruePeak& detector, float& blockPeak, float* scratch, const float* x, int n) noexcept
{
    peakRunOf (detector, blockPeak, scratch, x, n);
}
