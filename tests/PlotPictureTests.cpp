// orvane-cli's plot pictures, in-process beside the real editor: the
// window's style is the window's visualizer to the pixel; the report's level
// scale, time axis, legend and limits are where a reader looks for them, in
// colours that stand out from its background.

#include "cli/CommandLine.h"
#include "cli/Plot.h"
#include "editor/PluginEditor.h"
#include "visualizer/VisualizerDesign.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using Proc = OrvaneAudioProcessor;
    const std::string path = "/nowhere/x.wav";

    // plot's options as its command line gives them.
    OvCli::Options plotOptions (std::vector<std::string> args, const ovtest::TempFolder& folder)
    {
        args.insert (args.begin(), { "plot", path, "--out", (folder / "x.png").getFullPathName().toStdString() });
        const auto read = OvCli::readCommandLine (args);
        EXPECT_TRUE (read.usageError.isEmpty()) << read.usageError;
        return read.options;
    }

    // A file of `seconds` whose every series runs `level (m, k)`, loaded
    // into the processor as a finished load would leave it.
    template <typename Level>
    std::shared_ptr<OvAnalysis> loadMadeUp (Proc& p, double seconds, Level level)
    {
        auto a = std::make_shared<OvAnalysis>();
        a->numPoints = (int) std::lround (seconds * 100.0);
        a->lengthSeconds = seconds;
        for (int m = 0; m < OvMeasure::count; ++m)
        {
            a->series[(size_t) m].resize ((size_t) a->numPoints);
            for (int k = 0; k < a->numPoints; ++k)
                a->maxima[(size_t) m] = std::max (a->maxima[(size_t) m], a->series[(size_t) m][(size_t) k] = level (m, k));
        }
        OvProcessorAccess::setAnalysis (p, a);
        OvProcessorAccess::setLength (p, 48000.0, (juce::int64) (48000.0 * seconds));
        p.fileLoaded = true;
        p.refreshCap();
        return a;
    }

    bool near (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    // Pixels of an area that are not the background: text, lines, marks.
    int inkIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
    {
        int ink = 0;
        area = area.getIntersection (image.getBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ink += near (image.getPixelAt (x, y), background, 40) ? 0 : 1;
        return ink;
    }

    // The middle row of an area's ink: halfway between its top and bottom
    // rows (-1 for none).
    double inkMiddle (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
    {
        int top = -1, bottom = -1;
        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            if (inkIn (image, area.withY (y).withHeight (1), background) == 0)
                continue;
            top = top < 0 ? y : top;
            bottom = y;
        }
        return top < 0 ? -1.0 : (top + bottom) / 2.0;
    }
}

// The window's style is what the window shows in its visualizer, column for
// column and row for row, in both palettes: the same size, scale and lines,
// nothing added. (The window's cursor is moved off its view, and its close
// mark, which a picture leaves out, is not compared.)
TEST (PlotPicture, WindowStyleIsTheWindowsVisualizer)
{
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        ovtest::TempFolder folder;
        Proc p;
        p.darkMode = dark;
        // Every series moving at its own pace, with a gap.
        const auto a = loadMadeUp (p, 90.0, [] (int m, int k)
        {
            return k % 2000 < 50 ? ovNoValueDb : -32.0f + 20.0f * std::sin ((float) k * 0.0007f * (float) (m + 1)) - (float) m;
        });
        const auto e = std::unique_ptr<OrvaneAudioProcessorEditor> (static_cast<OrvaneAudioProcessorEditor*> (p.createEditor()));
        ASSERT_EQ (e->plot.getBounds(), OvCli::plotAt100());
        p.cursorPos = 48000 * 1000;

        auto args = std::vector<std::string> { "--style", "window", "--choices", "10ms,3s,50ms" };
        if (dark)
            args.push_back ("--dark");
        const auto picture = OvCli::drawPicture (plotOptions (args, folder), p, *a, path).image;
        const auto window = e->createComponentSnapshot (e->plot.getBounds(), true, 1.0f);
        ASSERT_EQ (picture.getBounds(), window.getBounds());

        using namespace OvVisualizerDesign;
        const auto closeMark = juce::Rectangle<int> (window.getWidth(), 0, 0, 0)
                                   .withLeft (window.getWidth() - OvDesignUnits::rounded (Plot::closeMarkWidth, e->plot.scale))
                                   .withHeight (OvDesignUnits::rounded (Plot::closeMarkHeight, e->plot.scale));
        std::vector<int> differingColumns;
        for (int x = 0; x < window.getWidth(); ++x)
            for (int y = 0; y < window.getHeight(); ++y)
                if (! closeMark.contains (x, y) && picture.getPixelAt (x, y).getARGB() != window.getPixelAt (x, y).getARGB())
                {
                    differingColumns.push_back (x);
                    break;
                }
        EXPECT_TRUE (differingColumns.empty()) << differingColumns.size() << " columns differ, the first " << differingColumns.front();
        EXPECT_GT (inkIn (picture, picture.getBounds(), ov.background), 3000);   // (lines to compare)
    }
    ov = ovLight;
}

