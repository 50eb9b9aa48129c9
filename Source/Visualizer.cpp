#include "Visualizer.h"
#include "PluginEditor.h"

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
        // and closeMarkHeight high in the top-right corner; the "x" is drawn
        // right-aligned in it, closeMarkInset short of the right edge.
        constexpr float closeMarkWidth = 70.0f;
        constexpr float closeMarkInset = 28.0f;
        constexpr float closeMarkHeight = 50.0f;
        constexpr float closeMarkFontSize = 32.0f;
        constexpr float hintFontSize = 36.0f;

        // The hover read-out (design units).
        constexpr float readoutFontSize = 36.0f;
        constexpr float readoutLineHeight = 40.0f;
        constexpr float readoutMargin = 10.0f;

        // Plain pixels: thin strokes stay thin at every window size.
        constexpr float lineThickness = 1.0f;
        constexpr float frameThickness = 1.5f;
        constexpr int cursorWidth = 3;
        constexpr int pointerLineWidth = 1;

        // How close the pointer must be to the cursor to show that it can be
        // grabbed; only a hint, since a press anywhere seeks.
        constexpr int grabDistance = 8;

        constexpr juce::uint8 frameAlpha = 0x80;

        const juce::String closeMarkText { "x" };
        const juce::String dropHint { "Drag file here or click to load" };
        const char* const groupNames[OvMeasure::numGroups] { "True Peak", "LUFS", "RMS" };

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

    const auto pointsPerColumn = (double) n / (double) width;
    auto start = (int) std::floor (x * pointsPerColumn);
    auto end = (int) std::floor ((x + 1) * pointsPerColumn);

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
    const auto t = level < Plot::bottomEdgeDb ? 1.0f : -juce::jmin (level, 0.0f) / -Plot::bottomEdgeDb;
    return (float) (height - 1) * t;
}

//==============================================================================
std::pair<const float*, int> PlotView::shownSeries (const OvAnalysis& analysis, int group) const
{
    const auto choice = juce::jlimit (0, OvMeasure::choicesPerGroup - 1, processor.lineChoice[(size_t) group].load());
    const auto& series = analysis.series[(size_t) OvMeasure::index (group, choice)];
    return { series.data(), juce::jmin (analysis.numPoints, (int) series.size()) };
}

void PlotView::paint (juce::Graphics& g)
{
    const auto analysis = processor.getAnalysis();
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
                drawSeries (g, values, count, gainDb, Plot::groupColour (group));
            }
        }
    }

    if (const auto x = cursorX(); x >= 0)
    {
        g.setColour (ov.accent);
        g.fillRect (x - Plot::cursorWidth / 2, 0, Plot::cursorWidth, getHeight());
    }

    if (processor.hoverValues && hoverPos.x >= 0 && hasPoints)
    {
        g.setColour (ov.text);
        g.fillRect (hoverPos.x, 0, Plot::pointerLineWidth, getHeight());
        drawHoverReadout (g, *analysis, gainDb);
    }

    g.setColour (ov.frame.withAlpha (Plot::frameAlpha));
    g.drawRect (bounds.toFloat(), Plot::frameThickness);

    g.setColour (ov.text);
    if (processor.fileLoaded)
    {
        const auto closeWidth = px (Plot::closeMarkWidth);
        g.setFont (plotFont (Plot::closeMarkFontSize));
        g.drawText (Plot::closeMarkText,
                    juce::Rectangle<int> (getWidth() - closeWidth, 0,
                                          juce::jmax (closeWidth - px (Plot::closeMarkInset), 0),
                                          px (Plot::closeMarkHeight)),
                    juce::Justification::centredRight);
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
        if (value <= ovNoValueDb)
        {
            penDown = false;
            continue;
        }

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
        const juce::ScopedLock sl (processor.infoLock);
        if (processor.fileSampleRate > 0.0)
            duration = (double) processor.fileLength / processor.fileSampleRate;
    }

    if (! processor.fileLoaded || processor.getAnalysis() == nullptr || duration <= 0.0)
        return -1;

    const auto position = processor.playing ? processor.playPos.load() : processor.cursorPos.load();
    const auto seconds = (double) position / juce::jmax (processor.hostSampleRate.load(), 1.0);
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
        if (processor.fileSampleRate <= 0.0)
            return;

        duration = (double) processor.fileLength / processor.fileSampleRate;
    }

    const auto width = getWidth();
    if (duration <= 0.0 || width < 2)
        return;

    const auto fraction = juce::jlimit (0.0, 1.0, (double) x / (double) (width - 1));
    const auto position = (juce::int64) (duration * fraction * processor.hostSampleRate.load());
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
    if (position == hoverPos)
        return;

    hoverPos = position;
    if (processor.hoverValues)
        repaint();
}

void PlotView::updatePointerShape (int x)
{
    const auto cursorAt = cursorX();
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
    if (scrubbing)
        seekTo (e.x);

    updateHover (e.getPosition());
}

void PlotView::mouseUp (const juce::MouseEvent& e)
{
    scrubbing = false;
    updatePointerShape (e.x);
}

