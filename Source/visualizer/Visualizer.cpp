// The visualizer, menus, menu look and panels (declared in Visualizer.h,
// which PluginEditor.h includes after the palette and controls they use).
#include "editor/PluginEditor.h"

#include <cmath>
#include <limits>

namespace
{
    // All of the window's Jost text is set with this extra letter spacing.
    constexpr float jostKerning = 0.019f;

    namespace Plot
    {
        // The fixed scale: 0 dB on the top edge, this level on the bottom edge.
        constexpr float bottomEdgeDb = -60.0f;

        // The close mark (design units): the press area is closeMarkWidth wide
        // and closeMarkHeight high in the top-right corner; the cross is
        // drawn right-aligned in it, closeMarkInset short of the right edge,
        // closeMarkSide square (never under closeMarkMinSide pixels).
        constexpr float closeMarkWidth = 70.0f;
        constexpr float closeMarkInset = 28.0f;
        constexpr float closeMarkHeight = 50.0f;
        constexpr float closeMarkSide = 16.0f, closeMarkStroke = 2.5f, closeMarkMinSide = 7.0f;
        constexpr float hintFontSize = 36.0f;

        // The hover read-out (design units).
        constexpr float readoutFontSize = 36.0f;
        constexpr float readoutLineHeight = 40.0f;
        constexpr float readoutMargin = 10.0f;

        // Plain pixels: thin strokes stay thin at every window size.
        constexpr float lineThickness = 1.0f;
        constexpr float frameThickness = 1.5f;
        // With the centring in paint, a cursor at column x covers x - 1 to x + 1.
        constexpr int cursorWidth = 3;
        constexpr int pointerLineWidth = 1;

        // How close the pointer must be to the cursor to show that it can be
        // grabbed; only a hint, since a press anywhere seeks.
        constexpr int grabDistance = 8;

        constexpr juce::uint8 frameAlpha = 0x80;
    constexpr juce::uint8 hoverAlpha = 0x80;   // a hovered box: half the chosen one's fill

        const juce::String dropHint { "Drag file here or click to load" };
        // Indexed by group in the same order groupColour uses.
        const char* const groupNames[OvMeasure::numGroups] { "True Peak", "LUFS", "RMS" };

        // Any group other than 0 and 1 gets the RMS colour.
        juce::Colour groupColour (int group)
        {
            switch (group)
            {
                case 0:  return ov.peakLine;
                case 1:  return ov.lufsLine;
                default: return ov.rmsLine;
            }
        }
    }

    namespace Menu
    {
        // Design units. The text sits textInset from the left and leaves
        // tickSpace free on the right for the tick mark; an item is never
        // narrower than minWidth, nor than its text with textInset and
        // rightSpace around it.
        constexpr float fontSize = 36.0f;
        constexpr float itemHeight = 50.0f;
        constexpr float minWidth = 420.0f;
        constexpr float textInset = 24.0f;
        constexpr float tickSpace = 40.0f;
        constexpr float rightSpace = 56.0f;
        constexpr float tickSize = 18.0f;
        constexpr float tickMargin = 16.0f;

        // One plain pixel at every scale; getPopupMenuBorderSize and the background outline both
        // use it.
        constexpr int borderSize = 1;
        constexpr juce::uint8 outlineAlpha = 0x59;
        constexpr juce::uint8 inactiveAlpha = 0x80;
    }

    // A design length at scale s with its fractional part dropped.
    int truncated (float designUnits, float s) noexcept { return (int) (designUnits * s); }
}

//==============================================================================
PlotView::PlotView (OrvaneAudioProcessor& p)
    : processor (p)
{
}

// Rounds half away from zero: 25 units at scale 0.5 give 12.5, then 13.
int PlotView::px (float designUnits) const noexcept
{
    return (int) std::round (designUnits * scale);
}

juce::Font PlotView::plotFont (float designSize) const
{
    // Unlike the window's text, the visualizer's has no extra 1.05 factor.
    return juce::Font (juce::FontOptions (ovTypeface (false)))
        .withHeight (scale * designSize)
        .withExtraKerningFactor (jostKerning);
}

//==============================================================================
std::pair<int, int> PlotView::bucket (int x, int width, int n) noexcept
{
    if (width <= 0)
        return { 0, 0 };

    // Worked: 1000 points over 300 columns is 3.33 per column, so columns 0, 1 and 2 cover [0,3),
    // [3,6) and [6,10).
    const auto pointsPerColumn = (double) n / (double) width;
    auto start = (int) std::floor (x * pointsPerColumn);
    auto end = (int) std::floor ((x + 1) * pointsPerColumn);

    // An empty range becomes one point; the clamp below then empties it again when no points are
    // left.
    if (end <= start)
        end = start + 1;

    return { juce::jmax (start, 0), juce::jmin (end, n) };
}

float PlotView::columnValue (const float* values, int n, int x, int width) noexcept
{
    const auto [start, end] = bucket (x, width, n);
    if (values == nullptr || start >= end)
        return ovNoValueDb;

    // The vectorised maximum keeps a paint of an hour-long file well inside
    // a frame: every point is read once, four at a time.
    return juce::jmax (ovNoValueDb, juce::FloatVectorOperations::findMaximum (values + start, end - start));
}

float PlotView::levelToY (float level, int height) noexcept
{
    // Worked: -70 dB gives t = 1, the last row; +3 dB is capped at 0, which gives t = 0 and the
    // top row.
    const auto t = level < Plot::bottomEdgeDb ? 1.0f : -juce::jmin (level, 0.0f) / -Plot::bottomEdgeDb;
    return (float) (height - 1) * t;
}

//==============================================================================
std::pair<const float*, int> PlotView::shownSeries (const OvAnalysis& analysis, int group) const
{
    // The stored choice is clamped into the group's range, so an out-of-range value still selects
    // a series of the same group.
    const auto choice = juce::jlimit (0, OvMeasure::choicesPerGroup - 1, processor.lineChoice[(size_t) group].load());
    const auto& series = analysis.series[(size_t) OvMeasure::index (group, choice)];
    return { series.data(), juce::jmin (analysis.numPoints, (int) series.size()) };
}

