#include "analysis/PlaybackResampler.h"
#include "analysis/Multiversioned.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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
