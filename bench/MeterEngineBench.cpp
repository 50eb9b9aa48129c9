// Meter engine throughput next to libebur128's on the same buffers, the
// whole decode-and-meter stage on one thread and in parallel, and the cost of
// the integrated-loudness series for long inputs.
//
//   build/bench/orvane_meter_bench
//
// Frames per second are reported as items_per_second.

#include "analysis/MeterEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include "analysis/AudioFileReader.h"
#include "analysis/DecodeAndMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
    constexpr int seconds = 30;
    constexpr int chunk = 32768;

    // Stereo noise with a slowly moving level, the same for every run.
    struct Material
    {
        double rate;
        std::vector<float> left, right, interleaved;

        // Noise, or a constant (the true peak's hardest case: every sample's
        // values tie, so that none can be ruled out).
        explicit Material (double r, bool constant = false) : rate (r)
        {
            const auto n = (size_t) (seconds * rate);
            std::mt19937 random (7);
            std::normal_distribution<float> noise (0.0f, 0.1f);
            left.resize (n);
            right.resize (n);
            interleaved.resize (2 * n);
            for (size_t i = 0; i < n; ++i)
            {
                const auto level = 0.5f + 0.5f * (float) std::sin ((double) i / rate * 0.7);
                left[i] = constant ? 0.5f : level * noise (random);
                right[i] = constant ? -0.25f : level * noise (random);
                interleaved[2 * i] = left[i];
                interleaved[2 * i + 1] = right[i];
            }
        }

        int frames() const { return (int) left.size(); }
    };

    const Material& material (double rate)
    {
        static const Material m44 (44100.0), m48 (48000.0);
        return rate == 44100.0 ? m44 : m48;
    }

    const Material& constant()
    {
        static const Material m (48000.0, true);
        return m;
    }

    void engine (benchmark::State& state, double rate)
    {
        const auto& m = material (rate);
        OvMeterEngine e;
        for (auto _ : state)
        {
            e.prepare (rate, 2, OvMeterEngine::capacityFor (m.frames(), rate));
            for (int s = 0; s < m.frames(); s += chunk)
            {
                const float* ptrs[2] = { m.left.data() + s, m.right.data() + s };
                e.process (ptrs, 2, std::min (chunk, m.frames() - s));
            }
            benchmark::DoNotOptimize (e.maxima[0].load());
        }
        state.SetItemsProcessed (state.iterations() * m.frames());
    }

    // Each half of the engine alone (the two run on different threads in a
    // parallel load): which one sets the pace.
    void engineHalf (benchmark::State& state, bool peaks, bool constantInput)
    {
        const auto& m = constantInput ? constant() : material (48000.0);
        OvMeterEngine e;
        for (auto _ : state)
        {
            e.prepare (m.rate, 2, OvMeterEngine::capacityFor (m.frames(), m.rate));
            for (int s = 0; s < m.frames(); s += e.maxFramesPerPass())
            {
                const float* ptrs[2] = { m.left.data() + s, m.right.data() + s };
                const auto n = std::min (e.maxFramesPerPass(), m.frames() - s);
                if (peaks)
                    e.meterPeaks (ptrs, 2, n);
                else
                    e.meterFilters (ptrs, 2, n);
            }
            benchmark::DoNotOptimize (e.peaks.blocks.closedCount);
            benchmark::DoNotOptimize (e.filters.blocks.closedCount);
        }
        state.SetItemsProcessed (state.iterations() * m.frames());
    }

    void libebur128 (benchmark::State& state, double rate, int mode)
    {
        const auto& m = material (rate);
        for (auto _ : state)
        {
            auto* st = ebur128_init (2, (unsigned long) rate, mode);
            for (int s = 0; s < m.frames(); s += chunk)
                ebur128_add_frames_float (st, m.interleaved.data() + 2 * s, (size_t) std::min (chunk, m.frames() - s));
            double loudness = 0.0;
            ebur128_loudness_global (st, &loudness);
            benchmark::DoNotOptimize (loudness);
            ebur128_destroy (&st);
        }
        state.SetItemsProcessed (state.iterations() * m.frames());
    }

    // The stage the load job and the command-line tool share, on the 48 kHz
    // material written once as a 24-bit WAV file: decoded from the file and
    // metered, on one thread (argument 1) or in parallel (2), as the tool
    // runs it (nothing kept).
    const juce::File& materialFile()
    {
        static const juce::TemporaryFile file (".wav");
        static const bool written = []
        {
            const auto& m = material (48000.0);
            const float* channels[] { m.left.data(), m.right.data() };
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (file.getFile().createOutputStream().release(), 48000.0, 2, 24, {}, 0));
            return writer != nullptr && writer->writeFromFloatArrays (channels, 2, m.frames());
        }();
        jassert (written);
        return file.getFile();
    }

    void decodeAndMeter (benchmark::State& state)
    {
        juce::int64 frames = 0;

        for (auto _ : state)
        {
            auto source = std::move (*OvAudioFile::open (materialFile()));
            OvMeterEngine e;
            e.prepare (source->sampleRate, 2, OvMeterEngine::capacityFor (source->expectedLength, source->sampleRate));
            OvDecodeAndMeter::Settings settings;
            settings.parallel = state.range (0) > 1;
            const auto metered = OvDecodeAndMeter::run (*source, 2, e, settings);
            frames = metered ? metered->frames : 0;
            benchmark::DoNotOptimize (e.maxima[0].load());
        }
        state.SetItemsProcessed (state.iterations() * frames);
    }

    // The integrated-loudness series alone: one gating block and one
    // integrated value per 100 ms of input, as the engine computes them.
    std::vector<double> gatingBlocks (int count)
    {
        std::mt19937 random (3);
        std::uniform_real_distribution<double> lufs (-50.0, -5.0);
        std::vector<double> blocks ((size_t) count);
        for (auto& b : blocks)
            b = std::pow (10.0, (lufs (random) + 0.691) / 10.0);
        return blocks;
    }

    void integratedSeries (benchmark::State& state, bool rescan)
    {
        const auto blocks = gatingBlocks ((int) state.range (0) * 10);
        OvGating gating;
        for (auto _ : state)
        {
            gating.prepare ((int) blocks.size());
            double last = 0.0;
            for (const auto b : blocks)
            {
                gating.add (b);
                last = rescan ? gating.meanByRescan() : gating.mean();
            }
            benchmark::DoNotOptimize (last);
        }
        state.counters["inputSeconds"] = (double) state.range (0);
    }
}

BENCHMARK_CAPTURE (engine, stereo48k, 48000.0)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (libebur128, stereo48k_truePeak, 48000.0, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (libebur128, stereo48k, 48000.0, EBUR128_MODE_I | EBUR128_MODE_S)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (engineHalf, filters48k, false, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (engineHalf, truePeak48k, true, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (engineHalf, truePeakConstant48k, true, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (engine, stereo44k, 44100.0)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (libebur128, stereo44k_truePeak, 44100.0, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (libebur128, stereo44k, 44100.0, EBUR128_MODE_I | EBUR128_MODE_S)->Unit (benchmark::kMillisecond);

BENCHMARK (decodeAndMeter)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->UseRealTime();

// Input lengths in seconds: 10 minutes, 1 hour, 3 hours.
BENCHMARK_CAPTURE (integratedSeries, indexed, false)->Arg (600)->Arg (3600)->Arg (10800)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (integratedSeries, rescan, true)->Arg (600)->Unit (benchmark::kMillisecond)->Iterations (1);

BENCHMARK_MAIN();