void PlotView::paint (juce::Graphics& g)
{
    const auto analysis = processor.getAnalysis();
    // Lines and the read-out need a loaded file, an analysis and at least one point. The cursor
    // and close mark are tested separately.
    const auto hasPoints = processor.fileLoaded && analysis != nullptr && analysis->numPoints > 0;
    const auto gainDb = processor.getGainDb();
    const auto bounds = getLocalBounds();

    if (hasPoints)
    {
        for (int group = 0; group < OvMeasure::numGroups; ++group)
        {
            if (processor.lineShown[(size_t) group])
            {
                const auto [values, count] = shownSeries (*analysis, group);
                // Groups are drawn in index order, so a later group's line covers an earlier one
                // where they cross.
                drawSeries (g, values, count, gainDb, Plot::groupColour (group));
            }
        }
    }

    // -1 from cursorX, or a picture without controls, skips the cursor.
    if (const auto x = showsControls ? cursorX() : -1; x >= 0)
    {
        g.setColour (ov.accent);
        g.fillRect (x - Plot::cursorWidth / 2, 0, Plot::cursorWidth, getHeight());
    }

    if (showsControls && processor.hoverValues && hoverPos.x >= 0 && hasPoints)
    {
        g.setColour (ov.text);
        g.fillRect (hoverPos.x, 0, Plot::pointerLineWidth, getHeight());
        drawHoverReadout (g, *analysis, gainDb);
    }

    // Drawn over the lines and cursor, so the frame stays visible on the edge rows.
    g.setColour (ov.frame.withAlpha (Plot::frameAlpha));
    g.drawRect (bounds.toFloat(), Plot::frameThickness);

    g.setColour (ov.text);
    if (! showsControls)
        return;
    if (processor.fileLoaded)
    {
        // Two strokes, not a letter: a small "x" of the font is a smudge of
        // a few pixels at the smaller sizes.
        const auto side = juce::jmax (Plot::closeMarkMinSide, scale * Plot::closeMarkSide);
        const auto stroke = juce::jmax (1.0f, scale * Plot::closeMarkStroke);
        // Worked: at scale 0.5 on an 800-pixel view, right = 800 - 14 = 786 and middle = 25 / 2 =
        // 12.5, with a side of max(7, 8) = 8.
        const auto right = (float) (getWidth() - px (Plot::closeMarkInset));
        const auto middle = (float) px (Plot::closeMarkHeight) / 2.0f;
        const juce::Rectangle<float> cross (right - side, middle - side / 2.0f, side, side);
        g.drawLine ({ cross.getTopLeft(), cross.getBottomRight() }, stroke);
        g.drawLine ({ cross.getBottomLeft(), cross.getTopRight() }, stroke);
    }
    else
    {
        g.setFont (plotFont (Plot::hintFontSize));
        g.drawText (Plot::dropHint, bounds, juce::Justification::centred);
    }
}

void PlotView::drawSeries (juce::Graphics& g, const float* values, int count, float gainDb, juce::Colour colour)
{
    const auto width = getWidth();
    // A single column cannot carry a line.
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
        // A gap ends the current sub-path, so values on either side of it are not joined.
        if (value <= ovNoValueDb)
        {
            penDown = false;
            continue;
        }

        // Gain is added before mapping, so a level pushed past 0 dB pins to the top row.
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
        // The column is bucketed across the full width, exactly as drawSeries does it.
        const auto value = columnValue (values, count, x, getWidth());
        if (value > ovNoValueDb)
            lines.add (juce::String (Plot::groupNames[group]) + ": " + ovValueText (value + gainDb));
    }

    return lines;
}

void PlotView::drawHoverReadout (juce::Graphics& g, const OvAnalysis& analysis, float gainDb)
{
    const auto width = getWidth();
    const auto x = hoverPos.x;
    // No box for a pointer off the view or a view too narrow to have lines.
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
    // Worked: at width 600 with a 150-pixel box, a pointer at 400 fits (551 ≤ 600) and the box
    // starts at 401; at 500 it does not, so the box starts at 350.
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
    auto duration = 0.0;
    {
        // Length and rate are read together under infoLock. A zero rate leaves the duration 0, and
        // no cursor is shown.
        const juce::ScopedLock sl (processor.infoLock);
        if (processor.fileSampleRate > 0.0)
            duration = (double) processor.fileLength / processor.fileSampleRate;
    }

    if (! processor.fileLoaded || processor.getAnalysis() == nullptr || duration <= 0.0)
        return -1;

    const auto position = processor.playing ? processor.playPos.load() : processor.cursorPos.load();
    // The position is counted at the host rate, which is floored at 1 against a zero rate.
    const auto seconds = (double) position / juce::jmax (processor.hostSampleRate.load(), 1.0);
    // Worked: 45 s of 90 s on a 501-pixel view gives 500 × 0.5 = 250.
    const auto x = std::round ((double) (getWidth() - 1) * (seconds / duration));

    // A position far past the end (a rate change not yet reloaded) must not
    // overflow; off the view it is not drawn anyway.
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), x);
}

void PlotView::seekTo (int x)
{
    auto duration = 0.0;
    {
        const juce::ScopedLock sl (processor.infoLock);
        // Returning here also releases the lock, through the ScopedLock.
        if (processor.fileSampleRate <= 0.0)
            return;

        duration = (double) processor.fileLength / processor.fileSampleRate;
    }

    const auto width = getWidth();
    if (duration <= 0.0 || width < 2)
        return;

    // Clamped, so drags beyond either side seek to the start or the end.
    const auto fraction = juce::jlimit (0.0, 1.0, (double) x / (double) (width - 1));
    // Worked: a 60 s file at 48000 Hz, pressed at the middle of a 101-pixel view, gives fraction
    // 0.5 and position 1,440,000 samples.
    const auto position = (juce::int64) (duration * fraction * processor.hostSampleRate.load());
    // With playLength 0 this is still 0, so the clamp's range stays valid.
    const auto last = juce::jmax (processor.playLength.load(), (juce::int64) 1) - 1;

    processor.setCursor (juce::jlimit ((juce::int64) 0, last, position));
    repaint();
}

