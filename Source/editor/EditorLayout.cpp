#include "editor/PluginEditor.h"
#include "editor/EditorDesign.h"

using namespace OvEditorDesign;

float OrvaneAudioProcessorEditor::zoomForScreen (float zoom, int usableHeight)
{
    if (usableHeight - screenMargin >= juce::roundToInt (350.0f * zoom))
        return zoom;

    if (usableHeight > 584) return 1.5f;
    if (usableHeight > 497) return 1.25f;
    if (usableHeight > 409) return 1.0f;
    if (usableHeight >= 322) return 0.75f;
    return zoom;
}

juce::Rectangle<int> OrvaneAudioProcessorEditor::plotBoundsFor (float s) noexcept
{
    const auto t = [s] (float n) { return OvDesignUnits::truncated (n, s); };
    return { t (plotLeft), t (plotLeft), t (plotRight) - t (plotLeft), t (plotHeight) };
}

// The largest layout of the design that fits both the width and the height
// the editor has, whatever a host imposed.
float OrvaneAudioProcessorEditor::scale() const noexcept
{
    const auto byWidth = (float) getWidth() / OvDesign::width;
    if (getHeight() >= OvWindowShape::heightForWidth (getWidth()))
        return byWidth;
    return juce::jmin (byWidth, (float) getHeight() / OvDesign::height);
}

int OrvaneAudioProcessorEditor::frameLeft() const noexcept
{
    return juce::jmax (0, (getWidth() - T (OvDesign::width)) / 2);
}

void OrvaneAudioProcessorEditor::applyWindowSize()
{
    auto zoom = proc.uiZoom;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        zoom = zoomForScreen (zoom, display->userArea.getHeight());

    setConstrainer (&windowShape);
    const auto size = OvWindowShape::sizeAtZoom (zoom);
    const juce::ScopedValueSetter<bool> own (resizingItself, true);
    setSize (size.x, size.y);
}

// A window of the system's that holds the editor (the Standalone's), resized
// by the system (a window manager, a tool) to another shape: the framework
// fits its own components to the editor's shape at once but tells the
// system nothing while it handles the system's resize, so the system's
// window would keep the shape asked for, rows cut off or space left empty.
// After every such resize the fitted size is passed on to the system.
void OrvaneAudioProcessorEditor::parentHierarchyChanged()
{
    auto* window = getTopLevelComponent();
    if (window == holdingWindow.getComponent())
        return;
    if (auto* old = holdingWindow.getComponent())
        old->removeComponentListener (this);
    holdingWindow = window != this ? window : nullptr;
    if (auto* w = holdingWindow.getComponent())
        w->addComponentListener (this);
}

void OrvaneAudioProcessorEditor::componentMovedOrResized (juce::Component& window, bool, bool wasResized)
{
    // Passed on once the system's resizes have settled (a window manager
    // sends many while the user drags), so that no size is passed on that
    // a later one of the system's has already replaced.
    if (wasResized && ! resizingItself && window.getPeer() != nullptr)
        windowFitDueMs = nowMs() + windowFitDelayMs;
}

void OrvaneAudioProcessorEditor::fitHoldingWindow()
{
    windowFitDueMs = 0.0;
    auto* w = holdingWindow.getComponent();
    auto* peer = w != nullptr ? w->getPeer() : nullptr;
    if (peer == nullptr)
        return;

    // A window whose content did not change with the resize (the editor was
    // already at the shape's limit) still has the size asked for.
    if (auto* rw = dynamic_cast<juce::ResizableWindow*> (w); rw != nullptr && getParentComponent() == rw->getContentComponent())
    {
        const auto border = rw->getContentComponentBorder();
        const juce::ScopedValueSetter<bool> own (resizingItself, true);
        rw->setSize (getRight() + border.getLeftAndRight(), getBottom() + border.getTopAndBottom());
    }

    // The framework passes bounds on to the system only when they change: a
    // move there and back passes the fitted size with them.
    const auto fitted = peer->getBounds();
    peer->setBounds (fitted.translated (1, 0), false);
    peer->setBounds (fitted, false);
}

juce::Font OrvaneAudioProcessorEditor::scaledFont (float size) const { return ovScaledFont (scale(), size); }
juce::Font OrvaneAudioProcessorEditor::rowFont() const { return ovRowFont (scale()); }

juce::Rectangle<int> OrvaneAudioProcessorEditor::wordmarkRect() const
{
    const auto w = (int) juce::GlyphArrangement::getStringWidth (scaledFont (wordmarkSize), wordmark) + T (wordmarkSlack);
    return { frameLeft() + T (wordmarkRight) - w, T (wordmarkTop), w, T (wordmarkHeight) };
}

