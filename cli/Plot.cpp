#include "cli/Plot.h"
#include "cli/PrintedName.h"
#include "cli/Reports.h"
#include "visualizer/VisualizerDesign.h"
#include "analysis/PartFile.h"

#include <algorithm>
#include <cmath>

float OvCli::scaleAt100() { return (float) OvWindowShape::sizeAtZoom (1.0f).x / OvDesign::width; }
juce::Rectangle<int> OvCli::plotAt100() { return OrvaneAudioProcessorEditor::plotBoundsFor (scaleAt100()); }

using namespace OvCli;

namespace
{
    // The report's lines and marks stand at least this far from its
    // background (WCAG 2's least contrast for the parts of a graphic),
    // where a palette draws one fainter for the window.
    constexpr double leastContrast = 3.0;

    // How strongly the report's own marks show: the gridlines, the
    // stretches over a limit, the integrated loudness's band, and the
    // backing that keeps a limit's label legible over the lines.
    constexpr float gridAlpha = 0.2f, overAlpha = 0.3f, bandAlpha = 0.18f, backingAlpha = 0.8f;

    // The labels' height in pixels: a share of the picture, within bounds.
    constexpr float textPerWidth = 1.0f / 100.0f, textPerHeight = 1.0f / 37.5f, smallestText = 11.0f, largestText = 48.0f;

    // The steps the time axis may take (seconds) and the level scale (dB,
    // over the window's 0 to -60 dB): the smallest whose labels stand apart.
    constexpr double timeSteps[] { 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800,
                                   3600, 7200, 10800, 21600, 43200, 86400 };
    constexpr int levelSteps[] { 10, 20, 30, 60 };
    constexpr float bottomDb = OvVisualizerDesign::Plot::bottomEdgeDb;

    // Jost as the window sets it, this many pixels high.
    juce::Font jost (float height, bool medium = false)
    {
        return juce::Font (juce::FontOptions (ovTypeface (medium))).withHeight (height).withExtraKerningFactor (OvType::kerning);
    }

    float widthOf (const juce::Font& font, const juce::String& text) { return juce::GlyphArrangement::getStringWidth (font, text); }

    // The palette with its lines and accent standing out from its
    // background.
    Palette reportPalette (Palette p)
    {
        for (const auto line : ovGroupLines)
            p.*line = ovWithContrast (p.*line, p.background, leastContrast);
        p.accent = ovWithContrast (p.accent, p.background, leastContrast);
        return p;
    }

    // A time as the axis gives it: m:ss, or h:mm:ss for a file of an hour or
    // more, with tenths where the axis steps by less than a second.
    juce::String timeText (double seconds, bool hours, bool tenths)
    {
        const auto inTenths = (juce::int64) std::llround (seconds * 10.0);
        const auto whole = inTenths / 10;
        juce::String text = hours ? juce::String (whole / 3600) + ":" + juce::String ((whole / 60) % 60).paddedLeft ('0', 2)
                                  : juce::String (whole / 60);
        text << ":" << juce::String (whole % 60).paddedLeft ('0', 2);
        if (tenths)
            text << "." << juce::String (inTenths % 10);
        return text;
    }

    // The time axis over `seconds` of file on a plot `width` pixels wide:
    // ticks at the smallest step whose labels keep `apart` pixels between
    // them (only the start for a file of no length).
    struct TimeAxis
    {
        bool hours = false, tenths = false;
        std::vector<double> ticks { 0.0 };

        juce::String label (double t) const { return timeText (t, hours, tenths); }

