#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A flat button drawn as a filled or outlined rectangle, or a right-pointing
// triangle, in colours its owner gives it. It never takes keyboard focus, so
// clicking it leaves the space bar to the window.
class SimpleButton : public juce::Button
{
public:
    SimpleButton();

    juce::Colour onColour { juce::Colours::grey };
    juce::Colour offColour { juce::Colours::transparentBlack };
    juce::Colour outlineColour;
    bool triangle = false;
    std::function<void()> onRightClick;
    std::function<void()> onDoubleClick;
    juce::Colour hoverColour { 0 };
    bool forceHover = false;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool isHighlighted, bool isDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleButton)
};