//==============================================================================
bool PlotView::isOnCloseMark (juce::Point<int> position) const
{
    // Worked: at scale 0.5 on an 800-pixel view the press area is x 765 to 799 and y 0 to 24.
    return position.x >= getWidth() - px (Plot::closeMarkWidth)
        && position.x <= getWidth() - 1
        && position.y < px (Plot::closeMarkHeight);
}

void PlotView::updateHover (juce::Point<int> position)
{
    // With hover values off, the position is still tracked but nothing is repainted.
    if (position == hoverPos)
        return;

    hoverPos = position;
    if (processor.hoverValues)
        repaint();
}

void PlotView::updatePointerShape (int x)
{
    const auto cursorAt = cursorX();
    // grabDistance is in plain pixels, so the hint spans 8 columns either side of the cursor at
    // any scale.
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
    // Resetting to { -1, -1 } removes the pointer line and read-out on the next paint.
    updateHover ({ -1, -1 });
}

void PlotView::mouseDown (const juce::MouseEvent& e)
{
    // Ctrl counts as a popup click on every platform, not only where the
    // framework says so, so that the same gesture browses everywhere.
    if (ovIsPopupClick (e.mods) || ! processor.fileLoaded)
    {
        if (onBrowse)
            onBrowse();
        return;
    }

    // Only reached with a file loaded, which is when the mark is drawn.
    if (isOnCloseMark (e.getPosition()))
    {
        if (onClear)
            onClear();
        return;
    }

    // While the file is still being analysed there is nothing to seek in.
    if (processor.getAnalysis() != nullptr)
    {
        scrubbing = true;
        seekTo (e.x);
    }
}

void PlotView::mouseDrag (const juce::MouseEvent& e)
{
    // Without a seeking press, a drag only moves the hover.
    if (scrubbing)
        seekTo (e.x);

    updateHover (e.getPosition());
}

void PlotView::mouseUp (const juce::MouseEvent& e)
{
    // Cleared on every release.
    scrubbing = false;
    updatePointerShape (e.x);
}

bool PlotView::isInterestedInFileDrag (const juce::StringArray& files)
{
    // The decision rests wholly on isAudioFile.
    return OrvaneAudioProcessor::isAudioFile (files);
}

void PlotView::filesDropped (const juce::StringArray& files, int, int)
{
    // The first name goes on even when only a later one is audio: the load
    // action decides what it accepts.
    if (onFileDropped && ! files.isEmpty())
        onFileDropped (juce::File (files[0]));
}

//==============================================================================
MenuStyle::~MenuStyle() = default;

void MenuStyle::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The outline is borderSize wide, the same width getPopupMenuBorderSize reports.
    g.fillAll (ov.background);
    g.setColour (ov.text.withAlpha (Menu::outlineAlpha));
    g.drawRect (0, 0, width, height, Menu::borderSize);
}

void MenuStyle::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                   bool isSeparator, bool isActive, bool isHighlighted,
                                   bool isTicked, bool /*hasSubMenu*/,
                                   const juce::String& text,
                                   const juce::String& /*shortcutKeyText*/,
                                   const juce::Drawable* /*icon*/,
                                   const juce::Colour* /*textColour*/)
{
    // Separators draw nothing, and getIdealPopupMenuItemSize gives them no size.
    if (isSeparator)
        return;

    auto colour = ov.text;
    // Only an active highlighted item is inverted: text colour behind, background colour for the
    // text.
    if (isHighlighted && isActive)
    {
        g.setColour (ov.text);
        g.fillRect (area);

        // Drawing is the one moment the highlighted item is known for sure,
        // by mouse and by keyboard alike.
        if (onHighlight)
            onHighlight (text);

        colour = ov.background;
    }

    // Inactive items keep their colour at inactiveAlpha, so they stay readable while set apart.
    if (! isActive)
        colour = colour.withAlpha (Menu::inactiveAlpha);

    const auto inset = truncated (Menu::textInset, scale);
    // Worked: at scale 0.5 a 210-pixel item gives 210 - 12 - 20 = 178. Both subtractions are
    // floored at zero, so a narrow item gets no negative width.
    const auto textWidth = juce::jmax (juce::jmax (area.getWidth() - inset, 0) - truncated (Menu::tickSpace, scale), 0);

    g.setColour (colour);
    g.setFont (getPopupMenuFont());
    // Text that does not fit in textWidth ends in an ellipsis.
    g.drawText (text, area.getX() + inset, area.getY(), textWidth, area.getHeight(),
                juce::Justification::centredLeft, true);

    if (isTicked)
    {
        // The tick is a filled square of tickSize, tickMargin in from the right and centred
        // vertically, in the item's text colour.
        const auto side = Menu::tickSize * scale;
        g.fillRect (juce::Rectangle<float> ((float) area.getRight() - Menu::tickMargin * scale - side,
                                            (float) (area.getY() + area.getHeight() / 2) - side / 2.0f,
                                            side, side));
    }
}

juce::Font MenuStyle::getPopupMenuFont()
{
    return ovScaledFont (scale, Menu::fontSize);
}

void MenuStyle::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int /*standardMenuItemHeight*/,
                                           int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 0;
        idealHeight = 0;
        return;
    }

    const auto textWidth = juce::GlyphArrangement::getStringWidth (getPopupMenuFont(), text);
    // Worked: at scale 0.5 with text 150 pixels wide, the height is 25 and the width is max(210,
    // 150 + 12 + 28 = 190) = 210.
    idealHeight = (int) std::round (Menu::itemHeight * scale);
    idealWidth = juce::jmax (truncated (Menu::minWidth, scale),
                             (int) (textWidth + Menu::textInset * scale + Menu::rightSpace * scale));
}

