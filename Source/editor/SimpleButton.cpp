/*
 * Paints the button as a rectangle or a right-pointing triangle in its on or off colour by toggle
 * state, lays the hover colour over that while hovered or forced, and sends popup clicks and
 * double clicks to the owner's callbacks instead of the base button's handling.
 */
#include "editor/SimpleButton.h"
#include "editor/Theme.h"

SimpleButton::SimpleButton()
    : juce::Button ({}), outlineColour (ov.boxOutline)
{
    setWantsKeyboardFocus (false);
}

void SimpleButton::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);   // the hovered state
    // Repaints only when a hover colour is set, since with a transparent one the hovered look
    // equals the plain one.
    if (! hoverColour.isTransparent())
        repaint();
}

void SimpleButton::mouseExit (const juce::MouseEvent& e)
{
    juce::Button::mouseExit (e);
    if (! hoverColour.isTransparent())
        repaint();
}

void SimpleButton::mouseDown (const juce::MouseEvent& e)
{
    // A popup click never reaches juce::Button, so it neither clicks nor toggles; with no
    // onRightClick it is simply swallowed.
    if (ovIsPopupClick (e.mods))
    {
        if (onRightClick)
            onRightClick();
        return;
    }
    juce::Button::mouseDown (e);
}

void SimpleButton::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onDoubleClick)
        onDoubleClick();
}

void SimpleButton::paintButton (juce::Graphics& g, bool isHighlighted, bool)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    auto c = getToggleState() ? onColour : offColour;

    // The hover colour is laid over the button's own look, so that a hovered
    // button stays apart from one that is on.
    if ((isHighlighted || forceHover) && ! hoverColour.isTransparent() && isEnabled())
        c = c.overlaidWith (hoverColour);

    if (! triangle)
    {
        if (! c.isTransparent())
        {
            g.setColour (c);
            g.fillRect (0.0f, 0.0f, w, h);
        }
        // An unfilled button shows only its outline colour, while a filled one is bordered in its
        // own colour so the edge matches the fill.
        g.setColour (c.isTransparent() ? outlineColour : c);
        g.drawRect (0.0f, 0.0f, w, h, 1.0f);
        return;
    }

    juce::Path p;
    p.addTriangle (0.0f, 0.0f, w, h / 2.0f, 0.0f, h);
    if (c.isTransparent())
    {
        g.setColour (outlineColour);
        g.strokePath (p, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    else
    {
        g.setColour (c);
        g.fillPath (p);
    }
}
