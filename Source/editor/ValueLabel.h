#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A number box that shows no text of its own (its owner paints the number
// under it): vertical drags step the value, 4 pixels a step (a tenth of a
// step with Shift), a double-click resets it, and a single click opens a text
// field for typing after 250 ms.
class ValueLabel : public juce::Label,
                   private juce::Timer
{
public:
    ValueLabel();

    std::function<double()> getValue;
    std::function<void (double)> setValue;
    std::function<void()> onReset;
    std::function<double()> getStep;
    juce::Justification editorJustification { juce::Justification::centredLeft };

    double dragValue = 0.0;
    double lastSentValue = -1e99;
    int lastSteps = 0;
    bool dragging = false;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    static constexpr int pixelsPerStep = 4;
    static constexpr int clickToTypeMs = 250;

protected:
    void editorShown (juce::TextEditor*) override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueLabel)
};