        static TimeAxis over (double seconds, int width, const juce::Font& font, float apart)
        {
            TimeAxis axis;
            axis.hours = seconds >= 3600.0;
            if (seconds <= 0.0 || width <= 0)
                return axis;

            const auto last = [&] (double step) { return (int) std::floor (seconds / step + 1.0e-9); };
            for (const auto step : timeSteps)
            {
                // (Where the ticks stand closer than the space alone, no
                // label fits: no need to measure them.)
                const auto spacing = width * step / seconds;
                if (spacing < apart && step != std::end (timeSteps)[-1])
                    continue;
                axis.tenths = step < 1.0;
                auto widest = 0.0f;
                for (int k = 0; k <= last (step); ++k)
                    widest = juce::jmax (widest, widthOf (font, axis.label (k * step)));
                if (spacing >= widest + apart || step == std::end (timeSteps)[-1])
                {
                    axis.ticks.clear();
                    for (int k = 0; k <= last (step); ++k)
                        axis.ticks.push_back (k * step);
                    break;
                }
            }
            return axis;
        }
    };

    // The report of one file: laid out on construction, drawn by `draw`.
    struct Report
    {
        const Options& o;
        const OvAnalysis& a;
        OrvaneAudioProcessor& p;
        const std::string& path;   // the file's, as the system's bytes
        const Judgement judgement;
        const double seconds;      // the plotted length: every whole point
        const juce::Font text, title;

        // A limit drawn over the lines (a level: not the loudness range) and
        // every stretch where the file is over it (a maximum's; check lists
        // only the first).
        struct DrawnLimit
        {
            const Criterion& criterion;
            std::vector<Range> over;
            bool isMaximum() const { return OvMeasure::rows[criterion.measure].isMaximum; }
        };
        std::vector<DrawnLimit> limits;

        ReportLayout layout;
        TimeAxis time;
        int levelStep = levelSteps[0];

        Report (const Options& options, const OvAnalysis& analysis, OrvaneAudioProcessor& processor, const std::string& file)
            : o (options), a (analysis), p (processor), path (file), judgement (judge (options, analysis, false)),
              seconds (analysis.numPoints * analysis.secondsPerPoint),
              text (jost (textHeightFor (options))), title (jost (textHeightFor (options) * 1.3f, true))
        {
            for (const auto& c : judgement.criteria)
                if (c.measure >= 0)
                {
                    limits.push_back ({ c, {} });
                    if (limits.back().isMaximum())
                        limits.back().over = rangesAbove (a, c.measure, c.levels.getEnd());
                }
            layOut();
        }

        static float textHeightFor (const Options& o)
        {
            return juce::jlimit (smallestText, largestText, std::round (juce::jmin (o.width * textPerWidth, o.height * textPerHeight)));
        }

        bool anyOver() const
        {
            return std::any_of (limits.begin(), limits.end(), [] (const DrawnLimit& l) { return ! l.over.empty(); });
        }

        float yOf (float level) const { return (float) layout.plot.getY() + PlotView::levelToY (level, layout.plot.getHeight()) + 0.5f; }
        float xOf (double t) const { return (float) layout.plot.getX() + (float) (t / seconds) * (float) layout.plot.getWidth(); }

        void layOut()
        {
            auto& l = layout;
            const auto f = text.getHeight();
            l.textHeight = f;
            l.gap = juce::roundToInt (0.6f * f);
            const auto tick = juce::roundToInt (0.4f * f), row = juce::roundToInt (1.5f * f);

            l.caption = { l.gap, l.gap, o.width - 2 * l.gap, juce::roundToInt (title.getHeight() * 1.3f) + row };

            // Left of the plot the level labels and their ticks; right of it
            // room for half the widest time label, centred on the last tick.
            auto levelLabels = 0.0f;
            for (int level = 0; level >= (int) bottomDb; level -= levelSteps[0])
                levelLabels = juce::jmax (levelLabels, widthOf (text, juce::String (level)));
            const auto left = l.gap + (int) std::ceil (levelLabels) + l.gap / 2 + tick;
            const auto widestTime = widthOf (text, timeText (seconds, seconds >= 3600.0, seconds < 60.0));
            const auto right = o.width - (int) std::ceil (widestTime / 2.0f) - l.gap;

            const auto rows = layOutLegend (left, right, row);
            const auto legendTop = o.height - l.gap - rows * row;
            l.legend = { left, legendTop, right - left, rows * row };
            for (auto& e : l.entries)
            {
                e.swatch.translate (0, legendTop);
                e.label.translate (0, legendTop);
            }

            // The time labels sit clear of the lowest level label, which
            // reaches half a row below the plot.
            const auto timeTop = legendTop - l.gap - row;
            const auto plotTop = l.caption.getBottom() + juce::roundToInt (f);
            const auto plotBottom = timeTop - juce::jmax (tick + l.gap / 2, row / 2);
            l.plot = { left, plotTop, right - left, juce::jmax (2, plotBottom - plotTop) };
            l.timeLabels = { 0, timeTop, o.width, row };

            time = TimeAxis::over (seconds, l.plot.getWidth(), text, 3.0f * f);
            for (const auto step : levelSteps)
            {
                levelStep = step;
                if ((float) (l.plot.getHeight() - 1) * (float) step / -bottomDb >= 1.25f * f)
                    break;
            }
        }

