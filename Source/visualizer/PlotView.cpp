/*
 * Draws the loudness lines of the loaded file and turns pointer input over them into seeking,
 * browsing, clearing and loading. Each paint fetches the processor's current analysis and reduces
 * each shown group's chosen series to one maximum per pixel column through bucket and columnValue.
 * levelToY maps those maxima to rows and the result is stroked, then the cursor, hover line and
 * read-out, frame and either the close mark or the drop hint are drawn on top. The pointer
 * handlers keep hoverPos and scrubbing, which paint and seekTo read. seekTo turns a column into a
 * sample position at the host rate for the processor.
 */
#include "editor/PluginEditor.h"
#include "visualizer/VisualizerDesign.h"

#include <cmath>
#include <limits>

using namespace OvVisualizerDesign;

PlotView::PlotView (OrvaneAudioProcessor& p)
    : processor (p)
{
}

int PlotView::px (float designUnits) const noexcept
{
    return OvDesignUnits::rounded (designUnits, scale);
}

juce::Font PlotView::plotFont (float designSize) const
{
    // Unlike the window's text, the visualizer's has no extra 1.05 factor.
    return juce::Font (juce::FontOptions (ovTypeface (false)))
        .withHeight (scale * designSize)
        .withExtraKerningFactor (OvType::kerning);
}

//==============================================================================
std::pair<int, int> PlotView::bucket (int x, int width, int n) noexcept
{
    // A zero or negative width gives every column an empty range, so nothing is drawn or read out.
    if (width <= 0)
        return { 0, 0 };

    // Worked: n = 10 over width = 4 gives 2.5 points per column, so the columns cover [0,2),
    // [2,5), [5,7) and [7,10).
    const auto pointsPerColumn = (double) n / (double) width;
    auto start = (int) std::floor (x * pointsPerColumn);
    auto end = (int) std::floor ((x + 1) * pointsPerColumn);

    // With fewer points than columns a range can come out empty and is widened to one point: n = 2
    // over width = 4 gives [0,1), [0,1), [1,2), [1,2).
    if (end <= start)
        end = start + 1;

    // The clamp empties the range when n is 0: start 0, end widened to 1, then cut back to 0.
    return { juce::jmax (start, 0), juce::jmin (end, n) };
}

float PlotView::columnValue (const float* values, int n, int x, int width) noexcept
{
    const auto [start, end] = bucket (x, width, n);
    // ovNoValueDb is the gap marker that drawSeries and hoverLines test against.
    if (values == nullptr || start >= end)
        return ovNoValueDb;

    // The vectorised maximum keeps a paint of an hour-long file well inside
    // a frame: every point is read once, four at a time.
    return juce::jmax (ovNoValueDb, juce::FloatVectorOperations::findMaximum (values + start, end - start));
}

float PlotView::levelToY (float level, int height) noexcept
{
    // Worked: with bottomEdgeDb at -60, a level of -15 dB gives t = 0.25, which is row 50 on a
    // plot 201 pixels high. Anything below -60 sits on the last row.
    const auto t = level < Plot::bottomEdgeDb ? 1.0f : -juce::jmin (level, 0.0f) / -Plot::bottomEdgeDb;
    return (float) (height - 1) * t;
}

//==============================================================================
std::pair<const float*, int> PlotView::shownSeries (const OvAnalysis& analysis, int group) const
{
    // The stored choice goes through OvLines::limitChoice before OvMeasure::index picks the
    // group's series.
    const auto choice = OvLines::limitChoice (group, processor.lineChoice[(size_t) group].load());
    const auto& series = analysis.series[(size_t) OvMeasure::index (group, choice)];
    // The count is the smaller of numPoints and the vector's length, so columnValue never reads
    // past either.
    return { series.data(), juce::jmin (analysis.numPoints, (int) series.size()) };
}

