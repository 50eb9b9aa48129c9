#pragma once

#include "editor/SimpleButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <utility>

class OrvaneAudioProcessor;

// The base of the modal panels over the window: a small always-on-top window
// of its own, centred on the editor, with a title and a close mark "×". A
// press on the close mark or anywhere outside the panel closes it (onClose,
// bound by the editor); no key does. The editor owns the one open panel.
class OvOverlay : public juce::Component
{
public:
    explicit OvOverlay (const juce::String& title);
    ~OvOverlay() override;

    std::function<void()> onClose;
    float scale = 0.5f;

    // Keeps the hover look of the panel's buttons in step with the pointer.
    struct HoverPoll : juce::Timer
    {
        OvOverlay* owner = nullptr;
        void timerCallback() override;
    } hoverPoll;

    struct HostSize { int width = 0, height = 0; } hostSize;

    // Closes the panel on a press anywhere outside it.
    struct OutsideClicks : juce::MouseListener
    {
        OvOverlay* owner = nullptr;
        void mouseDown (const juce::MouseEvent&) override;
    } outsideClicks;

    juce::String title;
    juce::Rectangle<int> panel;

    virtual juce::String rowLabelAt (juce::Point<int>) const { return {}; }
    virtual juce::Rectangle<int> panelBounds() const = 0;
    virtual void layoutContent (juce::Rectangle<int> area) = 0;
    virtual void rethemeContent() {}

    // The current palette on the panel and its buttons (their hover colour).
    void retheme();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void inputAttemptWhenModal() override;

    // A design length in pixels, rounded (halves away from zero).
    int R (float designUnits) const noexcept;
    juce::Font labelFont() const;
    juce::Font bodyFont() const;
    juce::Rectangle<int> closeMarkHitArea() const;
    juce::Rectangle<int> closeMarkSquare() const;   // where the cross is drawn, centred

    static constexpr int hoverPollMs = 40;

protected:
    void paintPanel (juce::Graphics&) const;       // background and frame
    void paintCloseMark (juce::Graphics&) const;
    juce::Rectangle<int> centredPanel (float designWidth, float designHeight) const;

private:
    bool closePressed = false;   // the press under way began on the close mark

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OvOverlay)
};
