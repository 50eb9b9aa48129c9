#include "Analysis.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <sys/mman.h>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

//==============================================================================
// Meter engine constants.
namespace
{
    constexpr int blocksPerMomentary = 40;   // 400 ms
    constexpr int blocksPerShortTerm = 300;  // 3 s
    constexpr int blocksPer50ms = 5;
    constexpr int blocksPer300ms = 30;
    constexpr int blocksPerGatingStep = 10;  // a gating block every 100 ms

    constexpr double loudnessOffset = -0.691;
    constexpr float sineRmsCorrection = 3.0103f;   // a full-scale sine reads 0 dBFS RMS
    constexpr double minMeanSquare = 1e-12;
    constexpr float minPeak = 0.000001f;

    // The mean square of -70 LUFS, below which a block never counts for the
    // first gating pass.
    constexpr double absThreshold = 1.1724653045822981e-7;
    constexpr double relativeGate = 0.1;   // 10 LU below the mean

    // IEC quasi-peak meters: integration time and fall rate.
    constexpr double ppm5IntegrationMs = 5.0;
    constexpr double ppm5DecayExponent = -0.5882352941176471;    // 20 dB in 1.7 s
    constexpr double ppm10IntegrationMs = 10.0;
    constexpr double ppm10DecayExponent = -0.42857142857142855;  // 24 dB in 2.8 s

    int roundHalfAway (double x) noexcept { return (int) std::lround (x); }

    // Interpolated peaks of samples near the largest float can pass it; held
    // there, every reading stays a finite number.
    float peakDb (float linear) noexcept
    {
        return linear > minPeak ? 20.0f * std::log10 (std::min (linear, std::numeric_limits<float>::max())) : ovNoValueDb;
    }

    float loudnessDb (double meanSquare) noexcept
    {
        return meanSquare > minMeanSquare ? (float) (10.0 * std::log10 (meanSquare) + loudnessOffset) : ovNoValueDb;
    }

    float rmsDb (double meanSquare) noexcept
    {
        return meanSquare > minMeanSquare ? (float) (10.0 * std::log10 (meanSquare)) + sineRmsCorrection : ovNoValueDb;
    }

    // Slot of block number `block` in a ring of `size` (block may be negative).
    int ringSlot (int block, int size) noexcept { return ((block % size) + size) % size; }
}

//==============================================================================
juce::String ovValueText (float dB)
{
    if (dB <= ovNoValueDb)
        return {};

    constexpr double shownAsZero = 0.005;
    const auto r = std::abs (dB) < shownAsZero ? 0.0 : (double) dB;
    return (r > shownAsZero ? "+" : "") + juce::String (r, 2);
}

//==============================================================================
std::optional<float> ovLoudnessRange (const std::vector<float>& shortTerm)
{
    constexpr double absoluteGateLufs = -70.0;
    constexpr double relativeGateLu = -20.0;
    constexpr double lowPercentile = 0.10, highPercentile = 0.95;

    std::vector<double> gated;
    double energy = 0.0;
    for (const auto v : shortTerm)
    {
        if (v > ovNoValueDb && v >= absoluteGateLufs)
        {
            gated.push_back (v);
            energy += std::pow (10.0, v / 10.0);
        }
    }
    if (gated.empty())
        return {};

    const auto relativeGate = 10.0 * std::log10 (energy / (double) gated.size()) + relativeGateLu;
    gated.erase (std::remove_if (gated.begin(), gated.end(), [&] (double v) { return v < relativeGate; }), gated.end());
    std::sort (gated.begin(), gated.end());

    // Nearest rank, counted from the first value.
    const auto at = [&] (double p) { return gated[(size_t) ((double) (gated.size() - 1) * p + 0.5)]; };
    return (float) (at (highPercentile) - at (lowPercentile));
}

//==============================================================================
OvBiquad OvBiquad::kWeightingShelf (double fs) noexcept
{
    const auto K = std::tan (5284.078578647628 / fs);
    const auto Q = 0.7071752369554196;
    const auto Vh = 1.5848647011308556;
    const auto Vb = 1.2587209302325617;
    const auto a0 = 1.0 + K / Q + K * K;

    OvBiquad s;
    s.b0 = (Vh + Vb * K / Q + K * K) / a0;
    s.b1 = 2.0 * (K * K - Vh) / a0;
    s.b2 = (Vh - Vb * K / Q + K * K) / a0;
    s.a1 = 2.0 * (K * K - 1.0) / a0;
    s.a2 = (1.0 - K / Q + K * K) / a0;
    return s;
}

OvBiquad OvBiquad::kWeightingHighPass (double fs) noexcept
{
    const auto K = std::tan (119.8061151453059 / fs);
    const auto Q = 0.5003270373238773;
    const auto a0 = 1.0 + K / Q + K * K;

    // The numerator is normalised by a0 too: unity gain at the Nyquist
    // frequency at every rate.
    OvBiquad s;
    s.b0 = 1.0 / a0;
    s.b1 = -2.0 / a0;
    s.b2 = 1.0 / a0;
    s.a1 = 2.0 * (K * K - 1.0) / a0;
    s.a2 = (1.0 - K / Q + K * K) / a0;
    return s;
}

//==============================================================================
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
double OvPpm::calibrate (double sampleRate, double integrationMs, double decay)
{
    // The search takes milliseconds and its answer depends on nothing else:
    // each one is kept, for the next file at the same rate.
    static std::mutex lock;
    static std::map<std::array<double, 3>, double> found;
    const std::array<double, 3> key { sampleRate, integrationMs, decay };
    const std::lock_guard<std::mutex> l (lock);
    if (const auto known = found.find (key); known != found.end())
        return known->second;
    return found[key] = search (sampleRate, integrationMs, decay);
}

double OvPpm::search (double sampleRate, double integrationMs, double decay)
{
    const auto burst = roundHalfAway (integrationMs * 0.001 * sampleRate);
    if (sampleRate < 12000.0 || burst < 4)
        return 1.0;

    // A full-scale 5 kHz sine, rectified.
    std::vector<double> signal ((size_t) roundHalfAway (0.25 * sampleRate));
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = std::abs (std::sin ((double) i * 31415.926535897932 / sampleRate));

    const auto highestLevel = [&] (double attack, size_t samples)
    {
        OvPpm meter { attack, decay, 0.0 };
        double highest = 0.0;
        for (size_t i = 0; i < samples; ++i)
        {
            meter.process (signal[i]);
            highest = std::max (highest, meter.level);
        }
        return highest;
    };

    constexpr double minus2dB = 0.7943282347242815;
    double lo = 0.0, hi = 1.0;

    for (int i = 0; i < 40; ++i)
    {
        const auto mid = (lo + hi) / 2.0;
        const auto burstReading = highestLevel (mid, (size_t) burst);
        const auto steadyReading = highestLevel (mid, signal.size());

        if (burstReading / steadyReading < minus2dB)
            lo = mid;
        else
            hi = mid;
    }

    return (lo + hi) / 2.0;
}

//==============================================================================
void OvGateIndex::reserve (int capacity)
{
    nodes.reserve ((size_t) std::max (capacity, 0));
}

void OvGateIndex::clear() noexcept
{
    nodes.clear();
    root = -1;
    random = 0x9e3779b9u;
}

void OvGateIndex::update (int node) noexcept
{
    auto& n = nodes[(size_t) node];
    n.count = 1;
    n.sum = n.value;

    if (n.left >= 0)
    {
        n.count += nodes[(size_t) n.left].count;
        n.sum += nodes[(size_t) n.left].sum;
    }
    if (n.right >= 0)
    {
        n.count += nodes[(size_t) n.right].count;
        n.sum += nodes[(size_t) n.right].sum;
    }
}

// Splits the tree at `node` into values <= value (returned) and > value (right).
int OvGateIndex::split (int node, double value, int& right) noexcept
{
    if (node < 0)
    {
        right = -1;
        return -1;
    }

    auto& n = nodes[(size_t) node];
    if (n.value <= value)
    {
        n.right = split (n.right, value, right);
        update (node);
        return node;
    }

    const auto left = split (n.left, value, nodes[(size_t) node].left);
    update (node);
    right = node;
    return left;
}

// Inserts `node` below `at`: it goes down to where its priority puts it, and
// the subtree it replaces is split around its value.
int OvGateIndex::insertAt (int at, int node) noexcept
{
    if (at < 0)
        return node;

    auto& n = nodes[(size_t) node];
    if (n.priority > nodes[(size_t) at].priority)
    {
        n.left = split (at, n.value, n.right);
        update (node);
        return node;
    }

    if (n.value < nodes[(size_t) at].value)
        nodes[(size_t) at].left = insertAt (nodes[(size_t) at].left, node);
    else
        nodes[(size_t) at].right = insertAt (nodes[(size_t) at].right, node);

    update (at);
    return at;
}

void OvGateIndex::insert (double value) noexcept
{
    // xorshift: a fixed sequence, so that the tree's shape (and so the order
    // of its sums) is the same on every run.
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;

    const auto node = (int) nodes.size();
    nodes.push_back ({ value, value, 1, -1, -1, random });
    root = insertAt (root, node);
}

OvGateIndex::CountAndSum OvGateIndex::above (double threshold) const noexcept
{
    CountAndSum result;

    for (auto node = root; node >= 0;)
    {
        const auto& n = nodes[(size_t) node];
        if (n.value > threshold)
        {
            result.count += 1;
            result.sum += n.value;
            if (n.right >= 0)
            {
                result.count += nodes[(size_t) n.right].count;
                result.sum += nodes[(size_t) n.right].sum;
            }
            node = n.left;
        }
        else
        {
            node = n.right;
        }
    }

    return result;
}

//==============================================================================
// The per-sample work, for a run of samples within one block, in the engine's
// two halves: K-weighting, squares and quasi-peak meters of both channels
// side by side; then the true peak of each channel.
//
// The true peak: every interpolated value the filter's definition gives is
// a sum of twelve products in double precision, in tap order, and a block's
// true peak is the largest of them. Most of them cannot be the largest, and
// a sum in single precision tells which: its distance from the double sum is
// bounded (below), so only the values whose estimate comes within twice that
// bound of the largest estimate can be the largest, and only those are
// summed in double precision. The maximum is the one every value would give.
// The estimates run sixteen samples at a time, one sample per lane. On Linux
// x86-64 the loops are also built for AVX2 and AVX-512 and the fastest copy
// the processor runs is picked at run time; without FMA in every copy.
namespace
{
   // (Not under ThreadSanitizer: its instrumented resolver would run before
   // the sanitizer's runtime is up.)
   #if defined (__GNUC__) && ! defined (__clang__) && defined (__x86_64__) && defined (__linux__) \
       && ! defined (__SANITIZE_THREAD__)
    #define OV_MULTIVERSIONED __attribute__ ((target_clones ("avx2", "default")))
    #define OV_MULTIVERSIONED_WIDE __attribute__ ((target_clones ("avx512f", "avx2", "default")))
   #else
    #define OV_MULTIVERSIONED
    #define OV_MULTIVERSIONED_WIDE
   #endif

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

