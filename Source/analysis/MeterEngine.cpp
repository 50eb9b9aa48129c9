/*
 * Turns blocks of samples into one point of nine readings per closed block. prepare sizes every
 * buffer and sets the filter and meter coefficients, then resets; process cuts input into passes,
 * runs the filter half and the peak half over each, and hands the blocks both completed to
 * closeBlocks in order. closeBlock merges the two halves' parts of a block into the channel sums,
 * running windows, gating, per-channel levels, one stored point and the maxima. finish then folds
 * the peaks of the unfinished last block into the maxima.
 */
#include "analysis/MeterEngine.h"
#include "analysis/MeterMath.h"

#include <algorithm>
#include <iterator>
#include <cmath>

using namespace OvMeterMath;

namespace
{
    // One block's highest levels as linear amplitudes; they become dB only when stored.
    struct BlockPeaks
    {
        float truePeak, ppm5, ppm10;
    };

    // A block's highest true peak and quasi-peak levels of channel c.
    BlockPeaks peaksOf (const OvFilterHalf::Part& filterPart, const OvPeakHalf::Part& peakPart, size_t c) noexcept
    {
        return { peakPart.truePeak[c], filterPart.ppm5[c], filterPart.ppm10[c] };
    }

    // ... and over its channels.
    BlockPeaks peaksOf (const OvFilterHalf::Part& filterPart, const OvPeakHalf::Part& peakPart, int used) noexcept
    {
        // Starting at zero, a block over no channels has all three levels at zero.
        BlockPeaks peaks { 0.0f, 0.0f, 0.0f };
        for (size_t c = 0; c < (size_t) used; ++c)
        {
            const auto p = peaksOf (filterPart, peakPart, c);
            peaks = { std::max (peaks.truePeak, p.truePeak), std::max (peaks.ppm5, p.ppm5), std::max (peaks.ppm10, p.ppm10) };
        }
        return peaks;
    }

    // A channel's highest peaks, with a block's.
    void raise (OvMeterEngine::ChannelLevels& levels, const BlockPeaks& p) noexcept
    {
        auto& h = levels.highest;
        h[OvMeasure::truePeak] = std::max (h[OvMeasure::truePeak], (double) p.truePeak);
        h[OvMeasure::peak5ms] = std::max (h[OvMeasure::peak5ms], (double) p.ppm5);
        h[OvMeasure::peak10ms] = std::max (h[OvMeasure::peak10ms], (double) p.ppm10);
    }

}

//==============================================================================
int OvMeterEngine::capacityFor (juce::int64 length, double rate) noexcept
{
    constexpr double pointsPerSecond = 100.0;
    // For example, 10 s at 48 kHz: (480000 / 48000 + 1) × 100 = 1100, plus 1 gives 1101 points;
    // the cast truncates any fraction.
    return (int) (((double) length / rate + 1.0) * pointsPerSecond) + 1;
}

void OvMeterEngine::prepare (double newSampleRate, int newNumChannels, int newCapacity)
{
    jassert (newSampleRate > 0.0 && newNumChannels >= 1 && newNumChannels <= maxChannels && newCapacity >= 0);
    sampleRate = newSampleRate;
    numChannels = newNumChannels;
    // One block is 10 ms of frames, rounded: 441 at 44.1 kHz, 480 at 48 kHz, 221 at 22.05 kHz
    // (220.5 rounds away from zero); never below 1.
    blockSize = std::max (1, roundHalfAway (sampleRate / 100.0));
    capacity = newCapacity;

    for (auto& s : series)
        s.assign ((size_t) capacity, ovNoValueDb);

    // A gating block comes once every several points, so a tenth of the point capacity plus two
    // covers them: 1101 points give 112.
    gating.prepare (capacity / 10 + 2);

    // Per-sample decay factors come from the exponents; the attack of each meter is then
    // calibrated to its row's integration time and that decay.
    const auto decay5 = std::pow (10.0, ppm5DecayExponent / sampleRate);
    const auto decay10 = std::pow (10.0, ppm10DecayExponent / sampleRate);
    const auto attack5 = OvPpm::calibrate (sampleRate, OvMeasure::rows[OvMeasure::peak5ms].windowMs, decay5);
    const auto attack10 = OvPpm::calibrate (sampleRate, OvMeasure::rows[OvMeasure::peak10ms].windowMs, decay10);

    // All maxChannels slots get coefficients, not just numChannels, so each slot the halves may
    // touch has valid filters.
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
        {
            // A window holds windowMs / msPerBlock blocks, for example 40 for the 400 ms loudness
            // window and 5 for the 50 ms RMS one.
            windows[(size_t) row.index].prepare (row.windowMs / msPerBlock);
            if (OvMeasure::isPerChannel (row.kind))
                for (auto& channel : channelLevels)
                    channel.windows[(size_t) row.index].prepare (row.windowMs / msPerBlock);
        }
    // Weights return to 1.0 here, so weighChannels must be called after prepare, not before.
    weights.fill (1.0);

    // prepare ends in reset, so a prepared engine starts with no blocks, points or maxima.
    reset();
}

