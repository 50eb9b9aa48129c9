#pragma once

#include <cmath>

// A design length in pixels at the design-to-pixel factor s, by one of the
// design's two rules: the window's own layout drops the fraction (the
// editor's T), the visualizer and the panels round to the nearest pixel,
// halves away from zero (PlotView::px, OvOverlay::R); the menus use both,
// length by length. Each keeps to its rule, so that every pixel lands
// exactly where the design puts it.
namespace OvDesignUnits
{
    inline int truncated (float units, float s) noexcept { return (int) (units * s); }
    inline int rounded (float units, float s) noexcept { return (int) std::lround (units * s); }
}