void PlotView::paint (juce::Graphics& g)
{
    // Fetched once, so the lines, cursor test and read-out of this paint all use the same
    // analysis.
    const auto analysis = processor.getAnalysis();
    const auto hasPoints = processor.fileLoaded && analysis != nullptr && analysis->numPoints > 0;
    // The gain is added to every drawn and read-out level, so a gain change only needs a repaint.
    const auto gainDb = processor.getGainDb();
    const auto bounds = getLocalBounds();

    if (hasPoints)
    {
        for (int group = 0; group < OvMeasure::numGroups; ++group)
        {
            if (processor.lineShown[(size_t) group])
            {
                const auto [values, count] = shownSeries (*analysis, group);
                drawSeries (g, values, count, gainDb, ovGroupColour (group));
            }
        }
    }

    // cursorX gives -1 when there is no file, analysis or duration. The cursor is centred on its
    // column by subtracting half its width.
    if (const auto x = showsControls ? cursorX() : -1; x >= 0)
    {
        g.setColour (ov.accent);
        g.fillRect (x - Plot::cursorWidth / 2, 0, Plot::cursorWidth, getHeight());
    }

    // The pointer line and read-out need hover values on, a pointer over the view (x not -1) and
    // points to read.
    if (showsControls && processor.hoverValues && hoverPos.x >= 0 && hasPoints)
    {
        g.setColour (ov.text);
        g.fillRect (hoverPos.x, 0, Plot::pointerLineWidth, getHeight());
        drawHoverReadout (g, *analysis, gainDb);
    }

    // The frame is drawn after the lines, so a line on an edge row does not cover it.
    g.setColour (ov.frame.withAlpha (Plot::frameAlpha));
    g.drawRect (bounds.toFloat(), Plot::frameThickness);

    g.setColour (ov.text);
    // Without controls, painting ends at the frame.
    if (! showsControls)
        return;
    if (processor.fileLoaded)
    {
        const auto side = ovCloseMarkSide (scale);
        // The cross's centre is closeMarkInset plus half a side in from the right edge, and
        // halfway down the close-mark press height.
        ovDrawCloseMark (g, { (float) (getWidth() - px (Plot::closeMarkInset)) - side / 2.0f, (float) px (Plot::closeMarkHeight) / 2.0f }, scale);
    }
    else
    {
        g.setFont (plotFont (Plot::hintFontSize));
        g.drawText (Plot::dropHint, bounds, juce::Justification::centred);
    }
}

// With closeMarkSide 16 and closeMarkMinSide 7, any scale below 0.4375 draws a 7-pixel cross.
float ovCloseMarkSide (float scale) { return juce::jmax (Plot::closeMarkMinSide, scale * Plot::closeMarkSide); }

// Two strokes, not a letter: a small "x" of the font is a smudge of a few
// pixels at the smaller sizes.
void ovDrawCloseMark (juce::Graphics& g, juce::Point<float> centre, float scale)
{
    const auto side = ovCloseMarkSide (scale);
    // The stroke never goes below one pixel.
    const auto stroke = juce::jmax (1.0f, scale * Plot::closeMarkStroke);
    const auto cross = juce::Rectangle<float> (side, side).withCentre (centre);
    g.drawLine ({ cross.getTopLeft(), cross.getBottomRight() }, stroke);
    g.drawLine ({ cross.getBottomLeft(), cross.getTopRight() }, stroke);
}