        // The legend's entries, one for each line drawn and one for the
        // stretches over a limit where there are any, in rows of `row`
        // pixels from the top, as many as fit between `left` and `right`.
        // Gives how many rows.
        int layOutLegend (int left, int right, int row)
        {
            auto& l = layout;
            for (int g = 0; g < OvMeasure::numGroups; ++g)
                if (o.shown[(size_t) g])
                    l.entries.push_back ({ juce::String (OvMeasure::groupNames[g]) + " ("
                                               + OvMeasure::rows[OvMeasure::index (g, o.choice[(size_t) g])].menuLabel + ")",
                                           ovGroupColour (g) });
            if (anyOver())
                l.entries.push_back ({ "Over a limit", ov.accent, true });

            const auto f = (int) l.textHeight;
            const auto swatch = 2 * f, entryGap = juce::roundToInt (1.5f * l.textHeight);
            auto x = left, rows = l.entries.empty() ? 0 : 1;
            for (auto& e : l.entries)
            {
                const auto w = swatch + l.gap / 2 + (int) std::ceil (widthOf (text, e.text));
                if (x > left && x + w > right)
                {
                    x = left;
                    ++rows;
                }
                e.swatch = { x, (rows - 1) * row + (row - f) / 2, swatch, f };
                e.label = { x + swatch + l.gap / 2, (rows - 1) * row, w - swatch - l.gap / 2, row };
                x += w + entryGap;
            }
            return rows;
        }

        juce::Image draw()
        {
            juce::Image image (juce::Image::RGB, o.width, o.height, true);
            juce::Graphics g (image);
            g.fillAll (ov.background);

            drawGrid (g);
            drawLimitShades (g);

            PlotView plot (p);
            plot.showsControls = false;
            // Scaled as the window's visualizer would be at this width.
            plot.scale = scaleAt100() * (float) layout.plot.getWidth() / (float) plotAt100().getWidth();
            plot.setBounds (layout.plot);
            {
                juce::Graphics::ScopedSaveState state (g);
                g.setOrigin (layout.plot.getPosition());
                plot.paintEntireComponent (g, false);
            }

            drawLimits (g);
            drawScales (g);
            drawLegend (g);
            drawCaption (g);
            return image;
        }

        void drawGrid (juce::Graphics& g) const
        {
            const auto& r = layout.plot;
            g.setColour (ov.frame.withMultipliedAlpha (gridAlpha));
            for (int level = -levelStep; level > (int) bottomDb; level -= levelStep)
                g.fillRect (juce::Rectangle<float> ((float) r.getX(), yOf ((float) level) - 0.5f, (float) r.getWidth(), 1.0f));
            for (const auto t : time.ticks)
                if (t > 0.0 && xOf (t) < (float) r.getRight() - 1.0f)
                    g.fillRect (juce::Rectangle<float> (std::floor (xOf (t)), (float) r.getY(), 1.0f, (float) r.getHeight()));
        }

