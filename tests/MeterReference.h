/*
 * Measures a multichannel signal the slow way, as a check on the real meter engine. Call the
 * constructor, then `frame` once per sample index, then `finish`. Each frame filters and squares
 * every channel into per-block sums and raises the block's true-peak and PPM peaks. Every
 * `blockSize` frames, `closeBlock` folds those sums into the windowed rings, the gating list and
 * the integrated figures. It then writes one point per measure to `series` while room remains and
 * updates `maxima`.
 */
#pragma once

// A deliberately literal transcription of the meter engine's arithmetic: one
// frame at a time, a 16-slot ring for the true-peak history, every sum in its
// stated order, and the integrated loudness by rescanning every stored gating
// block. Slow, and easy to check line by line. The real engine processes
// whole runs of samples, keeps channels apart and indexes the gating blocks;
// the tests require its output to match this one bit for bit.

#include "analysis/MeterEngine.h"

#include <cmath>
#include <vector>

namespace ovtest
{
    struct ReferenceMeter
    {
        struct Channel
        {
            OvBiquad shelf, highPass;
            float history[16] {};
            int writeIndex = 0;
            OvPpm ppm5, ppm10;
        };

        double fs = 44100.0;
        int channels = 2, blockSize = 441, capacity = 0, step = 1;
        Channel ch[2];
        double kSum[2] {}, rawSum[2] {};
        int sampleCount = 0;
        float blockTp = 0, block5 = 0, block10 = 0;
        // A ring and a sum per windowed measurement (the table's), by index.
        struct Window
        {
            std::vector<double> ring;
            double sum = 0;
        };
        Window windows[OvMeasure::count];
        double totalRaw = 0;
        int blockCount = 0;
        std::vector<double> gating;
        int gatingCount = 0;
        float integrated = -120.0f;
        std::vector<std::vector<float>> series;
        int points = 0;
        float maxima[OvMeasure::count];

        ReferenceMeter (double rate, int numChannels, int cap)
        {
            fs = rate;
            channels = numChannels;
            // One block per 10 ms, rounded: 44100 Hz gives 441 frames and 48000 Hz gives 480; the
            // minimum is 1.
            blockSize = std::max (1, (int) std::lround (fs / 100.0));
            capacity = cap;
            // Selects which of the four interpolation phases `frame` evaluates. A step of 1
            // computes all four and 2 computes phases 0 and 2. A step of 0, at 176 kHz and above,
            // uses the sample magnitude alone.
            step = fs < 88000.0 ? 1 : (fs < 176000.0 ? 2 : 0);
            // Per-sample decay factors. Raised to the power fs, they give the same decay per
            // second at any sample rate.
            const auto d5 = std::pow (10.0, -0.5882352941176471 / fs);
            const auto d10 = std::pow (10.0, -0.42857142857142855 / fs);
            for (auto& c : ch)
            {
                c.shelf = OvBiquad::kWeightingShelf (fs);
                c.highPass = OvBiquad::kWeightingHighPass (fs);
                c.ppm5 = { OvPpm::calibrate (fs, 5, d5), d5, 0.0 };
                c.ppm10 = { OvPpm::calibrate (fs, 10, d10), d10, 0.0 };
            }
            // One gating entry per 10 blocks, plus 2 spare: a capacity of 6000 points gives 602
            // entries.
            gating.assign ((size_t) (capacity / 10 + 2), 0.0);
            series.assign (OvMeasure::count, std::vector<float> ((size_t) capacity, -120.0f));
            for (const auto& row : OvMeasure::rows)
                if (OvMeasure::isWindowed (row.kind))
                    windows[row.index].ring.assign ((size_t) (row.windowMs / 10), 0.0);
            for (auto& m : maxima)
                m = -120.0f;
        }

        // Two-pass gating. The first pass averages entries above the absolute threshold. The
        // relative gate is the larger of that threshold and a tenth of this mean. The second pass
        // averages entries above the gate. Returns -1 when either pass is empty, which `lufs`
        // turns into -120.
        double gatedMean() const
        {
            const double absThreshold = 1.1724653045822981e-7;
            double sum = 0;
            int n = 0;
            for (int i = 0; i < gatingCount; ++i)
                if (gating[(size_t) i] > absThreshold) { sum += gating[(size_t) i]; ++n; }
            if (n == 0)
                return -1;
            const auto rel = std::max (absThreshold, 0.1 * (sum / n));
            sum = 0;
            n = 0;
            for (int i = 0; i < gatingCount; ++i)
                if (gating[(size_t) i] > rel) { sum += gating[(size_t) i]; ++n; }
            return n == 0 ? -1 : sum / n;
        }

        static float lufs (double ms) { return ms > 1e-12 ? (float) (10.0 * std::log10 (ms) - 0.691) : -120.0f; }
        static float rms (double ms) { return ms > 1e-12 ? (float) (10.0 * std::log10 (ms)) + 3.0103f : -120.0f; }
        // Clamping to the largest float keeps an infinite input finite; magnitudes at or below
        // 1e-6 give -120.
        static float peak (float v) { return v > 0.000001f ? 20.0f * std::log10 (std::min (v, 3.40282347e38f)) : -120.0f; }