    // |v| of every lane, as std::abs gives it (the sign bit cleared).
    template <typename V>
    [[gnu::always_inline]] inline V absLanes (V v) noexcept
    {
        if constexpr (sizeof (v[0]) == sizeof (std::uint64_t))
        {
            typedef std::uint64_t Bits __attribute__ ((vector_size (sizeof (V))));
            Bits bits;
            std::memcpy (&bits, &v, sizeof (v));
            bits &= 0x7fffffffffffffffu;
            std::memcpy (&v, &bits, sizeof (v));
        }
        else
        {
            typedef std::uint32_t Bits __attribute__ ((vector_size (sizeof (V))));
            static_assert (sizeof (v[0]) == sizeof (std::uint32_t));
            Bits bits;
            std::memcpy (&bits, &v, sizeof (v));
            bits &= 0x7fffffffu;
            std::memcpy (&v, &bits, sizeof (v));
        }
        return v;
    }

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

    struct BlockPeaks
    {
        float truePeak, ppm5, ppm10;
    };

    // A block's highest true peak and quasi-peak levels, over its channels.
    BlockPeaks peaksOf (const OvFilterHalf::Part& filterPart, const OvPeakHalf::Part& peakPart, int used) noexcept
    {
        BlockPeaks peaks { 0.0f, 0.0f, 0.0f };
        for (size_t c = 0; c < (size_t) used; ++c)
            peaks = { std::max (peaks.truePeak, peakPart.truePeak[c]), std::max (peaks.ppm5, filterPart.ppm5[c]),
                      std::max (peaks.ppm10, filterPart.ppm10[c]) };
        return peaks;
    }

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

    OV_MULTIVERSIONED_WIDE void peakRun (OvTruePeak& detector, float& blockPeak, float* scratch, const float* x, int n) noexcept
    {
        switch (detector.step)
        {
            case 1:  peakRunWith<1> (detector, blockPeak, scratch, x, n); break;
            case 2:  peakRunWith<2> (detector, blockPeak, scratch, x, n); break;
            default: peakRunWith<0> (detector, blockPeak, scratch, x, n); break;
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
            peakRun (truePeak[(size_t) c], blocks.open.truePeak[(size_t) c], scratch.data(), x[c] + offset, r);
    });
}

//==============================================================================
int OvMeterEngine::capacityFor (juce::int64 length, double rate) noexcept
{
    constexpr double pointsPerSecond = 100.0;
    return (int) (((double) length / rate + 1.0) * pointsPerSecond) + 1;
}

void OvMeterEngine::prepare (double newSampleRate, int newNumChannels, int newCapacity)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    numChannels = newNumChannels < 1 ? 1 : std::min (newNumChannels, maxChannels);
    blockSize = std::max (1, roundHalfAway (sampleRate / 100.0));
    capacity = std::max (0, newCapacity);

    for (auto& s : series)
        s.assign ((size_t) capacity, ovNoValueDb);

    gating.prepare (capacity / 10 + 2);

    const auto decay5 = std::pow (10.0, ppm5DecayExponent / sampleRate);
    const auto decay10 = std::pow (10.0, ppm10DecayExponent / sampleRate);
    const auto attack5 = OvPpm::calibrate (sampleRate, ppm5IntegrationMs, decay5);
    const auto attack10 = OvPpm::calibrate (sampleRate, ppm10IntegrationMs, decay10);

    for (int c = 0; c < maxChannels; ++c)
    {
        filters.kWeighting[(size_t) c] = { OvBiquad::kWeightingShelf (sampleRate), OvBiquad::kWeightingHighPass (sampleRate) };
        filters.ppm5[(size_t) c] = { attack5, decay5, 0.0 };
        filters.ppm10[(size_t) c] = { attack10, decay10, 0.0 };
        peaks.truePeak[(size_t) c].step = OvTruePeak::stepFor (sampleRate);
    }
    filters.blocks.closed.assign ((size_t) maxBlocksPerPass, {});
    peaks.blocks.closed.assign ((size_t) maxBlocksPerPass, {});
    peaks.scratch.assign ((size_t) (OvTruePeak::numTaps + 2 * blockSize + 16), 0.0f);

    reset();
}

void OvMeterEngine::reserve (int newCapacity)
{
    if (newCapacity <= capacity)
        return;

    // Doubling at least, so that audio longer than expected costs few copies.
    newCapacity = (int) std::min ((juce::int64) std::numeric_limits<int>::max(), std::max ((juce::int64) newCapacity, 2 * (juce::int64) capacity));
    for (auto& s : series)
        s.resize ((size_t) newCapacity, ovNoValueDb);
    gating.grow (newCapacity / 10 + 2);
    capacity = newCapacity;
}

void OvMeterEngine::reset()
{
    filters.reset();
    peaks.reset();

    channelsProcessed = numChannels;

    ring400.fill (0.0);
    ring30.fill (0.0);
    sum400 = sum3s = sum50 = sum300 = totalRaw = 0.0;
    blockCount = 0;

    gating.reset();
    integratedLufs = ovNoValueDb;

    pointCount = 0;
    for (auto& m : maxima)
        m = ovNoValueDb;
}

void OvMeterEngine::process (const float* const* channels, int channelsGiven, int numSamples)
{
    const auto used = std::min (channelsGiven, numChannels);

    for (int offset = 0; offset < numSamples;)
    {
        const auto n = std::min (numSamples - offset, maxFramesPerPass());
        const float* x[2] { channels[0] + offset, channels[used - 1] + offset };
        meterFilters (x[0], x[1], n);
        meterPeaks (x, used, n);
        closeBlocks (filters.blocks.closed.data(), peaks.blocks.closed.data(), used, filters.blocks.closedCount);
        offset += n;
    }
}

void OvMeterEngine::closeBlocks (const OvFilterHalf::Part* filterParts, const OvPeakHalf::Part* peakParts, int used, int count) noexcept
{
    channelsProcessed = used;
    for (int block = 0; block < count; ++block)
        closeBlock (filterParts[block], peakParts[block], used);
}

void OvMeterEngine::closeBlock (const OvFilterHalf::Part& filterPart, const OvPeakHalf::Part& peakPart, int used) noexcept
{
    // 1-2. Channel-summed K-weighted mean square; channel-averaged raw one.
    double K = 0.0, R = 0.0;
    for (size_t c = 0; c < (size_t) used; ++c)
    {
        K += filterPart.kSum[c];
        R += filterPart.rawSum[c];
    }

    if (used == 1)
        K *= 2.0;   // a one-channel source counts as the same signal on two channels

    const auto zK = K / blockSize;
    const auto zR = R / ((double) blockSize * used);

    // 3. Running windows: one add and one subtract each, never re-summed.
    const auto i = blockCount % ring400Size;
    sum400 += zK - ring400[(size_t) ringSlot (blockCount - blocksPerMomentary, ring400Size)];
    sum3s += zK - ring400[(size_t) i];
    ring400[(size_t) i] = zK;

    const auto j = blockCount % ring30Size;
    sum50 += zR - ring30[(size_t) ringSlot (blockCount - blocksPer50ms, ring30Size)];
    sum300 += zR - ring30[(size_t) j];
    ring30[(size_t) j] = zR;

    totalRaw += zR;
    const auto N = ++blockCount;

    std::array<float, OvMeasure::count> v;

    // 4. Peaks.
    const auto blockPeaks = peaksOf (filterPart, peakPart, used);
    v[OvMeasure::truePeak] = peakDb (blockPeaks.truePeak);
    v[OvMeasure::peak5ms] = peakDb (blockPeaks.ppm5);
    v[OvMeasure::peak10ms] = peakDb (blockPeaks.ppm10);

    // 5. Loudness.
    v[OvMeasure::lufsMomentary] = ovNoValueDb;
    v[OvMeasure::lufsShortTerm] = ovNoValueDb;
    if (N >= blocksPerMomentary)
    {
        const auto m = sum400 / blocksPerMomentary;
        v[OvMeasure::lufsMomentary] = loudnessDb (m);
        if (N >= blocksPerShortTerm)
            v[OvMeasure::lufsShortTerm] = loudnessDb (sum3s / blocksPerShortTerm);

        if (N % blocksPerGatingStep == 0)
        {
            gating.add (m);
            integratedLufs = gatedLoudness();
        }
    }
    v[OvMeasure::lufsIntegrated] = integratedLufs;

    // 6. RMS.
    v[OvMeasure::rms50ms] = N >= blocksPer50ms ? rmsDb (sum50 / blocksPer50ms) : ovNoValueDb;
    v[OvMeasure::rms300ms] = N >= blocksPer300ms ? rmsDb (sum300 / blocksPer300ms) : ovNoValueDb;
    v[OvMeasure::rmsIntegrated] = rmsDb (totalRaw / N);

    // 7-9. Floor, store, maxima.
    for (auto& value : v)
        value = std::max (value, ovNoValueDb);

    if (pointCount < capacity)
    {
        for (int m = 0; m < OvMeasure::count; ++m)
            series[(size_t) m][(size_t) pointCount] = v[(size_t) m];
        ++pointCount;
    }

    for (int m = 0; m < OvMeasure::count; ++m)
    {
        if (m == OvMeasure::lufsIntegrated || m == OvMeasure::rmsIntegrated)
            maxima[(size_t) m] = v[(size_t) m];
        else if (v[(size_t) m] > maxima[(size_t) m])
            maxima[(size_t) m] = v[(size_t) m];
    }
}

void OvMeterEngine::finish() noexcept
{
    if (filters.blocks.filled == 0)
        return;

    const auto open = peaksOf (filters.blocks.open, peaks.blocks.open, channelsProcessed);
    const float openBlock[] { peakDb (open.truePeak), peakDb (open.ppm5), peakDb (open.ppm10) };
    static_assert (OvMeasure::truePeak == 0 && OvMeasure::peak5ms == 1 && OvMeasure::peak10ms == 2);

    for (size_t m = 0; m < std::size (openBlock); ++m)
        if (openBlock[m] > maxima[m])
            maxima[m] = openBlock[m];
}

//==============================================================================
void OvGating::prepare (int capacity)
{
    blocks.assign ((size_t) std::max (capacity, 0), 0.0);
    index.reserve (capacity);
    reset();
}

void OvGating::grow (int capacity)
{
    if (capacity > (int) blocks.size())
    {
        blocks.resize ((size_t) capacity, 0.0);
        index.reserve (capacity);
    }
}

void OvGating::reset() noexcept
{
    count = 0;
    aboveAbsSum = 0.0;
    aboveAbsCount = 0;
    index.clear();
}

void OvGating::add (double meanSquare) noexcept
{
    if (count >= (int) blocks.size())
        return;

    blocks[(size_t) count++] = meanSquare;
    index.insert (meanSquare);

    if (meanSquare > absThreshold)
    {
        aboveAbsSum += meanSquare;
        ++aboveAbsCount;
    }
}

