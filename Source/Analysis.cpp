#include "Analysis.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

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

    float peakDb (float linear) noexcept
    {
        return linear > minPeak ? 20.0f * std::log10 (linear) : ovNoValueDb;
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

float OvTruePeak::process (const float* x, int n) noexcept
{
    float peak = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        history[writeIndex % historySize] = x[i];
        const auto newest = writeIndex++;
        auto v = std::abs (x[i]);

        if (step != 0)
        {
            for (int p = 0; p < numPhases; p += step)
            {
                double y = 0.0;
                for (int k = 0; k < numTaps; ++k)
                    y += coef[p][k] * (double) history[(newest - k) & (historySize - 1)];

                v = std::max (v, std::abs ((float) y));
            }
        }

        peak = std::max (peak, v);
    }

    return peak;
}

//==============================================================================
double OvPpm::calibrate (double sampleRate, double integrationMs, double decay)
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

int OvGateIndex::merge (int left, int right) noexcept
{
    if (left < 0)
        return right;
    if (right < 0)
        return left;

    if (nodes[(size_t) left].priority > nodes[(size_t) right].priority)
    {
        nodes[(size_t) left].right = merge (nodes[(size_t) left].right, right);
        update (left);
        return left;
    }

    nodes[(size_t) right].left = merge (left, nodes[(size_t) right].left);
    update (right);
    return right;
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

    int greater = -1;
    const auto lessOrEqual = split (root, value, greater);
    root = merge (merge (lessOrEqual, node), greater);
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
        kWeighting[(size_t) c] = { OvBiquad::kWeightingShelf (sampleRate), OvBiquad::kWeightingHighPass (sampleRate) };
        truePeak[(size_t) c].step = OvTruePeak::stepFor (sampleRate);
        ppm5[(size_t) c] = { attack5, decay5, 0.0 };
        ppm10[(size_t) c] = { attack10, decay10, 0.0 };
    }

    reset();
}

void OvMeterEngine::reset()
{
    for (int c = 0; c < maxChannels; ++c)
    {
        for (auto& stage : kWeighting[(size_t) c])
            stage.reset();
        truePeak[(size_t) c].reset();
        ppm5[(size_t) c].level = 0.0;
        ppm10[(size_t) c].level = 0.0;
    }

    kSum.fill (0.0);
    rawSum.fill (0.0);
    sampleCount = 0;
    blockTruePeak = blockPpm5 = blockPpm10 = 0.0f;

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
    int offset = 0;

    // Every channel runs up to the end of the open block, then the block
    // closes; blocks therefore never depend on how the input was split.
    while (offset < numSamples)
    {
        const auto n = std::min (numSamples - offset, blockSize - sampleCount);

        for (int c = 0; c < used; ++c)
            processChannel (c, channels[c] + offset, n);

        offset += n;
        sampleCount += n;

        if (sampleCount == blockSize)
            closeBlock();
    }
}

void OvMeterEngine::processChannel (int c, const float* x, int n) noexcept
{
    auto& shelf = kWeighting[(size_t) c][0];
    auto& highPass = kWeighting[(size_t) c][1];
    auto& meter5 = ppm5[(size_t) c];
    auto& meter10 = ppm10[(size_t) c];
    auto k = kSum[(size_t) c];
    auto raw = rawSum[(size_t) c];
    auto peak5 = blockPpm5;
    auto peak10 = blockPpm10;

    for (int i = 0; i < n; ++i)
    {
        const auto xd = (double) x[i];
        const auto y = highPass.process (shelf.process (xd));
        k += y * y;
        raw += xd * xd;

        const auto a = std::abs (xd);
        meter5.process (a);
        meter10.process (a);
        peak5 = std::max (peak5, (float) meter5.level);
        peak10 = std::max (peak10, (float) meter10.level);
    }

    kSum[(size_t) c] = k;
    rawSum[(size_t) c] = raw;
    blockPpm5 = peak5;
    blockPpm10 = peak10;
    blockTruePeak = std::max (blockTruePeak, truePeak[(size_t) c].process (x, n));
}

void OvMeterEngine::closeBlock() noexcept
{
    const auto used = numChannels;

    // 1-2. Channel-summed K-weighted mean square; channel-averaged raw one.
    double K = 0.0, R = 0.0;
    for (int c = 0; c < used; ++c)
    {
        K += kSum[(size_t) c];
        R += rawSum[(size_t) c];
    }
    kSum.fill (0.0);
    rawSum.fill (0.0);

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
    v[OvMeasure::truePeak] = peakDb (blockTruePeak);
    v[OvMeasure::peak5ms] = peakDb (blockPpm5);
    v[OvMeasure::peak10ms] = peakDb (blockPpm10);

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

    // 10.
    sampleCount = 0;
    blockTruePeak = blockPpm5 = blockPpm10 = 0.0f;
}

//==============================================================================
void OvGating::prepare (int capacity)
{
    blocks.assign ((size_t) std::max (capacity, 0), 0.0);
    index.reserve (capacity);
    reset();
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

    const auto gated = index.above (relativeGate * (aboveAbsSum / aboveAbsCount));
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
    return first < 0.0 ? -1.0 : meanAbove (relativeGate * first);
}

float OvMeterEngine::gatedLoudness() const noexcept
{
    return loudnessDb (gating.mean());
}

//==============================================================================
// The load and export jobs run on the processor's worker thread.

void OrvaneAudioProcessor::doLoad()
{
}

void OrvaneAudioProcessor::doExport()
{
}
