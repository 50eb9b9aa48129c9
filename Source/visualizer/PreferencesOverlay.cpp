/*
 * Builds the Preferences panel as a grid of toggle boxes: one row per setting, one column per
 * option. The constructor creates a box for each named option and routes its click to onChoose and
 * then to sync. sync re-reads each row through currentChoice and switches on only the box it
 * names. layoutContent derives column positions from the widest option label, and paint and
 * rowLabelAt reuse those same positions for the text and for the label under a point.
 */
#include "editor/PluginEditor.h"
#include "visualizer/VisualizerDesign.h"
#include "visualizer/PreferencesOverlay.h"

#include <cmath>
#include <limits>

using namespace OvVisualizerDesign;

PreferencesOverlay::PreferencesOverlay()
    : OvOverlay ("Preferences")
{
    for (int r = 0; r < numRows; ++r)
    {
        rowLabels[(size_t) r] = Panel::rowNames[r];
        // A row's options stop at maxOptions or at its first null name; optionCount keeps how many
        // boxes the row really has.
        for (int c = 0; c < maxOptions && Panel::optionNames[r][c] != nullptr; ++c)
        {
            optionLabels[(size_t) r][(size_t) c] = Panel::optionNames[r][c];
            auto& box = optionButtons[(size_t) r][(size_t) c];
            addAndMakeVisible (box);
            box.onClick = [this, r, c]
            {
                if (onChoose)
                    onChoose (r, c);
                // sync follows onChoose, so the boxes show the setting as stored rather than just
                // the box that was clicked.
                sync();
            };
            optionCount[(size_t) r] = c + 1;
        }
    }
}

void PreferencesOverlay::sync()
{
    for (int r = 0; r < numRows; ++r)
    {
        // Without currentChoice, every row shows its first option.
        const auto current = currentChoice ? currentChoice (r) : 0;
        for (int c = 0; c < optionCount[(size_t) r]; ++c)
            optionButtons[(size_t) r][(size_t) c].setToggleState (c == current, juce::dontSendNotification);
    }
    repaint();
}

juce::Rectangle<int> PreferencesOverlay::panelBounds() const { return centredPanel (Panel::prefsWidth, Panel::prefsHeight); }

void PreferencesOverlay::layoutContent (juce::Rectangle<int> area)
{
    const auto font = bodyFont();
    int widest = 0;
    // One widest label for all rows, so the columns line up down the panel.
    for (const auto& row : optionLabels)
        for (const auto& label : row)
            widest = juce::jmax (widest, (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, label)));

    const auto side = R (Panel::boxSide);
    // Column 0's text starts past the row label and two edges. Each box follows its text by
    // labelToBox plus widest, and the next column's text starts an edge past that box.
    columnTextX[0] = panel.getX() + R (Panel::rowLabelWidth) + 2 * R (Panel::edge);
    for (int c = 0; c < maxOptions; ++c)
    {
        columnBoxX[(size_t) c] = columnTextX[(size_t) c] + R (Panel::labelToBox) + widest;
        if (c + 1 < maxOptions)
            columnTextX[(size_t) c + 1] = columnBoxX[(size_t) c] + R (Panel::edge) + side;
    }

    const auto top = area.getY() + R (Panel::rowTop), rowH = R (Panel::rowHeight);
    for (int r = 0; r < numRows; ++r)
        for (int c = 0; c < optionCount[(size_t) r]; ++c)
            optionButtons[(size_t) r][(size_t) c].setBounds (columnBoxX[(size_t) c], top + r * rowH + (rowH - side) / 2, side, side);

    // A panel laid out for the first time shows the current choices at once.
    sync();
}

void PreferencesOverlay::rethemeContent()
{
    for (auto& row : optionButtons)
        for (auto& box : row)
        {
            box.onColour = ov.accent;
            box.offColour = ov.boxFill;
            box.outlineColour = ov.boxOutline;
        }
}

void PreferencesOverlay::paint (juce::Graphics& g)
{
    OvOverlay::paint (g);

    const auto top = panel.getY() + R (Panel::rowTop), rowH = R (Panel::rowHeight);
    g.setColour (ov.text);
    for (int r = 0; r < numRows; ++r)
    {
        g.setFont (labelFont());
        g.drawText (rowLabels[(size_t) r], juce::Rectangle<int> (panel.getX() + R (Panel::edge), top + r * rowH, R (Panel::rowLabelWidth), rowH),
                    juce::Justification::centredRight, false);

        g.setFont (bodyFont());
        for (int c = 0; c < optionCount[(size_t) r]; ++c)
        {
            const auto box = optionButtons[(size_t) r][(size_t) c].getBounds();
            const auto x = columnTextX[(size_t) c];
            // The text fills from its column start up to labelToBox short of its box, with the
            // width kept non-negative.
            g.drawText (optionLabels[(size_t) r][(size_t) c],
                        juce::Rectangle<int> (x, box.getY(), juce::jmax (box.getX() - R (Panel::labelToBox) - x, 0), box.getHeight()),
                        juce::Justification::centredLeft, false);
        }
    }
}

juce::String PreferencesOverlay::rowLabelAt (juce::Point<int> p) const
{
    if (! panel.contains (p))
        return {};

    const auto top = panel.getY() + R (Panel::rowTop), rowH = R (Panel::rowHeight);
    for (int r = 0; r < numRows; ++r)
    {
        // Within a row's band, a point from a column's text start to its box's right edge gives
        // that option's label. Anywhere else in the band gives the row's name.
        if (p.y < top + r * rowH || p.y >= top + (r + 1) * rowH)
            continue;
        for (int c = 0; c < optionCount[(size_t) r]; ++c)
            if (columnTextX[(size_t) c] <= p.x && p.x < optionButtons[(size_t) r][(size_t) c].getRight())
                return optionLabels[(size_t) r][(size_t) c];
        return rowLabels[(size_t) r];
    }
    return {};
}