double OvGating::mean() const noexcept
{
    if (aboveAbsCount == 0)
        return -1.0;

    // A block counts only when it passes both gates: in very quiet material
    // the relative gate can lie below the absolute one.
    const auto gated = index.above (std::max (absThreshold, relativeGate * (aboveAbsSum / aboveAbsCount)));
    return gated.count == 0 ? -1.0 : gated.sum / gated.count;
}

double OvGating::meanByRescan() const noexcept
{
    const auto meanAbove = [this] (double threshold)
    {
        double sum = 0.0;
        int n = 0;
        for (int b = 0; b < count; ++b)
        {
            if (blocks[(size_t) b] > threshold)
            {
                sum += blocks[(size_t) b];
                ++n;
            }
        }
        return n == 0 ? -1.0 : sum / n;
    };

    const auto first = meanAbove (absThreshold);
    return first < 0.0 ? -1.0 : meanAbove (std::max (absThreshold, relativeGate * first));
}

float ovIntegratedLoudness (const std::vector<double>& gatingBlocks)
{
    OvGating gating;
    gating.prepare ((int) gatingBlocks.size());
    for (const auto block : gatingBlocks)
        gating.add (block);
    return std::max (loudnessDb (gating.mean()), ovNoValueDb);
}

float ovIntegratedRms (double rawEnergy, double rawBlocks)
{
    return rawBlocks > 0.0 ? std::max (rmsDb (rawEnergy / rawBlocks), ovNoValueDb) : ovNoValueDb;
}

float OvMeterEngine::gatedLoudness() const noexcept
{
    return loudnessDb (gating.mean());
}

//==============================================================================
// Decoding through FFmpeg's libraries.
namespace
{
    // What the decoders and demuxers check: checksums, bitstream and buffer
    // errors, and any error detected ends the decode instead of being
    // concealed.
    constexpr int errorDetection = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;

    // A probe below this score is a guess (random bytes can look like an
    // MP3 frame or two), not a format recognised.
    constexpr int minProbeScore = AVPROBE_SCORE_MAX / 4;

    constexpr int ioBufferBytes = 65536;
    constexpr int wavPacketBytes = 1 << 20;   // the WAV demuxer's packets: large, so that a packet costs nothing per sample

    // The containers accepted, each with the codecs it may carry.
    bool isAcceptedPcm (AVCodecID id)
    {
        static constexpr AVCodecID pcm[] {
            AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S8, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE,
            AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE,
            AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE,
        };
        return std::find (std::begin (pcm), std::end (pcm), id) != std::end (pcm);
    }

    bool isAccepted (const char* container, AVCodecID codec)
    {
        const auto is = [container] (const char* name) { return std::strcmp (container, name) == 0; };
        return ((is ("wav") || is ("aiff")) && isAcceptedPcm (codec))
            || (is ("flac") && codec == AV_CODEC_ID_FLAC)
            || (is ("ogg") && codec == AV_CODEC_ID_VORBIS)
            || (is ("mp3") && codec == AV_CODEC_ID_MP3);
    }

    bool isFloatFormat (AVSampleFormat f)
    {
        return f == AV_SAMPLE_FMT_FLT || f == AV_SAMPLE_FMT_FLTP || f == AV_SAMPLE_FMT_DBL || f == AV_SAMPLE_FMT_DBLP;
    }

    // True when every sample is a finite number: an infinite or NaN sample
    // has an exponent of all ones.
    bool allFinite (const float* x, int n) noexcept
    {
        constexpr std::uint32_t exponent = 0x7f800000u;
        std::uint32_t bad = 0;
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, x + i, sizeof (bits));
            bad |= (std::uint32_t) ((bits & exponent) == exponent);
        }
        return bad == 0;
    }

    // Whole numbers become floats as the framework's readers make them: the
    // value placed in the top bits of 32, then scaled by 2^-31 (exact for up
    // to 24 bits; 32-bit values round to the nearest float first).
    template <typename Int>
    void wholeToFloat (float* out, const Int* in, int stride, int n, float scale) noexcept
    {
        for (int i = 0; i < n; ++i)
            out[i] = (float) in[i * stride] * scale;
    }
}

