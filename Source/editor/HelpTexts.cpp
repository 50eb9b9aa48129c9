#include "editor/PluginEditor.h"
#include "editor/EditorDesign.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

using namespace OvEditorDesign;

// The help line, and every help text of the window in one place.
namespace
{
    // A line's labels and help: its measurement's row.
    const OvMeasure::Row& lineTextsOf (int group, int choice)
    {
        const auto g = juce::jlimit (0, OvMeasure::numGroups - 1, group);
        return OvMeasure::rows[OvMeasure::index (g, OvLines::limitChoice (g, choice))];
    }

    // Help texts of the window's own controls and areas.
    namespace Help
    {
        const juce::String visualizer { "Visualizer: Shows the selected lines over time, 0 dB at the top and -60 at the bottom. Drop a file here or click to load one." };
        const juce::String play { "Play: Plays the file from the cursor. Spacebar also plays and stops." };
        const juce::String stop { "Stop: Stops playback. Play from Start in the menu sets whether the cursor goes back to where it started. Double-click to go back to the beginning." };
        const juce::String boxSuffix { " Click to show or hide the line; right-click to choose another." };
        const juce::String labelSuffix { " Click the box to show or hide the line; right-click to choose another." };
        const juce::String match { "Match Target: Sets Gain so the file's highest true peak lands on Target Peak Max. Click again to put Gain back." };
        const juce::String gain { "Gain: Level added to the output, in dB. Drag to change, Shift-drag for fine control, double-click for 0. Click to type. Can't take the file past Target Peak Max." };
        const juce::String target { "Target Peak Max: Where Match Target puts the file's highest true peak, in dBTP. -0.1 or lower. Drag to change, click to type." };
        const juce::String mainMenu { "Main Menu: Opens the menu." };
        const juce::String filePeak { "File Peak Max: The file's highest true peak with Gain applied, in dBTP. Match Target puts it on Target Peak Max." };
        const juce::String integrated { "Integrated LUFS: Perceived loudness of the whole file with Gain applied, in LUFS (ITU BS.1770)." };

        // Export, when it is off: why, and what to do.
        const juce::String exportLabel { "Export" };
        const juce::String exportOffAbovePeak { "Export: Off: with this Gain the file's highest true peak would pass 0 dBTP. Lower Gain, or click Match Target." };
        const juce::String exportOffWithoutAudio { "Export: Off until a file with audio above silence is loaded." };
        const juce::String exportOffWhileBusy { "Export: Off while a file loads or exports." };
    }

    // Menu items and panel rows: exact labels and their help, in the order
    // they are compared.
    const OrvaneAudioProcessorEditor::LabelHelp menuHelpTexts[] {
        { "Reset", "Reset: Clears the file and returns Gain, Target Peak Max and the lines to their defaults." },
        { "Export", "Export: Saves the file with Gain applied as a 24-bit WAV." },
        { "Play from Start", "Play from Start: Stop puts the cursor back where playback started. Off, Play resumes where it stopped." },
        { "Dark Mode", "Dark Mode: The dark palette. Shift-click the Orvane menu to toggle." },
        { "Light Mode", "Light Mode: The light palette. Shift-click the Orvane menu to toggle." },
        { "Hide Info View", "Hide Info View: Hides this line of help at the bottom of the window." },
        { "Preferences", "Preferences: Window size, mode, info view and hover values." },
        { "Update Available", "Update Available: A newer version of Orvane is out. Opens the download page." },
        { "Download", "Download: Opens the download page." },
        { "Close", "Close: Closes the panel." },
        { "Window Size", "Window Size: Size of the plugin window." },
        { "Mode", "Mode: Light or dark mode. Shift-click the Orvane menu to toggle." },
        { "Info View", "Info View: This line of help at the bottom of the window." },
        { "Light", "Light: The light palette." },
        { "Dark", "Dark: The dark palette." },
        { "On", "On: Turns it on." },
        { "Off", "Off: Turns it off." },
    };

