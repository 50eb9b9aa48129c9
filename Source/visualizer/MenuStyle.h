#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <utility>

// The look of every popup menu of the window: flat, in the active palette,
// in Jost scaled with the window, with a filled square as the tick mark. The
// highlighted item's text is reported so the help line can explain it.
class MenuStyle : public juce::LookAndFeel_V4
{
public:
    MenuStyle() = default;
    ~MenuStyle() override;

    std::function<void (const juce::String&)> onHighlight;   // an item's text as it is drawn highlighted; empty once it no longer is
    juce::String highlighted;                                 // the item drawn highlighted last, until drawn plain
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
