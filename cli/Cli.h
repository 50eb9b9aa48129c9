#pragma once

// What the parts of orvane-cli share: the options once parsed, the exit
// statuses, the output streams and the window's visualizer at 100 %.

#include "analysis/Measures.h"
#include "cli/Shard.h"
#include "cli/SystemPath.h"
#include "processor/Parameters.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace OvCli
{
    constexpr int exitOk = 0;
    constexpr int exitFailed = 1;
    constexpr int exitUsage = 2;
    constexpr int exitCheckFailed = 3;
    constexpr int exitInterrupted = 128 + SIGINT;   // the shell's status for a run Ctrl-C ended
    inline const std::string versionText { "orvane-cli " ORVANE_VERSION };   // the product's one version

    // The signal that asked the run to end (SIGTERM, SIGHUP), noted by its
    // handler and acted on by the run's next tick. (Ctrl-C is the
    // framework's: it ends the message loop itself.)
    inline volatile std::sig_atomic_t terminatedBy = 0;

    constexpr float defaultPeakMaxDbtp = -1.0f;

    struct Options
    {
        std::string command;
        std::vector<std::string> files;   // as the system's bytes; absolute once read
        bool json = false, quiet = false, album = false;
        std::string series;
        float target = OvTarget::defaultDb, gain = 0.0f, lufs = 0.0f, peakMax = defaultPeakMaxDbtp;
        bool hasGain = false, hasLufs = false;

        // plot: the picture's style, size, palette and lines.
        std::string style, size, lines, choices;   // (no size: the style's own)
        bool dark = false, windowStyle = false;
        int width = 0, height = 0;
        std::array<bool, OvMeasure::numGroups> shown { true, true, true };
        std::array<int, OvMeasure::numGroups> choice { OvLines::defaultChoice[0], OvLines::defaultChoice[1], OvLines::defaultChoice[2] };

        // check (and plot, which draws them): the limits, from a preset and
        // the explicit options over it.
        std::string preset;
        std::optional<float> integrated, tolerance, maxTruePeak, maxLra, maxShortTerm, maxMomentary;
        std::string out;
        int jobs = juce::jmax (1, juce::SystemStats::getNumCpus());

        // analyze and check over an archive: the results file to resume from
        // and append to, the part of the inputs to take, the table to write.
        std::string results, csv, shardText;
        std::optional<Shard> shard;
        size_t namedFiles = 0;   // the files the arguments name, before the shard takes its part

        SystemPath seriesFile, outFile, csvFile;
    };


    // Standard output and standard error (Runner.cpp).
    void printOut (const juce::String& s);
    void printErr (const juce::String& s);

    // The window at 100 %: its design-to-pixel factor and its visualizer
    // (Plot.cpp).
    float scaleAt100();
    juce::Rectangle<int> plotAt100();
}
