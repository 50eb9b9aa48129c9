#include "editor/PluginEditor.h"
#include "editor/EditorDesign.h"

using namespace OvEditorDesign;

OrvaneAudioProcessorEditor::OrvaneAudioProcessorEditor (OrvaneAudioProcessor& p)
    : juce::AudioProcessorEditor (p), proc (p), plot (p)
{
    setResizable (true, false);
    // An LV2 host sizes its window itself and hands the editor all of it,
    // asking nothing first (hosts of the other formats ask the shape).
    windowShape.keepsHostSizes = p.wrapperType == juce::AudioProcessor::wrapperType_LV2;
    applyWindowSize();
    setWantsKeyboardFocus (true);
    juce::Desktop::getInstance().addFocusChangeListener (this);

    menuStyle.onHighlight = [this] (const juce::String& text) { offerInfo (infoForMenuText (text)); };
    menuStyle.setColour (juce::PopupMenu::backgroundColourId, ov.background);
    menuStyle.setColour (juce::PopupMenu::textColourId, ov.text);
    menuStyle.setColour (juce::PopupMenu::highlightedBackgroundColourId, ov.text);
    menuStyle.setColour (juce::PopupMenu::highlightedTextColourId, ov.background);

    addAndMakeVisible (plot);
    plot.onClear = [this]
    {
        proc.clearFile();
        repaint();
    };
    plot.onFileDropped = [this] (const juce::File& f) { requestLoad (f); };
    plot.onBrowse = [this] { chooseFile(); };

    addAndMakeVisible (playButton);
    playButton.triangle = true;
    playButton.onClick = [this]
    {
        proc.startPlayback();
        syncBoxes();
    };

    addAndMakeVisible (stopButton);
    stopButton.onClick = [this]
    {
        proc.stopPlayback();
        syncBoxes();
    };
    stopButton.onDoubleClick = [this]
    {
        proc.rewindPlayback();
        syncBoxes();
    };

    for (int g = 0; g < OvMeasure::numGroups; ++g)
    {
        auto& box = lineBoxes[(size_t) g];
        addAndMakeVisible (box);
        box.onClick = [this, g]
        {
            proc.lineShown[(size_t) g] = ! proc.lineShown[(size_t) g];
            proc.saveGlobalSettings();
            syncBoxes();
            plot.repaint();
            repaint();
        };
        box.onRightClick = [this, g] { showLineMenu (g); };
    }

    addAndMakeVisible (matchButton);
    matchButton.onClick = [this]
    {
        proc.matchTarget();
        plot.repaint();
        repaint();
    };

    setUpValueBox (gainBox, [this] { return (double) proc.getGainDb(); },
                   [this] (double v) { proc.setGainLimited ((float) v); }, OvGain::defaultDb, gainStep);
    setUpValueBox (targetBox, [this] { return (double) proc.peakTarget.load(); },
                   [this] (double v) { proc.setPeakTarget ((float) v); }, OvTarget::defaultDb, targetStep);

    applyTheme();
    syncBoxes();
    startTimer (tickMs);
}

OrvaneAudioProcessorEditor::~OrvaneAudioProcessorEditor()
{
    if (auto* w = holdingWindow.getComponent())
        w->removeComponentListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    stopTimer();
    overlay.reset();
}

// The window that holds the editor (the Standalone's) may take the keyboard
// itself when the system hands it back, for instance as a panel closes while
// the system's focus messages are still on their way: it passes it on to the
// editor, where the space bar is handled.
void OrvaneAudioProcessorEditor::globalFocusChanged (juce::Component* focused)
{
    if (focused != nullptr && focused != this && focused->isParentOf (this) && overlay == nullptr && isShowing())
        grabKeyboardFocus();
}

void OrvaneAudioProcessorEditor::setUpValueBox (ValueLabel& box, std::function<double()> getter,
                                                std::function<void (double)> setter, double resetValue, double step)
{
    addAndMakeVisible (box);
    box.setBorderSize ({});
    box.setJustificationType (juce::Justification::centred);
    box.editorJustification = juce::Justification::centred;

    box.setColour (juce::Label::textColourId, juce::Colours::transparentBlack);
    box.setColour (juce::Label::textWhenEditingColourId, ov.text);
    box.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    box.setColour (juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);
    box.setColour (juce::TextEditor::highlightColourId, ov.rmsLine.withAlpha (selectionAlpha));

    const auto apply = [this, setter] (double v)
    {
        setter (v);
        plot.repaint();
        repaint();
    };

    box.getValue = getter;
    box.getStep = [step] { return step; };
    box.setValue = apply;
    box.onReset = [apply, resetValue] { apply (resetValue); };

    box.onTextChange = [&box, apply]
    {
        const auto t = box.getText().trim();
        if (t.isNotEmpty() && t.containsAnyOf ("0123456789"))
        {
            auto p = t.getCharPointer();
            const auto v = juce::CharacterFunctions::readDoubleValue (p);

            // Text that reads as not-a-number is rejected like text without
            // a digit: it would otherwise reach Gain or the target.
            if (! std::isnan (v))
                apply (v);
        }
        box.setText ({}, juce::dontSendNotification);
    };
}