    // Rows of the Preferences panel compared after the line menus' labels.
    const OrvaneAudioProcessorEditor::LabelHelp panelRowHelpTexts[] {
        { "Hover Values", "Hover Values: Shows the lines' values under the pointer on the visualizer." },
    };

    // The help line shows a text once it has stayed the same this long,
    // counted in ticks of 1/30 s (the 13th tick after a change).
    constexpr double infoTickSeconds = 1.0 / 30.0;
    constexpr float infoDwellSeconds = 0.4f;

}

juce::Span<const OrvaneAudioProcessorEditor::LabelHelp> OrvaneAudioProcessorEditor::menuHelp() { return menuHelpTexts; }
// Every line menu label that one group alone has (one that several share,
// "Integrated", follows the open menu: see lineLabelInfo), then the
// panel's rows.
juce::Span<const OrvaneAudioProcessorEditor::LabelHelp> OrvaneAudioProcessorEditor::lineMenuHelp()
{
    static const auto rows = []
    {
        std::vector<LabelHelp> all;
        const auto rowsWith = [] (const char* label)
        {
            return std::count_if (std::begin (OvMeasure::rows), std::end (OvMeasure::rows),
                                  [label] (const OvMeasure::Row& r) { return std::strcmp (r.menuLabel, label) == 0; });
        };
        for (const auto& r : OvMeasure::rows)
            if (rowsWith (r.menuLabel) == 1)
                all.push_back ({ r.menuLabel, choiceMenuInfo (OvMeasure::groupOf (r.index), OvMeasure::choiceOf (r.index)) });
        all.insert (all.end(), std::begin (panelRowHelpTexts), std::end (panelRowHelpTexts));
        return all;
    }();
    return { rows.data(), rows.size() };
}

juce::String OrvaneAudioProcessorEditor::lineLabelInfo (const juce::String& label, int openGroup)
{
    for (const auto& m : lineMenuHelp())
        if (label == m.label)
            return m.help;

    constexpr int rmsGroup = OvMeasure::groupOf (OvMeasure::rmsIntegrated);
    constexpr int loudnessGroup = OvMeasure::groupOf (OvMeasure::lufsIntegrated);
    const auto group = openGroup == rmsGroup ? rmsGroup : loudnessGroup;
    for (int c = 0; c < OvMeasure::choicesIn (group); ++c)
        if (label == choiceName (group, c))
            return choiceMenuInfo (group, c);
    return {};
}

juce::String OrvaneAudioProcessorEditor::choiceName (int group, int choice)
{
    return lineTextsOf (group, choice).menuLabel;
}

juce::String OrvaneAudioProcessorEditor::choiceInfo (int group, int choice)
{
    const auto& t = lineTextsOf (group, choice);
    return juce::String (t.title) + ": " + t.description;
}

juce::String OrvaneAudioProcessorEditor::choiceMenuInfo (int group, int choice)
{
    const auto& t = lineTextsOf (group, choice);
    return juce::String (t.menuLabel) + ": " + t.description;
}

