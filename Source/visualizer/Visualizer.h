#pragma once

// Included by PluginEditor.h after the palette and the controls (SimpleButton),
// which the panels use.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <utility>

class OrvaneAudioProcessor;
struct OvAnalysis;

//==============================================================================
// The visualizer: the chosen line of each shown line group over the whole
// file, from 0 dB at the top edge to -60 dB at the bottom edge, with the
// playback cursor, a frame and the hover read-out. It paints no background:
// the window shows through it. A press seeks (and a drag scrubs), a drop
// loads, a click with nothing loaded browses, and the "x" in the top-right
// corner clears the file.
//
// It keeps no copy of the analysis: every paint takes the processor's current
// one, so a new or cleared file shows on the next repaint.
class PlotView : public juce::Component,
                 public juce::FileDragAndDropTarget
{
public:
    explicit PlotView (OrvaneAudioProcessor&);

    float scale = 0.5f;
    std::function<void (const juce::File&)> onFileDropped;
    std::function<void()> onBrowse;
    std::function<void()> onClear;
    OrvaneAudioProcessor& processor;
    bool scrubbing = false;
    juce::Point<int> hoverPos { -1, -1 };

    // Off for a picture of the file (the command-line tool's plot): no
    // cursor, hover read-out or close mark, only the lines and the frame.
    bool showsControls = true;

    void paint (juce::Graphics&) override;

    // One series as a polyline across the full width, one point per pixel
    // column, broken wherever a column has no value.
    void drawSeries (juce::Graphics&, const float* values, int count, float gainDb, juce::Colour colour);

    // The cursor's x in pixels, or -1 when there is no cursor to draw.
    int cursorX() const;

    // Moves the cursor (and the playback position while playing) to the time
    // under pixel column x.
    void seekTo (int x);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The lines of the hover read-out for pixel column x: "<group>: <value>"
    // for each shown group whose column has a value, Gain added.
    juce::StringArray hoverLines (const OvAnalysis&, int x, float gainDb) const;

    //==============================================================================
    // The points that pixel column x of `width` columns covers among n, as
    // [start, end); empty when start >= end. Columns never overlap, and each
    // covers at least one point while there are any left.
    static std::pair<int, int> bucket (int x, int width, int n) noexcept;

    // The highest point of column x, or -120 when the column is empty or none
    // of its points has a value.
    static float columnValue (const float* values, int n, int x, int width) noexcept;

    // The y of a level in dB on a plot `height` pixels high: 0 dB and above
    // on the top row, -60 dB and below on the bottom row.
    static float levelToY (float level, int height) noexcept;

private:
    // A design length in pixels at the current scale, rounded half away from zero.
    int px (float designUnits) const noexcept;
    juce::Font plotFont (float designSize) const;

    // The series a group shows now and how many of its points can be read.
    std::pair<const float*, int> shownSeries (const OvAnalysis&, int group) const;

    bool isOnCloseMark (juce::Point<int> position) const;
    void drawHoverReadout (juce::Graphics&, const OvAnalysis&, float gainDb);
    void updateHover (juce::Point<int> position);
    void updatePointerShape (int x);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlotView)
};

//==============================================================================
// The look of every popup menu of the window: flat, in the active palette,
// in Jost scaled with the window, with a filled square as the tick mark. The
// highlighted item's text is reported so the help line can explain it.
class MenuStyle : public juce::LookAndFeel_V4
{
public:
    MenuStyle() = default;
    ~MenuStyle() override;

    std::function<void (const juce::String&)> onHighlight;
    float scale = 0.5f;
    bool skipNextPrepare = false;
    juce::Rectangle<int> lastTargetArea;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu,
                            const juce::String& text,
                            const juce::String& shortcutKeyText,
                            const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    void preparePopupMenuWindow (juce::Component& window) override;
    int getPopupMenuBorderSize() override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;

    // Nothing: the framework frames a menu shown inside a window a second
    // time, darker, over the outline its background already has.
    void drawResizableFrame (juce::Graphics&, int width, int height, const juce::BorderSize<int>&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuStyle)
};

//==============================================================================
// The base of the modal panels over the window: a small always-on-top window
// of its own, centred on the editor, with a title and a close mark "×". A
// press on the close mark or anywhere outside the panel closes it (onClose,
// bound by the editor); no key does. The editor owns the one open panel.
class OvOverlay : public juce::Component
{
public:
    explicit OvOverlay (const juce::String& title);
    ~OvOverlay() override;

    std::function<void()> onClose;
    float scale = 0.5f;

    // Keeps the hover look of the panel's buttons in step with the pointer.
    struct HoverPoll : juce::Timer
    {
        OvOverlay* owner = nullptr;
        void timerCallback() override;
    } hoverPoll;

    struct HostSize { int width = 0, height = 0; } hostSize;

    // Closes the panel on a press anywhere outside it.
    struct OutsideClicks : juce::MouseListener
    {
        OvOverlay* owner = nullptr;
        void mouseDown (const juce::MouseEvent&) override;
    } outsideClicks;

    juce::String title;
    juce::Rectangle<int> panel;

    virtual juce::String rowLabelAt (juce::Point<int>) const { return {}; }
    virtual juce::Rectangle<int> panelBounds() const = 0;
    virtual void layoutContent (juce::Rectangle<int> area) = 0;
    virtual void rethemeContent() {}

    // The current palette on the panel and its buttons (their hover colour).
    void retheme();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void inputAttemptWhenModal() override;

    // A design length in pixels, rounded (halves away from zero).
    int R (float designUnits) const noexcept;
    juce::Font labelFont() const;
    juce::Font bodyFont() const;
    juce::Rectangle<int> closeMarkHitArea() const;

    static constexpr int hoverPollMs = 40;

protected:
    void paintPanel (juce::Graphics&) const;       // background and frame
    void paintCloseMark (juce::Graphics&) const;
    juce::Rectangle<int> closeMarkSquare() const;
    juce::Rectangle<int> centredPanel (float designWidth, float designHeight) const;

private:
    bool closePressed = false;   // the press under way began on the close mark

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OvOverlay)
};

// The Preferences panel: four rows of exclusive options (Window Size, Mode,
// Info View, Hover Values), each applied and saved at once.
class PreferencesOverlay : public OvOverlay
{
public:
    PreferencesOverlay();

    static constexpr int numRows = 4, maxOptions = 4;

    std::function<void (int row, int option)> onChoose;
    std::function<int (int row)> currentChoice;
    std::array<juce::String, numRows> rowLabels;
    std::array<std::array<juce::String, maxOptions>, numRows> optionLabels;
    std::array<std::array<SimpleButton, maxOptions>, numRows> optionButtons;
    std::array<int, numRows> optionCount {};
    std::array<int, maxOptions> columnTextX {}, columnBoxX {};   // where each column's option text and box start

    void sync();
    void paint (juce::Graphics&) override;
    juce::String rowLabelAt (juce::Point<int>) const override;
    juce::Rectangle<int> panelBounds() const override;
    void layoutContent (juce::Rectangle<int> area) override;
    void rethemeContent() override;
};

// The panel that tells of a newer version, with a button to the download page.
class UpdateOverlay : public OvOverlay
{
public:
    explicit UpdateOverlay (OrvaneAudioProcessor&);

    OrvaneAudioProcessor& processor;
    SimpleButton downloadButton;

    void paint (juce::Graphics&) override;
    juce::String rowLabelAt (juce::Point<int>) const override;
    juce::Rectangle<int> panelBounds() const override;
    void layoutContent (juce::Rectangle<int> area) override;
    void rethemeContent() override;
};