void OvMeterEngine::reserve (int newCapacity)
{
    // Capacity never shrinks; a smaller request changes nothing.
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

    // Until a pass runs, the open block counts all prepared channels.
    channelsProcessed = numChannels;

    for (auto& w : windows)
        w.reset();
    totalRaw = 0.0;
    blockCount = 0;
    for (auto& channel : channelLevels)
    {
        for (auto& w : channel.windows)
            w.reset();
        channel.totalRaw = 0.0;
        // Zero is the lowest linear level, so any block raises it.
        channel.highest = {};
    }

    gating.reset();
    integratedLufs = ovNoValueDb;

    pointCount = 0;
    for (auto& m : maxima)
        m = ovNoValueDb;
    // Until finish finds an open block, every partial reading is no value.
    lastPartialBlock = OvMeasure::filledWith (ovNoValueDb);
}

void OvMeterEngine::weighChannels (const OvChannelRoles& roles) noexcept
{
    jassert ((int) roles.channels.size() >= numChannels);
    // Stops at whichever is shorter, numChannels or the roles given.
    for (size_t c = 0; c < (size_t) numChannels && c < roles.channels.size(); ++c)
        weights[c] = roles.channels[c].weight;
}

void OvMeterEngine::process (const float* const* audio, int channelsGiven, int numSamples)
{
    // Channels beyond numChannels are ignored.
    const auto used = std::min (channelsGiven, numChannels);

    for (int offset = 0; offset < numSamples;)
    {
        // Passes of at most (maxBlocksPerPass - 1) blocks of frames, so that even with a partly
        // filled block carried in, the closed arrays sized in prepare are not overrun.
        const auto n = std::min (numSamples - offset, maxFramesPerPass());
        const float* x[maxChannels];
        for (int c = 0; c < used; ++c)
            x[c] = audio[c] + offset;
        meterFilters (x, used, n);
        meterPeaks (x, used, n);
        // Both halves ran the same frames and block size, so the filter half's closed count is
        // also the peak half's.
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
    // 1-2. Weighted channel-summed K-weighted mean square; channel-averaged
    // raw one.
    double K = 0.0, R = 0.0;
    for (size_t c = 0; c < (size_t) used; ++c)
    {
        K += weights[c] * filterPart.kSum[c];
        R += filterPart.rawSum[c];
    }

    // Doubling a lone channel makes it read like the same signal on two channels of weight 1.
    if (used == 1)
        K *= 2.0;   // a one-channel source counts as the same signal on two channels

    const auto zK = K / blockSize;
    // Two channels each with mean square 0.1 and weight 1 give zK = 0.2 (summed) but zR = 0.1
    // (averaged).
    const auto zR = R / ((double) blockSize * used);

    // 3. Running windows: loudness over the K-weighted mean square, RMS
    // over the raw one.
    for (const auto& row : OvMeasure::rows)
        if (OvMeasure::isWindowed (row.kind))
            windows[(size_t) row.index].add (row.kind == OvMeasure::Kind::windowedLoudness ? zK : zR);

    totalRaw += zR;
    const auto N = ++blockCount;

    // Each channel's own RMS and peaks.
    for (size_t c = 0; c < (size_t) used; ++c)
    {
        auto& channel = channelLevels[c];
        const auto z = filterPart.rawSum[c] / blockSize;
        channel.totalRaw += z;
        for (const auto& row : OvMeasure::rows)
            if (OvMeasure::isWindowed (row.kind) && OvMeasure::isPerChannel (row.kind))
            {
                auto& w = channel.windows[(size_t) row.index];
                w.add (z);
                // A channel's windowed RMS counts toward its highest only once its window is full;
                // before that its ring still holds zeros.
                if (N >= w.blocks())
                    channel.highest[(size_t) row.index] = std::max (channel.highest[(size_t) row.index], w.mean());
            }
        raise (channel, peaksOf (filterPart, peakPart, c));
    }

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
        // A window reads no value until it is full: the 3 s window needs 300 blocks, so the first
        // 299 points read the floor.
        v[(size_t) row.index] = N < w.blocks() ? ovNoValueDb
                              : row.kind == OvMeasure::Kind::windowedLoudness ? loudnessDb (w.mean()) : rmsDb (w.mean());
    }

    // 6. The whole file: every 100 ms the 400 ms window is a gating block
    // of the integrated loudness; integrated RMS is the mean of every block.
    const auto& gatingWindow = windows[OvMeasure::lufsMomentary];
    // A gating block is taken every blocksPerGatingStep blocks once the 400 ms window is full;
    // between them integratedLufs keeps its last value.
    if (N >= gatingWindow.blocks() && N % blocksPerGatingStep == 0)
    {
        gating.add (gatingWindow.mean());
        integratedLufs = gatedLoudness();
    }
    v[OvMeasure::lufsIntegrated] = integratedLufs;
    // Integrated RMS is the mean of every block's channel-averaged mean square so far.
    v[OvMeasure::rmsIntegrated] = rmsDb (totalRaw / N);

    // 7-9. Floor, store, maxima.
    for (auto& value : v)
        value = std::max (value, ovNoValueDb);

    // Points past capacity are dropped, but the maxima below still take them in.
    if (pointCount < capacity)
    {
        for (int m = 0; m < OvMeasure::count; ++m)
            series[(size_t) m][(size_t) pointCount] = v[(size_t) m];
        ++pointCount;
    }

    for (int m = 0; m < OvMeasure::count; ++m)
    {
        // Integrated rows keep the latest reading, the whole file's so far; the others keep the
        // largest.
        if (! OvMeasure::rows[m].isMaximum)
            maxima[(size_t) m] = v[(size_t) m];
        else if (v[(size_t) m] > maxima[(size_t) m])
            maxima[(size_t) m] = v[(size_t) m];
    }
}