bool PlotView::isInterestedInFileDrag (const juce::StringArray& files)
{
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
    if (isSeparator)
        return;

    auto colour = ov.text;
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

    if (! isActive)
        colour = colour.withAlpha (Menu::inactiveAlpha);

    const auto inset = truncated (Menu::textInset, scale);
    const auto textWidth = juce::jmax (juce::jmax (area.getWidth() - inset, 0) - truncated (Menu::tickSpace, scale), 0);

    g.setColour (colour);
    g.setFont (getPopupMenuFont());
    g.drawText (text, area.getX() + inset, area.getY(), textWidth, area.getHeight(),
                juce::Justification::centredLeft, true);

    if (isTicked)
    {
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

//==============================================================================
// The window's menus: the main menu below the wordmark and each line group's
// menu below its box, both drawn by MenuStyle and shown as children of the
// editor; and the help texts of menu items and panel rows.
namespace
{
    enum MainMenuItem
    {
        resetItem = 1, exportItem = 2, preferencesItem = 3, websiteItem = 4,
        playFromStartItem = 5, paletteItem = 6, hideInfoItem = 7
    };
    constexpr int firstLineItem = 10;

    const juce::String updateAvailableLabel { "Update Available" };

    const juce::String integratedLabel { "Integrated" };
    const juce::String integratedRmsHelp { "Integrated: Average level of the whole file with no ear weighting, in dBFS." };
    const juce::String integratedLufsHelp { "Integrated: Perceived loudness of the whole file, in LUFS (ITU BS.1770)." };
    const juce::String websiteHelpSuffix { ": Opens the Orvane website." };
    const juce::String windowSizeHelpSuffix { ": Window size." };
    constexpr int rmsGroup = 2;

    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
}

juce::String OrvaneAudioProcessorEditor::infoForMenuText (const juce::String& label) const
{
    for (const auto& m : menuHelp())
        if (label == m.label)
            return m.help;

    if (label == OvWeb::websiteLabel)
        return label + websiteHelpSuffix;
    if (label.endsWith ("%"))
        return label + windowSizeHelpSuffix;

    for (const auto& m : lineMenuHelp())
        if (label == m.label)
            return m.help;

    if (label == integratedLabel)
        return lineMenuGroup == rmsGroup ? integratedRmsHelp : integratedLufsHelp;
    return {};
}

juce::PopupMenu::Options OrvaneAudioProcessorEditor::menuOptionsBelow (juce::Rectangle<int> area) const
{
    return juce::PopupMenu::Options()
        .withTargetScreenArea (localAreaToGlobal (area))
        .withPreferredPopupDirection (juce::PopupMenu::Options::PopupDirection::downwards)
        .withParentComponent (const_cast<OrvaneAudioProcessorEditor*> (this));
}

juce::PopupMenu OrvaneAudioProcessorEditor::mainMenu() const
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (const_cast<MenuStyle*> (&menuStyle));
    menu.addItem (resetItem, "Reset");
    menu.addItem (exportItem, "Export", proc.canExport());
    menu.addItem (playFromStartItem, "Play from Start", true, proc.playFromStart);
    menu.addItem (paletteItem, proc.darkMode ? "Light Mode" : "Dark Mode");
    menu.addItem (hideInfoItem, "Hide Info View", true, proc.hideInfo);
    menu.addItem (preferencesItem, "Preferences");
    menu.addItem (websiteItem, proc.latestVersion.isNotEmpty() ? updateAvailableLabel : OvWeb::websiteLabel);
    return menu;
}

void OrvaneAudioProcessorEditor::showMenu()
{
    menuStyle.skipNextPrepare = true;
    juce::Component::SafePointer<OrvaneAudioProcessorEditor> safe (this);
    mainMenu().showMenuAsync (menuOptionsBelow (wordmarkRect()), [safe] (int result)
    {
        if (auto* e = safe.getComponent())
            e->mainMenuChosen (result);
    });
}

void OrvaneAudioProcessorEditor::mainMenuChosen (int result)
{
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
            if (showPreferences)
                showPreferences();
            break;
        case websiteItem:
            if (proc.latestVersion.isNotEmpty())
            {
                if (showUpdatePanel)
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
    const auto g = juce::jlimit (0, OvMeasure::numGroups - 1, group);
    juce::PopupMenu menu;
    menu.setLookAndFeel (const_cast<MenuStyle*> (&menuStyle));
    for (int c = 0; c < OvMeasure::choicesPerGroup; ++c)
        menu.addItem (firstLineItem + c, choiceName (g, c), true, proc.lineChoice[(size_t) g] == c);
    return menu;
}

void OrvaneAudioProcessorEditor::showLineMenu (int group)
{
    const auto g = juce::jlimit (0, OvMeasure::numGroups - 1, group);
    menuStyle.skipNextPrepare = true;
    lineMenuGroup = group;

    juce::Component::SafePointer<OrvaneAudioProcessorEditor> safe (this);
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
    if (result < firstLineItem || result >= firstLineItem + OvMeasure::choicesPerGroup)
        return;

    // Stored and saved even when it was already the choice.
    proc.lineChoice[(size_t) group] = result - firstLineItem;
    proc.saveGlobalSettings();
    plot.repaint();
    repaint();
}