void MenuStyle::preparePopupMenuWindow (juce::Component& window)
{
    // The window's own menus ask to keep the framework's placement below
    // their target; any other menu is laid over its target instead.
    if (skipNextPrepare)
    {
        skipNextPrepare = false;
        return;
    }

    // The window is raised by the border, so its first item starts level with the target's top and
    // covers the target.
    window.setTopLeftPosition (window.getX(), lastTargetArea.getY() - getPopupMenuBorderSize());
}

int MenuStyle::getPopupMenuBorderSize()
{
    return Menu::borderSize;
}

int MenuStyle::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options& options)
{
    // Seen while the menu is laid out, before its window is prepared: the
    // only way to learn the target there.
    lastTargetArea = options.getTargetScreenArea();
    return getPopupMenuBorderSize();
}

// Draws nothing, so windows with this look have no resize frame.
void MenuStyle::drawResizableFrame (juce::Graphics&, int, int, const juce::BorderSize<int>&) {}

//==============================================================================
// The window's menus: the main menu below the wordmark and each line group's
// menu below its box, both drawn by MenuStyle and shown as children of the
// editor; and the help texts of menu items and panel rows.
namespace
{
    enum MainMenuItem
    {
        // Ids start at 1 because a dismissed menu reports 0.
        resetItem = 1, exportItem = 2, preferencesItem = 3, websiteItem = 4,
        playFromStartItem = 5, paletteItem = 6, hideInfoItem = 7
    };
    // Line-menu ids start at firstLineItem, well clear of the main menu's.
    constexpr int firstLineItem = 10;

    const juce::String updateAvailableLabel { "Update Available" };

    const juce::String integratedLabel { "Integrated" };
    const juce::String integratedRmsHelp { "Integrated: Average level of the whole file with no ear weighting, in dBFS." };
    const juce::String integratedLufsHelp { "Integrated: Perceived loudness of the whole file, in LUFS (ITU BS.1770)." };
    const juce::String websiteHelpSuffix { ": Opens the Orvane website." };
    const juce::String windowSizeHelpSuffix { ": Window size." };
    // The RMS group's index, as in groupNames.
    constexpr int rmsGroup = 2;

    // menuClosedAt is stamped with this clock whenever a menu returns.
    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
}

juce::String OrvaneAudioProcessorEditor::infoForMenuText (const juce::String& label) const
{
    // Lookup is by exact label and returns the first match, in this order: main-menu help, the
    // website label, window sizes, line-menu help, then Integrated. An unknown label gives an
    // empty string.
    for (const auto& m : menuHelp())
        if (label == m.label)
            return m.help;

    if (label == OvWeb::websiteLabel)
        return label + websiteHelpSuffix;
    // Window-size options such as 75% share one suffix instead of having their own entries.
    if (label.endsWith ("%"))
        return label + windowSizeHelpSuffix;

    for (const auto& m : lineMenuHelp())
        if (label == m.label)
            return m.help;

    // lineMenuGroup is set while a line menu is open and reset to -1 when it closes, so outside
    // the RMS menu, Integrated gets the LUFS text.
    if (label == integratedLabel)
        return lineMenuGroup == rmsGroup ? integratedRmsHelp : integratedLufsHelp;
    return {};
}

juce::PopupMenu::Options OrvaneAudioProcessorEditor::menuOptionsBelow (juce::Rectangle<int> area) const
{
    // The target area is converted to screen coordinates and the menu opens downwards with the
    // editor as its parent.
    return juce::PopupMenu::Options()
        .withTargetScreenArea (localAreaToGlobal (area))
        .withPreferredPopupDirection (juce::PopupMenu::Options::PopupDirection::downwards)
        .withParentComponent (const_cast<OrvaneAudioProcessorEditor*> (this));
}

juce::PopupMenu OrvaneAudioProcessorEditor::mainMenu() const
{
    juce::PopupMenu menu;
    // setLookAndFeel takes a non-const pointer, hence the cast in this const method.
    menu.setLookAndFeel (const_cast<MenuStyle*> (&menuStyle));
    menu.addItem (resetItem, "Reset");
    menu.addItem (exportItem, "Export", proc.canExport());
    menu.addItem (playFromStartItem, "Play from Start", true, proc.playFromStart);
    menu.addItem (paletteItem, proc.darkMode ? "Light Mode" : "Dark Mode");
    menu.addItem (hideInfoItem, "Hide Info View", true, proc.hideInfo);
    menu.addItem (preferencesItem, "Preferences");
    // Once a newer version is known, this item reads Update Available and opens the update panel
    // instead of the website.
    menu.addItem (websiteItem, proc.latestVersion.isNotEmpty() ? updateAvailableLabel : OvWeb::websiteLabel);
    return menu;
}

void OrvaneAudioProcessorEditor::showMenu()
{
    // Set before showing, so preparePopupMenuWindow leaves the framework's placement below the
    // wordmark for this menu only; the flag clears itself when used.
    menuStyle.skipNextPrepare = true;
    // The menu is asynchronous and can outlive the editor; through the SafePointer, a result that
    // arrives after the editor is gone does nothing.
    juce::Component::SafePointer<OrvaneAudioProcessorEditor> safe (this);
    mainMenu().showMenuAsync (menuOptionsBelow (wordmarkRect()), [safe] (int result)
    {
        if (auto* e = safe.getComponent())
            e->mainMenuChosen (result);
    });
}

void OrvaneAudioProcessorEditor::mainMenuChosen (int result)
{
    // Stamped for every result, dismissal included.
    menuClosedAt = nowMs();
    switch (result)
    {
        case resetItem:
            resetAll();
            break;
        case exportItem:
            exportFile();
            break;
        case playFromStartItem:
            // Each toggle is saved at once; only the palette change needs the theme applied again.
            proc.playFromStart = ! proc.playFromStart;
            proc.saveGlobalSettings();
            break;
        case paletteItem:
            proc.darkMode = ! proc.darkMode;
            proc.saveGlobalSettings();
            applyTheme();
            break;
        case hideInfoItem:
            proc.hideInfo = ! proc.hideInfo;
            proc.saveGlobalSettings();
            shownInfo.clear();
            repaint();
            break;
        case preferencesItem:
            showPreferences();
            break;
        case websiteItem:
            // Offers the update panel while a newer version is known, and opens the website
            // otherwise.
            if (proc.latestVersion.isNotEmpty())
            {
                showUpdatePanel();
            }
            else
            {
                juce::URL (OvWeb::website).launchInDefaultBrowser();
            }
            break;
        default:
            break;
    }
}

