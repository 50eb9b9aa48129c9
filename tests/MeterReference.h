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
        double ring400[300] {}, ring30[30] {};
        double sum400 = 0, sum3s = 0, sum50 = 0, sum300 = 0, totalRaw = 0;
        int blockCount = 0;
        std::vector<double> gating;
        int gatingCount = 0;
        float integrated = -120.0f;
        std::vector<std::vector<float>> series;
        int points = 0;
        float maxima[9];

        ReferenceMeter (double rate, int numChannels, int cap)
        {
            fs = rate;
            channels = numChannels;
            blockSize = std::max (1, (int) std::lround (fs / 100.0));
            capacity = cap;
            step = fs < 88000.0 ? 1 : (fs < 176000.0 ? 2 : 0);
            const auto d5 = std::pow (10.0, -0.5882352941176471 / fs);
            const auto d10 = std::pow (10.0, -0.42857142857142855 / fs);
            for (auto& c : ch)
            {
                c.shelf = OvBiquad::kWeightingShelf (fs);
                c.highPass = OvBiquad::kWeightingHighPass (fs);
                c.ppm5 = { OvPpm::calibrate (fs, 5, d5), d5, 0.0 };
                c.ppm10 = { OvPpm::calibrate (fs, 10, d10), d10, 0.0 };
            }
            gating.assign ((size_t) (capacity / 10 + 2), 0.0);
            series.assign (9, std::vector<float> ((size_t) capacity, -120.0f));
            for (auto& m : maxima)
                m = -120.0f;
        }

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

                s.history[s.writeIndex % 16] = xf;
                const int n = s.writeIndex++;
                float v = std::abs (xf);
                if (step != 0)
                    for (int p = 0; p < 4; p += step)
                    {
                        double acc = 0;
                        for (int k = 0; k < 12; ++k)
                        {
                            const int idx = n - k;
                            acc += OvTruePeak::coef[p][k] * (idx < 0 ? 0.0 : (double) s.history[idx % 16]);
                        }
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
            for (int c = 0; c < channels; ++c) { K += kSum[c]; R += rawSum[c]; kSum[c] = rawSum[c] = 0; }
            if (channels == 1)
                K *= 2;
            const double zK = K / blockSize, zR = R / ((double) blockSize * channels);
            const int i = blockCount % 300;
            sum400 += zK - ring400[((blockCount - 40) % 300 + 300) % 300];
            sum3s += zK - ring400[i];
            ring400[i] = zK;
            const int j = blockCount % 30;
            sum50 += zR - ring30[((blockCount - 5) % 30 + 30) % 30];
            sum300 += zR - ring30[j];
            ring30[j] = zR;
            totalRaw += zR;
            const int N = ++blockCount;

            float v[9];
            v[0] = peak (blockTp);
            v[1] = peak (block5);
            v[2] = peak (block10);
            v[3] = v[4] = -120.0f;
            if (N >= 40)
            {
                const double m = sum400 / 40;
                v[3] = lufs (m);
                if (N >= 300)
                    v[4] = lufs (sum3s / 300);
                if (N % 10 == 0)
                {
                    if (gatingCount < (int) gating.size())
                        gating[(size_t) gatingCount++] = m;
                    integrated = lufs (gatedMean());
                }
            }
            v[5] = integrated;
            v[6] = N >= 5 ? rms (sum50 / 5) : -120.0f;
            v[7] = N >= 30 ? rms (sum300 / 30) : -120.0f;
            v[8] = rms (totalRaw / N);
            for (auto& x : v)
                x = std::max (x, -120.0f);
            if (points < capacity)
            {
                for (int m = 0; m < 9; ++m)
                    series[(size_t) m][(size_t) points] = v[m];
                ++points;
            }
            for (int m = 0; m < 9; ++m)
                maxima[m] = (m == 5 || m == 8) ? v[m] : std::max (maxima[m], v[m]);
            sampleCount = 0;
            blockTp = block5 = block10 = 0;
        }
    };
}
