// The visualizer's paint at the largest window (1637 × 330 pixels) with all
// three lines of a 3-hour file's analysis: 1.08 million points a series.
// Two kinds of line: a programme's slowly moving levels, and noise whose
// every column jumps (the worst case for stroking).

#include "editor/PluginEditor.h"
#include "ProcessorAccess.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    constexpr int points = 3 * 60 * 60 * 100;
    constexpr int width = 1637, height = 330;

    std::shared_ptr<OvAnalysis> analysisOf (bool noisy)
    {
        auto a = std::make_shared<OvAnalysis>();
        a->numPoints = points;
        juce::Random random (7);
        for (int group = 0; group < OvMeasure::numGroups; ++group)
        {
            auto& s = a->series[(size_t) OvMeasure::index (group, 0)];
            s.resize ((size_t) points);
            for (int k = 0; k < points; ++k)
                s[(size_t) k] = noisy ? -60.0f * random.nextFloat()
                                      : -18.0f - 6.0f * group + 4.0f * (float) std::sin (k * 0.0005 + group);
        }
        a->maxima[OvMeasure::truePeak] = -1.0f;
        return a;
    }

    void paintVisualizer (benchmark::State& state)
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        OrvaneAudioProcessor p (OrvaneAudioProcessor::GlobalSettings::ignore);
        OvProcessorAccess::setAnalysis (p, analysisOf (state.range (0) != 0));
        OvProcessorAccess::setLength (p, 48000.0, (juce::int64) points * 480);
        p.fileLoaded = true;
        for (int g = 0; g < OvMeasure::numGroups; ++g)
        {
            p.lineShown[(size_t) g] = true;
            p.lineChoice[(size_t) g] = 0;
        }

        PlotView plot (p);
        plot.scale = (float) width / OvDesign::width;
        plot.setSize (width, height);
        juce::Image image (juce::Image::ARGB, width, height, true);

        for (auto _ : state)
        {
            juce::Graphics g (image);
            plot.paint (g);
            benchmark::DoNotOptimize (image.getPixelAt (width / 2, height / 2));
        }
    }
}

BENCHMARK (paintVisualizer)->Arg (0)->Arg (1)->ArgName ("noisy")->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