        // Under the lines: the integrated loudness's band, and across the
        // plot's height every stretch over any maximum, shaded once where
        // several limits are broken at a time.
        void drawLimitShades (juce::Graphics& g) const
        {
            const auto& r = layout.plot;
            std::vector<Range> over;
            for (const auto& limit : limits)
            {
                over.insert (over.end(), limit.over.begin(), limit.over.end());
                if (limit.isMaximum())
                    continue;
                const auto top = yOf (limit.criterion.levels.getEnd()), bottom = yOf (limit.criterion.levels.getStart());
                g.setColour (ovGroupColour (OvMeasure::groupOf (limit.criterion.measure)).withMultipliedAlpha (bandAlpha));
                g.fillRect (juce::Rectangle<float> ((float) r.getX(), top - 0.5f, (float) r.getWidth(), juce::jmax (1.0f, bottom - top + 1.0f)));
            }
            std::sort (over.begin(), over.end(), [] (const Range& x, const Range& y) { return x.from < y.from; });
            g.setColour (ov.accent.withMultipliedAlpha (overAlpha));
            for (const auto& columns : columnsOf (over))
                g.fillRect (juce::Rectangle<float> (columns.getStart(), (float) r.getY(), columns.getLength(), (float) r.getHeight()));
        }

        // The columns stretches in time order cover, each at least two
        // pixels wide however short, joined where they meet: one mark each,
        // however many stretches an hour holds.
        std::vector<juce::Range<float>> columnsOf (const std::vector<Range>& stretches) const
        {
            const auto right = (float) layout.plot.getRight();
            std::vector<juce::Range<float>> columns;
            for (const auto& s : stretches)
            {
                const auto x0 = juce::jmin (xOf (s.from), right - 2.0f);
                const auto x1 = juce::jmin (juce::jmax (xOf (s.to), x0 + 2.0f), right);
                if (! columns.empty() && x0 <= columns.back().getEnd())
                    columns.back().setEnd (juce::jmax (columns.back().getEnd(), x1));
                else
                    columns.push_back ({ x0, x1 });
            }
            return columns;
        }

        // Over the lines: each limit as a dashed line (a band's two edges)
        // in its group's colour, solid in the accent where the file is over
        // it, and labelled with check's words at the plot's right end.
        void drawLimits (juce::Graphics& g) const
        {
            const auto& r = layout.plot;
            const auto stroke = juce::jmax (1.5f, layout.textHeight / 10.0f);
            const float dashes[] { 3.0f * stroke, 2.0f * stroke };
            std::vector<juce::Rectangle<float>> labels;
            for (const auto& limit : limits)
            {
                const auto& c = limit.criterion;
                const auto dashedAt = [&] (float level) { g.drawDashedLine ({ (float) r.getX(), yOf (level), (float) r.getRight(), yOf (level) }, dashes, 2, stroke); };
                g.setColour (ovGroupColour (OvMeasure::groupOf (c.measure)));
                dashedAt (c.levels.getEnd());
                if (! limit.isMaximum())
                    dashedAt (c.levels.getStart());

                const auto y = yOf (c.levels.getEnd());
                g.setColour (ov.accent);
                for (const auto& columns : columnsOf (limit.over))
                    g.fillRect (juce::Rectangle<float> (columns.getStart(), y - stroke, columns.getLength(), 2.0f * stroke));

                const auto words = juce::String (c.label) + " " + c.limit;
                labels.push_back (placeLabel (words, y, labels));
                g.setColour (ov.background.withMultipliedAlpha (backingAlpha));
                g.fillRect (labels.back());
                g.setColour (ov.text);
                label (g, words, labels.back(), juce::Justification::centred);
            }
        }