juce::String OrvaneAudioProcessorEditor::infoForComponent (const juce::Component* c, juce::Point<int> p) const
{
    const auto lineInfo = [this] (int g) { return choiceInfo (g, proc.lineChoice[(size_t) g].load()); };

    if (c == &plot)
    {
        if (! proc.fileLoaded)
            return Help::visualizer;
        // Past two channels, what was measured and what plays.
        const auto name = proc.loadedFile().name;
        if (const auto a = proc.getAnalysis(); a != nullptr && a->fileChannels > 2)
            return name + ": " + (a->numChannels == a->fileChannels ? "all " + juce::String (a->numChannels)
                                                                     : "the first " + juce::String (a->numChannels) + " of " + juce::String (a->fileChannels))
                   + " channels measured, the first 2 played.";
        return name;
    }
    if (c == &playButton) return Help::play;
    if (c == &stopButton) return Help::stop;
    for (int g = 0; g < OvMeasure::numGroups; ++g)
        if (c == &lineBoxes[(size_t) g])
            return lineInfo (g) + Help::boxSuffix;
    if (c == &matchButton) return Help::match;
    if (c == &gainBox) return Help::gain;
    if (c == &targetBox) return Help::target;
    if (c != this)
        return {};

    if (wordmarkRect().contains (p))
        return Help::mainMenu;

    const auto inItem = [&] (int i) { return labelRects[(size_t) i].contains (p) || valueRects[(size_t) i].contains (p); };
    for (int g = 0; g < OvMeasure::numGroups; ++g)
        if (inItem (g))
            return lineInfo (g) + Help::labelSuffix;
    if (inItem (filePeakItem)) return Help::filePeak;
    if (inItem (integratedItem)) return Help::integrated;
    if (inItem (targetItem)) return Help::target;
    if (inItem (matchItem)) return Help::match;
    if (inItem (gainItem)) return Help::gain;
    return {};
}

juce::String OrvaneAudioProcessorEditor::whyMenuItemIsOff (const juce::String& label) const
{
    if (label != Help::exportLabel || proc.canExport())
        return {};
    if (proc.busy)
        return Help::exportOffWhileBusy;
    if (const auto a = proc.getAnalysis(); a == nullptr || a->maxima[OvMeasure::truePeak] <= ovNoValueDb)
        return Help::exportOffWithoutAudio;
    return Help::exportOffAbovePeak;
}

// The label of the item of the open menu a component is (the framework
// titles each item with it for accessibility, those that are off too), or
// nothing.
juce::String OrvaneAudioProcessorEditor::menuItemUnder (juce::Component* c)
{
    auto* menu = juce::Component::getCurrentlyModalComponent();
    auto* handler = menu != nullptr && c != nullptr && menu->isParentOf (c) ? c->getAccessibilityHandler() : nullptr;
    return handler != nullptr ? handler->getTitle() : juce::String();
}

void OrvaneAudioProcessorEditor::offerInfo (const juce::String& text)
{
    if (text == pendingInfo)
        return;

    pendingInfo = text;
    infoDwell = 0.0;
    if (shownInfo.isNotEmpty())
    {
        shownInfo.clear();
        repaint();
    }
}

void OrvaneAudioProcessorEditor::updateInfo()
{
    const auto& mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto screenPos = mouse.getScreenPosition().roundToInt();

    if (overlay != nullptr && overlay->isShowing() && overlay->getScreenBounds().contains (screenPos))
    {
        // Panels answer for their rows.
        if (auto* panel = dynamic_cast<OvOverlay*> (overlay.get()))
            offerInfo (infoForMenuText (panel->rowLabelAt (panel->getLocalPoint (nullptr, screenPos))));
    }
    else if (auto* under = mouse.getComponentUnderMouse(); under == nullptr || ! (under == this || isParentOf (under)))
    {
        // The pointer has left the window, whatever it left from (the
        // editor's own exit covers only its own area). Only the leaving
        // clears: a menu led by the keys meanwhile still shows its help.
        if (std::exchange (pointerInWindow, false))
            offerInfo ({});
    }
    else if (pointerInWindow = true; juce::Component::getCurrentlyModalComponent() == nullptr)
    {
        // The component itself, not a parent: a value box's text field has no help.
        offerInfo (infoForComponent (under, getLocalPoint (nullptr, screenPos)));
    }
    else if (const auto why = whyMenuItemIsOff (menuItemUnder (under)); why.isNotEmpty())
    {
        // A menu item that is off is never highlighted: its help comes from
        // where the pointer rests.
        offerInfo (why);
    }

    infoDwell += infoTickSeconds;
    if (infoDwell >= (double) infoDwellSeconds && shownInfo.isEmpty() && pendingInfo.isNotEmpty())
    {
        shownInfo = pendingInfo;
        repaint();
    }
}
