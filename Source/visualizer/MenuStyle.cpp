#include "editor/PluginEditor.h"
#include "visualizer/VisualizerDesign.h"

#include <cmath>
#include <limits>

using namespace OvVisualizerDesign;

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
        highlighted = text;
        if (onHighlight)
            onHighlight (text);

        colour = ov.background;
    }
    else if (text == highlighted)
    {
        // ... and the moment it is no longer: the pointer left the menu, or
        // the window, whatever the help line made of it meanwhile.
        highlighted.clear();
        if (onHighlight)
            onHighlight ({});
    }

    if (! isActive)
        colour = colour.withAlpha (Menu::inactiveAlpha);

    const auto inset = OvDesignUnits::truncated (Menu::textInset, scale);
    const auto textWidth = juce::jmax (juce::jmax (area.getWidth() - inset, 0) - OvDesignUnits::truncated (Menu::tickSpace, scale), 0);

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
    idealHeight = OvDesignUnits::rounded (Menu::itemHeight, scale);
    idealWidth = juce::jmax (OvDesignUnits::truncated (Menu::minWidth, scale),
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

void MenuStyle::drawResizableFrame (juce::Graphics&, int, int, const juce::BorderSize<int>&) {}