        // A limit's label: right-aligned above its line, below it where the
        // plot's top is too near, and left of any label placed already that
        // it would cover.
        juce::Rectangle<float> placeLabel (const juce::String& label, float y, const std::vector<juce::Rectangle<float>>& placed) const
        {
            const auto& r = layout.plot;
            const auto inset = (float) layout.gap / 2.0f;
            const auto h = text.getHeight() * 1.2f, w = widthOf (text, label) + 2.0f * inset;
            juce::Rectangle<float> box ((float) r.getRight() - w - (float) layout.gap, y - h - inset / 2.0f, w, h);
            if (box.getY() < (float) r.getY() + 1.0f)
                box.setY (y + inset / 2.0f);
            for (auto moved = true; moved;)
            {
                moved = false;
                for (const auto& other : placed)
                    if (box.intersects (other))
                    {
                        box.setX (other.getX() - w - (float) layout.gap);
                        moved = true;
                    }
            }
            return box;
        }

        // A label in the text's font. (Jost's figures sit in the middle of
        // its height: centred in a box, they are centred on its middle row.)
        void label (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> box, juce::Justification j) const
        {
            g.setFont (text);
            g.drawText (s, box, j, false);
        }

        // The level scale left of the plot and the time axis below it, each
        // label on its tick.
        void drawScales (juce::Graphics& g) const
        {
            const auto& r = layout.plot;
            const auto tick = juce::roundToInt (0.4f * layout.textHeight);
            const auto row = (float) layout.timeLabels.getHeight();
            for (int level = 0; level >= (int) bottomDb; level -= levelStep)
            {
                const auto y = yOf ((float) level);
                g.setColour (ov.frame.withAlpha (OvVisualizerDesign::Plot::frameAlpha));
                g.fillRect (juce::Rectangle<float> ((float) (r.getX() - tick), y - 0.5f, (float) tick, 1.0f));
                g.setColour (ov.text);
                label (g, juce::String (level), { 0.0f, y - row / 2.0f, (float) (r.getX() - tick - layout.gap / 2), row },
                       juce::Justification::centredRight);
            }

            for (const auto t : time.ticks)
            {
                const auto x = juce::jmin (std::floor (xOf (t)), (float) r.getRight() - 1.0f);
                g.setColour (ov.frame.withAlpha (OvVisualizerDesign::Plot::frameAlpha));
                g.fillRect (juce::Rectangle<float> (x, (float) r.getBottom(), 1.0f, (float) tick));
                g.setColour (ov.text);
                const auto at = time.label (t);
                const auto w = widthOf (text, at) + 2.0f;
                label (g, at, { x + 0.5f - w / 2.0f, (float) layout.timeLabels.getY(), w, row }, juce::Justification::centred);
            }
        }

        void drawLegend (juce::Graphics& g) const
        {
            for (const auto& e : layout.entries)
            {
                const auto s = e.swatch;
                if (e.isShade)
                {
                    g.setColour (e.colour.withMultipliedAlpha (overAlpha));
                    g.fillRect (s);
                    g.setColour (e.colour);
                    g.fillRect (s.withSizeKeepingCentre (s.getWidth(), juce::jmax (2, s.getHeight() / 4)));
                }
                else
                {
                    g.setColour (e.colour);
                    g.fillRect (s.withSizeKeepingCentre (s.getWidth(), juce::jmax (2, s.getHeight() / 6)));
                }
                g.setColour (ov.text);
                label (g, e.text, e.label.toFloat(), juce::Justification::centredLeft);
            }
        }