void OrvaneAudioProcessorEditor::resetAll()
{
    // Clears the file, then returns the peak target, cap, gain and every group's shown flag and
    // choice to their defaults. After saving, syncBoxes runs before the repaints so the boxes show
    // the new values.
    proc.clearFile();
    proc.peakTarget = OvTarget::defaultDb;
    proc.refreshCap();
    proc.setGainDb (OvGain::defaultDb);
    for (size_t g = 0; g < OvLines::defaultShown.size(); ++g)
    {
        proc.lineShown[g] = OvLines::defaultShown[g];
        proc.lineChoice[g] = OvLines::defaultChoice[g];
    }
    proc.saveGlobalSettings();
    syncBoxes();
    plot.repaint();
    repaint();
}

juce::PopupMenu OrvaneAudioProcessorEditor::lineMenu (int group) const
{
    // Clamped, so an out-of-range group still shows a real group's menu.
    const auto g = juce::jlimit (0, OvMeasure::numGroups - 1, group);
    juce::PopupMenu menu;
    menu.setLookAndFeel (const_cast<MenuStyle*> (&menuStyle));
    // Choice c gets id firstLineItem + c and is ticked when it is the group's stored choice.
    for (int c = 0; c < OvMeasure::choicesPerGroup; ++c)
        menu.addItem (firstLineItem + c, choiceName (g, c), true, proc.lineChoice[(size_t) g] == c);
    return menu;
}

void OrvaneAudioProcessorEditor::showLineMenu (int group)
{
    const auto g = juce::jlimit (0, OvMeasure::numGroups - 1, group);
    menuStyle.skipNextPrepare = true;
    // infoForMenuText reads this while the menu is open to choose the Integrated help.
    lineMenuGroup = group;

    juce::Component::SafePointer<OrvaneAudioProcessorEditor> safe (this);
    // The callback captures the clamped group, so lineMenuChosen writes to a valid index.
    lineMenu (g).showMenuAsync (menuOptionsBelow (lineBoxes[(size_t) g].getBounds()), [safe, g] (int result)
    {
        if (auto* e = safe.getComponent())
            e->lineMenuChosen (g, result);
    });
}

void OrvaneAudioProcessorEditor::lineMenuChosen (int group, int result)
{
    lineMenuGroup = -1;
    menuClosedAt = nowMs();
    // lineMenuGroup and menuClosedAt are updated even when dismissed. Only ids firstLineItem to
    // firstLineItem + choicesPerGroup - 1 are stored, so id 12 becomes choice 2.
    if (result < firstLineItem || result >= firstLineItem + OvMeasure::choicesPerGroup)
        return;

    // Stored and saved even when it was already the choice.
    proc.lineChoice[(size_t) group] = result - firstLineItem;
    proc.saveGlobalSettings();
    plot.repaint();
    repaint();
}

//==============================================================================
// Panels.
namespace Panel
{
    // Design units.
    constexpr float edge = 40.0f, titleTop = 30.0f, titleHeight = 40.0f, closeSize = 40.0f, closeGrowth = 20.0f;
    // Unlike the plot's text, panel text has the extra fontFactor.
    constexpr float fontSize = 36.0f, fontFactor = 1.05f, kerning = 0.019f;
    constexpr juce::uint8 frameAlpha = 0x80;
    constexpr juce::uint8 hoverAlpha = 0x80;   // a hovered box: half the chosen one's fill
    const juce::String closeMark = juce::String::charToString (0x00d7);   // ×

    // Preferences.
    constexpr float prefsWidth = 1300.0f, prefsHeight = 416.0f;
    constexpr float rowTop = 100.0f, rowHeight = 64.0f, rowLabelWidth = 360.0f, boxSide = 29.0f, labelToBox = 10.0f;
    const char* const rowNames[PreferencesOverlay::numRows] { "Window Size", "Mode", "Info View", "Hover Values" };
    // Rows with two options leave their last two entries null, which is where the
    // PreferencesOverlay constructor stops.
    const char* const optionNames[PreferencesOverlay::numRows][PreferencesOverlay::maxOptions] {
        { "75%", "100%", "125%", "150%" }, { "Light", "Dark" }, { "On", "Off" }, { "On", "Off" } };

    // Update.
    constexpr float updateWidth = 1450.0f, updateHeight = 400.0f;
    constexpr float sentenceTop = 120.0f, buttonGap = 20.0f, buttonTop = 200.0f, buttonWidth = 58.0f, buttonHeight = 29.0f;
    // How far on each side of the download box the pointer still counts as over it.
    constexpr float downloadBand = 200.0f;
    const juce::String downloadLabel { "Download" };
    const juce::String closeLabel { "Close" };
}

OvOverlay::OvOverlay (const juce::String& panelTitle)
    : title (panelTitle)
{
    // Both helpers get their owner before they can run.
    hoverPoll.owner = this;
    outsideClicks.owner = this;
    // The poll and the global listener run for the panel's whole life; the destructor removes the
    // listener.
    hoverPoll.startTimer (hoverPollMs);
    juce::Desktop::getInstance().addGlobalMouseListener (&outsideClicks);
    // A click hands the keyboard to the panel, and closeOverlay gives it back to the editor.
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
}

OvOverlay::~OvOverlay()
{
    // Must be removed before outsideClicks is destroyed with this panel, or the desktop would keep
    // calling a dead listener.
    juce::Desktop::getInstance().removeGlobalMouseListener (&outsideClicks);
}

