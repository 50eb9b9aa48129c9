#pragma once

#include "analysis/Measures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <utility>

class OrvaneAudioProcessor;
struct OvAnalysis;

// The visualizer: the chosen line of each shown line group over the whole
// file, from 0 dB at the top edge to -60 dB at the bottom edge, with the
// playback cursor, a frame and the hover read-out. It paints no background:
// the window shows through it. A press seeks (and a drag scrubs), a drop
// loads, a click with nothing loaded browses, and the "x" in the top-right
// corner clears the file.
//
// It keeps no copy of the analysis: every paint takes the processor's current
// one, so a new or cleared file shows on the next repaint.
class PlotView : public juce::Component,
                 public juce::FileDragAndDropTarget
{
public:
    explicit PlotView (OrvaneAudioProcessor&);

    float scale = 0.5f;
    std::function<void (const juce::File&)> onFileDropped;
    std::function<void()> onBrowse;
    std::function<void()> onClear;
    OrvaneAudioProcessor& processor;
    bool scrubbing = false;
    juce::Point<int> hoverPos { -1, -1 };

    // Off for a picture of the file (the command-line tool's plot): no
    // cursor, hover read-out or close mark, only the lines and the frame.
    bool showsControls = true;

    void paint (juce::Graphics&) override;

    // One series as a polyline across the full width, one point per pixel
    // column, broken wherever a column has no value.
    void drawSeries (juce::Graphics&, const float* values, int count, float gainDb, juce::Colour colour);

    // The cursor's x in pixels, or -1 when there is no cursor to draw.
    int cursorX() const;

    // Moves the cursor (and the playback position while playing) to the time
    // under pixel column x.
    void seekTo (int x);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The lines of the hover read-out for pixel column x: "<group>: <value>"
    // for each shown group whose column has a value, Gain added.
    juce::StringArray hoverLines (const OvAnalysis&, int x, float gainDb) const;

    //==============================================================================
    // The points that pixel column x of `width` columns covers among n, as
    // [start, end); empty when start >= end. Columns never overlap, and each
    // covers at least one point while there are any left.
    static std::pair<int, int> bucket (int x, int width, int n) noexcept;

    // The highest point of column x, or -120 when the column is empty or none
    // of its points has a value.
    static float columnValue (const float* values, int n, int x, int width) noexcept;

    // The y of a level in dB on a plot `height` pixels high: 0 dB and above
    // on the top row, -60 dB and below on the bottom row.
    static float levelToY (float level, int height) noexcept;

private:
    // A design length in pixels at the current scale, rounded half away from zero.
    int px (float designUnits) const noexcept;
    juce::Font plotFont (float designSize) const;

    // The series a group shows now and how many of its points can be read.
    std::pair<const float*, int> shownSeries (const OvAnalysis&, int group) const;

    bool isOnCloseMark (juce::Point<int> position) const;
    void drawHoverReadout (juce::Graphics&, const OvAnalysis&, float gainDb);
    void updateHover (juce::Point<int> position);
    void updatePointerShape (int x);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlotView)
};

// The window's close marks (the visualizer's and the panels'): a cross of
// two strokes, its side and stroke following the scale, centred on a point.
float ovCloseMarkSide (float scale);
void ovDrawCloseMark (juce::Graphics& g, juce::Point<float> centre, float scale);

