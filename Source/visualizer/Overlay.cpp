/*
 * Draws and runs the shared frame of a modal panel: background, faint frame, centred title and
 * close mark, all sized in design units times scale. The constructor links both helper objects
 * back to the panel, starts the hover poll and adds a desktop-wide mouse listener, which the
 * destructor removes. Subclasses supply content through layoutContent and rethemeContent, which
 * resized calls after taking the whole bounds as the panel. Every close goes through onClose. The
 * two kinds of close that start outside the panel defer the call to the message loop.
 */
#include "editor/PluginEditor.h"
#include "visualizer/VisualizerDesign.h"

#include <cmath>
#include <limits>

using namespace OvVisualizerDesign;

OvOverlay::OvOverlay (const juce::String& panelTitle)
    : title (panelTitle)
{
    // Owners are set before the timer starts and the listener is added, so no callback sees a null
    // owner for this panel.
    hoverPoll.owner = this;
    outsideClicks.owner = this;
    hoverPoll.startTimer (hoverPollMs);
    juce::Desktop::getInstance().addGlobalMouseListener (&outsideClicks);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
}

OvOverlay::~OvOverlay()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (&outsideClicks);
}

int OvOverlay::R (float designUnits) const noexcept { return OvDesignUnits::rounded (designUnits, scale); }

juce::Font OvOverlay::labelFont() const
{
    return juce::Font (juce::FontOptions (ovTypeface (true))).withHeight ((float) R (Panel::fontSize) * OvType::sizeFactor).withExtraKerningFactor (OvType::kerning);
}

juce::Font OvOverlay::bodyFont() const
{
    return juce::Font (juce::FontOptions (ovTypeface (false))).withHeight ((float) R (Panel::fontSize) * OvType::sizeFactor).withExtraKerningFactor (OvType::kerning);
}

juce::Rectangle<int> OvOverlay::closeMarkSquare() const
{
    // The square sits two sides in from the right edge; with side 12 on a panel ending at 300 it
    // spans x 276 to 288.
    const auto side = R (Panel::closeSize);
    return { panel.getRight() - 2 * side, panel.getY() + R (Panel::titleTop), side, side };
}

juce::Rectangle<int> OvOverlay::closeMarkHitArea() const
{
    const auto grow = R (Panel::closeGrowth);
    const auto square = closeMarkSquare();
    // jmax keeps the hit area's side from going negative if the growth is negative.
    const auto side = juce::jmax (square.getWidth() + 2 * grow, 0);
    return { square.getX() - grow, square.getY() - grow, side, side };
}

juce::Rectangle<int> OvOverlay::centredPanel (float designWidth, float designHeight) const
{
    const auto w = R (designWidth), h = R (designHeight);
    // Halves the leftover space, so an odd remainder puts the extra pixel right and below; with a
    // host 401 wide and a panel 200 wide, x is 100. hostSize must be set before this is used.
    return { (hostSize.width - w) / 2, (hostSize.height - h) / 2, w, h };
}

void OvOverlay::paintPanel (juce::Graphics& g) const
{
    g.setColour (ov.background);
    g.fillRect (panel);
    g.setColour (ov.frame.withAlpha (Panel::frameAlpha));
    g.drawRect (panel, 1);
}

void OvOverlay::paintCloseMark (juce::Graphics& g) const
{
    g.setColour (ov.text);
    ovDrawCloseMark (g, closeMarkSquare().toFloat().getCentre(), scale);
}

void OvOverlay::paint (juce::Graphics& g)
{
    paintPanel (g);
    g.setColour (ov.text);
    g.setFont (labelFont());
    g.drawText (title, juce::Rectangle<int> (panel.getX() + R (Panel::edge), panel.getY() + R (Panel::titleTop),
                                             panel.getWidth() - R (2.0f * Panel::edge), R (Panel::titleHeight)),
                juce::Justification::centred, false);
    paintCloseMark (g);
}

void OvOverlay::resized()
{
    panel = getLocalBounds();
    layoutContent (panel);
    // Rethemes after layout so buttons placed by the content also get the current hover colour.
    retheme();
}

void OvOverlay::retheme()
{
    rethemeContent();
    for (auto* child : getChildren())
        if (auto* b = dynamic_cast<SimpleButton*> (child))
            b->hoverColour = ov.accent.withAlpha (Panel::hoverAlpha);
    repaint();
}

void OvOverlay::mouseDown (const juce::MouseEvent& e)
{
    // Records whether the press began in the hit area, which is larger than the drawn square.
    closePressed = closeMarkHitArea().contains (e.getPosition());
}

// The close mark acts when its press is released, not at the press itself: a
// panel window deleted during its own press never receives that press's
// release (the system sends it to the window that took the press), so the
// pointer would count as held down and the window's next press would be
// spent releasing it.
void OvOverlay::mouseUp (const juce::MouseEvent& e)
{
    // The exchange clears the flag on every release, so only a press and release both inside the
    // hit area close.
    if (std::exchange (closePressed, false) && closeMarkHitArea().contains (e.getPosition()) && onClose)
        onClose();   // may delete this panel: nothing may follow
}

// Closes on the next message loop turn; the SafePointer makes it a no-op if the outside-click
// listener already closed this panel.
void OvOverlay::inputAttemptWhenModal()
{
    juce::Component::SafePointer<OvOverlay> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        if (auto* o = safe.getComponent(); o != nullptr && o->onClose)
            o->onClose();
    });
}

void OvOverlay::OutsideClicks::mouseDown (const juce::MouseEvent& e)
{
    // The listener sees every press on the desktop; only presses made while this panel is modal
    // count.
    if (owner == nullptr || juce::Component::getCurrentlyModalComponent() != owner)
        return;

    // The screen position is brought into the panel's space to test it against its own bounds.
    const auto p = owner->getLocalPoint (nullptr, e.getScreenPosition());
    if (owner->getLocalBounds().contains (p) || ! owner->onClose)
        return;

    // The same press may also arrive as a modal input attempt: whichever
    // runs second finds the panel gone.
    juce::Component::SafePointer<OvOverlay> safe (owner);
    juce::MessageManager::callAsync ([safe]
    {
        if (auto* o = safe.getComponent(); o != nullptr && o->onClose)
            o->onClose();
    });
}

void OvOverlay::HoverPoll::timerCallback()
{
    if (owner == nullptr)
        return;

    const auto& mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto screen = mouse.getScreenPosition();
    const auto p = owner->getLocalPoint (nullptr, screen).roundToInt();
    const auto showing = owner->isShowing();
    // The main mouse source is polled instead of waiting for enter and exit events; inside needs
    // the panel showing and the pointer within its screen bounds.
    const auto inside = showing && owner->getScreenBounds().contains (screen.toInt());

    for (auto* child : owner->getChildren())
        if (auto* b = dynamic_cast<SimpleButton*> (child))
        {
            const auto hovered = inside && b->isVisible() && b->getBounds().contains (p);
            // Only a button whose forced hover state changed is repainted, so a resting pointer
            // causes no painting.
            if (b->forceHover != hovered)
            {
                b->forceHover = hovered;
                b->repaint();
            }
        }
}