// The decoder behind one OvAudioFile. FFmpeg reports some damage only in its
// log (an Ogg page whose checksum fails is skipped, a frame concealed), so
// its messages are routed here: an error from one of this decoder's
// contexts, or from any call made on its behalf, marks the read as damaged.
struct OvAudioFile::Decoder
{
    ~Decoder()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
        avformat_close_input (&format);
        if (io != nullptr)
            av_freep (&io->buffer);
        avio_context_free (&io);
        if (fd >= 0)
            ::close (fd);
    }

    // The file, read through our own input: no protocol, no name that could
    // make FFmpeg open anything else. A read that comes up short before the
    // size the file had when opened means the file changed (or a read
    // failed): that is damage, not the end of the audio.
    static int readBytes (void* opaque, uint8_t* buffer, int size)
    {
        auto& d = *static_cast<Decoder*> (opaque);
        size = (int) std::min ((juce::int64) size, std::max ((juce::int64) 0, d.sizeAtOpen - d.position));

        int got = 0;
        while (got < size)
        {
            const auto n = ::read (d.fd, buffer + got, (size_t) (size - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (int) n;
        }

        d.position += got;
        if (got < size)
        {
            d.damaged = true;
            return AVERROR (EIO);
        }
        return got == 0 ? AVERROR_EOF : got;
    }

    static int64_t seekBytes (void* opaque, int64_t offset, int whence)
    {
        auto& d = *static_cast<Decoder*> (opaque);
        if ((whence & AVSEEK_SIZE) != 0)
            return d.sizeAtOpen;

        const auto to = ::lseek (d.fd, (off_t) offset, whence & ~AVSEEK_FORCE);
        if (to < 0)
            return AVERROR (EIO);
        d.position = to;
        return to;
    }

    static void log (void* context, int level, const char* text, va_list args);
    static void routeLog();

    bool open (const juce::File& file);
    bool pull();
    juce::int64 seek (juce::int64 target);
    int read (float* const* dest, int numDest, int n);
    std::optional<juce::int64> nextFrameAt();

    int fd = -1;
    juce::int64 sizeAtOpen = 0, position = 0;
    std::atomic<bool> damaged { false };
    bool searching = false;   // seeking: what FFmpeg reports meanwhile is not about the audio

    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;

    // Plain samples: a packet cut short can only be the end of the data (a
    // file that shrinks is caught as it is read), so the demuxer's mark on a
    // short last packet is not damage. WAVs written as a stream (sizes not
    // filled in) end that way.
    bool wholeSamples = false;

    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    int rate = 0, channels = 0;
    // Every FLAC frame says where it starts: a frame that does not start
    // where the one before ended means frames were lost in damage the
    // parser stepped over.
    bool followsOn (const AVFrame& f)
    {
        if (codec->codec_id != AV_CODEC_ID_FLAC)
            return true;

        // (Counted in the frames' own numbering, whatever rate the stream
        // header gives. A frame that came without its position, out of a
        // stretch the parser could not make sense of, takes its place in the
        // count: what follows it must still start where it ends.)
        const auto start = f.pts == AV_NOPTS_VALUE ? nextStart : f.pts;
        const auto follows = nextStart < 0 || start == nextStart;
        nextStart = std::max ((juce::int64) 0, start) + f.nb_samples;
        return follows;
    }

    juce::int64 nextStart = -1;
    juce::int64 sentFrom = -1;    // where in the file the packet last sent to the codec began
    juce::int64 frameFrom = -1;   // ... and the one `frame` was decoded from (a FLAC packet is one frame)
    int frameOffset = 0;          // frames of `frame` already handed out
    bool holding = false;         // `frame` holds frames not yet handed out
    bool flushed = false, ended = false, failed = false;
};

namespace
{
    // The decoder on whose behalf this thread is calling into FFmpeg.
    thread_local OvAudioFile::Decoder* decodingFor = nullptr;

    struct DecodingFor
    {
        explicit DecodingFor (OvAudioFile::Decoder& d) : previous (decodingFor) { decodingFor = &d; }
        ~DecodingFor() { decodingFor = previous; }
        OvAudioFile::Decoder* previous;
    };
}

void OvAudioFile::Decoder::log (void* context, int level, const char* text, va_list args)
{
    // A message is ours when it comes from a call made for one of our
    // decoders, or names one of their contexts (which carry the decoder in
    // `opaque`).
    auto* owner = decodingFor;
    if (owner == nullptr && context != nullptr)
    {
        const auto* cls = *static_cast<const AVClass* const*> (context);
        if (cls == avcodec_get_class())
            owner = static_cast<Decoder*> (static_cast<AVCodecContext*> (context)->opaque);
        else if (cls == avformat_get_class())
            owner = static_cast<Decoder*> (static_cast<AVFormatContext*> (context)->opaque);
    }

    if (owner == nullptr)
    {
        av_log_default_callback (context, level, text, args);   // someone else's FFmpeg, in the same process
        return;
    }

    // Ours are not printed: the file is refused, and the status says so.
    // Besides errors, one note counts as damage: a FLAC packet holding more
    // than the frame decoded from it (the parser could not find where a
    // damaged frame ends). On one thread the rest is decoded as if it were
    // the next frame, on several it is dropped; refusing it gives the same
    // result either way.
    if (! owner->searching && (level <= AV_LOG_ERROR || (text != nullptr && std::strncmp (text, "underread:", 10) == 0)))
        owner->damaged = true;
}

void OvAudioFile::Decoder::routeLog()
{
    static std::once_flag once;
    std::call_once (once, [] { av_log_set_callback (&Decoder::log); });
}

bool OvAudioFile::Decoder::open (const juce::File& file)
{
    routeLog();
    const DecodingFor scope (*this);

    fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
    sizeAtOpen = (juce::int64) info.st_size;

    // A tag appended at the very end (ID3v1: "TAG" and 125 bytes, as some
    // taggers add to any file) is not audio: the input ends before it.
    constexpr int tagBytes = 128;
    char tag[3];
    if (sizeAtOpen >= tagBytes && ::pread (fd, tag, 3, (off_t) (sizeAtOpen - tagBytes)) == 3 && std::memcmp (tag, "TAG", 3) == 0)
        sizeAtOpen -= tagBytes;

    auto* buffer = static_cast<uint8_t*> (av_malloc (ioBufferBytes));
    io = buffer != nullptr ? avio_alloc_context (buffer, ioBufferBytes, 0, this, &readBytes, nullptr, &seekBytes) : nullptr;
    if (io == nullptr)
    {
        av_free (buffer);
        return false;
    }

    // The format is what the content is: probed without the file's name.
    const AVInputFormat* container = nullptr;
    if (av_probe_input_buffer2 (io, &container, "", nullptr, 0, 0) < minProbeScore || container == nullptr || damaged)
        return false;

    format = avformat_alloc_context();
    if (format == nullptr)
        return false;
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->opaque = this;
    format->error_recognition = errorDetection;

    AVDictionary* options = nullptr;
    if (std::strcmp (container->name, "wav") == 0)
        av_dict_set_int (&options, "max_size", wavPacketBytes, 0);
    const auto opened = avformat_open_input (&format, "", container, &options);
    av_dict_free (&options);
    if (opened < 0)
        return false;   // (FFmpeg has freed the context)

    // The first audio stream: its details come from decoding, not from a
    // look at the stream beforehand.
    for (unsigned int i = 0; i < format->nb_streams && stream < 0; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            stream = (int) i;
    if (stream < 0)
        return false;
    for (unsigned int i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = (int) i == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    const auto* st = format->streams[stream];
    if (! isAccepted (container->name, st->codecpar->codec_id))
        return false;

    const auto* decoderCodec = avcodec_find_decoder (st->codecpar->codec_id);
    codec = decoderCodec != nullptr ? avcodec_alloc_context3 (decoderCodec) : nullptr;
    if (codec == nullptr || avcodec_parameters_to_context (codec, st->codecpar) < 0)
        return false;
    wholeSamples = isAcceptedPcm (codec->codec_id);
    codec->opaque = this;
    codec->err_recognition = errorDetection;
    codec->pkt_timebase = st->time_base;
    codec->thread_count = 1;   // (decoding in parts on threads of our own is what pays: see decodesInParts)
    codec->request_sample_fmt = AV_SAMPLE_FMT_S32P;   // FLAC: each channel in a plane of its own, nothing to interleave
    if (avcodec_open2 (codec, decoderCodec, nullptr) < 0)
        return false;

    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (packet == nullptr || frame == nullptr)
        return false;

    // What the audio is, from its first decoded frame: the header may say
    // otherwise, and is not believed.
    if (! pull())
        return false;
    sampleFormat = (AVSampleFormat) frame->format;
    rate = frame->sample_rate;
    channels = frame->ch_layout.nb_channels;
    return channels >= 1 && channels <= OvFileLimits::maxChannels
        && rate >= OvFileLimits::minSampleRate && rate <= OvFileLimits::maxSampleRate;
}

// The next frame with audio in `frame`; false at the end of the audio or on
// failure (`failed`).
bool OvAudioFile::Decoder::pull()
{
    const DecodingFor scope (*this);
    av_frame_unref (frame);
    holding = false;
    frameOffset = 0;

    while (! failed && ! ended)
    {
        const auto received = avcodec_receive_frame (codec, frame);
        if (received == 0)
        {
            const auto sameAudio = sampleFormat == AV_SAMPLE_FMT_NONE
                || (frame->format == sampleFormat && frame->sample_rate == rate && frame->ch_layout.nb_channels == channels);
            if (! sameAudio || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0
                || ! followsOn (*frame))
                failed = true;
            else if (frame->nb_samples > 0)
            {
                holding = true;
                frameFrom = sentFrom;
            }
            else
                av_frame_unref (frame);
        }
        else if (received == AVERROR_EOF)
        {
            ended = true;
        }
        else if (received != AVERROR (EAGAIN) || flushed)
        {
            failed = true;
        }
        else
        {
            const auto demuxed = av_read_frame (format, packet);
            if (demuxed == AVERROR_EOF)
            {
                flushed = true;
                failed = avcodec_send_packet (codec, nullptr) < 0 || io->error < 0;
            }
            else if (demuxed < 0 || ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0 && ! wholeSamples))
            {
                failed = true;
            }
            else if (packet->stream_index == stream)
            {
                sentFrom = packet->pos;
                failed = avcodec_send_packet (codec, packet) < 0;
            }
            av_packet_unref (packet);
        }

        failed = failed || damaged;
        if (holding && ! failed)
            return true;
    }

    av_frame_unref (frame);
    holding = false;
    return false;
}

int OvAudioFile::Decoder::read (float* const* dest, int numDest, int n)
{
    numDest = std::min (numDest, channels);
    int got = 0;

    while (got < n)
    {
        if (! holding && ! pull())
            break;

        const auto m = std::min (n - got, frame->nb_samples - frameOffset);
        const auto planar = av_sample_fmt_is_planar (sampleFormat) != 0;
        for (int c = 0; c < numDest; ++c)
        {
            const auto* plane = frame->extended_data[planar ? c : 0];
            const auto stride = planar ? 1 : channels;
            const auto first = (size_t) frameOffset * (size_t) stride + (planar ? 0 : (size_t) c);
            auto* out = dest[c] + got;

            const auto packed = av_get_packed_sample_fmt (sampleFormat);
            if (packed == AV_SAMPLE_FMT_U8)
            {
                const auto* in = reinterpret_cast<const uint8_t*> (plane) + first;
                for (int i = 0; i < m; ++i)
                    out[i] = (float) ((int) in[i * stride] - 128) * 0x1p-7f;
            }
            else if (packed == AV_SAMPLE_FMT_S16)
            {
                wholeToFloat (out, reinterpret_cast<const int16_t*> (plane) + first, stride, m, 0x1p-15f);
            }
            else if (packed == AV_SAMPLE_FMT_S32)
            {
                wholeToFloat (out, reinterpret_cast<const int32_t*> (plane) + first, stride, m, 0x1p-31f);
            }
            else if (packed == AV_SAMPLE_FMT_FLT)
            {
                const auto* in = reinterpret_cast<const float*> (plane) + first;
                if (stride == 1)
                    std::memcpy (out, in, (size_t) m * sizeof (float));
                else
                    for (int i = 0; i < m; ++i)
                        out[i] = in[i * stride];
            }
            else if (packed == AV_SAMPLE_FMT_DBL)
            {
                const auto* in = reinterpret_cast<const double*> (plane) + first;
                for (int i = 0; i < m; ++i)
                    out[i] = (float) in[i * stride];
            }
            else
            {
                failed = true;
                return -1;
            }

            // (Whole numbers always give finite samples.)
            if (isFloatFormat (sampleFormat) && ! allFinite (out, m))
            {
                failed = true;
                return -1;
            }
        }

        got += m;
        frameOffset += m;
        if (frameOffset >= frame->nb_samples)
        {
            av_frame_unref (frame);
            holding = false;
        }
    }

    return failed ? -1 : got;
}

//==============================================================================
bool OvAudioFile::isRegularFile (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    struct stat info;
    return file.getFullPathName().isNotEmpty()
        && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
        && S_ISREG (info.st_mode);
   #endif
}

juce::String OvAudioFile::decoderVersion()
{
    const auto v = avcodec_version();
    return "FFmpeg " + juce::String (av_version_info()) + ", libavcodec " + juce::String (AV_VERSION_MAJOR (v)) + "."
           + juce::String (AV_VERSION_MINOR (v)) + "." + juce::String (AV_VERSION_MICRO (v));
}

std::unique_ptr<OvAudioFile> OvAudioFile::open (const juce::File& file)
{
    auto decoder = std::make_unique<Decoder>();
    if (! isRegularFile (file) || ! decoder->open (file))
        return {};

    std::unique_ptr<OvAudioFile> result (new OvAudioFile (std::move (decoder)));
    result->file = file;
    auto& d = *result->decoder;
    result->sampleRate = d.rate;
    result->numChannels = d.channels;

    // What the header claims, held to what the file's bytes can hold: for
    // whole-number and float samples exactly; for compressed audio a
    // generous bound (near-silence compresses far below a byte a frame).
    constexpr juce::int64 compressedFramesPerByte = 64;
    const auto* st = d.format->streams[d.stream];
    juce::int64 claim = -1;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        claim = av_rescale_q (st->duration, st->time_base, AVRational { 1, d.rate });
    else if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
        claim = av_rescale (d.format->duration, d.rate, AV_TIME_BASE);

    result->codec = avcodec_get_name (st->codecpar->codec_id);
    const auto bitsPerSample = av_get_bits_per_sample (st->codecpar->codec_id);
    const auto bound = bitsPerSample > 0 ? d.sizeAtOpen * 8 / ((juce::int64) bitsPerSample * d.channels)
                                         : d.sizeAtOpen * compressedFramesPerByte;
    result->expectedLength = claim > 0 ? std::min (claim, bound) : bound;

    // FLAC frames are numbered in samples, and the stream counts in the
    // same samples when its header agrees with the frames on the rate. Only
    // a plain FLAC file says where each frame lies in it (in Ogg a packet
    // is placed by its page), which is how two readers prove they met.
    result->decodesInParts = st->codecpar->codec_id == AV_CODEC_ID_FLAC
                          && std::strcmp (d.format->iformat->name, "flac") == 0
                          && st->time_base.num == 1 && st->time_base.den == d.rate;
    return result;
}

std::unique_ptr<OvAudioFile> OvAudioFile::openAgain() const
{
    auto again = open (file);
    if (again == nullptr || ! juce::exactlyEqual (again->sampleRate, sampleRate) || again->numChannels != numChannels
        || again->decodesInParts != decodesInParts)
        return {};
    return again;
}

juce::int64 OvAudioFile::seek (juce::int64 start)
{
    return decodesInParts ? decoder->seek (start) : -1;
}

// Seeks to the frame that holds `target` (or one before it) and decodes up
// to it; the frames before `target` are let go. The first frame found must
// start at or before it, and what follows is checked as a sequential read is.
juce::int64 OvAudioFile::Decoder::seek (juce::int64 target)
{
    if (failed)
        return -1;

    {
        // The search for the frame probes bytes that are not where frames
        // start, and what the parser says of them is no damage: the audio
        // read from there on is checked as usual.
        const DecodingFor scope (*this);
        searching = true;
        const auto found = av_seek_frame (format, stream, target, AVSEEK_FLAG_BACKWARD) >= 0;
        searching = false;
        if (! found)
        {
            failed = true;
            return -1;
        }
        avcodec_flush_buffers (codec);
    }
    av_frame_unref (frame);
    holding = flushed = ended = false;
    nextStart = -1;

    juce::int64 reached = -1;
    while (pull())
    {
        if (frame->pts == AV_NOPTS_VALUE || frame->pts > target)
        {
            failed = true;
            return -1;
        }

        reached = frame->pts + frame->nb_samples;
        if (reached > target)
        {
            frameOffset = (int) (target - frame->pts);
            return target;
        }
    }

    // The audio ends before (or exactly at) the target.
    return failed ? -1 : std::max ((juce::int64) 0, reached);
}

std::optional<juce::int64> OvAudioFile::nextFrameAt()
{
    return decodesInParts ? decoder->nextFrameAt() : std::nullopt;
}

// The frame holding the next frame to be read is decoded now if it is not
// yet: where it lies is only known once its packet has been read.
std::optional<juce::int64> OvAudioFile::Decoder::nextFrameAt()
{
    if (! holding && ! pull())
        return failed ? std::nullopt : std::optional<juce::int64> (endOfAudio);
    return frameFrom >= 0 ? std::optional<juce::int64> (frameFrom) : std::nullopt;
}

OvAudioFile::OvAudioFile (std::unique_ptr<Decoder> d) : decoder (std::move (d)) {}
OvAudioFile::~OvAudioFile() = default;

int OvAudioFile::read (float* const* dest, int numDest, int n)
{
    return decoder->read (dest, numDest, n);
}

//==============================================================================
namespace
{
    // A chunk is written whole as soon as it is taken: its pages are mapped
    // in one go, not one fault at a time.
   #ifdef MAP_POPULATE
    constexpr int populated = MAP_POPULATE;
   #else
    constexpr int populated = 0;
   #endif

    // A chunk of the buffer kept in place is written whole as soon as it is
    // taken: its pages are mapped in one go where the system can, not one
    // fault at a time.
    void prepareForWriting (float* from, size_t frames)
    {
       #if defined (__linux__) && defined (MADV_POPULATE_WRITE)
        const auto page = (std::uintptr_t) 4096;
        const auto start = (std::uintptr_t) from & ~(page - 1);
        const auto end = (std::uintptr_t) (from + frames);
        madvise ((void*) start, end - start, MADV_POPULATE_WRITE);   // (a hint: where refused, the writes fault as usual)
       #else
        juce::ignoreUnused (from, frames);
       #endif
    }
}

OvKeptAudio::OvKeptAudio (int numChannels, int frames, juce::int64 expectedFrames)
    : channels (numChannels), chunkFrames (frames),
      frontChunks (std::clamp ((expectedFrames + frames - 1) / frames, (juce::int64) 0, (juce::int64) std::numeric_limits<int>::max() / frames)),
      chunks ((size_t) (std::numeric_limits<int>::max() / frames + 1))
{
    if (frontChunks > 0)
    {
        front.setSize (channels, (int) (frontChunks * chunkFrames), false, false, true);
        frontTaken.assign ((size_t) frontChunks, 0);
    }
    // (Taken once: asking the buffer marks it as written, which the threads
    // that fill it must not race on.)
    frontData = front.getArrayOfWritePointers();
}

namespace
{
    const juce::String partMark { ".orvane-part" };
    std::atomic<int> partsMade { 0 };   // two writers in one process never share a name
}

juce::File OvPartFile::beside (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileNameWithoutExtension() + "." + juce::String ((int) ::getpid()) + "-"
                                  + juce::String (++partsMade) + partMark + target.getFileExtension());
}

void OvPartFile::removeStale (const juce::File& target)
{
    const auto prefix = "." + target.getFileNameWithoutExtension() + ".";
    const auto suffix = partMark + target.getFileExtension();
    for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false, "*", juce::File::findFiles))
    {
        // Exactly the name of a part file of this target: "PID-N" between.
        const auto name = entry.getFile().getFileName();
        if (! name.startsWith (prefix) || ! name.endsWith (suffix) || name.length() <= prefix.length() + suffix.length())
            continue;
        const auto middle = name.substring (prefix.length(), name.length() - suffix.length());
        const auto writer = middle.upToFirstOccurrenceOf ("-", false, false);
        const auto count = middle.fromFirstOccurrenceOf ("-", false, false);
        if (writer.isEmpty() || count.isEmpty() || ! writer.containsOnly ("0123456789") || ! count.containsOnly ("0123456789")
            || writer.length() > 9)
            continue;
        if (::kill ((pid_t) writer.getIntValue(), 0) != 0 && errno == ESRCH)
            entry.getFile().deleteFile();   // its writer is gone
    }
}