void PlotView::drawSeries (juce::Graphics& g, const float* values, int count, float gainDb, juce::Colour colour)
{
    const auto width = getWidth();
    // Under two columns there is no line to draw.
    if (width < 2)
        return;

    const auto height = getHeight();

    // At most one point per column, so the path is as wide as the view
    // however long the file: three floats per element.
    juce::Path path;
    path.preallocateSpace (3 * width);
    auto penDown = false;

    for (int x = 0; x < width; ++x)
    {
        const auto value = columnValue (values, count, x, width);
        // A column without a value lifts the pen, so the next valued column starts a new sub-path
        // instead of bridging the gap.
        if (value <= ovNoValueDb)
        {
            penDown = false;
            continue;
        }

        // The half-pixel offsets put each point on its pixel's centre.
        const juce::Point<float> point ((float) x + 0.5f, levelToY (value + gainDb, height) + 0.5f);
        if (penDown)
            path.lineTo (point);
        else
            path.startNewSubPath (point);

        penDown = true;
    }

    // A stretch of one column is a lone sub-path start, which strokes to
    // nothing: an isolated value between gaps stays invisible.
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (Plot::lineThickness, juce::PathStrokeType::curved,
                                              juce::PathStrokeType::rounded));
}

juce::StringArray PlotView::hoverLines (const OvAnalysis& analysis, int x, float gainDb) const
{
    juce::StringArray lines;

    for (int group = 0; group < OvMeasure::numGroups; ++group)
    {
        if (! processor.lineShown[(size_t) group])
            continue;

        const auto [values, count] = shownSeries (analysis, group);
        // Uses the same bucket as drawSeries, so the value shown is the maximum of exactly the
        // column under the pointer.
        const auto value = columnValue (values, count, x, getWidth());
        if (value > ovNoValueDb)
            lines.add (juce::String (OvMeasure::groupNames[group]) + ": " + ovValueText (value + gainDb));
    }

    return lines;
}

void PlotView::drawHoverReadout (juce::Graphics& g, const OvAnalysis& analysis, float gainDb)
{
    const auto width = getWidth();
    const auto x = hoverPos.x;
    // hoverPos is -1 once the pointer leaves, and a drag can report a position outside the view;
    // neither draws a box.
    if (width < 2 || x < 0 || x >= width)
        return;

    const auto lines = hoverLines (analysis, x, gainDb);
    if (lines.isEmpty())
        return;

    const auto font = plotFont (Plot::readoutFontSize);
    const auto lineHeight = px (Plot::readoutLineHeight);
    const auto margin = px (Plot::readoutMargin);

    auto textWidth = 0;
    for (const auto& line : lines)
        textWidth = juce::jmax (textWidth, juce::GlyphArrangement::getStringWidthInt (font, line));

    // Right of the pointer while the box fits, otherwise left of it; always
    // on the bottom edge, where the lines are usually lowest.
    const auto boxWidth = textWidth + 2 * margin;
    const auto boxHeight = lines.size() * lineHeight + 2 * margin;
    // Worked: with width 800, boxWidth 200 and the pointer at 650, 650 + 201 exceeds 800, so the
    // box spans 450 to 650 and ends at the pointer line.
    const auto boxX = x + boxWidth + 1 <= width ? x + 1 : x - boxWidth;
    const auto boxY = getHeight() - boxHeight;

    g.setColour (ov.background);
    g.fillRect (boxX, boxY, boxWidth, boxHeight);

    g.setColour (ov.text);
    g.setFont (font);
    for (int j = 0; j < lines.size(); ++j)
        g.drawText (lines[j], boxX + margin, boxY + margin + j * lineHeight, textWidth, lineHeight,
                    juce::Justification::centredLeft, false);
}

//==============================================================================
int PlotView::cursorX() const
{
    // Duration comes from the loaded file's own length and rate; the position below counts samples
    // at the host rate.
    const auto duration = processor.loadedFile().seconds();

    if (! processor.fileLoaded || processor.getAnalysis() == nullptr || duration <= 0.0)
        return -1;

    const auto position = processor.playing ? processor.playPos.load() : processor.cursorPos.load();
    // The host rate is floored at 1, so a zero rate cannot divide by zero.
    const auto seconds = (double) position / juce::jmax (processor.hostSampleRate.load(), 1.0);
    // Worked: 30 s into a 120 s file on a 1001-pixel view gives 1000 × 0.25 = 250; the last column
    // is reached exactly at the end.
    const auto x = std::round ((double) (getWidth() - 1) * (seconds / duration));

    // A position far past the end (a rate change not yet reloaded) must not
    // overflow; off the view it is not drawn anyway.
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), x);
}