void OvMeterEngine::finish() noexcept
{
    // Zero filled frames means the audio ended on a block's end, so lastPartialBlock stays no
    // value.
    if (filters.blocks.filled == 0)
        return;

    // channelsProcessed is the channel count of the last pass, the one that filled the open block.
    const auto open = peaksOf (filters.blocks.open, peaks.blocks.open, channelsProcessed);
    for (size_t c = 0; c < (size_t) channelsProcessed; ++c)
        raise (channelLevels[c], peaksOf (filters.blocks.open, peaks.blocks.open, c));
    const float openBlock[] { peakDb (open.truePeak), peakDb (open.ppm5), peakDb (open.ppm10) };
    // The three peak rows must be indices 0 to 2, in openBlock's order, for the loop below to
    // write the right entries.
    static_assert (OvMeasure::truePeak == 0 && OvMeasure::peak5ms == 1 && OvMeasure::peak10ms == 2);

    for (size_t m = 0; m < std::size (openBlock); ++m)
    {
        lastPartialBlock[m] = openBlock[m];
        if (openBlock[m] > maxima[m])
            maxima[m] = openBlock[m];
    }
}

std::array<float, OvMeasure::count> OvMeterEngine::channelMaxima (int c) const noexcept
{
    jassert (c >= 0 && c < numChannels);
    const auto& channel = channelLevels[(size_t) c];
    auto v = OvMeasure::filledWith (ovNoValueDb);
    for (const auto& row : OvMeasure::rows)
    {
        const auto m = (size_t) row.index;
        switch (row.kind)
        {
            case OvMeasure::Kind::peakMeter:     v[m] = peakDb ((float) channel.highest[m]); break;
            case OvMeasure::Kind::windowedRms:   v[m] = rmsDb (channel.highest[m]); break;
            // With no closed block there is no mean to take, so the reading is no value.
            case OvMeasure::Kind::integratedRms: v[m] = blockCount > 0 ? rmsDb (channel.totalRaw / blockCount) : ovNoValueDb; break;
            case OvMeasure::Kind::windowedLoudness:
            // Loudness is read only over all channels together, so it stays at no value here.
            case OvMeasure::Kind::integratedLoudness: break;
        }
        v[m] = std::max (v[m], ovNoValueDb);
    }
    return v;
}

float OvMeterEngine::gatedLoudness() const noexcept
{
    return loudnessDb (gating.mean());
}
