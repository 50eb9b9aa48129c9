// The audio path's cost per block, stopped (pass-through × gain) and playing
// a loaded file, at a constant gain and while the gain ramps.

#include "processor/PluginProcessor.h"
#include "ProcessorAccess.h"

#include <benchmark/benchmark.h>

namespace
{
    // Each benchmark prepares the processor at this rate, and loadNoise's length of rate * 10
    // samples is ten seconds.
    constexpr double rate = 48000.0;

    void loadNoise (OrvaneAudioProcessor& p, int samples)
    {
        juce::AudioBuffer<float> audio (2, samples);
        juce::Random random (1);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                audio.setSample (c, i, random.nextFloat() - 0.5f);

        // An empty analysis is set beside the playback audio and fileLoaded is set, so the noise
        // is played as a loaded file without analysing it.
        OvProcessorAccess::setAnalysis (p, std::make_shared<OvAnalysis>());
        OvProcessorAccess::setPlayback (p, std::move (audio));
        p.fileLoaded = true;
    }

    void processBlock (benchmark::State& state, bool playing, bool ramping)
    {
        const auto blockSize = (int) state.range (0);
        juce::ScopedJuceInitialiser_GUI juce;
        OrvaneAudioProcessor p;
        p.prepareToPlay (rate, blockSize);
        loadNoise (p, (int) rate * 10);

        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        bool up = false;

        for (auto _ : state)
        {
            // Whenever p.playing is false, playback is started again before the block, so the
            // playing cases keep measuring the playing path.
            if (playing && ! p.playing)
                p.startPlayback();
            if (ramping)
                p.gainParam->setValueNotifyingHost ((up = ! up) ? 0.6f : 0.4f);

            p.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        // Items are samples per channel, iterations × block size, so the report shows throughput
        // in samples.
        state.SetItemsProcessed (state.iterations() * blockSize);
    }
}

BENCHMARK_CAPTURE (processBlock, stopped, false, false)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlock, playing, true, false)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processBlock, playingWhileRamping, true, true)->Arg (512);

BENCHMARK_MAIN();
