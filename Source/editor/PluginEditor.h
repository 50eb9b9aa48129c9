#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>

//==============================================================================
// Colours of the window. Every painting routine reads the active palette `ov`
// by entry name at paint time; the editor's applyTheme copies one of the two
// fixed schemes into it, whole. The positions marked spare are carried along
// but read by nobody.
struct Palette
{
    juce::Colour background, text, accent, lufsLine, rmsLine, spare5, frame, spare7, spare8, spare9, spare10,
                 boxFill, boxOutline, matchIdle, transportIdle, spare15, spare16, peakLine, infoInk;
};

extern const Palette ovLight;
extern const Palette ovDark;
extern Palette ov;

// Jost Regular, or Jost Medium when `medium`, from the embedded font data:
// each created once per process, on first use.
juce::Typeface::Ptr ovTypeface (bool medium);

// The window's design grid: every length is given in units of a grid this
// wide and high, scaled by window width / designWidth.
namespace OvDesign
{
    constexpr float width = 2183.0f;
    constexpr float height = 700.0f;
}

// Regular Jost of a design size at scale s, as text of the window uses it
// (1.05 times the size), and the readout row's font (exactly the size).
juce::Font ovScaledFont (float s, float size);
juce::Font ovRowFont (float s);

// A click that opens a popup menu: the right button, or Ctrl held, on every
// platform (the framework counts Ctrl only on macOS).
inline bool ovIsPopupClick (const juce::ModifierKeys& mods) noexcept { return mods.isRightButtonDown() || mods.isCtrlDown(); }

//==============================================================================
// A flat button drawn as a filled or outlined rectangle, or a right-pointing
// triangle, in colours its owner gives it. It never takes keyboard focus, so
// clicking it leaves the space bar to the window.
class SimpleButton : public juce::Button
{
public:
    SimpleButton();

    juce::Colour onColour { juce::Colours::grey };
    juce::Colour offColour { juce::Colours::transparentBlack };
    juce::Colour outlineColour;
    bool triangle = false;
    std::function<void()> onRightClick;
    std::function<void()> onDoubleClick;
    juce::Colour hoverColour { 0 };
    bool forceHover = false;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool isHighlighted, bool isDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleButton)
};

// A number box that shows no text of its own (its owner paints the number
// under it): vertical drags step the value, 4 pixels a step (a tenth of a
// step with Shift), a double-click resets it, and a single click opens a text
// field for typing after 250 ms.
class ValueLabel : public juce::Label,
                   private juce::Timer
{
public:
    ValueLabel();

    std::function<double()> getValue;
    std::function<void (double)> setValue;
    std::function<void()> onReset;
    std::function<double()> getStep;
    juce::Justification editorJustification { juce::Justification::centredLeft };

    double dragValue = 0.0;
    double lastSentValue = -1e99;
    int lastSteps = 0;
    bool dragging = false;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    static constexpr int pixelsPerStep = 4;
    static constexpr int clickToTypeMs = 250;

protected:
    void editorShown (juce::TextEditor*) override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueLabel)
};

// The visualizer, menu look and panels, which use the palette and controls.
#include "visualizer/Visualizer.h"

//==============================================================================
// The plug-in window: the visualizer, transport, line boxes, Match Target
// and the two value boxes, laid out on the design grid and kept in step with
// the processor by a 33 ms timer. Everything lasting lives in the processor.
// The window's shape, for every host that lets the plug-in constrain its
// window: from the smallest size to the largest, the height follows the width
// (the design's four sizes exactly, proportional between them). A resize by
// the height alone takes the width that height belongs to.
class OvWindowShape : public juce::ComponentBoundsConstrainer
{
public:
    OvWindowShape();

    // The four sizes: the design grid at half size times each zoom.
    static constexpr std::array<float, 4> zooms { 0.75f, 1.0f, 1.25f, 1.5f };
    static juce::Point<int> sizeAtZoom (float zoom);
    static int heightForWidth (int width);
    static int widthForHeight (int height);

    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                      bool isStretchingBottom, bool isStretchingRight) override;
};

class OrvaneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::FileDragAndDropTarget,
                                   private juce::Timer,
                                   private juce::FocusChangeListener,
                                   private juce::ComponentListener
{
public:
    explicit OrvaneAudioProcessorEditor (OrvaneAudioProcessor&);
    ~OrvaneAudioProcessorEditor() override;

    static constexpr int numItems = 8;

    OrvaneAudioProcessor& proc;
    PlotView plot;
    SimpleButton playButton;
    SimpleButton stopButton;
    std::array<SimpleButton, OvMeasure::numGroups> lineBoxes;
    SimpleButton matchButton;
    ValueLabel gainBox;
    ValueLabel targetBox;
    MenuStyle menuStyle;
    OvWindowShape windowShape;
    std::unique_ptr<juce::Component> overlay;
    std::array<juce::Rectangle<int>, numItems> itemRects, labelRects, boxRects, valueRects;
    double menuClosedAt = 0.0;
    int lineMenuGroup = -1;
    bool updatePanelShown = false;
    std::uint64_t stateFingerprint = 0;
    int lastStatusSerial = 0;
    juce::String statusText;
    double statusUntil = 0.0;
    juce::String shownInfo;
    juce::String pendingInfo;
    double infoDwell = 0.0;
    bool pointerInWindow = false;   // as the help line's last tick saw it
    bool resizingItself = false;    // applyWindowSize under way

    // Layout and look.
    void applyWindowSize();

    // The window scale a screen of this usable height can show: the saved
    // zoom when it fits, else the largest that does.
    static float zoomForScreen (float zoom, int usableHeight);
    void resized() override;
    void applyTheme();
    void syncBoxes();
    // The design-to-pixel factor: the width's, unless a host made the window
    // lower than its shape, where the height's keeps every row inside it.
    float scale() const noexcept;

    // Where the visualizer lies in a window of design-to-pixel factor s.
    static juce::Rectangle<int> plotBoundsFor (float s) noexcept;
    int T (float designUnits) const noexcept { return (int) (designUnits * scale()); }
    juce::Font scaledFont (float size) const;
    juce::Font rowFont() const;
    juce::Rectangle<int> wordmarkRect() const;
    void layoutOverlay();

    // Painting (the window's own layers), and the help line's text as painted.
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    juce::GlyphArrangement infoLineGlyphs (const juce::String& text) const;

    // Timer, keyboard, clicks and files.
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void requestLoad (const juce::File& file);
    void chooseFile();
    void exportFile();

    // The state the window shows, as one number: a tick whose fingerprint has
    // not changed repaints nothing.
    std::uint64_t fingerprint() const;

    // Menus: the main menu below the wordmark, a line group's menu below its
    // box, and the help texts of menu items and panel rows.
    void showMenu();
    void showLineMenu (int group);
    juce::PopupMenu mainMenu() const;
    juce::PopupMenu lineMenu (int group) const;
    void mainMenuChosen (int result);          // the main menu's result, 0 when dismissed
    void lineMenuChosen (int group, int result);
    juce::PopupMenu::Options menuOptionsBelow (juce::Rectangle<int> area) const;
    juce::String infoForMenuText (const juce::String& label) const;

    // The help texts of menu items and panel rows, as infoForMenuText
    // compares them: the first table, then the website label and any
    // "NN%" window size, then the second; "Integrated" follows the open
    // line menu.
    struct LabelHelp
    {
        const char* label;
        const char* help;
    };
    static juce::Span<const LabelHelp> menuHelp();
    static juce::Span<const LabelHelp> lineMenuHelp();
    void resetAll();

    // The help line: the names and help texts of the nine lines, the text
    // for a component under the pointer, and the candidate text.
    static juce::String choiceName (int group, int choice);
    static juce::String choiceInfo (int group, int choice);
    juce::String infoForComponent (const juce::Component* component, juce::Point<int> editorPoint) const;
    void offerInfo (const juce::String& text);
    void updateInfo();

    // The panels over the window: each replaces the one open; closing one
    // hands the keyboard back to the window.
    void showPreferences();
    void showUpdatePanel();
    void closeOverlay();

    // The file choosers, held so that a test can see what was proposed.
    std::shared_ptr<juce::FileChooser> chooser;

private:
    void timerCallback() override;
    void globalFocusChanged (juce::Component* focused) override;

    // The system's window that holds the editor, where there is one (the
    // Standalone's): kept in the editor's shape when the system resizes it.
    void parentHierarchyChanged() override;
    void componentMovedOrResized (juce::Component& window, bool wasMoved, bool wasResized) override;
    void fitHoldingWindow();
    juce::Component::SafePointer<juce::Component> holdingWindow;
    double windowFitDueMs = 0.0;
    void setUpValueBox (ValueLabel& box, std::function<double()> getter, std::function<void (double)> setter,
                        double resetValue, double step);

    static constexpr int tickMs = 33;
    static constexpr int statusShownMs = 2000;

    JUCE_DECLARE_WEAK_REFERENCEABLE (OrvaneAudioProcessorEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneAudioProcessorEditor)
};
