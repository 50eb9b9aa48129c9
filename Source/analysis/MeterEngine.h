#pragma once

#include "analysis/AnalysisResult.h"
#include "analysis/Gating.h"
#include "analysis/MeterHalves.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

// The meter engine: turns one or two channels of samples into one point of
// nine measurements per 10 ms block, with the running maximum of each. Plain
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
    static constexpr int maxChannels = 2;

    // Points enough for an input of this length: 100 per second, plus one
    // second to spare.
    static int capacityFor (juce::int64 length, double sampleRate) noexcept;

    void prepare (double sampleRate, int numChannels, int capacity);
    void reset();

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
    void meterFilters (const float* x0, const float* x1, int n) noexcept { filters.run (x0, x1, n, blockSize); }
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

    // The two halves; both channel slots are always prepared.
    OvFilterHalf filters;
    OvPeakHalf peaks;

    // How many channels feed the open block (its frames: each half's `filled`).
    int channelsProcessed = 2;

    // A running window over closed blocks for each windowed measurement
    // (OvMeasure::rows), by its index; the sum of every block's mean square.
    std::array<OvRunningWindow, OvMeasure::count> windows;
    double totalRaw = 0.0;
    int blockCount = 0;

    // Gating blocks, sized capacity / 10 + 2, and the integrated loudness.
    OvGating gating;
    float integratedLufs = ovNoValueDb;

    // Results: one point per block up to capacity, and the maxima.
    std::array<std::vector<float>, OvMeasure::count> series;
    int pointCount = 0;
    std::array<std::atomic<float>, OvMeasure::count> maxima;

private:
    void closeBlock (const OvFilterHalf::Part& filterPart, const OvPeakHalf::Part& peakPart, int used) noexcept;
};
