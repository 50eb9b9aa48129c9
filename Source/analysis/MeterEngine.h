#pragma once

#include "analysis/AnalysisResult.h"
#include "analysis/ChannelRoles.h"
#include "analysis/Gating.h"
#include "analysis/MeterHalves.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

// The meter engine: turns one to eight channels of samples into one point of
// nine measurements per 10 ms block, with the running maximum of each, and
// each channel's own peaks and RMS. Plain
// C++ on purpose, so that the load job and command-line tools can drive it.
//
// The arithmetic (precision, order of every sum, constants) is fixed: the
// readings must be reproducible to the bit on every machine and build, so
// this code is compiled without floating-point contraction, and vectorised
// loops only ever run independent sums side by side.
// A running sum over the last `blocks` closed blocks: one add and one
// subtract per block, never re-summed.
struct OvRunningWindow
{
    std::vector<double> ring;   // the window's blocks; the oldest at `next`
    double sum = 0.0;
    int next = 0;

    void prepare (int blocks) { ring.assign ((size_t) blocks, 0.0); reset(); }
    void reset() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0);
        sum = 0.0;
        next = 0;
    }

    void add (double z) noexcept
    {
        sum += z - ring[(size_t) next];
        ring[(size_t) next] = z;
        if (++next == (int) ring.size())
            next = 0;
    }

    int blocks() const noexcept { return (int) ring.size(); }
    double mean() const noexcept { return sum / blocks(); }
};

class OvMeterEngine
{
public:
    static constexpr int maxChannels = ovMaxMeteredChannels;

    // Points enough for an input of this length: 100 per second, plus one
    // second to spare.
    static int capacityFor (juce::int64 length, double sampleRate) noexcept;

    // Every channel's loudness weight starts at 1.0; a lone channel counts
    // as the same signal on two, as it plays.
    void prepare (double sampleRate, int numChannels, int capacity);
    void reset();

    // The channels' loudness weights (after prepare): each one's role's,
    // for the first numChannels roles.
    void weighChannels (const OvChannelRoles& roles) noexcept;

    // Raises the capacity (points and gating blocks) to at least
    // newCapacity, keeping everything metered so far: for input whose
    // length is known only once it has all come.
    void reserve (int newCapacity);

    void process (const float* const* channels, int numChannels, int numSamples);

    // The steps of process(), for running the two halves on threads of
    // their own. A pass takes at most maxFramesPerPass() frames, so that it
    // completes at most maxBlocksPerPass blocks; each half leaves its parts
    // of them in its blocks' `closed`. closeBlocks then closes `count` blocks
    // in order from both halves' parts.
    static constexpr int maxBlocksPerPass = 512;
    int maxFramesPerPass() const noexcept { return (maxBlocksPerPass - 1) * blockSize; }
    void meterFilters (const float* const* x, int channels, int n) noexcept { filters.run (x, channels, n, blockSize); }
    void meterPeaks (const float* const* x, int channels, int n) noexcept { peaks.run (x, channels, n, blockSize); }
    void closeBlocks (const OvFilterHalf::Part* filterParts, const OvPeakHalf::Part* peakParts, int used, int count) noexcept;

    // Ends the input: the samples after the last whole block count toward the
    // three peak maxima (a click in the last few milliseconds is a peak like
    // any other). Loudness and RMS count whole blocks only, so the open block
    // adds no point.
    void finish() noexcept;

    // Integrated loudness of the gating blocks stored so far (LUFS, -120 for none).
    float gatedLoudness() const noexcept;

    // Parameters.
    double sampleRate = 44100.0;
    int numChannels = 2;
    int blockSize = 441;
    int capacity = 0;

    // The two halves; every channel slot is always prepared.
    OvFilterHalf filters;
    OvPeakHalf peaks;

    // How many channels feed the open block (its frames: each half's `filled`).
    int channelsProcessed = 2;

    // A running window over closed blocks for each windowed measurement
    // (OvMeasure::rows), by its index; the sum of every block's mean square.
    std::array<OvRunningWindow, OvMeasure::count> windows;
    double totalRaw = 0.0;
    int blockCount = 0;

    // How much each channel counts toward loudness.
    std::array<double, maxChannels> weights {};

    // Each channel's own peaks and RMS (the measurements that are read per
    // channel, OvMeasure::isPerChannel): running windows, the sum of its
    // blocks' mean squares, and its highest values kept as they are
    // measured (amplitudes, mean squares), shown in dB once at the end.
    struct ChannelLevels
    {
        std::array<OvRunningWindow, OvMeasure::count> windows;
        double totalRaw = 0.0;
        std::array<double, OvMeasure::count> highest {};
    };
    std::array<ChannelLevels, maxChannels> channelLevels;

    // Channel c's maxima in dB (after finish): its peaks and RMS; no value
    // for loudness, which only the channels together have.
    std::array<float, OvMeasure::count> channelMaxima (int c) const noexcept;

    // Gating blocks, sized capacity / 10 + 2, and the integrated loudness.
    OvGating gating;
    float integratedLufs = ovNoValueDb;

    // Results: one point per block up to capacity, and the maxima.
    std::array<std::vector<float>, OvMeasure::count> series;
    int pointCount = 0;
    std::array<std::atomic<float>, OvMeasure::count> maxima;

    // The levels of the samples after the last whole block, once finished:
    // the peak meters' highest there (no value for the rest, or where the
    // audio ends on a block's end). They count toward the maxima, and start
    // where the points end.
    std::array<float, OvMeasure::count> lastPartialBlock = OvMeasure::filledWith (ovNoValueDb);

private:
    void closeBlock (const OvFilterHalf::Part& filterPart, const OvPeakHalf::Part& peakPart, int used) noexcept;
};
