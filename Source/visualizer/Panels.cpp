/*
 * Puts the editor's modal panels in their own desktop windows over the editor. showPreferences and
 * showUpdatePanel each build a panel, wire its callbacks to the processor's settings, store it in
 * overlay and call layoutOverlay. layoutOverlay sizes the panel from the editor, places it on
 * screen and, on the first call only, adds it to the desktop and makes it modal. Closing resets
 * overlay, which destroys the panel window, and then returns the keyboard to the editor.
 */
#include "editor/PluginEditor.h"
#include "visualizer/VisualizerDesign.h"
#include "visualizer/UpdateOverlay.h"

#include <cmath>
#include <limits>

using namespace OvVisualizerDesign;

// Showing the panels over the window.
void OrvaneAudioProcessorEditor::layoutOverlay()
{
    auto* panel = dynamic_cast<OvOverlay*> (overlay.get());
    if (panel == nullptr)
        return;

    panel->scale = scale();
    panel->hostSize = { getWidth(), getHeight() };
    // panelBounds reads scale and hostSize, so both are set first; adding the editor's screen
    // position puts the panel over the editor wherever it sits.
    const auto target = panel->panelBounds() + getScreenPosition();

    // A panel already on the desktop is only moved, so a later call is never added or made modal
    // twice.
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
    // The panel does not take focus here and is not deleted on dismissal, so overlay keeps
    // ownership.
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
            // uiZoom is a float, so presets match within 0.01; a zoom near none of 0.75, 1.25 and
            // 1.5 shows as option 1.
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
                // Clamped to 0..3 before it indexes zooms.
                proc.uiZoom = OvWindowShape::zooms[(size_t) juce::jlimit (0, 3, option)];
                applyWindowSize();
                break;
            case 1:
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
        // Reached after every row, so a repeated choice is saved again.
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
    takeKeyboardBack();
}

void OrvaneAudioProcessorEditor::showUpdatePanel()
{
    auto panel = std::make_unique<UpdateOverlay> (proc);
    panel->onClose = [this]
    {
        // closeOverlay comes last because it destroys the panel that holds this callback.
        proc.updateSeen = proc.latestVersion;
        proc.updateAvailable = false;
        proc.saveGlobalSettings();
        closeOverlay();
    };

    overlay = std::move (panel);
    layoutOverlay();
}
