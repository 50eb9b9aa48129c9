#pragma once

#include "analysis/AnalysisResult.h"
#include "analysis/Gating.h"
#include "analysis/MeterHalves.h"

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

    // Running windows over closed blocks.
    static constexpr int ring400Size = 300;   // 3 s of blocks
    static constexpr int ring30Size = 30;     // 300 ms of blocks
    std::array<double, ring400Size> ring400 {};
    std::array<double, ring30Size> ring30 {};
    double sum400 = 0.0, sum3s = 0.0, sum50 = 0.0, sum300 = 0.0, totalRaw = 0.0;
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