// The report: each level label on its gridline's row (and none between), the
// time labels on their ticks, apart and inside the picture; a legend entry in
// each drawn line's colour; a maximum as a line at its level, solid in the
// accent and shaded where the file is over it; the verdict in the caption.
TEST (PlotPicture, ReportScaleTimeLegendAndLimits)
{
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        ovtest::TempFolder folder;
        Proc p;
        // Ten minutes: the true peak at -20 dB for the first half, -40 after.
        const auto a = loadMadeUp (p, 600.0, [] (int m, int k) { return m == OvMeasure::truePeak && k < 30000 ? -20.0f : -40.0f - (float) m; });
        auto args = std::vector<std::string> { "--max-true-peak", "-30" };
        if (dark)
            args.push_back ("--dark");
        const auto picture = OvCli::drawPicture (plotOptions (args, folder), p, *a, path);
        const auto& image = picture.image;
        const auto& l = picture.layout;
        const auto& r = l.plot;
        const auto f = juce::roundToInt (l.textHeight);
        const auto& palette = dark ? ovDark : ovLight;
        const auto& background = palette.background;
        const auto lineColour = [&] (int g) { return ovWithContrast (palette.*ovGroupLines[g], background, 3.0); };
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (OvCli::reportDefault.width, OvCli::reportDefault.height));
        ASSERT_GT (r.getHeight(), 300);

        // Left of the plot, a label at every 10 dB, its figures centred on
        // its level's row, and nothing halfway between two.
        const auto margin = juce::Rectangle<int> (0, 0, r.getX() - l.gap / 2, image.getHeight());
        const auto rowOf = [&] (float level) { return r.getY() + juce::roundToInt (PlotView::levelToY (level, r.getHeight())); };
        for (int level = 0; level >= -60; level -= 10)
        {
            const auto band = margin.withY (rowOf ((float) level) - f).withHeight (2 * f);
            EXPECT_NEAR (inkMiddle (image, band, background), rowOf ((float) level), 1.5) << level;
            if (level > -60)
                EXPECT_EQ (inkIn (image, margin.withY (rowOf ((float) level - 5.0f) - f / 4).withHeight (f / 2), background), 0) << level - 5;
        }
        // The line at -20 dB on the "-20" label's row.
        EXPECT_TRUE (near (image.getPixelAt (r.getX() + r.getWidth() / 5, rowOf (-20.0f)), lineColour (0), 60));

        // Below it, the time labels: columns of ink, one run per label, the
        // first centred on the plot's left edge, evenly spaced, a label's
        // width apart, none cut by the picture's edge.
        std::vector<juce::Range<int>> labels;
        for (int x = 0; x < image.getWidth(); ++x)
        {
            if (inkIn (image, l.timeLabels.withX (x).withWidth (1), background) == 0)
                continue;
            if (! labels.empty() && x - labels.back().getEnd() < f / 2)
                labels.back().setEnd (x + 1);
            else
                labels.push_back ({ x, x + 1 });
        }
        ASSERT_GE (labels.size(), 5u);
        EXPECT_NEAR ((labels[0].getStart() + labels[0].getEnd()) / 2.0, r.getX(), 2.0);
        const auto spacing = (labels.back().getStart() + labels.back().getEnd() - labels[0].getStart() - labels[0].getEnd()) / 2.0 / (double) (labels.size() - 1);
        for (size_t i = 1; i < labels.size(); ++i)
        {
            EXPECT_NEAR ((labels[i].getStart() + labels[i].getEnd()) / 2.0 - (labels[i - 1].getStart() + labels[i - 1].getEnd()) / 2.0, spacing, 2.0) << i;
            EXPECT_GE (labels[i].getStart() - labels[i - 1].getEnd(), f) << i;
        }
        EXPECT_LT (labels.back().getEnd(), image.getWidth() - 2);

        // The legend: the three lines drawn, then the stretches over a limit,
        // each swatch in its colour as the report draws it, each with its
        // label.
        ASSERT_EQ (l.entries.size(), 4u);
        for (int g = 0; g < OvMeasure::numGroups; ++g)
            EXPECT_EQ (l.entries[(size_t) g].colour, lineColour (g)) << g;
        const auto accent = ovWithContrast (palette.accent, background, 3.0);
        EXPECT_EQ (l.entries[3].colour, accent);
        EXPECT_EQ (l.entries[0].text, "True Peak (True)");
        EXPECT_EQ (l.entries[1].text, "LUFS (Integrated)");
        EXPECT_EQ (l.entries[2].text, "RMS (300 ms)");
        for (const auto& entry : l.entries)
        {
            EXPECT_EQ (image.getPixelAt (entry.swatch.getCentreX(), entry.swatch.getCentreY()), entry.colour) << entry.text;
            EXPECT_GT (inkIn (image, entry.label, background), 20) << entry.text;
            EXPECT_TRUE (l.legend.contains (entry.swatch) && l.legend.contains (entry.label)) << entry.text;
        }

        // The limit at -30 dBTP: solid in the accent over the first half,
        // where the file is over it, dashed in the true peak's colour after.
        const auto limitRow = rowOf (-30.0f);
        EXPECT_EQ (image.getPixelAt (r.getX() + r.getWidth() * 23 / 100, limitRow), accent);
        int dashed = 0, gaps = 0;
        for (int x = r.getX() + r.getWidth() * 6 / 10; x < r.getX() + r.getWidth() * 9 / 10; ++x)
            (near (image.getPixelAt (x, limitRow), lineColour (0), 30) ? dashed : gaps) += 1;
        EXPECT_GT (dashed, 50);
        EXPECT_GT (gaps, 50);
        // Shaded over, plain background after (low down, clear of the lines).
        const auto lowRow = rowOf (-56.0f);
        EXPECT_FALSE (near (image.getPixelAt (r.getX() + r.getWidth() * 23 / 100, lowRow), background, 8));
        EXPECT_TRUE (near (image.getPixelAt (r.getX() + r.getWidth() * 77 / 100, lowRow), background, 2));

        // The verdict at the caption's right end; none without limits.
        const auto verdict = l.caption.withTrimmedLeft (l.caption.getWidth() * 3 / 4).withHeight (l.caption.getHeight() / 2);
        EXPECT_GT (inkIn (image, verdict, background), 50);
        const auto plain = OvCli::drawPicture (plotOptions (dark ? std::vector<std::string> { "--dark" } : std::vector<std::string>(), folder), p, *a, path);
        EXPECT_EQ (inkIn (plain.image, verdict, background), 0);
        EXPECT_EQ (plain.layout.entries.size(), 3u);
    }
    ov = ovLight;
}

