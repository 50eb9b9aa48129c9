#include "analysis/MeterEngine.h"
#include "analysis/MeterMath.h"

#include <algorithm>
#include <iterator>
#include <cmath>

using namespace OvMeterMath;

namespace
{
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

}

//==============================================================================
int OvMeterEngine::capacityFor (juce::int64 length, double rate) noexcept
{
    constexpr double pointsPerSecond = 100.0;
    return (int) (((double) length / rate + 1.0) * pointsPerSecond) + 1;
}

void OvMeterEngine::prepare (double newSampleRate, int newNumChannels, int newCapacity)
{
    jassert (newSampleRate > 0.0 && newNumChannels >= 1 && newNumChannels <= maxChannels && newCapacity >= 0);
    sampleRate = newSampleRate;
    numChannels = newNumChannels;
    blockSize = std::max (1, roundHalfAway (sampleRate / 100.0));
    capacity = newCapacity;

    for (auto& s : series)
        s.assign ((size_t) capacity, ovNoValueDb);

    gating.prepare (capacity / 10 + 2);

    const auto decay5 = std::pow (10.0, ppm5DecayExponent / sampleRate);
    const auto decay10 = std::pow (10.0, ppm10DecayExponent / sampleRate);
    const auto attack5 = OvPpm::calibrate (sampleRate, OvMeasure::rows[OvMeasure::peak5ms].windowMs, decay5);
    const auto attack10 = OvPpm::calibrate (sampleRate, OvMeasure::rows[OvMeasure::peak10ms].windowMs, decay10);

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
    for (const auto& row : OvMeasure::rows)
        if (OvMeasure::isWindowed (row.kind))
            windows[(size_t) row.index].prepare (row.windowMs / msPerBlock);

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

    for (auto& w : windows)
        w.reset();
    totalRaw = 0.0;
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

    // 3. Running windows: loudness over the K-weighted mean square, RMS
    // over the raw one.
    for (const auto& row : OvMeasure::rows)
        if (OvMeasure::isWindowed (row.kind))
            windows[(size_t) row.index].add (row.kind == OvMeasure::Kind::windowedLoudness ? zK : zR);

    totalRaw += zR;
    const auto N = ++blockCount;

    std::array<float, OvMeasure::count> v;

    // 4. Peaks.
    const auto blockPeaks = peaksOf (filterPart, peakPart, used);
    v[OvMeasure::truePeak] = peakDb (blockPeaks.truePeak);
    v[OvMeasure::peak5ms] = peakDb (blockPeaks.ppm5);
    v[OvMeasure::peak10ms] = peakDb (blockPeaks.ppm10);

    // 5. Loudness and RMS over their windows, once full.
    for (const auto& row : OvMeasure::rows)
    {
        if (! OvMeasure::isWindowed (row.kind))
            continue;
        const auto& w = windows[(size_t) row.index];
        v[(size_t) row.index] = N < w.blocks() ? ovNoValueDb
                              : row.kind == OvMeasure::Kind::windowedLoudness ? loudnessDb (w.mean()) : rmsDb (w.mean());
    }

    // 6. The whole file: every 100 ms the 400 ms window is a gating block
    // of the integrated loudness; integrated RMS is the mean of every block.
    const auto& gatingWindow = windows[OvMeasure::lufsMomentary];
    if (N >= gatingWindow.blocks() && N % blocksPerGatingStep == 0)
    {
        gating.add (gatingWindow.mean());
        integratedLufs = gatedLoudness();
    }
    v[OvMeasure::lufsIntegrated] = integratedLufs;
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
        if (! OvMeasure::rows[m].isMaximum)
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

float OvMeterEngine::gatedLoudness() const noexcept
{
    return loudnessDb (gating.mean());
}