        void frame (const float* const* in, int i)
        {
            for (int c = 0; c < channels; ++c)
            {
                auto& s = ch[c];
                const float xf = in[c][i];
                const double x = xf;
                const double y = s.highPass.process (s.shelf.process (x));
                kSum[c] += y * y;
                rawSum[c] += x * x;

                // `n` is the absolute index of the sample just stored; the ring keeps the last 16
                // of them.
                s.history[s.writeIndex % 16] = xf;
                const int n = s.writeIndex++;
                float v = std::abs (xf);
                if (step != 0)
                    for (int p = 0; p < 4; p += step)
                    {
                        double acc = 0;
                        // Twelve taps over the newest samples. Indices before the first frame
                        // count as zero, so the first 11 frames see silence in place of history.
                        for (int k = 0; k < 12; ++k)
                        {
                            const int idx = n - k;
                            acc += OvTruePeak::coef[p][k] * (idx < 0 ? 0.0 : (double) s.history[idx % 16]);
                        }
                        // `v` starts at the sample's own magnitude, so the true peak is never
                        // below the sample peak.
                        v = std::max (v, std::abs ((float) acc));
                    }
                blockTp = std::max (blockTp, v);

                const double a = std::abs (x);
                s.ppm5.process (a);
                s.ppm10.process (a);
                block5 = std::max (block5, (float) s.ppm5.level);
                block10 = std::max (block10, (float) s.ppm10.level);
            }

            if (++sampleCount == blockSize)
                closeBlock();
        }

        // The end of the input: the open block's samples count toward the
        // three peak maxima only.
        void finish()
        {
            if (sampleCount == 0)
                return;
            const float v[3] { peak (blockTp), peak (block5), peak (block10) };
            for (int m = 0; m < 3; ++m)
                maxima[m] = std::max (maxima[m], v[m]);
        }

        void closeBlock()
        {
            double K = 0, R = 0;
            // Loudness sums the channels' energy while the raw sum is averaged over them. A mono
            // block is doubled to stand level with a two-channel one.
            for (int c = 0; c < channels; ++c) { K += kSum[c]; R += rawSum[c]; kSum[c] = rawSum[c] = 0; }
            if (channels == 1)
                K *= 2;
            const double zK = K / blockSize, zR = R / ((double) blockSize * channels);
            for (const auto& row : OvMeasure::rows)
            {
                if (! OvMeasure::isWindowed (row.kind))
                    continue;
                auto& w = windows[row.index];
                const int size = (int) w.ring.size(), slot = blockCount % size;
                const double z = row.kind == OvMeasure::Kind::windowedLoudness ? zK : zR;
                // The running sum swaps the oldest slot's value for the new one. The slot is taken
                // before `blockCount` is incremented.
                w.sum += z - w.ring[slot];
                w.ring[slot] = z;
            }
            totalRaw += zR;
            const int N = ++blockCount;

            float v[OvMeasure::count];
            v[OvMeasure::truePeak] = peak (blockTp);
            v[OvMeasure::peak5ms] = peak (block5);
            v[OvMeasure::peak10ms] = peak (block10);
            for (const auto& row : OvMeasure::rows)
            {
                if (! OvMeasure::isWindowed (row.kind))
                    continue;
                const auto& w = windows[row.index];
                const int size = (int) w.ring.size();
                // A window reads -120 until its ring has been filled once.
                v[row.index] = N < size ? -120.0f : (row.kind == OvMeasure::Kind::windowedLoudness ? lufs (w.sum / size) : rms (w.sum / size));
            }
            const auto& momentary = windows[OvMeasure::lufsMomentary];
            // A gating entry is taken every 10 blocks once the momentary ring is full.
            // `integrated` is recomputed only then and held between.
            if (N >= (int) momentary.ring.size() && N % 10 == 0)
            {
                // Once the list is full, further entries are dropped but the gated mean is still
                // recomputed.
                if (gatingCount < (int) gating.size())
                    gating[(size_t) gatingCount++] = momentary.sum / (int) momentary.ring.size();
                integrated = lufs (gatedMean());
            }
            v[OvMeasure::lufsIntegrated] = integrated;
            // The mean of every block's raw mean square since the start.
            v[OvMeasure::rmsIntegrated] = rms (totalRaw / N);
            for (auto& x : v)
                x = std::max (x, -120.0f);
            // Past `capacity` the series stops growing, while the maxima keep updating.
            if (points < capacity)
            {
                for (int m = 0; m < OvMeasure::count; ++m)
                    series[(size_t) m][(size_t) points] = v[m];
                ++points;
            }
            for (int m = 0; m < OvMeasure::count; ++m)
                maxima[m] = OvMeasure::rows[m].isMaximum ? std::max (maxima[m], v[m]) : v[m];
            sampleCount = 0;
            // The peaks restart from zero for the next block.
            blockTp = block5 = block10 = 0;
        }
    };
}
