#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The window's shape, for every host that lets the plug-in constrain its
// window: from the smallest size to the largest, the height follows the width
// (the design's four sizes exactly, proportional between them). A resize by
// the height alone takes the width that height belongs to. A host that sizes
// its window itself and hands the editor the whole of it (an LV2 host) gets
// its size kept: the editor then lays out the largest design that fits.
class OvWindowShape : public juce::ComponentBoundsConstrainer
{
public:
    OvWindowShape();

    // The four sizes: the design grid at half size times each zoom.
    static constexpr std::array<float, 4> zooms { 0.75f, 1.0f, 1.25f, 1.5f };
    static juce::Point<int> sizeAtZoom (float zoom);
    static int heightForWidth (int width);
    static int widthForHeight (int height);

    // True where every size asked is the host's own window's (an LV2 host:
    // the framework hands the editor each size the host's window takes).
    bool keepsHostSizes = false;

    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                      bool isStretchingBottom, bool isStretchingRight) override;
};
