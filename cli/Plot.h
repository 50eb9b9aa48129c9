#pragma once

#include "cli/Cli.h"
#include "analysis/Failure.h"

#include <string>

class OrvaneAudioProcessor;
struct OvAnalysis;

namespace OvCli
{
    // Where the picture of the file at `path` (the system's bytes) goes, as
    // the framework reaches it: --out, or in the --out folder the file's name
    // with ".png" for its ending; none where that name is not UTF-8.
    // (Message thread.)
    juce::File pictureFor (const Options& o, const std::string& path);

    // plot: the window's visualizer, drawn by its own code (no display
    // needed) into an image of the asked size for the processor's loaded
    // file, the file's name and key readings along the bottom, written as a
    // PNG (to `pictureFor`). Gives where it went. (Message thread.)
    OvResult<juce::File> writePlot (const Options& o, OrvaneAudioProcessor& p, const OvAnalysis& a, const std::string& path);
}
