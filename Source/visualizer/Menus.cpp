/*
 * Builds the main menu and each line group's menu, shows them asynchronously below a target, and
 * routes the chosen item to its handler. Each show sets MenuStyle's skipNextPrepare first, so the
 * style leaves these menus where the framework places them. The result callbacks hold a
 * SafePointer and do nothing if the editor is gone when the menu closes. Every handler calls
 * menuClosed before acting. lineMenuGroup names the group whose menu is open, or -1 once it
 * closes, and infoForMenuText uses it for line labels.
 */
#include "editor/PluginEditor.h"
#include "visualizer/VisualizerDesign.h"
#include "editor/EditorDesign.h"

#include <cmath>
#include <limits>

using namespace OvVisualizerDesign;

//==============================================================================
// The window's menus: the main menu below the wordmark and each line group's
// menu below its box, both drawn by MenuStyle and shown as children of the
// editor; and the help texts of menu items and panel rows.
namespace
{
    // IDs start at 1 because the framework reports 0 for a menu dismissed without a choice, which
    // mainMenuChosen's default case ignores.
    enum MainMenuItem
    {
        resetItem = 1, exportItem = 2, preferencesItem = 3, websiteItem = 4,
        playFromStartItem = 5, paletteItem = 6, hideInfoItem = 7
    };
    // A line item's ID is this plus its choice index, so choice 0 is ID 10, clear of the main
    // menu's IDs 1 to 7.
    constexpr int firstLineItem = 10;

    const juce::String updateAvailableLabel { "Update Available" };

    const juce::String websiteHelpSuffix { ": Opens the Orvane website." };
    const juce::String windowSizeHelpSuffix { ": Window size." };

}

// The help table wins; unlisted labels fall to the website text, then any label ending in "%"
// (such as "150%") as a window size, then the line labels of the open group.
juce::String OrvaneAudioProcessorEditor::infoForMenuText (const juce::String& label) const
{
    for (const auto& m : menuHelp())
        if (label == m.label)
            return m.help;

    if (label == OvWeb::websiteLabel)
        return label + websiteHelpSuffix;
    if (label.endsWith ("%"))
        return label + windowSizeHelpSuffix;

    return lineLabelInfo (label, lineMenuGroup);
}

// The target is converted to screen coordinates because the options take a screen area; the
// const_cast only names the editor as the menu's parent.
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
    // Export is greyed out while the processor cannot export.
    menu.addItem (exportItem, "Export", proc.canExport());
    menu.addItem (playFromStartItem, "Play from Start", true, proc.playFromStart);
    menu.addItem (paletteItem, proc.darkMode ? "Light Mode" : "Dark Mode");
    menu.addItem (hideInfoItem, "Hide Info View", true, proc.hideInfo);
    menu.addItem (preferencesItem, "Preferences");
    // Label and action both depend on latestVersion being set; mainMenuChosen tests it again.
    menu.addItem (websiteItem, proc.latestVersion.isNotEmpty() ? updateAvailableLabel : OvWeb::websiteLabel);
    return menu;
}

void OrvaneAudioProcessorEditor::showMenu()
{
    // Must come before the show: preparePopupMenuWindow clears the flag on its first call, keeping
    // this menu in the framework's placement below the wordmark.
    menuStyle.skipNextPrepare = true;
    juce::Component::SafePointer<OrvaneAudioProcessorEditor> safe (this);
    mainMenu().showMenuAsync (menuOptionsBelow (wordmarkRect()), [safe] (int result)
    {
        if (auto* e = safe.getComponent())
            e->mainMenuChosen (result);
    });
}

// A closed menu highlights nothing: its last item's help goes with it.
void OrvaneAudioProcessorEditor::menuClosed()
{
    menuClosedAt = OvEditorDesign::nowMs();
    // The exchange empties the style's highlighted text and clears the help line only if it held
    // one.
    if (std::exchange (menuStyle.highlighted, {}).isNotEmpty())
        offerInfo ({});
}

void OrvaneAudioProcessorEditor::mainMenuChosen (int result)
{
    // Runs on result 0 as well, so a dismissed menu still records its close.
    menuClosed();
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
            showPreferences();
            break;
        case websiteItem:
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
    proc.clearFile();
    proc.peakTarget = OvTarget::defaultDb;
    proc.refreshCap();
    proc.setGainDb (OvGain::defaultDb);
    // Restores each group's shown flag and choice from the default tables, then saves once and
    // resyncs the boxes.
    for (size_t g = 0; g < std::size (OvLines::defaultShown); ++g)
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
    // Clamped so an out-of-range group cannot index past the per-group arrays.
    const auto g = juce::jlimit (0, OvMeasure::numGroups - 1, group);
    juce::PopupMenu menu;
    menu.setLookAndFeel (const_cast<MenuStyle*> (&menuStyle));
    // (Items in the group's menu order, each with its choice.)
    for (int position = 0; position < OvMeasure::choicesIn (g); ++position)
    {
        const auto c = OvMeasure::choiceOf (OvMeasure::atMenuPosition (g, position));
        // The ID encodes the choice, not the menu position, so the menu order has no effect on
        // lineMenuChosen's mapping; the current choice is ticked.
        menu.addItem (firstLineItem + c, choiceName (g, c), true, proc.lineChoice[(size_t) g] == c);
    }
    return menu;
}

void OrvaneAudioProcessorEditor::showLineMenu (int group)
{
    const auto g = juce::jlimit (0, OvMeasure::numGroups - 1, group);
    menuStyle.skipNextPrepare = true;
    // The unclamped group is stored for help lookups; the menu and its callback use the clamped g.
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
    menuClosed();
    // Rejects 0 (dismissed) and any ID outside this group's range; with 3 choices only 10 to 12
    // pass.
    if (result < firstLineItem || result >= firstLineItem + OvMeasure::choicesIn (group))
        return;

    // Stored and saved even when it was already the choice.
    proc.lineChoice[(size_t) group] = result - firstLineItem;
    proc.saveGlobalSettings();
    plot.repaint();
    repaint();
}
