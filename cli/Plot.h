#pragma once

#include "cli/Cli.h"
#include "analysis/Failure.h"

class OrvaneAudioProcessor;
struct OvAnalysis;

namespace OvCli
{
    // plot: the window's visualizer, drawn by its own code (no display
    // needed) into an image of the asked size for the processor's loaded
    // file, the file's name and key readings along the bottom, written as a
    // PNG. Gives where it went.
    OvResult<juce::File> writePlot (const Options& o, OrvaneAudioProcessor& p, const OvAnalysis& a, const juce::File& source);
}
