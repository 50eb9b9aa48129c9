#pragma once

#include "visualizer/Overlay.h"

// The Preferences panel: four rows of exclusive options (Window Size, Mode,
// Info View, Hover Values), each applied and saved at once.
class PreferencesOverlay : public OvOverlay
{
public:
    PreferencesOverlay();

    static constexpr int numRows = 4, maxOptions = 4;

    std::function<void (int row, int option)> onChoose;
    std::function<int (int row)> currentChoice;
    std::array<juce::String, numRows> rowLabels;
    std::array<std::array<juce::String, maxOptions>, numRows> optionLabels;
    std::array<std::array<SimpleButton, maxOptions>, numRows> optionButtons;
    std::array<int, numRows> optionCount {};
    std::array<int, maxOptions> columnTextX {}, columnBoxX {};   // where each column's option text and box start

    void sync();
    void paint (juce::Graphics&) override;
    juce::String rowLabelAt (juce::Point<int>) const override;
    juce::Rectangle<int> panelBounds() const override;
    void layoutContent (juce::Rectangle<int> area) override;
    void rethemeContent() override;
};