// Rounds half away from zero: 29 units at scale 0.5 give 14.5, then 15.
int OvOverlay::R (float designUnits) const noexcept { return (int) std::lround (designUnits * scale); }

juce::Font OvOverlay::labelFont() const
{
    // Both fonts use the rounded size times fontFactor; they differ only in the typeface flag
    // passed to ovTypeface.
    return juce::Font (juce::FontOptions (ovTypeface (true))).withHeight ((float) R (Panel::fontSize) * Panel::fontFactor).withExtraKerningFactor (Panel::kerning);
}

juce::Font OvOverlay::bodyFont() const
{
    return juce::Font (juce::FontOptions (ovTypeface (false))).withHeight ((float) R (Panel::fontSize) * Panel::fontFactor).withExtraKerningFactor (Panel::kerning);
}

juce::Rectangle<int> OvOverlay::closeMarkSquare() const
{
    const auto side = R (Panel::closeSize);
    // Worked: at scale 0.5 the side is 20, so the square spans from 40 to 20 pixels left of the
    // panel's right edge and starts 15 below its top.
    return { panel.getRight() - 2 * side, panel.getY() + R (Panel::titleTop), side, side };
}

juce::Rectangle<int> OvOverlay::closeMarkHitArea() const
{
    const auto grow = R (Panel::closeGrowth);
    const auto square = closeMarkSquare();
    // Grown by closeGrowth on every side: at scale 0.5 a 20-pixel square becomes 40 pixels.
    const auto side = juce::jmax (square.getWidth() + 2 * grow, 0);
    return { square.getX() - grow, square.getY() - grow, side, side };
}

juce::Rectangle<int> OvOverlay::centredPanel (float designWidth, float designHeight) const
{
    const auto w = R (designWidth), h = R (designHeight);
    // Centred in the host's size only; layoutOverlay adds the screen position. Worked: a 650×208
    // panel in an 800×600 host starts at (75, 196).
    return { (hostSize.width - w) / 2, (hostSize.height - h) / 2, w, h };
}

void OvOverlay::paintPanel (juce::Graphics& g) const
{
    g.setColour (ov.background);
    g.fillRect (panel);
    g.setColour (ov.frame.withAlpha (Panel::frameAlpha));
    g.drawRect (panel, 1);
}

void OvOverlay::paintCloseMark (juce::Graphics& g) const
{
    g.setColour (ov.text);
    g.setFont (bodyFont());
    g.drawText (Panel::closeMark, closeMarkSquare(), juce::Justification::centred, false);
}

void OvOverlay::paint (juce::Graphics& g)
{
    paintPanel (g);
    g.setColour (ov.text);
    g.setFont (labelFont());
    g.drawText (title, juce::Rectangle<int> (panel.getX() + R (Panel::edge), panel.getY() + R (Panel::titleTop),
                                             panel.getWidth() - R (2.0f * Panel::edge), R (Panel::titleHeight)),
                juce::Justification::centred, false);
    paintCloseMark (g);
}

void OvOverlay::resized()
{
    // The panel window is exactly the panel, so the panel fills the local area.
    panel = getLocalBounds();
    layoutContent (panel);
    // Runs after layoutContent on every resize, so colours and box states are set again for the
    // new layout.
    retheme();
}

void OvOverlay::retheme()
{
    rethemeContent();
    // Every SimpleButton child gets the same hover colour.
    for (auto* child : getChildren())
        if (auto* b = dynamic_cast<SimpleButton*> (child))
            b->hoverColour = ov.accent.withAlpha (Panel::hoverAlpha);
    repaint();
}

void OvOverlay::mouseDown (const juce::MouseEvent& e)
{
    // Only records where the press began; mouseUp decides whether to close.
    closePressed = closeMarkHitArea().contains (e.getPosition());
}

// The close mark acts when its press is released, not at the press itself: a
// panel window deleted during its own press never receives that press's
// release (the system sends it to the window that took the press), so the
// pointer would count as held down and the window's next press would be
// spent releasing it.
void OvOverlay::mouseUp (const juce::MouseEvent& e)
{
    // std::exchange clears the flag in every case, so a press that starts elsewhere and ends on
    // the mark does not close.
    if (std::exchange (closePressed, false) && closeMarkHitArea().contains (e.getPosition()) && onClose)
        onClose();   // may delete this panel: nothing may follow
}

void OvOverlay::inputAttemptWhenModal()
{
    // Closing is deferred to the message loop, so the panel is deleted only after the current
    // input has been dispatched. The SafePointer drops the call if it is already gone.
    juce::Component::SafePointer<OvOverlay> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        if (auto* o = safe.getComponent(); o != nullptr && o->onClose)
            o->onClose();
    });
}

void OvOverlay::OutsideClicks::mouseDown (const juce::MouseEvent& e)
{
    // Acts only while this panel is the modal component.
    if (owner == nullptr || juce::Component::getCurrentlyModalComponent() != owner)
        return;

    // The press's screen position is mapped into panel coordinates; presses inside the panel are
    // left to its own handlers.
    const auto p = owner->getLocalPoint (nullptr, e.getScreenPosition());
    if (owner->getLocalBounds().contains (p) || ! owner->onClose)
        return;

    // The same press may also arrive as a modal input attempt: whichever
    // runs second finds the panel gone.
    juce::Component::SafePointer<OvOverlay> safe (owner);
    juce::MessageManager::callAsync ([safe]
    {
        if (auto* o = safe.getComponent(); o != nullptr && o->onClose)
            o->onClose();
    });
}

void OvOverlay::HoverPoll::timerCallback()
{
    if (owner == nullptr)
        return;

    // The pointer is polled on every tick rather than tracked through enter and exit events.
    const auto& mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto screen = mouse.getScreenPosition();
    const auto p = owner->getLocalPoint (nullptr, screen).roundToInt();
    const auto showing = owner->isShowing();
    // A hidden panel, or a pointer beyond its screen bounds, clears the hover of every button.
    const auto inside = showing && owner->getScreenBounds().contains (screen.toInt());

    for (auto* child : owner->getChildren())
        if (auto* b = dynamic_cast<SimpleButton*> (child))
        {
            // Only buttons whose forceHover changes are repainted.
            const auto hovered = inside && b->isVisible() && b->getBounds().contains (p);
            if (b->forceHover != hovered)
            {
                b->forceHover = hovered;
                b->repaint();
            }
        }
}

