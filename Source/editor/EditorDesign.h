#pragma once

#include "editor/PluginEditor.h"
#include "analysis/AudioFileReader.h"

#include <cmath>

// The window's design: sizes and positions on the design grid, the readout
// row's items, and the small helpers the editor's files share.
namespace OvEditorDesign
{
    // Window sizes: the design grid shown at half size is 100 %.
    inline constexpr float pixelsPerUnitAt100 = 0.5f;
    inline constexpr int minWidth = 819, minHeight = 262, maxWidth = 1637, maxHeight = 525;
    inline constexpr int screenMargin = 60;
    inline constexpr double windowFitDelayMs = 150.0;   // after the system's last resize

    // Design positions.
    inline constexpr float plotLeft = 100.0f, plotRight = 2083.0f, plotHeight = 440.0f;
    inline constexpr float rowHeight = 29.0f, labelRowY = 600.0f, valueRowY = 640.0f;
    inline constexpr float labelToBox = 23.0f, boxWidth = 58.0f, valueOverhang = 60.0f, minSpacing = 40.0f;
    inline constexpr float transportY = 53.0f, triangleWidth = 33.0f, triangleHeight = 36.0f, transportGap = 21.0f;
    inline constexpr float valueBoxWidth = 160.0f, valueBoxHeight = 40.0f;
    inline constexpr float wordmarkRight = 2138.0f, wordmarkTop = 28.0f, wordmarkHeight = 50.0f, wordmarkSlack = 6.0f;
    inline constexpr float wordmarkTextWidth = 600.0f, wordmarkSize = 34.0f;
    inline constexpr float statusTop = 540.0f + 4.0f, statusWidth = 800.0f, statusHeight = 40.0f, statusSize = 30.0f;
    inline constexpr float infoLeft = 20.0f, infoTop = 652.0f, infoWidth = 2143.0f, infoHeight = 50.0f, infoSize = 36.0f;
    inline constexpr float infoMinimumSqueeze = 0.85f;   // of the help line's text width
    inline constexpr float bannerWidth = 656.0f, bannerHeight = 190.0f, bannerSize = 54.0f;

    inline const juce::String wordmark { "ORVANE" };
    inline constexpr double menuReopenGuardMs = 250.0;

    struct Item
    {
        const char* label;
        juce::Justification justification;
        bool hasBox;
    };

    // The readout row under the visualizer, in order.
    inline const Item items[OrvaneAudioProcessorEditor::numItems] {
        { OvMeasure::groupNames[0], juce::Justification::centredRight, true },
        { OvMeasure::groupNames[1], juce::Justification::centredRight, true },
        { OvMeasure::groupNames[2], juce::Justification::centredRight, true },
        { "File Peak Max", juce::Justification::centred, false },
        { "Target Peak Max", juce::Justification::centred, false },
        { "Match Target", juce::Justification::centredRight, true },
        { "Gain", juce::Justification::centred, false },
        { "Integrated LUFS", juce::Justification::centred, false },
    };
    inline constexpr int filePeakItem = 3, targetItem = 4, matchItem = 5, gainItem = 6, integratedItem = 7;

    inline constexpr double gainStep = 0.1, targetStep = 0.1;
    inline constexpr juce::uint8 selectionAlpha = 0x59;

    // The chooser's patterns: "*.wav;*.aif;..." for every accepted extension.
    inline juce::String loadPatterns()
    {
        juce::StringArray patterns;
        for (const auto* extension : OvAudioFile::acceptedExtensions)
            patterns.add (juce::String ("*") + extension);
        return patterns.joinIntoString (";");
    }

    inline double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    // A text's width as the layout measures it: its bounding box, spaces
    // included, rounded up.
    inline int textWidth (const juce::Font& font, const juce::String& text)
    {
        return (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, text));
    }
}
