#pragma once

#include "processor/PluginProcessor.h"
#include "editor/DesignUnits.h"
#include "editor/SimpleButton.h"
#include "editor/Theme.h"
#include "editor/ValueLabel.h"
#include "editor/WindowShape.h"
#include "visualizer/MenuStyle.h"
#include "visualizer/Overlay.h"
#include "visualizer/PlotView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>

//==============================================================================
// The plug-in window: the visualizer, transport, line boxes, Match Target
// and the two value boxes, laid out on the design grid and kept in step with
// the processor by a 33 ms timer. Everything lasting lives in the processor.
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
    int T (float designUnits) const noexcept { return OvDesignUnits::truncated (designUnits, scale()); }
    // Where the design's frame begins: 0, unless a host gave the editor more
    // width than its height lets the layout use, where the frame is centred.
    int frameLeft() const noexcept;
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
    void takeKeyboardBack();   // (message thread)
    void menuClosed();         // (message thread)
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
        juce::String label;
        juce::String help;
    };
    static juce::Span<const LabelHelp> menuHelp();
    static juce::Span<const LabelHelp> lineMenuHelp();
    void resetAll();

    // The help line: the names and help texts of the nine lines, the text
    // for a component under the pointer, and the candidate text.
    static juce::String choiceName (int group, int choice);
    static juce::String choiceInfo (int group, int choice);       // the line's help ("True Peak: ...")
    static juce::String choiceMenuInfo (int group, int choice);   // its line menu item's ("True: ...")
    // The help of a line menu's label: one group's own, or, for a label
    // several groups share ("Integrated"), the open menu's (`openGroup`;
    // with none open, the loudness group's). Empty for any other label.
    static juce::String lineLabelInfo (const juce::String& label, int openGroup);
    // Why a menu item is off, for the help line (empty where it is on, or
    // has no reason to give), and the menu item a component is. (Message thread.)
    juce::String whyMenuItemIsOff (const juce::String& label) const;
    static juce::String menuItemUnder (juce::Component* c);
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
