/*
 * Keeps the window to the design's proportions. sizeAtZoom gives the four design sizes.
 * heightForWidth and widthForHeight map one side to the other, trying those exact sizes first and
 * falling back to the grid's ratio. checkBounds applies them to every resize the constrainer
 * checks, unless keepsHostSizes is set.
 */
#include "editor/WindowShape.h"
#include "editor/EditorDesign.h"

using namespace OvEditorDesign;

OvWindowShape::OvWindowShape()
{
    setSizeLimits (minWidth, minHeight, maxWidth, maxHeight);
}

juce::Point<int> OvWindowShape::sizeAtZoom (float zoom)
{
    // Halves round to even: 1091.5 at 100 % is 1092.
    const auto size = [] (float v) { return (int) std::nearbyint (v); };
    return { size (OvDesign::width * pixelsPerUnitAt100 * zoom), size (OvDesign::height * pixelsPerUnitAt100 * zoom) };
}

int OvWindowShape::heightForWidth (int width)
{
    for (const auto zoom : zooms)
        if (const auto size = sizeAtZoom (zoom); size.x == width)
            return size.y;
    // Between design sizes the ratio decides: a width of 1500 gives 1500 × 700 / 2183 ≈ 480.99, so
    // 481.
    return juce::roundToInt ((float) width * OvDesign::height / OvDesign::width);
}

int OvWindowShape::widthForHeight (int height)
{
    for (const auto zoom : zooms)
        if (const auto size = sizeAtZoom (zoom); size.y == height)
            return size.x;
    return juce::roundToInt ((float) height * OvDesign::width / OvDesign::height);
}

void OvWindowShape::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>&, const juce::Rectangle<int>&,
                                 bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    if (keepsHostSizes)
        return;

    auto width = bounds.getWidth();
    if ((isStretchingTop || isStretchingBottom) && ! (isStretchingLeft || isStretchingRight))
        width = widthForHeight (bounds.getHeight());
    width = juce::jlimit (getMinimumWidth(), getMaximumWidth(), width);
    // The height always follows the clamped width, so a drag by the height alone ends at the
    // height belonging to the width chosen from it.
    const auto height = heightForWidth (width);

    // The edges not being dragged stay where they are.
    if (isStretchingLeft)
        bounds.setLeft (bounds.getRight() - width);
    else
        bounds.setWidth (width);
    if (isStretchingTop)
        bounds.setTop (bounds.getBottom() - height);
    else
        bounds.setHeight (height);
}
