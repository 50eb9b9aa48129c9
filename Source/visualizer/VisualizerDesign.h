#pragma once

#include "editor/PluginEditor.h"
#include "visualizer/PreferencesOverlay.h"

#include <cmath>

// The visualizer's, the menus' and the panels' design: sizes on the design
// grid and colours' strengths, shared by their files.
namespace OvVisualizerDesign
{
    namespace Plot
    {
        // The fixed scale: 0 dB on the top edge, this level on the bottom edge.
        inline constexpr float bottomEdgeDb = -60.0f;

        // The close mark (design units): the press area is closeMarkWidth wide
        // and closeMarkHeight high in the top-right corner; the cross is
        // drawn right-aligned in it, closeMarkInset short of the right edge,
        // closeMarkSide square (never under closeMarkMinSide pixels).
        inline constexpr float closeMarkWidth = 70.0f;
        inline constexpr float closeMarkInset = 28.0f;
        inline constexpr float closeMarkHeight = 50.0f;
        inline constexpr float closeMarkSide = 16.0f, closeMarkStroke = 2.5f, closeMarkMinSide = 7.0f;
        inline constexpr float hintFontSize = 36.0f;

        // The hover read-out (design units).
        inline constexpr float readoutFontSize = 36.0f;
        inline constexpr float readoutLineHeight = 40.0f;
        inline constexpr float readoutMargin = 10.0f;

        // Plain pixels: thin strokes stay thin at every window size.
        inline constexpr float lineThickness = 1.0f;
        inline constexpr float frameThickness = 1.5f;
        inline constexpr int cursorWidth = 3;
        inline constexpr int pointerLineWidth = 1;

        // How close the pointer must be to the cursor to show that it can be
        // grabbed; only a hint, since a press anywhere seeks.
        inline constexpr int grabDistance = 8;

        inline constexpr juce::uint8 frameAlpha = 0x80;
        inline constexpr juce::uint8 hoverAlpha = 0x80;   // a hovered box: half the chosen one's fill

        inline const juce::String dropHint { "Drag file here or click to load" };
    }

    namespace Menu
    {
        // Design units. The text sits textInset from the left and leaves
        // tickSpace free on the right for the tick mark; an item is never
        // narrower than minWidth, nor than its text with textInset and
        // rightSpace around it.
        inline constexpr float fontSize = 36.0f;
        inline constexpr float itemHeight = 50.0f;
        inline constexpr float minWidth = 420.0f;
        inline constexpr float textInset = 24.0f;
        inline constexpr float tickSpace = 40.0f;
        inline constexpr float rightSpace = 56.0f;
        inline constexpr float tickSize = 18.0f;
        inline constexpr float tickMargin = 16.0f;

        inline constexpr int borderSize = 1;
        inline constexpr juce::uint8 outlineAlpha = 0x59;
        inline constexpr juce::uint8 inactiveAlpha = 0x80;
    }

    // The panels.
    namespace Panel
    {
        // Design units.
        inline constexpr float edge = 40.0f, titleTop = 30.0f, titleHeight = 40.0f, closeSize = 40.0f, closeGrowth = 20.0f;
        inline constexpr float fontSize = 36.0f;
        inline constexpr juce::uint8 frameAlpha = 0x80;
        inline constexpr juce::uint8 hoverAlpha = 0x80;   // a hovered box: half the chosen one's fill

        // Preferences.
        inline constexpr float prefsWidth = 1300.0f, prefsHeight = 416.0f;
        inline constexpr float rowTop = 100.0f, rowHeight = 64.0f, rowLabelWidth = 360.0f, boxSide = 29.0f, labelToBox = 10.0f;
        inline const char* const rowNames[PreferencesOverlay::numRows] { "Window Size", "Mode", "Info View", "Hover Values" };
        inline const char* const optionNames[PreferencesOverlay::numRows][PreferencesOverlay::maxOptions] {
            { "75%", "100%", "125%", "150%" }, { "Light", "Dark" }, { "On", "Off" }, { "On", "Off" } };

        // Update.
        inline constexpr float updateWidth = 1450.0f, updateHeight = 400.0f;
        inline constexpr float sentenceTop = 120.0f, buttonGap = 20.0f, buttonTop = 200.0f, buttonWidth = 58.0f, buttonHeight = 29.0f;
        inline constexpr float downloadBand = 200.0f;
        inline const juce::String downloadLabel { "Download" };
        inline const juce::String closeLabel { "Close" };
    }
}
