#pragma once

#include "cli/Cli.h"
#include "analysis/Failure.h"

#include <string>
#include <vector>

class OrvaneAudioProcessor;
struct OvAnalysis;

namespace OvCli
{
    // The report's picture sizes (--size): by default, and the smallest and
    // largest it takes.
    struct PictureSize { int width, height; };
    inline constexpr PictureSize reportDefault { 1600, 600 }, reportSmallest { 640, 300 }, reportLargest { 8192, 4096 };

    // Where the parts of plot's report lie in its picture: the caption on
    // top (the file's name and verdict, then its key readings), the plot
    // with the level scale left of it, the time axis below, and the legend
    // under that, one entry per line drawn (and one for the stretches over
    // a limit, where there are any), in rows as wide as the plot.
    struct ReportLayout
    {
        struct Entry
        {
            juce::String text;
            juce::Colour colour;
            bool isShade = false;   // a stretch over a limit's mark, not a line's
            juce::Rectangle<int> swatch, label;
        };

        float textHeight = 0.0f;    // the labels' in pixels; the caption's title is larger
        int gap = 0;                // between a label and what it names, and around the picture
        juce::Rectangle<int> caption, plot, timeLabels, legend;
        std::vector<Entry> entries;
    };

    // plot's picture and, for the report, where its parts lie.
    struct Picture
    {
        juce::Image image;
        ReportLayout layout;   // (empty for the window's style)
    };

    // Where the picture of the file at `path` (the system's bytes) goes, as
    // the framework reaches it: --out, or in the --out folder the file's name
    // with ".png" for its ending; none where that name is not UTF-8.
    // (Message thread.)
    juce::File pictureFor (const Options& o, const std::string& path);

    // plot's picture of the processor's loaded file, without a display:
    // the report (the window's drawing of the lines in a plot area with a
    // level scale, a time axis, a legend, a caption, and each limit set with
    // the stretches over it and the verdict), or with --style window exactly
    // the window's visualizer at 100 %. (Message thread.)
    Picture drawPicture (const Options& o, OrvaneAudioProcessor& p, const OvAnalysis& a, const std::string& path);

    // plot: the picture, written as a PNG (to `pictureFor`). Gives where it
    // went. (Message thread.)
    OvResult<juce::File> writePlot (const Options& o, OrvaneAudioProcessor& p, const OvAnalysis& a, const std::string& path);
}