void OvKeptAudio::Pages::operator() (float* p) const noexcept
{
    if (p != nullptr)
        munmap (p, bytes);
}

float* OvKeptAudio::chunkChannel (juce::int64 k, int c)
{
    if (k < frontChunks)
    {
        if (frontTaken[(size_t) k] == 0)
        {
            frontTaken[(size_t) k] = 1;
            for (int ch = 0; ch < channels; ++ch)
                prepareForWriting (frontData[ch] + k * chunkFrames, (size_t) chunkFrames);
        }
        return frontData[c] + k * chunkFrames;
    }

    auto& storage = chunks[(size_t) k];
    if (storage == nullptr)
    {
        const auto bytes = (size_t) channels * (size_t) chunkFrames * sizeof (float);
        auto* p = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populated, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        storage = Chunk (static_cast<float*> (p), Pages { bytes });
    }
    return storage.get() + (size_t) c * (size_t) chunkFrames;
}

juce::AudioBuffer<float> OvKeptAudio::assemble (juce::int64 length)
{
    // What the file said it held is in place already; audio beyond it
    // joins it from its chunks.
    auto whole = std::move (front);
    whole.setSize (channels, (int) length, true, false, true);
    frontChunks = 0;
    for (juce::int64 k = 0; k * chunkFrames < length; ++k)
    {
        auto& storage = chunks[(size_t) k];
        if (storage == nullptr)
            continue;
        const auto n = (int) std::min ((juce::int64) chunkFrames, length - k * chunkFrames);
        for (int c = 0; c < channels; ++c)
            std::memcpy (whole.getWritePointer (c, (int) (k * chunkFrames)), storage.get() + (size_t) c * (size_t) chunkFrames,
                         (size_t) n * sizeof (float));
        storage.reset();
    }
    return whole;
}

//==============================================================================
namespace
{
    constexpr int lagrangeWidth = 8;   // outputs worked out side by side

    // The framework's four-point Lagrange values for `n` outputs of every
    // channel: each output's five newest inputs (the newest at `at`) times
    // their four factors (the input's distance to the other taps over their
    // spacing), in the order the framework multiplies them, summed from the
    // oldest input on. Eight outputs run side by side, each lane doing
    // exactly the framework's operations; the factors, the same for every
    // channel, are worked out once. `at` and `offset` are readable up to the
    // next multiple of eight; inputs up to `inputEnd` (past the newest any
    // output reads).
    OV_MULTIVERSIONED void lagrangeOutputs (const float* const* input, int channels, const int* at, const float* offset,
                                            int n, int inputEnd, float* const* results)
    {
        constexpr int points = 5;   // the inputs each output is made from
        constexpr int width = lagrangeWidth;
        typedef float Outputs __attribute__ ((vector_size (width * sizeof (float))));
        typedef std::int32_t Places __attribute__ ((vector_size (width * sizeof (std::int32_t))));
        static constexpr float inverse[points][points] {
            { 0.0f, 1.0f / 1, 1.0f / 2, 1.0f / 3, 1.0f / 4 },
            { 1.0f / -1, 0.0f, 1.0f / 1, 1.0f / 2, 1.0f / 3 },
            { 1.0f / -2, 1.0f / -1, 0.0f, 1.0f / 1, 1.0f / 2 },
            { 1.0f / -3, 1.0f / -2, 1.0f / -1, 0.0f, 1.0f / 1 },
            { 1.0f / -4, 1.0f / -3, 1.0f / -2, 1.0f / -1, 0.0f } };
        static constexpr float spacing[points] { -2.0f, -1.0f, 0.0f, 1.0f, 2.0f };

        for (int i = 0; i < n; i += width)
        {
            Outputs o;
            std::memcpy (&o, offset + i, sizeof (o));
            Outputs factor[points][points];
           #pragma GCC unroll 5
            for (int t = 0; t < points; ++t)
               #pragma GCC unroll 5
                for (int j = 0; j < points; ++j)
                    factor[t][j] = (spacing[j] - o) * inverse[t][j];

            // Where the eight outputs' inputs lie within the sixteen from
            // the first one's oldest on, when they all do (the file's rate
            // less than about one and a half times the host's): then each
            // tap's inputs are picked out of two loads, not read one by one.
            Places from;
            std::memcpy (&from, at + i, sizeof (from));
            from -= at[i];
            const auto nearby = from[width - 1] < 2 * width - points + 1 && at[i] + width + 4 <= inputEnd;

            for (int c = 0; c < channels; ++c)
            {
                Outputs first8 {}, next8 {};
                if (nearby)
                {
                    std::memcpy (&first8, input[c] + at[i] - (points - 1), sizeof (first8));
                    std::memcpy (&next8, input[c] + at[i] - (points - 1) + width, sizeof (next8));
                }

                Outputs sum {};
               #pragma GCC unroll 5
                for (int t = 0; t < points; ++t)
                {
                    Outputs term;
                    if (nearby)
                    {
                       #if defined (__clang__)
                        for (int l = 0; l < width; ++l)
                            term[l] = input[c][at[i + l] + t - (points - 1)];
                       #else
                        term = __builtin_shuffle (first8, next8, from + t);
                       #endif
                    }
                    else
                    {
                       #pragma GCC unroll 8
                        for (int l = 0; l < width; ++l)
                            term[l] = input[c][at[i + l] + t - (points - 1)];
                    }
                   #pragma GCC unroll 5
                    for (int j = 0; j < points; ++j)
                        if (j != t)
                            term *= factor[t][j];
                    sum += term;
                }
                if (n - i >= width)
                    std::memcpy (results[c] + i, &sum, sizeof (sum));
                else
                    for (int l = 0; l < n - i; ++l)
                        results[c][i + l] = sum[l];
            }
        }
    }
}

OvPlaybackResampler::OvPlaybackResampler (double fileToHostRatio, int numChannels, int chunkFrames, juce::int64 expectedInputLength)
    : ratio (fileToHostRatio), channels (juce::jlimit (1, maxChannels, numChannels)),
      out (channels, chunkFrames, lengthFor (std::max ((juce::int64) 0, expectedInputLength), ratio)), outChunkFrames (chunkFrames)
{
}

// Where each output of a block lies (its newest input and its offset from
// it) is worked out first, in the framework's own steps; the values follow,
// straight into the copy where the block fits in one of its chunks.
void OvPlaybackResampler::produce (const float* const* input, int available, juce::int64 limit)
{
    constexpr int width = lagrangeWidth;
    alignas (32) int at[block + width];
    alignas (32) float offset[block + width];
    alignas (32) float result[maxChannels][block];
    float* results[maxChannels] { result[0], result[1] };

    int taken = 0;   // inputs taken from `input` so far
    for (;;)
    {
        int n = 0;
        auto waiting = false;
        for (; n < block && produced + n < limit; ++n)
        {
            while (position >= 1.0)
            {
                if (taken == available)
                {
                    waiting = true;   // this output waits for more input
                    break;
                }
                ++taken;
                position -= 1.0;
            }
            if (waiting)
                break;
            at[n] = taken;
            offset[n] = (float) position;
            position += ratio;
        }

        // (The lanes past the last output read what it reads.)
        for (int i = n; i < (n + width - 1) / width * width; ++i)
        {
            at[i] = at[n - 1];
            offset[i] = 0.0f;
        }

        const auto within = (int) (produced % outChunkFrames);
        if (within + n <= outChunkFrames)
        {
            float* into[maxChannels];
            for (int c = 0; c < channels; ++c)
                into[c] = out.chunkChannel (produced / outChunkFrames, c) + within;
            lagrangeOutputs (input, channels, at, offset, n, available + 1, into);
            produced += n;
        }
        else
        {
            lagrangeOutputs (input, channels, at, offset, n, available + 1, results);
            store (results, n);
        }

        if (n < block || produced >= limit)
            break;
    }

    // The four newest inputs taken stay for the next chunk's first outputs.
    for (int c = 0; c < channels; ++c)
    {
        float keep[taps - 1];
        std::copy (input[c] + taken - (taps - 2), input[c] + taken + 1, keep);
        std::copy (keep, keep + taps - 1, recent[c]);
    }
}