//==============================================================================
PreferencesOverlay::PreferencesOverlay()
    : OvOverlay ("Preferences")
{
    for (int r = 0; r < numRows; ++r)
    {
        rowLabels[(size_t) r] = Panel::rowNames[r];
        // Each row stops at its first null name, so optionCount holds the number of boxes actually
        // added.
        for (int c = 0; c < maxOptions && Panel::optionNames[r][c] != nullptr; ++c)
        {
            optionLabels[(size_t) r][(size_t) c] = Panel::optionNames[r][c];
            auto& box = optionButtons[(size_t) r][(size_t) c];
            addAndMakeVisible (box);
            box.onClick = [this, r, c]
            {
                if (onChoose)
                    onChoose (r, c);
                sync();
            };
            // Set on every pass, so it ends as the last added option's index plus one.
            optionCount[(size_t) r] = c + 1;
        }
    }
}

void PreferencesOverlay::sync()
{
    for (int r = 0; r < numRows; ++r)
    {
        // A missing currentChoice selects option 0 in every row.
        const auto current = currentChoice ? currentChoice (r) : 0;
        for (int c = 0; c < optionCount[(size_t) r]; ++c)
            optionButtons[(size_t) r][(size_t) c].setToggleState (c == current, juce::dontSendNotification);
    }
    repaint();
}

juce::Rectangle<int> PreferencesOverlay::panelBounds() const { return centredPanel (Panel::prefsWidth, Panel::prefsHeight); }

void PreferencesOverlay::layoutContent (juce::Rectangle<int> area)
{
    const auto font = bodyFont();
    int widest = 0;
    // Empty labels measure 0, so only named options set the shared width.
    for (const auto& row : optionLabels)
        for (const auto& label : row)
            widest = juce::jmax (widest, (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, label)));

    const auto side = R (Panel::boxSide);
    // Worked: at scale 0.5 with widest 60, column 0's text is at panel x + 180 + 40 = 220, its box
    // at 220 + 5 + 60 = 285, and column 1's text at 285 + 20 + 15 = 320.
    columnTextX[0] = panel.getX() + R (Panel::rowLabelWidth) + 2 * R (Panel::edge);
    for (int c = 0; c < maxOptions; ++c)
    {
        // Each box sits a fixed distance past its column's text, whatever the text's length.
        columnBoxX[(size_t) c] = columnTextX[(size_t) c] + R (Panel::labelToBox) + widest;
        if (c + 1 < maxOptions)
            columnTextX[(size_t) c + 1] = columnBoxX[(size_t) c] + R (Panel::edge) + side;
    }

    // Rows start rowTop below the panel top and are rowHeight apart.
    const auto top = area.getY() + R (Panel::rowTop), rowH = R (Panel::rowHeight);
    for (int r = 0; r < numRows; ++r)
        for (int c = 0; c < optionCount[(size_t) r]; ++c)
            optionButtons[(size_t) r][(size_t) c].setBounds (columnBoxX[(size_t) c], top + r * rowH + (rowH - side) / 2, side, side);

    // A fresh layout shows the current choices without a click.
    sync();
}

void PreferencesOverlay::rethemeContent()
{
    for (auto& row : optionButtons)
        for (auto& box : row)
        {
            box.onColour = ov.accent;
            box.offColour = ov.boxFill;
            box.outlineColour = ov.boxOutline;
        }
}

void PreferencesOverlay::paint (juce::Graphics& g)
{
    OvOverlay::paint (g);

    const auto top = panel.getY() + R (Panel::rowTop), rowH = R (Panel::rowHeight);
    g.setColour (ov.text);
    for (int r = 0; r < numRows; ++r)
    {
        g.setFont (labelFont());
        g.drawText (rowLabels[(size_t) r], juce::Rectangle<int> (panel.getX() + R (Panel::edge), top + r * rowH, R (Panel::rowLabelWidth), rowH),
                    juce::Justification::centredRight, false);

        g.setFont (bodyFont());
        for (int c = 0; c < optionCount[(size_t) r]; ++c)
        {
            const auto box = optionButtons[(size_t) r][(size_t) c].getBounds();
            const auto x = columnTextX[(size_t) c];
            // This width works out to widest, since the box was placed labelToBox + widest past x.
            g.drawText (optionLabels[(size_t) r][(size_t) c],
                        juce::Rectangle<int> (x, box.getY(), juce::jmax (box.getX() - R (Panel::labelToBox) - x, 0), box.getHeight()),
                        juce::Justification::centredLeft, false);
        }
    }
}

juce::String PreferencesOverlay::rowLabelAt (juce::Point<int> p) const
{
    if (! panel.contains (p))
        return {};

    const auto top = panel.getY() + R (Panel::rowTop), rowH = R (Panel::rowHeight);
    for (int r = 0; r < numRows; ++r)
    {
        // A row's band is rowHeight high; a point in none of them gives an empty string.
        if (p.y < top + r * rowH || p.y >= top + (r + 1) * rowH)
            continue;
        // The columns are scanned from the left, and the first one whose text start to box right
        // edge holds the point wins.
        for (int c = 0; c < optionCount[(size_t) r]; ++c)
            if (columnTextX[(size_t) c] <= p.x && p.x < optionButtons[(size_t) r][(size_t) c].getRight())
                return optionLabels[(size_t) r][(size_t) c];
        return rowLabels[(size_t) r];
    }
    return {};
}

//==============================================================================
UpdateOverlay::UpdateOverlay (OrvaneAudioProcessor& p)
    : OvOverlay ({}), processor (p)
{
    addAndMakeVisible (downloadButton);
    // The click opens the download page and changes no setting.
    downloadButton.onClick = [] { juce::URL (OvWeb::downloadPage).launchInDefaultBrowser(); };
}