void OrvaneAudioProcessorEditor::resized()
{
    const auto s = scale();
    menuStyle.scale = s;
    plot.scale = s;
    layoutOverlay();

    const auto L = frameLeft() + T (plotLeft), R = frameLeft() + T (plotRight);
    plot.setBounds (plotBoundsFor (s).withX (L));

    const auto font = rowFont();
    std::array<int, numItems> labelWidth {}, itemWidth {};
    const auto h = T (rowHeight), yL = T (labelRowY) - h / 2, yV = T (valueRowY) - h / 2;
    const auto gap = T (labelToBox), b = T (boxWidth), e = T (valueOverhang);

    int total = 0;
    for (int k = 0; k < numItems; ++k)
    {
        labelWidth[(size_t) k] = textWidth (font, items[k].label);
        itemWidth[(size_t) k] = labelWidth[(size_t) k] + (items[k].hasBox ? gap + b : 0);
        total += itemWidth[(size_t) k];
    }

    const auto d = juce::jmax ((R - L - total) / (numItems - 1), T (minSpacing));
    auto x = L;
    for (size_t k = 0; k < (size_t) numItems; ++k)
    {
        const auto W = itemWidth[k];
        itemRects[k] = { x, yL, W, h };
        labelRects[k] = { x, yL, labelWidth[k], h };
        boxRects[k] = items[k].hasBox ? juce::Rectangle<int> { x + labelWidth[k] + gap, yL, b, h } : juce::Rectangle<int>();
        valueRects[k] = { x - e, yV, W + T (2.0f * valueOverhang), h };
        x += W + d;
    }

    const auto p = T (triangleWidth), q = T (triangleHeight), tg = T (transportGap);
    const auto x0 = getWidth() / 2 - (p + tg + h) / 2;
    playButton.setBounds (x0, T (transportY) - q / 2, p, q);
    stopButton.setBounds (x0 + p + tg, T (transportY) - h / 2, h, h);

    for (size_t g = 0; g < lineBoxes.size(); ++g)
        lineBoxes[g].setBounds (boxRects[g]);
    matchButton.setBounds (boxRects[matchItem]);

    for (auto* box : { &targetBox, &gainBox })
        if (box->getFont() != font)
            box->setFont (font);

    const auto vw = T (valueBoxWidth), vh = T (valueBoxHeight);
    const auto centreOn = [&] (ValueLabel& box, juce::Rectangle<int> r)
    {
        box.setBounds (r.getX() + (r.getWidth() - vw) / 2, r.getY() + (r.getHeight() - vh) / 2, vw, vh);
    };
    centreOn (targetBox, valueRects[targetItem]);
    centreOn (gainBox, valueRects[gainItem]);
}

void OrvaneAudioProcessorEditor::applyTheme()
{
    ov = proc.darkMode ? ovDark : ovLight;

    menuStyle.setColour (juce::PopupMenu::backgroundColourId, ov.background);
    menuStyle.setColour (juce::PopupMenu::textColourId, ov.text);
    menuStyle.setColour (juce::PopupMenu::highlightedBackgroundColourId, ov.text);
    menuStyle.setColour (juce::PopupMenu::highlightedTextColourId, ov.background);

    for (int group = 0; group < OvMeasure::numGroups; ++group)
        lineBoxes[(size_t) group].onColour = ovGroupColour (group);
    for (auto* b : { &playButton, &stopButton, &lineBoxes[0], &lineBoxes[1], &lineBoxes[2], &matchButton })
    {
        b->offColour = ov.boxFill;
        b->outlineColour = ov.boxOutline;
        b->repaint();
    }

    for (auto* box : { &gainBox, &targetBox })
    {
        box->setColour (juce::Label::textWhenEditingColourId, ov.text);
        box->setColour (juce::TextEditor::highlightColourId, ov.rmsLine.withAlpha (selectionAlpha));
    }

    if (auto* panel = dynamic_cast<OvOverlay*> (overlay.get()))
        panel->retheme();

    syncBoxes();
    plot.repaint();
    repaint();
}

void OrvaneAudioProcessorEditor::syncBoxes()
{
    for (size_t g = 0; g < lineBoxes.size(); ++g)
        lineBoxes[g].setToggleState (proc.lineShown[g], juce::dontSendNotification);

    const bool loaded = proc.fileLoaded;
    for (auto* box : { &gainBox, &targetBox })
        if (box->isVisible() != loaded)
            box->setVisible (loaded);

    const auto setOn = [] (SimpleButton& b, juce::Colour c)
    {
        if (b.onColour != c)
        {
            b.onColour = c;
            b.repaint();
        }
    };

    const auto analysed = loaded && proc.getAnalysis() != nullptr;
    matchButton.setToggleState (analysed, juce::dontSendNotification);
    setOn (matchButton, analysed && proc.isMatched() ? ov.accent : ov.matchIdle);

    setOn (playButton, proc.playing ? ov.accent : ov.transportIdle);
    setOn (stopButton, ov.transportIdle);
    playButton.setToggleState (true, juce::dontSendNotification);
    stopButton.setToggleState (true, juce::dontSendNotification);
}