void OvPlaybackResampler::store (const float* const* values, int n)
{
    for (int done = 0; done < n;)
    {
        const auto at = (int) (produced % outChunkFrames);
        const auto run = std::min (n - done, outChunkFrames - at);
        for (int c = 0; c < channels; ++c)
            std::copy (values[c] + done, values[c] + done + run, out.chunkChannel (produced / outChunkFrames, c) + at);
        produced += run;
        done += run;
    }
}

// Each channel's four newest inputs taken, then n more (or zeros where
// `audio` is null), as `produce` reads them.
const float* const* OvPlaybackResampler::withRecent (const float* const* audio, int n)
{
    for (int c = 0; c < channels; ++c)
    {
        auto& s = scratch[c];
        s.resize ((size_t) (taps - 1 + n));
        std::copy (recent[c], recent[c] + taps - 1, s.begin());
        if (audio != nullptr)
            std::copy (audio[c], audio[c] + n, s.begin() + taps - 1);
        else
            std::fill (s.begin() + taps - 1, s.end(), 0.0f);
        scratchInput[c] = s.data() + taps - 2;
    }
    return scratchInput;
}

void OvPlaybackResampler::feed (const float* const* audio, int n)
{
    // The first few inputs join the four kept from before; the rest are
    // read where they are, the four before each being there too.
    constexpr int joined = taps - 1;
    if (n <= joined)
    {
        produce (withRecent (audio, n), n, std::numeric_limits<juce::int64>::max());
        return;
    }
    produce (withRecent (audio, joined), joined, std::numeric_limits<juce::int64>::max());
    const float* rest[maxChannels];
    for (int c = 0; c < channels; ++c)
        rest[c] = audio[c] + joined - 1;
    produce (rest, n - joined, std::numeric_limits<juce::int64>::max());
}

juce::int64 OvPlaybackResampler::lengthFor (juce::int64 inputLength, double ratio)
{
    return (juce::int64) std::ceil ((double) inputLength / ratio);
}

juce::AudioBuffer<float> OvPlaybackResampler::finish (juce::int64 inputLength)
{
    // Past the end the inputs are zeros: as many as the outputs left can take.
    const auto total = lengthFor (inputLength, ratio);
    const auto zeros = (int) ((total - produced) * (juce::int64) (std::ceil (ratio) + 1) + taps);
    produce (withRecent (nullptr, zeros), zeros, total);
    return out.assemble (total);
}

//==============================================================================
namespace
{
    // What the threads of a parallel run share, under its lock.
    struct StageState
    {
        std::mutex lock;
        std::condition_variable changed;
        juce::int64 length = std::numeric_limits<juce::int64>::max();   // frames: known once a reader has found the end
        juce::int64 delivered = 0;         // the furthest frame any reader has decoded up to
        juce::int64 decoded = 0;           // chunks decoded, all of them from the first on
        std::vector<juce::int64> ready;    // which chunk each slot holds once decoded (-1: none yet)
        int decodersLeft = 0;
        bool decoderDone = false;          // no further chunk will come
        std::map<juce::int64, juce::int64> metAt;   // a stretch's first frame, as one reader has found it (OvAudioFile::nextFrameAt)

        // Two readers meet where a stretch begins: one going on from the
        // stretch before, one that moved there. Only if both found its
        // first frame at the same place was every byte between read.
        void meet (juce::int64 stretch, std::optional<juce::int64> at)
        {
            if (! at.has_value())
                failed = true;
            else if (const auto other = metAt.find (stretch); other == metAt.end())
                metAt.emplace (stretch, *at);
            else
            {
                failed = failed || other->second != *at;
                metAt.erase (other);
            }
        }

        // Once the readers are done, no stretch within the audio may have
        // been reached by one side only.
        bool everyStretchMet (juce::int64 stretchFrames) const
        {
            return std::all_of (metAt.begin(), metAt.end(), [&] (const auto& m) { return m.first * stretchFrames >= length; });
        }

        bool started = false, failed = false, stop = false;
        std::array<juce::int64, 4> consumed {};   // chunks each reader is done with: the filter half, the true-peak half, the extra feeds
        size_t readers = 2;                        // the extra feeds count only where there are any

        juce::int64 leastConsumed() const { return *std::min_element (consumed.begin(), consumed.begin() + (std::ptrdiff_t) readers); }
    };

    constexpr auto stopPollInterval = std::chrono::milliseconds (10);
    constexpr int chunksPerPart = 4;   // what each reader decodes at a stretch, when two share a file
}

OvDecodeAndMeter::Outcome OvDecodeAndMeter::run (OvAudioFile& source, int channels, OvMeterEngine& engine,
                                                 const Settings& settings, juce::int64& length)
{
    channels = juce::jlimit (1, OvMeterEngine::maxChannels, channels);
    const auto shouldStop = [&] { return settings.shouldStop != nullptr && settings.shouldStop(); };
    length = 0;

    // Chunk k lands in the kept audio, or in a slot of a small ring.
    const juce::int64 slots = settings.parallel ? ringChunks : 1;
    juce::AudioBuffer<float> ring;
    if (settings.keep == nullptr)
        ring.setSize (channels, chunk * (int) slots);

    // (The ring's channel pointers are taken once, here: asking the buffer
    // for them marks it as written, which its threads must not race on.)
    float* const* const ringData = ring.getArrayOfWritePointers();
    const auto chunkAt = [&] (juce::int64 k, float* (&into)[2])
    {
        if (settings.keep != nullptr)
        {
            into[0] = settings.keep->chunkChannel (k, 0);
            into[1] = settings.keep->chunkChannel (k, channels - 1);
        }
        else
        {
            into[0] = ringData[0] + (k % slots) * chunk;
            into[1] = ringData[channels - 1] + (k % slots) * chunk;
        }
    };

    const auto expected = std::max ((juce::int64) 1, source.expectedLength);
    const auto showProgress = [&] (juce::int64 metered)
    {
        if (settings.progress != nullptr)
            *settings.progress = (float) std::min (0.99, (double) metered / (double) expected);
    };

    // The engine's points grow with the audio, on the thread that closes its blocks.
    const auto makeRoom = [&] (juce::int64 frames) { engine.reserve (OvMeterEngine::capacityFor (frames, engine.sampleRate)); };

    // One decoded chunk: its frames, or -1 when the file cannot be read (or
    // is longer than allowed).
    const auto decode = [&] (OvAudioFile& reader, juce::int64 k, juce::int64 before) -> int
    {
        try
        {
            float* into[2];
            chunkAt (k, into);
            const auto got = reader.read (into, channels, chunk);
            return got < 0 || before + got > settings.maxLength ? -1 : got;
        }
        catch (const std::bad_alloc&)
        {
            return -1;   // more audio than memory: refused like any file that cannot be read
        }
    };

    if (! settings.parallel)
    {
        // One thread: each chunk is decoded and metered in turn.
        for (juce::int64 k = 0;; ++k)
        {
            if (shouldStop())
                return Outcome::stopped;

            const auto got = decode (source, k, length);
            if (got < 0)
                return Outcome::unreadable;
            if (got == 0)
                break;

            float* audio[2];
            chunkAt (k, audio);
            makeRoom (length + got);
            engine.process (audio, channels, got);
            try
            {
                for (const auto& feed : settings.alsoFeed)
                    feed.take (audio, got);
            }
            catch (const std::bad_alloc&)
            {
                return Outcome::unreadable;
            }
            length += got;
            showProgress (length);

            if (got < chunk)
                break;
        }

        if (shouldStop())
            return Outcome::stopped;
        if (length < 1)
            return Outcome::unreadable;

        engine.finish();
        return Outcome::done;
    }

    // In parallel, every part is a lane of its own: the decoder (itself on
    // two threads where the codec allows); then, taking the chunks in order,
    // the engine's true-peak half, and on this thread the engine's filter
    // half, which then closes the blocks from the parts of both. The
    // true-peak parts wait in a ring.
    StageState state;
    constexpr size_t filterReader = 0, peakReader = 1, firstFeedReader = 2;
    state.readers = firstFeedReader + std::min (settings.alsoFeed.size(), state.consumed.size() - firstFeedReader);

    // The parts of one chunk's blocks, pass by pass; how many. (Both halves
    // complete the same blocks: they meter the same frames from the same
    // place in the open block.)
    const auto partsPerChunk = (size_t) (chunk / engine.blockSize + 2);
    const auto meterChunk = [&] (auto& half, auto* parts, int n, auto&& meterPass)
    {
        int count = 0;
        for (int done = 0; done < n;)
        {
            const auto pass = std::min (n - done, engine.maxFramesPerPass());
            meterPass (done, pass);
            std::copy (half.blocks.closed.begin(), half.blocks.closed.begin() + half.blocks.closedCount, parts + count);
            count += half.blocks.closedCount;
            done += pass;
        }
        return count;
    };

    constexpr int peakChunks = ringChunks;
    std::array<std::vector<OvPeakHalf::Part>, peakChunks> peakParts;
    for (auto& parts : peakParts)
        parts.resize (partsPerChunk);

    // A reader takes the chunks in order as they are decoded; false when the
    // run stops or the file turns out unreadable. A reader may be held back
    // further (`mayStart`) until room is free for what it produces.
    const auto readChunks = [&] (size_t reader, auto&& mayStart, auto&& use)
    {
        for (juce::int64 k = 0;; ++k)
        {
            juce::int64 start = 0;
            int n = 0;
            {
                std::unique_lock<std::mutex> l (state.lock);
                while (! (state.stop || state.failed || (state.decoded > k ? mayStart (k) : state.decoderDone)))
                {
                    state.changed.wait_for (l, stopPollInterval);
                    if (reader == filterReader && shouldStop())
                        state.stop = true;
                }
                if (state.stop || state.failed)
                    return false;
                if (state.decoded <= k)
                    return true;
                start = k * chunk;
                n = (int) std::min ((juce::int64) chunk, state.length - start);
            }

            float* audio[2];
            chunkAt (k, audio);
            use (audio, k, start, n);

            {
                const std::lock_guard<std::mutex> l (state.lock);
                state.consumed[reader] = k + 1;
            }
            state.changed.notify_all();
        }
    };
    const auto always = [] (juce::int64) { return true; };

    std::vector<std::thread> lanes;
    const auto endLanes = [&] (bool stop)
    {
        {
            const std::lock_guard<std::mutex> l (state.lock);
            state.started = true;
            state.stop = state.stop || stop;
        }
        state.changed.notify_all();
        for (auto& lane : lanes)
            lane.join();
        lanes.clear();
    };

    // A second reader of the same file, where one is worth it, decodes every
    // other stretch of chunks.
    std::unique_ptr<OvAudioFile> secondSource;
    if (source.decodesInParts && source.expectedLength > (juce::int64) chunksPerPart * chunk)
        secondSource = source.openAgain();
    std::vector<OvAudioFile*> decoders { &source };
    if (secondSource != nullptr)
        decoders.push_back (secondSource.get());
    state.decodersLeft = (int) decoders.size();

    // Where it is noted that chunk k has been decoded: its ring slot, or a
    // place of its own when the audio is kept.
    const auto readyAt = [&] (juce::int64 k)
    {
        const auto at = (size_t) (settings.keep != nullptr ? k : k % slots);
        if (state.ready.size() <= at)
            state.ready.resize (at + 1, -1);
        return at;
    };

    try
    {
        // The decoders: a few chunks ahead of the slowest reader when the
        // audio is not kept, as far ahead as they get when it is. They start
        // only once every lane is running.
        for (size_t d = 0; d < decoders.size(); ++d)
        {
            lanes.emplace_back ([&, d, reader = decoders[d]]
            {
                juce::int64 position = 0;   // the frame this reader's next read begins with

                for (juce::int64 k = 0;; ++k)
                {
                    if ((k / chunksPerPart) % (juce::int64) decoders.size() != (juce::int64) d)
                        continue;

                    const auto start = k * chunk;
                    {
                        std::unique_lock<std::mutex> l (state.lock);
                        state.changed.wait (l, [&]
                        {
                            return state.stop || state.failed
                                || (state.started && (settings.keep != nullptr || k - state.leastConsumed() < slots));
                        });
                        if (state.stop || state.failed || start >= state.length)
                            break;
                    }

                    // A stretch after another reader's: this one moves on to it.
                    auto end = start;
                    auto got = 0;
                    std::optional<std::pair<juce::int64, std::optional<juce::int64>>> met;   // which stretch, and where
                    if (position != start)
                    {
                        end = reader->seek (start);
                        if (end == start)
                            met.emplace (k / chunksPerPart, reader->nextFrameAt());
                    }
                    if (end == start)
                    {
                        got = decode (*reader, k, start);
                        end = start + std::max (0, got);
                        if (got == chunk && (k + 1) % chunksPerPart == 0 && decoders.size() > 1)
                            met.emplace ((k + 1) / chunksPerPart, reader->nextFrameAt());
                    }

                    const auto foundEnd = got < chunk;
                    {
                        const std::lock_guard<std::mutex> l (state.lock);
                        if (met.has_value())
                            state.meet (met->first, met->second);
                        if (got < 0 || end < 0)
                            state.failed = true;
                        else
                        {
                            // Where the audio ends, the readers must agree.
                            if (foundEnd)
                            {
                                state.failed = state.failed || end < state.delivered;
                                state.length = std::min (state.length, end);
                            }
                            state.failed = state.failed || end > state.length;
                            state.delivered = std::max (state.delivered, end);

                            // Chunks count as decoded in order, however the
                            // readers share them out.
                            if (got > 0)
                                state.ready[readyAt (k)] = k;
                            while (state.decoded * chunk < state.length && state.ready[readyAt (state.decoded)] == state.decoded)
                                ++state.decoded;
                        }
                    }
                    state.changed.notify_all();
                    if (foundEnd)
                        break;
                    position = start + chunk;
                }

                {
                    const std::lock_guard<std::mutex> l (state.lock);
                    if (--state.decodersLeft == 0)
                    {
                        state.decoderDone = true;
                        state.failed = state.failed || ! state.everyStretchMet ((juce::int64) chunksPerPart * chunk);
                    }
                }
                state.changed.notify_all();
            });
        }

        for (auto reader = firstFeedReader; reader < state.readers; ++reader)
        {
            lanes.emplace_back ([&, reader]
            {
                const auto& feed = settings.alsoFeed[reader - firstFeedReader];
                try
                {
                    readChunks (reader, always, [&] (float* const* audio, juce::int64, juce::int64, int n)
                    {
                        feed.take (audio, n);
                    });
                }
                catch (const std::bad_alloc&)
                {
                    {
                        const std::lock_guard<std::mutex> l (state.lock);
                        state.failed = true;
                    }
                    state.changed.notify_all();
                }
            });
        }

        lanes.emplace_back ([&]
        {
            // Its parts of chunk k take the slot of chunk k - peakChunks,
            // whose blocks must have closed first.
            const auto slotFree = [&] (juce::int64 k) { return k - state.consumed[filterReader] < peakChunks; };
            readChunks (peakReader, slotFree, [&] (float* const* audio, juce::int64 k, juce::int64, int n)
            {
                const auto slot = (size_t) (k % peakChunks);
                meterChunk (engine.peaks, peakParts[slot].data(), n, [&] (int done, int pass)
                {
                    const float* x[2] { audio[0] + done, audio[1] + done };
                    engine.meterPeaks (x, channels, pass);
                });
            });
        });
    }
    catch (const std::system_error&)
    {
        // No threads to be had: the same work on this one (the decoder has
        // not read a byte yet).
        endLanes (true);
        auto oneThread = settings;
        oneThread.parallel = false;
        return run (source, channels, engine, oneThread, length);
    }

    {
        const std::lock_guard<std::mutex> l (state.lock);
        state.started = true;
    }
    state.changed.notify_all();

    // This thread: the filter half, then the blocks, once the true-peak half
    // has been through the same chunk.
    std::vector<OvFilterHalf::Part> filterParts (partsPerChunk);
    readChunks (filterReader, always, [&] (float* const* audio, juce::int64 k, juce::int64 start, int n)
    {
        const auto count = meterChunk (engine.filters, filterParts.data(), n, [&] (int done, int pass)
        {
            engine.meterFilters (audio[0] + done, audio[1] + done, pass);
        });

        {
            std::unique_lock<std::mutex> l (state.lock);
            while (! (state.stop || state.failed || state.consumed[peakReader] > k))
            {
                state.changed.wait_for (l, stopPollInterval);
                if (shouldStop())
                    state.stop = true;
            }
            if (state.stop || state.failed)
                return;   // the chunk stays unclosed; the run ends below
        }

        makeRoom (start + n);
        const auto slot = (size_t) (k % peakChunks);
        engine.closeBlocks (filterParts.data(), peakParts[slot].data(), channels, count);
        showProgress (start + n);

        if (shouldStop())
        {
            {
                const std::lock_guard<std::mutex> l (state.lock);
                state.stop = true;
            }
            state.changed.notify_all();
        }
    });

    const auto stopped = shouldStop();
    endLanes (stopped);

    if (stopped || state.stop)
        return Outcome::stopped;
    if (state.failed || state.length < 1 || state.length == std::numeric_limits<juce::int64>::max())
        return Outcome::unreadable;

    length = state.length;
    engine.finish();
    return Outcome::done;
}

