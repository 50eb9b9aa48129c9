/*
 * Handles the editor's periodic tick and its input: the timer compares a fingerprint of the
 * processor's visible state to repaint only on change, times the status message and the help line,
 * and fits a resized holding window once its resizes settle. Keys, clicks and file drops become
 * processor requests (play, load, export) or menus. Both file choosers run asynchronously and keep
 * themselves alive through the shared pointer they capture, then hand the keyboard back to the
 * window.
 */
#include "editor/PluginEditor.h"
#include "editor/EditorDesign.h"

using namespace OvEditorDesign;

std::uint64_t OrvaneAudioProcessorEditor::fingerprint() const
{
    // Each value is xor-ed into h and then multiplied, so both the values and their order change
    // the result.
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h] (std::uint64_t v)
    {
        h ^= v;
        h *= 0x100000001b3ull;
    };
    const auto bitsOf = [] (float f)
    {
        // The float's bit pattern, so any change of the value, however small, changes the
        // fingerprint.
        std::uint32_t b;
        std::memcpy (&b, &f, sizeof (b));
        return (std::uint64_t) b;
    };

    mix (bitsOf (proc.getGainDb()));
    mix (bitsOf (proc.peakTarget));
    mix (proc.fileLoaded ? 1 : 0);
    // The analysis object's address, so a new analysis changes the fingerprint even when the other
    // values match.
    mix ((std::uint64_t) reinterpret_cast<std::uintptr_t> (proc.getAnalysis().get()));

    const bool playing = proc.playing;
    // The play position while playing, otherwise the cursor.
    const auto position = (double) (playing ? proc.playPos.load() : proc.cursorPos.load());
    // In whole milliseconds, so the plot repaints only once the position has moved by at least 1
    // ms; for example 24000 samples at 48000 Hz gives 500. jmax keeps a zero rate from dividing by
    // zero.
    mix ((std::uint64_t) (std::int64_t) (position / juce::jmax (proc.hostSampleRate.load(), 1.0) * 1000.0));
    mix (playing ? 1 : 0);
    for (const auto& shown : proc.lineShown)
        mix (shown ? 1 : 0);
    for (const auto& choice : proc.lineChoice)
        mix ((std::uint64_t) choice.load());
    mix (proc.busy ? 1 : 0);
    return h;
}

void OrvaneAudioProcessorEditor::timerCallback()
{
    // A due time of zero means no fit is pending; componentMovedOrResized sets it and
    // fitHoldingWindow clears it.
    if (windowFitDueMs > 0.0 && nowMs() >= windowFitDueMs)
        fitHoldingWindow();

    syncBoxes();
    proc.checkForUpdate();

    // updatePanelShown stays set, so the panel opens at most once, and only when no other overlay
    // is up.
    if (proc.updateAvailable && overlay == nullptr && ! updatePanelShown)
    {
        updatePanelShown = true;
        showUpdatePanel();
    }

    if (const auto f = fingerprint(); f != stateFingerprint)
    {
        stateFingerprint = f;
        plot.repaint();
        repaint();
    }

    const auto now = nowMs();
    // A new serial means a new status message, shown for statusShownMs from now, even if its text
    // is the same as before.
    if (const auto serial = proc.statusSerial.load(); serial != lastStatusSerial)
    {
        lastStatusSerial = serial;
        statusText = proc.statusText();
        statusUntil = now + statusShownMs;
        repaint();
    }

    if (statusText.isNotEmpty() && now >= statusUntil)
    {
        statusText.clear();
        repaint();
    }

    if (! proc.hideInfo)
        updateInfo();
}

bool OrvaneAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only a plain space bar with a file loaded; returning false lets any other key, or a modified
    // space, go on to other handlers.
    if (key.getKeyCode() != juce::KeyPress::spaceKey || mods.isShiftDown() || mods.isCtrlDown()
        || mods.isAltDown() || mods.isCommandDown() || ! proc.fileLoaded)
        return false;

    if (proc.playing)
        proc.stopPlayback();
    else
        proc.startPlayback();
    syncBoxes();
    return true;
}

void OrvaneAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();

    if (wordmarkRect().contains (pos))
    {
        // Shift-click on the wordmark toggles the theme and saves it instead of opening the menu.
        if (e.mods.isShiftDown())
        {
            proc.darkMode = ! proc.darkMode;
            proc.saveGlobalSettings();
            applyTheme();
        }
        else if (nowMs() - menuClosedAt >= menuReopenGuardMs)
        {
            showMenu();
        }
        return;
    }

    // A popup click on a group's label opens that group's line menu.
    if (ovIsPopupClick (e.mods))
        for (int g = 0; g < OvMeasure::numGroups; ++g)
            if (labelRects[(size_t) g].contains (pos))
                showLineMenu (g);
}

void OrvaneAudioProcessorEditor::mouseExit (const juce::MouseEvent& e)
{
    // Leaving the window (or the editor's own area for a child) clears the
    // help at once; the next tick offers what is under the pointer now.
    if (e.eventComponent == this)
        offerInfo ({});
}

bool OrvaneAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return OrvaneAudioProcessor::isAudioFile (files);
}

void OrvaneAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // Only the first dropped file is loaded.
    if (! files.isEmpty())
        requestLoad (juce::File (files[0]));
}

void OrvaneAudioProcessorEditor::requestLoad (const juce::File& file)
{
    // A path that is gone or is a folder is ignored.
    if (! file.exists() || file.isDirectory())
        return;

    proc.requestLoad (file);
    repaint();
}

// A chooser or dialog that closed leaves the keyboard wherever the system
// puts it (with no window manager, nowhere): the space bar must reach the
// window again without a click on it first, as after a panel.
void OrvaneAudioProcessorEditor::takeKeyboardBack()
{
    if (isShowing())
        grabKeyboardFocus();
}

void OrvaneAudioProcessorEditor::chooseFile()
{
    // The member holds the chooser, and the lambda's captured copy keeps it alive until the
    // callback has run.
    chooser = std::make_shared<juce::FileChooser> ("Load File", juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                                   loadPatterns(), true, false, nullptr);
    juce::Component::SafePointer<OrvaneAudioProcessorEditor> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe, keep = chooser] (const juce::FileChooser& fc)
                          {
                              // The editor may have been deleted while the chooser was open.
                              if (safe == nullptr)
                                  return;
                              safe->takeKeyboardBack();
                              const auto chosen = fc.getResult();
                              // An empty path means the chooser was cancelled.
                              if (chosen.getFullPathName().isNotEmpty())
                                  safe->requestLoad (chosen);
                          });
}

void OrvaneAudioProcessorEditor::exportFile()
{
    // Nothing opens while a job runs or when the processor refuses an export.
    if (proc.busy || ! proc.canExport())
        return;

    chooser = std::make_shared<juce::FileChooser> ("Export", proc.defaultExportFile(), "*.wav", true, false, nullptr);
    juce::Component::SafePointer<OrvaneAudioProcessorEditor> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [safe, keep = chooser] (const juce::FileChooser& fc)
                          {
                              if (safe == nullptr)
                                  return;
                              safe->takeKeyboardBack();
                              const auto chosen = fc.getResult();
                              if (chosen.getFullPathName().isEmpty())
                                  return;
                              // The chosen file goes through asWavFile before the export is
                              // requested.
                              safe->proc.requestExport (OrvaneAudioProcessor::asWavFile (chosen));
                              safe->repaint();
                          });
}