        // The file's name and, where limits are set, the verdict as check
        // gives it and the limits missed; below, the key readings.
        void drawCaption (juce::Graphics& g) const
        {
            const auto& c = layout.caption;
            const auto titleRow = c.withHeight (juce::roundToInt (title.getHeight() * 1.3f));
            auto names = titleRow;

            g.setColour (ov.text);
            g.setFont (title);
            if (! judgement.criteria.empty())
            {
                juce::StringArray failing;
                for (const auto& criterion : judgement.criteria)
                    if (! criterion.passes())
                        failing.add (criterion.label);
                const auto verdict = juce::String (o.preset.empty() ? "Limits" : o.preset.c_str()) + ": "
                                     + (judgement.passes ? "PASS" : "FAIL (" + failing.joinIntoString (", ") + ")");
                const auto w = juce::jmin ((int) std::ceil (widthOf (title, verdict)) + 2, c.getWidth() * 3 / 4);
                g.drawFittedText (verdict, names.removeFromRight (w), juce::Justification::centredRight, 1, 0.8f);
                names.removeFromRight (layout.gap);
            }
            g.drawFittedText (printedName (fileNameOf (path)), names, juce::Justification::centredLeft, 1, 0.8f);

            const auto range = ovLoudnessRange (a.series[OvMeasure::lufsShortTerm]);
            const auto reading = [] (const char* label, const juce::String& value, const char* unit)
            {
                return value.isEmpty() ? juce::String() : juce::String (label) + " " + withUnit (value, unit) + "    ";
            };
            const auto readings = reading ("Integrated", ovValueText (a.maxima[OvMeasure::lufsIntegrated]), "LUFS")
                                  + reading ("True Peak max", ovValueText (a.maxima[OvMeasure::truePeak]), "dBTP")
                                  + reading ("Loudness Range", range.has_value() ? juce::String (*range, 2) : juce::String(), "LU");
            g.setFont (text);
            g.drawFittedText (readings.trimEnd(), c.withTrimmedTop (titleRow.getHeight()), juce::Justification::centredLeft, 1, 0.8f);
        }
    };

    // Exactly the window's visualizer at 100 %: its drawing, size and scale
    // over the window's background.
    juce::Image windowPicture (OrvaneAudioProcessor& p)
    {
        PlotView plot (p);
        plot.showsControls = false;
        plot.scale = scaleAt100();
        plot.setBounds (plotAt100().withZeroOrigin());

        juce::Image image (juce::Image::RGB, plot.getWidth(), plot.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (ov.background);
        plot.paintEntireComponent (g, false);
        return image;
    }
}

juce::File OvCli::pictureFor (const Options& o, const std::string& path)
{
    if (o.files.size() <= 1)
        return o.outFile.file();
    const auto name = fileNameOf (path);
    if (! isUtf8 (name))
        return {};
    const auto dot = name.rfind ('.');
    const auto stem = dot == 0 || dot == std::string::npos ? name : name.substr (0, dot);
    return o.outFile.file().getChildFile (juce::String::fromUTF8 (stem.data(), (int) stem.size()) + ".png");
}

OvCli::Picture OvCli::drawPicture (const Options& o, OrvaneAudioProcessor& p, const OvAnalysis& a, const std::string& path)
{
    for (int g = 0; g < OvMeasure::numGroups; ++g)
    {
        p.lineShown[(size_t) g] = o.shown[(size_t) g];
        p.lineChoice[(size_t) g] = o.choice[(size_t) g];
    }
    const auto& palette = o.dark ? ovDark : ovLight;
    if (o.windowStyle)
    {
        ov = palette;
        return { windowPicture (p), {} };
    }

    ov = reportPalette (palette);
    Report report (o, a, p, path);
    return { report.draw(), report.layout };
}

OvResult<juce::File> OvCli::writePlot (const Options& o, OrvaneAudioProcessor& p, const OvAnalysis& a, const std::string& path)
{
    const auto image = drawPicture (o, p, a, path).image;
    const auto target = pictureFor (o, path);
    OvPartFile::removeStale (target);
    juce::TemporaryFile temp (target, OvPartFile::beside (target));
    {
        juce::FileOutputStream out (temp.getFile());
        const auto encoded = out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
        out.flush();
        if (! encoded || out.getStatus().failed())
            return OvReason::cannotWrite (target, out.getStatus());
    }
    if (! temp.overwriteTargetFileWithTemporary())
        return OvReason::cannotWrite (target, "it could not be replaced");
    return target;
}