//==============================================================================
// The load and export jobs, run on the processor's worker thread, and the
// gain-cap arithmetic that ties Gain to the analysed file.
namespace
{
    constexpr int exportChunk = 32768;   // frames of every channel per read of the export; a stop request is honoured between chunks
    constexpr int exportStreamBuffer = 32768;
    constexpr int exportBitDepth = 24;
    constexpr float matchToleranceDb = 0.001f;
    constexpr float exportHeadroomDb = 0.0001f;   // analysed peak + Gain may not pass 0 dBTP by more

    const juce::String couldNotRead { "Couldn't read file" };
    const juce::String couldNotWrite { "Couldn't write file" };
    const juce::String exported { "Exported" };
    const juce::String exportSuffix { "_OV" };
    const juce::String exportExtension { ".wav" };
    const char* const acceptedExtensions[] { ".wav", ".aif", ".aiff", ".aifc", ".flac", ".mp3", ".ogg" };

    double availableMemory() { return (double) juce::SystemStats::getMemorySizeInMegabytes() * 1024.0 * 1024.0; }

    // The decoded audio lives in memory whole, and once more while it is
    // resampled for playback. A length the machine cannot hold is refused
    // like an unreadable file, instead of exhausting memory.
    bool fitsInMemory (int channels, juce::int64 length)
    {
        const auto bytes = 2.0 * channels * (double) length * sizeof (float);
        return length <= std::numeric_limits<int>::max() && bytes < availableMemory() / 2.0;
    }

    // Without the audio, only the series grow with the file's length: every
    // point must be countable and all of them must fit.
    bool seriesFit (juce::int64 length, double rate)
    {
        const auto points = ((double) length / rate + 1.0) * 100.0 + 1.0;
        return points < (double) std::numeric_limits<int>::max()
            && points * OvMeasure::count * sizeof (float) < availableMemory() / 2.0;
    }

    constexpr double sameRateHz = 1.0;   // a file this close to the host's rate plays untouched

}

void OrvaneAudioProcessor::doLoad()
{
    const auto file = pendingFile;
    jobProgress = 0.0f;

    const auto parallel = loadThreads > 1;
    auto source = OvAudioFile::open (file);
    if (source == nullptr)
    {
        setStatus (couldNotRead);
        return;
    }

    const auto fileRate = source->sampleRate;
    const auto expected = source->expectedLength;
    const auto fileChannels = source->numChannels;
    const auto codec = source->codec;
    const auto channels = juce::jmin (fileChannels, OvMeterEngine::maxChannels);
    const auto hostRate = hostSampleRate.load();
    const auto ratio = fileRate / hostRate;
    const auto resample = keepPlayback && std::abs (fileRate - hostRate) >= sameRateHz;

    // A file too large to hold (as far as its size tells) leaves the loaded
    // one in place.
    if (keepPlayback ? ! fitsInMemory (channels, expected) : ! seriesFit (expected, fileRate))
    {
        setStatus (couldNotRead);
        return;
    }

    // Switch over: from here on the new file is the loaded one.
    replaceLoadedFile (file, fileRate, expected);
    gainCap = OvGain::maxDb;
    fileLoaded = true;

    const auto unreadable = [this]
    {
        // Half a file is no file: nothing stays loaded that could be played
        // or exported as if it were whole.
        fileLoaded = false;
        replaceLoadedFile ({}, 0.0, 0);
        setStatus (couldNotRead);
    };

    OvMeterEngine engine;
    engine.prepare (fileRate, channels, OvMeterEngine::capacityFor (expected, fileRate));

    // The playback copy: the decoded audio itself at the host's rate, else
    // made from it chunk by chunk as the file decodes, so that the decoded
    // audio is never held whole next to it.
    std::unique_ptr<OvKeptAudio> kept;
    std::unique_ptr<OvPlaybackResampler> resampler;
    OvDecodeAndMeter::Settings settings;
    settings.parallel = parallel;
    settings.shouldStop = [this] { return threadShouldExit(); };
    settings.progress = &jobProgress;
    if (keepPlayback)
    {
        settings.maxLength = std::numeric_limits<int>::max();
        try
        {
            if (resample)
            {
                resampler = std::make_unique<OvPlaybackResampler> (ratio, channels, OvDecodeAndMeter::chunk, expected);
                settings.alsoFeed.push_back ({ [r = resampler.get()] (const float* const* audio, int n) { r->feed (audio, n); } });
            }
            else
            {
                kept = std::make_unique<OvKeptAudio> (channels, OvDecodeAndMeter::chunk, expected);
                settings.keep = kept.get();
            }
        }
        catch (const std::bad_alloc&)
        {
            return unreadable();
        }
    }

    juce::int64 length = 0;
    const auto outcome = OvDecodeAndMeter::run (*source, channels, engine, settings, length);
    source.reset();

    if (outcome == OvDecodeAndMeter::Outcome::stopped)
        return;
    if (outcome == OvDecodeAndMeter::Outcome::unreadable || (keepPlayback && ! fitsInMemory (channels, length)))
        return unreadable();

    juce::AudioBuffer<float> playback;
    try
    {
        if (kept != nullptr)
            playback = kept->assemble (length);
        else if (resampler != nullptr)
            playback = resampler->finish (length);
        kept.reset();
        resampler.reset();
    }
    catch (const std::bad_alloc&)
    {
        return unreadable();
    }

    {
        const juce::ScopedLock sl (infoLock);
        fileLength = length;
    }

    // The series move into the result, trimmed to their points, so that the
    // engine's spare capacity goes with the job.
    auto result = std::make_shared<OvAnalysis>();
    result->fileName = file.getFileName();
    result->sampleRate = fileRate;
    result->lengthSeconds = (double) length / fileRate;
    result->secondsPerPoint = engine.blockSize / engine.sampleRate;
    result->numChannels = channels;
    result->fileChannels = fileChannels;
    result->codec = codec;
    result->numPoints = engine.pointCount;
    for (int m = 0; m < OvMeasure::count; ++m)
    {
        auto& series = result->series[(size_t) m];
        series = std::move (engine.series[(size_t) m]);
        series.resize ((size_t) engine.pointCount);
        series.shrink_to_fit();
        result->maxima[(size_t) m] = engine.maxima[(size_t) m];
    }
    result->gatingBlocks.assign (engine.gating.blocks.begin(), engine.gating.blocks.begin() + engine.gating.count);
    result->rawEnergy = engine.totalRaw;
    result->rawBlocks = engine.blockCount;

    if (threadShouldExit())
        return;

    {
        const juce::ScopedLock sl (analysisLock);
        analysis = std::move (result);
    }
    {
        const juce::ScopedLock sl (playLock);
        playBuffer = std::move (playback);
        playLength = playBuffer.getNumSamples();
    }
    jobProgress = 1.0f;

    // A load the user asked for starts at Gain 0 dB with the new file's cap;
    // one that brings a project back keeps its Gain.
    post ([startAtZero = pendingLoadGain == LoadGain::startAtZero] (OrvaneAudioProcessor& p)
    {
        p.refreshCap();
        if (startAtZero)
            p.setGainDb (0.0f);
    });
}