void PlotView::seekTo (int x)
{
    const auto duration = processor.loadedFile().seconds();
    const auto width = getWidth();
    if (duration <= 0.0 || width < 2)
        return;

    // The fraction is clamped, so a drag past either side seeks to the start or the end.
    const auto fraction = juce::jlimit (0.0, 1.0, (double) x / (double) (width - 1));
    const auto position = (juce::int64) (duration * fraction * processor.hostSampleRate.load());
    // last is the final valid position. A playLength of 0 still gives 0, so the clamp below keeps
    // a valid range.
    const auto last = juce::jmax (processor.playLength.load(), (juce::int64) 1) - 1;

    processor.setCursor (juce::jlimit ((juce::int64) 0, last, position));
    repaint();
}

//==============================================================================
bool PlotView::isOnCloseMark (juce::Point<int> position) const
{
    return position.x >= getWidth() - px (Plot::closeMarkWidth)
        && position.x <= getWidth() - 1
        && position.y < px (Plot::closeMarkHeight);
}

void PlotView::updateHover (juce::Point<int> position)
{
    // Unchanged positions are skipped. With hover values off the position is still tracked, so
    // turning them on shows the read-out on the next repaint.
    if (position == hoverPos)
        return;

    hoverPos = position;
    if (processor.hoverValues)
        repaint();
}

void PlotView::updatePointerShape (int x)
{
    const auto cursorAt = cursorX();
    // A hint only, within grabDistance pixels of the cursor; a press anywhere seeks.
    const auto nearCursor = cursorAt >= 0 && std::abs (x - cursorAt) <= Plot::grabDistance;
    setMouseCursor (nearCursor ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
}

void PlotView::mouseMove (const juce::MouseEvent& e)
{
    updateHover (e.getPosition());
    updatePointerShape (e.x);
}

void PlotView::mouseEnter (const juce::MouseEvent& e)
{
    updateHover (e.getPosition());
}

void PlotView::mouseExit (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    // { -1, -1 } is the no-pointer state that paint checks through hoverPos.x.
    updateHover ({ -1, -1 });
}

void PlotView::mouseDown (const juce::MouseEvent& e)
{
    // Ctrl counts as a popup click on every platform, not only where the
    // framework says so, so that the same gesture browses everywhere.
    if (ovIsPopupClick (e.mods) || ! processor.fileLoaded)
    {
        // With nothing loaded any press browses, which is how the drop hint's click is served.
        if (onBrowse)
            onBrowse();
        return;
    }

    // Only reached with a file loaded, so the close mark is live only when it is drawn.
    if (isOnCloseMark (e.getPosition()))
    {
        if (onClear)
            onClear();
        return;
    }

    // While the file is still being analysed there is nothing to seek in.
    if (processor.getAnalysis() != nullptr)
    {
        // scrubbing is set only when a seek was possible, so drags during analysis move nothing.
        scrubbing = true;
        seekTo (e.x);
    }
}

void PlotView::mouseDrag (const juce::MouseEvent& e)
{
    if (scrubbing)
        seekTo (e.x);

    updateHover (e.getPosition());
}

void PlotView::mouseUp (const juce::MouseEvent& e)
{
    // Cleared on every release, so only a drag that starts with a seeking press scrubs.
    scrubbing = false;
    updatePointerShape (e.x);
}

bool PlotView::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Accepts the drag when isAudioFile accepts the list.
    return OrvaneAudioProcessor::isAudioFile (files);
}

void PlotView::filesDropped (const juce::StringArray& files, int, int)
{
    // The first name goes on even when only a later one is audio: the load
    // action decides what it accepts.
    if (onFileDropped && ! files.isEmpty())
        onFileDropped (juce::File (files[0]));
}
