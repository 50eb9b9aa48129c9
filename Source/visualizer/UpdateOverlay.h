#pragma once

#include "visualizer/Overlay.h"

// The panel that tells of a newer version, with a button to the download page.
class UpdateOverlay : public OvOverlay
{
public:
    explicit UpdateOverlay (OrvaneAudioProcessor&);

    OrvaneAudioProcessor& processor;
    SimpleButton downloadButton;

    void paint (juce::Graphics&) override;
    juce::String rowLabelAt (juce::Point<int>) const override;
    juce::Rectangle<int> panelBounds() const override;
    void layoutContent (juce::Rectangle<int> area) override;
    void rethemeContent() override;
};