// Every line and the accent stand at least 3:1 from the report's background
// in both palettes: as the palette has them where they do, else mixed just
// enough toward white (dark) or black (light). The contrast is WCAG 2's.
TEST (PlotPicture, ReportColoursStandOutFromTheBackground)
{
    EXPECT_NEAR (ovContrast (juce::Colours::white, juce::Colours::black), 21.0, 1e-9);
    EXPECT_NEAR (ovContrast (juce::Colour (0xff767676), juce::Colours::white), 4.54, 0.01);
    EXPECT_NEAR (ovContrast (juce::Colours::white, juce::Colour (0xff767676)), 4.54, 0.01);

    for (const auto* palette : { &ovLight, &ovDark })
    {
        std::vector<juce::Colour> colours { palette->accent };
        for (const auto line : ovGroupLines)
            colours.push_back (palette->*line);
        for (const auto colour : colours)
        {
            SCOPED_TRACE (colour.toDisplayString (false).toStdString() + " on " + palette->background.toDisplayString (false).toStdString());
            const auto shown = ovWithContrast (colour, palette->background, 3.0);
            EXPECT_GE (ovContrast (shown, palette->background), 3.0);
            if (ovContrast (colour, palette->background) >= 3.0)
                EXPECT_EQ (shown, colour);
            else   // the least mix: a step less would not do
                EXPECT_LT (ovContrast (colour.interpolatedWith (shown, 0.5f), palette->background), 3.0);
        }
    }
}
