/*
 * Shows a panel naming processor.latestVersion as available, with one box that opens the download
 * page in the default browser. The box sits just right of the panel's centre and its label is
 * right-aligned to its left. rowLabelAt reports the download label over a wide band around the box
 * and the close label over the close mark.
 */
#include "editor/PluginEditor.h"
#include "visualizer/VisualizerDesign.h"
#include "visualizer/UpdateOverlay.h"

#include <cmath>
#include <limits>

using namespace OvVisualizerDesign;

UpdateOverlay::UpdateOverlay (OrvaneAudioProcessor& p)
    : OvOverlay ({}), processor (p)
{
    addAndMakeVisible (downloadButton);
    downloadButton.onClick = [] { juce::URL (OvWeb::downloadPage).launchInDefaultBrowser(); };
}

juce::Rectangle<int> UpdateOverlay::panelBounds() const { return centredPanel (Panel::updateWidth, Panel::updateHeight); }

void UpdateOverlay::layoutContent (juce::Rectangle<int> area)
{
    downloadButton.setBounds (area.getX() + area.getWidth() / 2 + R (Panel::buttonGap), area.getY() + R (Panel::buttonTop),
                              R (Panel::buttonWidth), R (Panel::buttonHeight));
    repaint();
}

void UpdateOverlay::rethemeContent()
{
    // Both colours are matchIdle and the box is held toggled on, so its look does not change with
    // clicks.
    downloadButton.onColour = ov.matchIdle;
    downloadButton.offColour = ov.matchIdle;
    downloadButton.outlineColour = ov.boxOutline;
    downloadButton.setToggleState (true, juce::dontSendNotification);
}

void UpdateOverlay::paint (juce::Graphics& g)
{
    paintPanel (g);
    paintCloseMark (g);

    g.setFont (bodyFont());
    g.drawText ("Version " + processor.latestVersion + " is available.",
                juce::Rectangle<int> (panel.getX(), panel.getY() + R (Panel::sentenceTop), panel.getWidth(), R (Panel::titleHeight)),
                juce::Justification::centred, false);

    const auto font = labelFont();
    const auto w = (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, Panel::downloadLabel));
    const auto button = downloadButton.getBounds();
    g.setFont (font);
    // The label ends buttonGap left of the box, which is at the panel's centre line, since the box
    // starts buttonGap past it.
    g.drawText (Panel::downloadLabel, juce::Rectangle<int> (button.getX() - R (Panel::buttonGap) - w, button.getY(), w, button.getHeight()),
                juce::Justification::centredRight, false);
}

juce::String UpdateOverlay::rowLabelAt (juce::Point<int> p) const
{
    if (! panel.contains (p))
        return {};

    const auto button = downloadButton.getBounds();
    const auto band = R (Panel::downloadBand);
    // The band widens the box by downloadBand on each side, so the label to its left counts as
    // part of the button.
    if (juce::Rectangle<int> (button.getX() - band, button.getY(), juce::jmax (button.getWidth() + 2 * band, 0),
                              juce::jmax (button.getHeight(), 0)).contains (p))
        return Panel::downloadLabel;
    if (closeMarkHitArea().contains (p))
        return Panel::closeLabel;
    return {};
}