juce::Rectangle<int> UpdateOverlay::panelBounds() const { return centredPanel (Panel::updateWidth, Panel::updateHeight); }

void UpdateOverlay::layoutContent (juce::Rectangle<int> area)
{
    // Worked: in a 725-pixel panel at x 0 and scale 0.5, the box starts at 362 + 10 = 372, 100
    // below the top, and measures 29 by 15.
    downloadButton.setBounds (area.getX() + area.getWidth() / 2 + R (Panel::buttonGap), area.getY() + R (Panel::buttonTop),
                              R (Panel::buttonWidth), R (Panel::buttonHeight));
    repaint();
}

void UpdateOverlay::rethemeContent()
{
    // With both colours the same and the toggle held on, the box looks the same before and after
    // clicks.
    downloadButton.onColour = ov.matchIdle;
    downloadButton.offColour = ov.matchIdle;
    downloadButton.outlineColour = ov.boxOutline;
    downloadButton.setToggleState (true, juce::dontSendNotification);
}

void UpdateOverlay::paint (juce::Graphics& g)
{
    paintPanel (g);
    paintCloseMark (g);

    g.setFont (bodyFont());
    g.drawText ("Version " + processor.latestVersion + " is available.",
                juce::Rectangle<int> (panel.getX(), panel.getY() + R (Panel::sentenceTop), panel.getWidth(), R (Panel::titleHeight)),
                juce::Justification::centred, false);

    const auto font = labelFont();
    // The label is measured so that it can end exactly buttonGap left of the box.
    const auto w = (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, Panel::downloadLabel));
    const auto button = downloadButton.getBounds();
    g.setFont (font);
    // Right-aligned to end at the panel's centre line, mirroring the box's gap past it.
    g.drawText (Panel::downloadLabel, juce::Rectangle<int> (button.getX() - R (Panel::buttonGap) - w, button.getY(), w, button.getHeight()),
                juce::Justification::centredRight, false);
}

juce::String UpdateOverlay::rowLabelAt (juce::Point<int> p) const
{
    if (! panel.contains (p))
        return {};

    const auto button = downloadButton.getBounds();
    const auto band = R (Panel::downloadBand);
    // Both dimensions are floored at zero, so a degenerate box still gives a valid rectangle.
    if (juce::Rectangle<int> (button.getX() - band, button.getY(), juce::jmax (button.getWidth() + 2 * band, 0),
                              juce::jmax (button.getHeight(), 0)).contains (p))
        return Panel::downloadLabel;
    if (closeMarkHitArea().contains (p))
        return Panel::closeLabel;
    return {};
}

//==============================================================================
void OrvaneAudioProcessorEditor::layoutOverlay()
{
    auto* panel = dynamic_cast<OvOverlay*> (overlay.get());
    if (panel == nullptr)
        return;

    panel->scale = scale();
    panel->hostSize = { getWidth(), getHeight() };
    // scale and hostSize go in first because panelBounds reads them.
    const auto target = panel->panelBounds() + getScreenPosition();

    // Later calls only move the panel, so it is never added or made modal twice.
    if (panel->isOnDesktop())
    {
        panel->setBounds (target);
        return;
    }

    panel->setOpaque (true);
    panel->setAlwaysOnTop (true);
    panel->setVisible (true);
    panel->addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow, nullptr);
    panel->setBounds (target);
    panel->toFront (false);
    // No focus is taken here and no delete on dismissal, so overlay stays the panel's only owner.
    panel->enterModalState (false, nullptr, false);
}

void OrvaneAudioProcessorEditor::showPreferences()
{
    auto panel = std::make_unique<PreferencesOverlay>();
    auto& p = proc;
    panel->currentChoice = [&p] (int row)
    {
        const auto near = [&p] (float z) { return std::abs (p.uiZoom - z) < 0.01f; };
        switch (row)
        {
            // Worked: uiZoom 1.249 is within 0.01 of 1.25, so row 0 shows option 2.
            case 0:  return near (0.75f) ? 0 : near (1.25f) ? 2 : near (1.5f) ? 3 : 1;
            case 1:  return p.darkMode ? 1 : 0;
            case 2:  return p.hideInfo ? 1 : 0;
            case 3:  return p.hoverValues ? 0 : 1;
            default: return 0;
        }
    };
    panel->onChoose = [this] (int row, int option)
    {
        switch (row)
        {
            case 0:
                // Clamped to the four zooms before indexing.
                proc.uiZoom = OvWindowShape::zooms[(size_t) juce::jlimit (0, 3, option)];
                applyWindowSize();
                break;
            case 1:
                // Option 1 means Dark for Mode and Off for Info View, so both rows compare against
                // 1; for Hover Values, On is option 0.
                proc.darkMode = option == 1;
                applyTheme();
                break;
            case 2:
                proc.hideInfo = option == 1;
                shownInfo.clear();
                repaint();
                break;
            case 3:
                proc.hoverValues = option == 0;
                plot.repaint();
                break;
            default:
                break;
        }
        // Saved for every row, including choices that were already current.
        proc.saveGlobalSettings();
    };
    panel->onClose = [this] { closeOverlay(); };

    overlay = std::move (panel);
    layoutOverlay();
}

// A panel closed by its own close mark had the keyboard: the space bar must
// reach the window again without a click on it first.
void OrvaneAudioProcessorEditor::closeOverlay()
{
    overlay.reset();
    // Focus is taken back only while the editor is on screen.
    if (isShowing())
        grabKeyboardFocus();
}

void OrvaneAudioProcessorEditor::showUpdatePanel()
{
    auto panel = std::make_unique<UpdateOverlay> (proc);
    panel->onClose = [this]
    {
        // Marks the offered version as seen before saving; closeOverlay comes last because it
        // destroys this panel.
        proc.updateSeen = proc.latestVersion;
        proc.updateAvailable = false;
        proc.saveGlobalSettings();
        closeOverlay();
    };

    overlay = std::move (panel);
    layoutOverlay();
}