//==============================================================================
bool OrvaneAudioProcessor::canExport() const
{
    if (busy)
        return false;

    const auto current = getAnalysis();
    return current != nullptr
        && current->maxima[OvMeasure::truePeak] > ovNoValueDb
        && current->maxima[OvMeasure::truePeak] + getGainDb() <= exportHeadroomDb;
}

juce::File OrvaneAudioProcessor::defaultExportFile() const
{
    const juce::ScopedLock sl (infoLock);
    if (currentFile.getFullPathName().isEmpty())
        return {};

    return currentFile.getParentDirectory()
               .getNonexistentChildFile (currentFile.getFileNameWithoutExtension() + exportSuffix, exportExtension, false);
}

juce::File OrvaneAudioProcessor::asWavFile (const juce::File& chosen)
{
    const auto name = chosen.getFileName();
    const auto dot = name.lastIndexOfChar ('.');
    return chosen.getSiblingFile ((dot < 0 ? name : name.substring (0, dot)) + exportExtension);
}

bool OrvaneAudioProcessor::isAudioFile (const juce::StringArray& files)
{
    for (const auto& name : files)
        for (const auto* extension : acceptedExtensions)
            if (name.endsWithIgnoreCase (extension))
                return true;

    return false;
}

// Writes the loaded file again, read afresh from disk, with the Gain captured
// at the request, as a 24-bit WAV at the file's own rate and channel count.
// The WAV goes to a temporary file beside the target and replaces the target
// only once it is complete, so a failure (or a target that is the source
// itself) never costs the user a file they already have.
void OrvaneAudioProcessor::doExport()
{
    juce::File source;
    {
        const juce::ScopedLock sl (infoLock);
        source = currentFile;
    }
    jobProgress = 0.0f;

    auto reader = OvAudioFile::open (source);
    if (reader == nullptr)
    {
        setStatus (couldNotRead);
        return;
    }

    // A folder, pipe or device is never replaced by the export.
    if (exportTarget.exists() && ! OvAudioFile::isRegularFile (exportTarget))
    {
        setStatus (couldNotWrite);
        return;
    }

    const auto gain = OvGain::toLinear (exportGainDb);
    const auto expected = (double) std::max ((juce::int64) 1, reader->expectedLength);
    const auto channels = reader->numChannels;

    OvPartFile::removeStale (exportTarget);
    juce::TemporaryFile temp (exportTarget, OvPartFile::beside (exportTarget));
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* output = nullptr;   // owned by the writer
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile(), exportStreamBuffer);
        if (stream->failedToOpen() || stream->getStatus().failed())
        {
            setStatus (couldNotWrite);
            return;
        }

        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), reader->sampleRate, (unsigned int) channels,
                                           exportBitDepth, {}, 0));
        if (writer == nullptr)
        {
            setStatus (couldNotWrite);
            return;
        }
        output = stream.release();   // the writer owns it now
    }

    juce::AudioBuffer<float> buffer (channels, exportChunk);

    // The audio is read to its end, as the load read it.
    for (juce::int64 s = 0;; s += exportChunk)
    {
        if (threadShouldExit())
            return;   // the temporary file goes; the target stays as it was

        const auto got = reader->read (buffer.getArrayOfWritePointers(), channels, exportChunk);
        if (got < 0 || s + got < 1)
        {
            setStatus (couldNotRead);
            return;
        }

        buffer.applyGain (0, got, gain);

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, got))
        {
            setStatus (couldNotWrite);
            return;
        }
        jobProgress = (float) juce::jmin (0.99, (double) (s + got) / expected);

        if (got < exportChunk)
            break;
    }

    // Flushing reveals a full disk that buffered writes did not; deleting the
    // writer then completes the header.
    writer->flush();
    const auto written = output->getStatus().wasOk();
    writer.reset();
    reader.reset();

    if (! written || ! temp.overwriteTargetFileWithTemporary())
    {
        setStatus (couldNotWrite);
        return;
    }

    setStatus (exported);
}

void OrvaneAudioProcessor::clearFile()
{
    if (busy)
        return;

    playing = false;
    fileLoaded = false;
    replaceLoadedFile ({}, 0.0, 0);
    refreshCap();
}

// Makes `file` the loaded file (no file for none): its description, no
// analysis yet, no playback audio, the transport stopped at the start. Each
// shared member under its own lock, one lock at a time.
void OrvaneAudioProcessor::replaceLoadedFile (const juce::File& file, double sampleRate, juce::int64 length)
{
    playing = false;
    {
        const juce::ScopedLock sl (infoLock);
        currentFile = file;
        fileName = file.getFileName();
        fileSampleRate = sampleRate;
        fileLength = length;
    }
    {
        const juce::ScopedLock sl (analysisLock);
        analysis.reset();
    }
    {
        // The audio thread only try-locks this, so the swap never blocks it.
        const juce::ScopedLock sl (playLock);
        if (playBuffer.getNumSamples() > 0 || playBuffer.getNumChannels() > 0)
            playBuffer.setSize (0, 0);
        playLength = 0;
    }
    playPos = 0;
    cursorPos = 0;
}

//==============================================================================
std::shared_ptr<OvAnalysis> OrvaneAudioProcessor::getAnalysis() const
{
    const juce::ScopedLock sl (analysisLock);
    return analysis;
}

void OrvaneAudioProcessor::refreshCap()
{
    const auto current = getAnalysis();
    auto cap = OvGain::maxDb;

    if (current != nullptr && current->maxima[OvMeasure::truePeak] > ovNoValueDb)
    {
        cap = juce::jlimit (OvGain::minDb, OvGain::maxDb, peakTarget.load() - current->maxima[OvMeasure::truePeak]);
        cap = gainParam->getNormalisableRange().snapToLegalValue (cap);
    }

    gainCap = cap;
}

void OrvaneAudioProcessor::setPeakTarget (float dB)
{
    peakTarget = juce::jlimit (OvTarget::minDb, OvTarget::maxDb, dB);
    refreshCap();
}

void OrvaneAudioProcessor::setGainLimited (float dB)
{
    const auto upper = juce::jmax (getGainDb(), gainCap.load());
    setGainDb (dB < OvGain::minDb ? OvGain::minDb : juce::jmin (dB, upper));
}

void OrvaneAudioProcessor::matchTarget()
{
    if (getAnalysis() == nullptr || busy)
        return;

    const auto gain = getGainDb();
    if (std::abs (gain - gainCap.load()) <= matchToleranceDb)
    {
        setGainDb (gainBeforeMatch);
    }
    else
    {
        gainBeforeMatch = gain;
        setGainDb (gainCap);
    }
}

std::optional<OrvaneAudioProcessor::LoudnessMatch> OrvaneAudioProcessor::matchLoudness (float targetLufs, float ceilingDbtp)
{
    const auto current = getAnalysis();
    if (current == nullptr || current->numPoints == 0 || current->maxima[OvMeasure::lufsIntegrated] <= ovNoValueDb)
        return {};

    // Gain moves in the parameter's steps: a Gain the ceiling bounds is
    // rounded down onto a step, so that the peak never passes the ceiling.
    const auto& range = gainParam->getNormalisableRange();
    const auto peak = current->maxima[OvMeasure::truePeak];
    const auto wanted = targetLufs - current->maxima[OvMeasure::lufsIntegrated];

    const auto onStep = [&] (float dB, float roundingUp)
    {
        return range.start + range.interval * std::floor ((dB - range.start) / range.interval + roundingUp);
    };

    LoudnessMatch match;
    auto gain = onStep (wanted, 0.5f);
    if (peak > ovNoValueDb && peak + wanted > ceilingDbtp)
    {
        match.loweredForCeilingDb = wanted - (ceilingDbtp - peak);
        gain = onStep (ceilingDbtp - peak, exportHeadroomDb);
    }

    const auto held = juce::jlimit (range.start, range.end, gain);
    match.heldByRangeDb = std::abs (held - gain);
    setGainDb (held);
    match.gainDb = getGainDb();
    return match;
}

bool OrvaneAudioProcessor::isMatched() const
{
    return fileLoaded && getAnalysis() != nullptr && std::abs (gainCap.load() - getGainDb()) < matchToleranceDb;
}

std::optional<float> OrvaneAudioProcessor::filePeakWithGain() const
{
    const auto current = getAnalysis();
    if (current == nullptr || current->maxima[OvMeasure::truePeak] <= ovNoValueDb)
        return {};
    return current->maxima[OvMeasure::truePeak] + getGainDb();
}

std::optional<float> OrvaneAudioProcessor::integratedWithGain() const
{
    const auto current = getAnalysis();
    if (current == nullptr || current->numPoints == 0 || current->maxima[OvMeasure::lufsIntegrated] <= ovNoValueDb)
        return {};
    return current->maxima[OvMeasure::lufsIntegrated] + getGainDb();
}
