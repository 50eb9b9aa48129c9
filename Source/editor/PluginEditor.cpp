#include "editor/PluginEditor.h"
#include "analysis/AudioFileReader.h"

#include <OvFontData.h>

#include <cmath>
#include <cstring>

//==============================================================================
// The two colour schemes. Spare positions repeat the text colour: nothing
// reads them, but a scheme is always a whole record.
const Palette ovLight {
    juce::Colour (0xffdcd9d5), juce::Colour (0xff2b2b2b), juce::Colour (0xffb95d26), juce::Colour (0xff58895a),
    juce::Colour (0xff5273b8), juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b),
    juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b), juce::Colour (0x00000000),
    juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b),
    juce::Colour (0xff2b2b2b), juce::Colour (0xff2b2b2b), juce::Colour (0xffb95d26),
};

const Palette ovDark {
    juce::Colour (0xff1a1a1a), juce::Colour (0xff9c9891), juce::Colour (0xff694d39), juce::Colour (0xff616a47),
    juce::Colour (0xff53637d), juce::Colour (0xff9c9891), juce::Colour (0xff8f8a82), juce::Colour (0xff9c9891),
    juce::Colour (0xff9c9891), juce::Colour (0xff9c9891), juce::Colour (0xff9c9891), juce::Colour (0xff3b3938),
    juce::Colour (0x00000000), juce::Colour (0xff6a6763), juce::Colour (0xff464441), juce::Colour (0xff9c9891),
    juce::Colour (0xff9c9891), juce::Colour (0xff8c8a85), juce::Colour (0xff9c9891),
};

Palette ov = ovLight;

juce::Typeface::Ptr ovTypeface (bool medium)
{
    static const auto regular = juce::Typeface::createSystemTypefaceFor (OvFontData::Jost_400Regular_ttf,
                                                                         (size_t) OvFontData::Jost_400Regular_ttfSize);
    static const auto mediumFace = juce::Typeface::createSystemTypefaceFor (OvFontData::Jost_500Medium_ttf,
                                                                            (size_t) OvFontData::Jost_500Medium_ttfSize);
    return medium ? mediumFace : regular;
}

namespace
{
    constexpr float kerning = 0.019f;
    constexpr float scaledFontFactor = 1.05f;
    constexpr float rowFontSize = 36.0f;

    juce::Font jost (float height)
    {
        return juce::Font (juce::FontOptions (ovTypeface (false))).withHeight (height).withExtraKerningFactor (kerning);
    }
}

juce::Font ovScaledFont (float s, float size) { return jost (s * size * scaledFontFactor); }
juce::Font ovRowFont (float s) { return jost (s * rowFontSize); }

//==============================================================================
SimpleButton::SimpleButton()
    : juce::Button ({}), outlineColour (ov.boxOutline)
{
    setWantsKeyboardFocus (false);
}

void SimpleButton::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);   // the hovered state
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

//==============================================================================
ValueLabel::ValueLabel() : juce::Label ({}, {}) {}

void ValueLabel::mouseDown (const juce::MouseEvent&)
{
    if (isBeingEdited())
        return;

    dragValue = getValue ? getValue() : 0.0;
    lastSteps = 0;
    dragging = false;
}

void ValueLabel::mouseDrag (const juce::MouseEvent& e)
{
    if (isBeingEdited() || ! setValue)
        return;

    const auto dy = (int) std::nearbyint ((double) e.getDistanceFromDragStartY());
    if (std::abs (dy) >= pixelsPerStep)
    {
        dragging = true;
        stopTimer();   // a press that moved never opens the text field
    }
    if (! dragging)
        return;

    const auto steps = -(dy / pixelsPerStep);
    const auto stepSize = (getStep ? getStep() : 1.0) * (e.mods.isShiftDown() ? 0.1 : 1.0);

    // Only the change of steps is scaled, so Shift pressed midway changes the
    // size of the following steps only.
    dragValue += (steps - lastSteps) * stepSize;
    lastSteps = steps;

    if (juce::exactlyEqual (dragValue, lastSentValue))
        return;
    lastSentValue = dragValue;
    setValue (dragValue);
}

void ValueLabel::mouseUp (const juce::MouseEvent&)
{
    if (! isBeingEdited() && ! dragging)
        startTimer (clickToTypeMs);
    dragging = false;
}

void ValueLabel::mouseDoubleClick (const juce::MouseEvent&)
{
    stopTimer();
    if (onReset)
        onReset();
}

void ValueLabel::timerCallback()
{
    stopTimer();
    showEditor();
}

void ValueLabel::editorShown (juce::TextEditor* field)
{
    if (field->getJustificationType() != editorJustification)
        field->setJustification (editorJustification);
    field->setBorder ({});
    field->setIndents (0, 0);
    field->setHighlightedRegion ({});
    field->setCaretPosition (field->getTotalNumChars());
}

//==============================================================================
namespace
{
    // Window sizes: the design grid shown at half size is 100 %.
    constexpr float pixelsPerUnitAt100 = 0.5f;
    constexpr int minWidth = 819, minHeight = 262, maxWidth = 1637, maxHeight = 525;
    constexpr int screenMargin = 60;
    constexpr double windowFitDelayMs = 150.0;   // after the system's last resize

    // Design positions.
    constexpr float plotLeft = 100.0f, plotRight = 2083.0f, plotHeight = 440.0f;
    constexpr float rowHeight = 29.0f, labelRowY = 600.0f, valueRowY = 640.0f;
    constexpr float labelToBox = 23.0f, boxWidth = 58.0f, valueOverhang = 60.0f, minSpacing = 40.0f;
    constexpr float transportY = 53.0f, triangleWidth = 33.0f, triangleHeight = 36.0f, transportGap = 21.0f;
    constexpr float valueBoxWidth = 160.0f, valueBoxHeight = 40.0f;
    constexpr float wordmarkRight = 2138.0f, wordmarkTop = 28.0f, wordmarkHeight = 50.0f, wordmarkSlack = 6.0f;
    constexpr float wordmarkTextWidth = 600.0f, wordmarkSize = 34.0f;
    constexpr float statusTop = 540.0f + 4.0f, statusWidth = 800.0f, statusHeight = 40.0f, statusSize = 30.0f;
    constexpr float infoLeft = 20.0f, infoTop = 652.0f, infoWidth = 2143.0f, infoHeight = 50.0f, infoSize = 36.0f;
    constexpr float infoMinimumSqueeze = 0.85f;   // of the help line's text width
    constexpr float bannerWidth = 656.0f, bannerHeight = 190.0f, bannerSize = 54.0f;

    const juce::String wordmark { "ORVANE" };
    constexpr double menuReopenGuardMs = 250.0;

    struct Item
    {
        const char* label;
        juce::Justification justification;
        bool hasBox;
    };

    // The readout row under the visualizer, in order.
    const Item items[OrvaneAudioProcessorEditor::numItems] {
        { "True Peak", juce::Justification::centredRight, true },
        { "LUFS", juce::Justification::centredRight, true },
        { "RMS", juce::Justification::centredRight, true },
        { "File Peak Max", juce::Justification::centred, false },
        { "Target Peak Max", juce::Justification::centred, false },
        { "Match Target", juce::Justification::centredRight, true },
        { "Gain", juce::Justification::centred, false },
        { "Integrated LUFS", juce::Justification::centred, false },
    };
    constexpr int filePeakItem = 3, targetItem = 4, matchItem = 5, gainItem = 6, integratedItem = 7;

    constexpr double gainStep = 0.1, targetStep = 0.1;
    constexpr juce::uint8 selectionAlpha = 0x59;

    // The chooser's patterns: "*.wav;*.aif;..." for every accepted extension.
    juce::String loadPatterns()
    {
        juce::StringArray patterns;
        for (const auto* extension : OvAudioFile::acceptedExtensions)
            patterns.add (juce::String ("*") + extension);
        return patterns.joinIntoString (";");
    }

    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    // A text's width as the layout measures it: its bounding box, spaces
    // included, rounded up.
    int textWidth (const juce::Font& font, const juce::String& text)
    {
        return (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, text));
    }
}

//==============================================================================
OrvaneAudioProcessorEditor::OrvaneAudioProcessorEditor (OrvaneAudioProcessor& p)
    : juce::AudioProcessorEditor (p), proc (p), plot (p)
{
    setResizable (true, false);
    applyWindowSize();
    setWantsKeyboardFocus (true);
    juce::Desktop::getInstance().addFocusChangeListener (this);

    menuStyle.onHighlight = [this] (const juce::String& text) { offerInfo (infoForMenuText (text)); };
    menuStyle.setColour (juce::PopupMenu::backgroundColourId, ov.background);
    menuStyle.setColour (juce::PopupMenu::textColourId, ov.text);
    menuStyle.setColour (juce::PopupMenu::highlightedBackgroundColourId, ov.text);
    menuStyle.setColour (juce::PopupMenu::highlightedTextColourId, ov.background);

    addAndMakeVisible (plot);
    plot.onClear = [this]
    {
        proc.clearFile();
        repaint();
    };
    plot.onFileDropped = [this] (const juce::File& f) { requestLoad (f); };
    plot.onBrowse = [this] { chooseFile(); };

    addAndMakeVisible (playButton);
    playButton.triangle = true;
    playButton.onClick = [this]
    {
        proc.startPlayback();
        syncBoxes();
    };

    addAndMakeVisible (stopButton);
    stopButton.onClick = [this]
    {
        proc.stopPlayback();
        syncBoxes();
    };
    stopButton.onDoubleClick = [this]
    {
        proc.rewindPlayback();
        syncBoxes();
    };

    for (int g = 0; g < OvMeasure::numGroups; ++g)
    {
        auto& box = lineBoxes[(size_t) g];
        addAndMakeVisible (box);
        box.onClick = [this, g]
        {
            proc.lineShown[(size_t) g] = ! proc.lineShown[(size_t) g];
            proc.saveGlobalSettings();
            syncBoxes();
            plot.repaint();
            repaint();
        };
        box.onRightClick = [this, g] { showLineMenu (g); };
    }

    addAndMakeVisible (matchButton);
    matchButton.onClick = [this]
    {
        proc.matchTarget();
        plot.repaint();
        repaint();
    };

    setUpValueBox (gainBox, [this] { return (double) proc.getGainDb(); },
                   [this] (double v) { proc.setGainLimited ((float) v); }, OvGain::defaultDb, gainStep);
    setUpValueBox (targetBox, [this] { return (double) proc.peakTarget.load(); },
                   [this] (double v) { proc.setPeakTarget ((float) v); }, OvTarget::defaultDb, targetStep);

    applyTheme();
    syncBoxes();
    startTimer (tickMs);
}

OrvaneAudioProcessorEditor::~OrvaneAudioProcessorEditor()
{
    if (auto* w = holdingWindow.getComponent())
        w->removeComponentListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    stopTimer();
    overlay.reset();
}

// The window that holds the editor (the Standalone's) may take the keyboard
// itself when the system hands it back, for instance as a panel closes while
// the system's focus messages are still on their way: it passes it on to the
// editor, where the space bar is handled.
void OrvaneAudioProcessorEditor::globalFocusChanged (juce::Component* focused)
{
    if (focused != nullptr && focused != this && focused->isParentOf (this) && overlay == nullptr && isShowing())
        grabKeyboardFocus();
}

void OrvaneAudioProcessorEditor::setUpValueBox (ValueLabel& box, std::function<double()> getter,
                                                std::function<void (double)> setter, double resetValue, double step)
{
    addAndMakeVisible (box);
    box.setBorderSize ({});
    box.setJustificationType (juce::Justification::centred);
    box.editorJustification = juce::Justification::centred;

    box.setColour (juce::Label::textColourId, juce::Colours::transparentBlack);
    box.setColour (juce::Label::textWhenEditingColourId, ov.text);
    box.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    box.setColour (juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);
    box.setColour (juce::TextEditor::highlightColourId, ov.rmsLine.withAlpha (selectionAlpha));

    const auto apply = [this, setter] (double v)
    {
        setter (v);
        plot.repaint();
        repaint();
    };

    box.getValue = getter;
    box.getStep = [step] { return step; };
    box.setValue = apply;
    box.onReset = [apply, resetValue] { apply (resetValue); };

    box.onTextChange = [&box, apply]
    {
        const auto t = box.getText().trim();
        if (t.isNotEmpty() && t.containsAnyOf ("0123456789"))
        {
            auto p = t.getCharPointer();
            const auto v = juce::CharacterFunctions::readDoubleValue (p);

            // Text that reads as not-a-number is rejected like text without
            // a digit: it would otherwise reach Gain or the target.
            if (! std::isnan (v))
                apply (v);
        }
        box.setText ({}, juce::dontSendNotification);
    };
}

//==============================================================================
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
    auto width = bounds.getWidth();
    if ((isStretchingTop || isStretchingBottom) && ! (isStretchingLeft || isStretchingRight))
        width = widthForHeight (bounds.getHeight());
    width = juce::jlimit (getMinimumWidth(), getMaximumWidth(), width);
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

juce::Rectangle<int> OrvaneAudioProcessorEditor::plotBoundsFor (float s) noexcept
{
    const auto t = [s] (float n) { return (int) (n * s); };
    return { t (plotLeft), t (plotLeft), t (plotRight) - t (plotLeft), t (plotHeight) };
}

float OrvaneAudioProcessorEditor::scale() const noexcept
{
    const auto byWidth = (float) getWidth() / OvDesign::width;
    if (getHeight() >= OvWindowShape::heightForWidth (getWidth()))
        return byWidth;
    return juce::jmin (byWidth, (float) getHeight() / OvDesign::height);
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
    return { T (wordmarkRight) - w, T (wordmarkTop), w, T (wordmarkHeight) };
}

void OrvaneAudioProcessorEditor::resized()
{
    const auto s = scale();
    menuStyle.scale = s;
    plot.scale = s;
    layoutOverlay();

    const auto L = T (plotLeft), R = T (plotRight);
    plot.setBounds (plotBoundsFor (s));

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

    lineBoxes[0].onColour = ov.peakLine;
    lineBoxes[1].onColour = ov.lufsLine;
    lineBoxes[2].onColour = ov.rmsLine;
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

//==============================================================================
void OrvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (ov.background);
    g.setColour (ov.text);
    g.setFont (rowFont());

    for (size_t k = 0; k < (size_t) numItems; ++k)
        g.drawText (items[k].label, labelRects[k].toFloat(), items[k].justification, false);

    if (proc.fileLoaded)
    {
        const auto analysis = proc.getAnalysis();
        const auto gain = proc.getGainDb();
        const auto value = [&] (int item, float v) { g.drawText (ovValueText (v), valueRects[(size_t) item].toFloat(), juce::Justification::centred, false); };

        if (analysis != nullptr && analysis->maxima[OvMeasure::truePeak] > ovNoValueDb)
            value (filePeakItem, analysis->maxima[OvMeasure::truePeak] + gain);
        if (! targetBox.isBeingEdited())
            value (targetItem, proc.peakTarget);
        if (! gainBox.isBeingEdited())
            value (gainItem, gain);

        auto integrated = ovNoValueDb;
        if (analysis != nullptr && analysis->numPoints > 0 && analysis->maxima[OvMeasure::lufsIntegrated] > ovNoValueDb)
            integrated = analysis->maxima[OvMeasure::lufsIntegrated] + gain;
        value (integratedItem, integrated);
    }

    if (statusText.isNotEmpty())
    {
        g.setColour (ov.accent);
        g.setFont (scaledFont (statusSize));
        g.drawText (statusText, juce::Rectangle<int> (T (plotLeft), T (statusTop), T (statusWidth), T (statusHeight)).toFloat(),
                    juce::Justification::centredLeft, false);
    }

    if (proc.hideInfo || shownInfo.isEmpty())
        return;

    g.setColour (ov.infoInk);
    infoLineGlyphs (shownInfo).draw (g);
}

// Some help texts are a little wider than the line at every size: they are
// squeezed just enough to show whole. Only a text far too wide (a very long
// file name) ends in an ellipsis.
juce::GlyphArrangement OrvaneAudioProcessorEditor::infoLineGlyphs (const juce::String& text) const
{
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (scaledFont (infoSize), text, (float) T (infoLeft), (float) T (infoTop), (float) T (infoWidth),
                          (float) T (infoHeight), juce::Justification::centredLeft, 1, infoMinimumSqueeze);
    return glyphs;
}

void OrvaneAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    const auto job = proc.job.load();
    if (proc.busy && (job == loadJob || job == exportJob))
    {
        const auto bw = T (bannerWidth), bh = T (bannerHeight);
        const juce::Rectangle<int> banner (getWidth() / 2 - bw / 2, getHeight() / 2 - bh / 2, bw, bh);
        g.setColour (ov.accent);
        g.fillRect (banner);
        g.setColour (ov.background);
        g.setFont (scaledFont (bannerSize));
        g.drawText (job == loadJob ? "Analyzing" : "Exporting", banner.toFloat(), juce::Justification::centred, false);
    }

    g.setColour (ov.text);
    g.setFont (scaledFont (wordmarkSize));
    g.drawText (wordmark, juce::Rectangle<int> (T (wordmarkRight) - T (wordmarkTextWidth), T (wordmarkTop),
                                                T (wordmarkTextWidth), T (wordmarkHeight)).toFloat(),
                juce::Justification::centredRight, false);
}

//==============================================================================
std::uint64_t OrvaneAudioProcessorEditor::fingerprint() const
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h] (std::uint64_t v)
    {
        h ^= v;
        h *= 0x100000001b3ull;
    };
    const auto bitsOf = [] (float f)
    {
        std::uint32_t b;
        std::memcpy (&b, &f, sizeof (b));
        return (std::uint64_t) b;
    };

    mix (bitsOf (proc.getGainDb()));
    mix (bitsOf (proc.peakTarget));
    mix (proc.fileLoaded ? 1 : 0);
    mix ((std::uint64_t) reinterpret_cast<std::uintptr_t> (proc.getAnalysis().get()));

    const bool playing = proc.playing;
    const auto position = (double) (playing ? proc.playPos.load() : proc.cursorPos.load());
    mix ((std::uint64_t) (std::int64_t) (position / juce::jmax (proc.hostSampleRate.load(), 1.0) * 1000.0));
    mix (playing ? 1 : 0);
    for (const auto& shown : proc.lineShown)
        mix (shown ? 1 : 0);
    for (const auto& choice : proc.lineChoice)
        mix ((std::uint64_t) choice.load());
    mix (proc.busy ? 1 : 0);
    return h;
}

void OrvaneAudioProcessorEditor::timerCallback()
{
    if (windowFitDueMs > 0.0 && nowMs() >= windowFitDueMs)
        fitHoldingWindow();

    syncBoxes();
    proc.checkForUpdate();

    if (proc.updateAvailable && overlay == nullptr && ! updatePanelShown)
    {
        updatePanelShown = true;
        showUpdatePanel();
    }

    if (const auto f = fingerprint(); f != stateFingerprint)
    {
        stateFingerprint = f;
        plot.repaint();
        repaint();
    }

    const auto now = nowMs();
    if (const auto serial = proc.statusSerial.load(); serial != lastStatusSerial)
    {
        lastStatusSerial = serial;
        {
            const juce::ScopedLock sl (proc.infoLock);
            statusText = proc.status;
        }
        statusUntil = now + statusShownMs;
        repaint();
    }

    if (statusText.isNotEmpty() && now >= statusUntil)
    {
        statusText.clear();
        repaint();
    }

    if (! proc.hideInfo)
        updateInfo();
}

bool OrvaneAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() != juce::KeyPress::spaceKey || mods.isShiftDown() || mods.isCtrlDown()
        || mods.isAltDown() || mods.isCommandDown() || ! proc.fileLoaded)
        return false;

    if (proc.playing)
        proc.stopPlayback();
    else
        proc.startPlayback();
    syncBoxes();
    return true;
}

void OrvaneAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();

    if (wordmarkRect().contains (pos))
    {
        if (e.mods.isShiftDown())
        {
            proc.darkMode = ! proc.darkMode;
            proc.saveGlobalSettings();
            applyTheme();
        }
        else if (nowMs() - menuClosedAt >= menuReopenGuardMs)
        {
            showMenu();
        }
        return;
    }

    if (ovIsPopupClick (e.mods))
        for (int g = 0; g < OvMeasure::numGroups; ++g)
            if (labelRects[(size_t) g].contains (pos))
                showLineMenu (g);
}

void OrvaneAudioProcessorEditor::mouseExit (const juce::MouseEvent& e)
{
    // Leaving the window (or the editor's own area for a child) clears the
    // help at once; the next tick offers what is under the pointer now.
    if (e.eventComponent == this)
        offerInfo ({});
}

bool OrvaneAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return OrvaneAudioProcessor::isAudioFile (files);
}

void OrvaneAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    if (! files.isEmpty())
        requestLoad (juce::File (files[0]));
}

void OrvaneAudioProcessorEditor::requestLoad (const juce::File& file)
{
    if (! file.exists() || file.isDirectory())
        return;

    proc.requestLoad (file);
    repaint();
}

void OrvaneAudioProcessorEditor::chooseFile()
{
    chooser = std::make_shared<juce::FileChooser> ("Load File", juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                                   loadPatterns(), true, false, nullptr);
    juce::Component::SafePointer<OrvaneAudioProcessorEditor> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe, keep = chooser] (const juce::FileChooser& fc)
                          {
                              if (safe == nullptr)
                                  return;
                              const auto chosen = fc.getResult();
                              if (chosen.getFullPathName().isNotEmpty())
                                  safe->requestLoad (chosen);
                          });
}

void OrvaneAudioProcessorEditor::exportFile()
{
    if (proc.busy || ! proc.canExport())
        return;

    chooser = std::make_shared<juce::FileChooser> ("Export", proc.defaultExportFile(), "*.wav", true, false, nullptr);
    juce::Component::SafePointer<OrvaneAudioProcessorEditor> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [safe, keep = chooser] (const juce::FileChooser& fc)
                          {
                              if (safe == nullptr)
                                  return;
                              const auto chosen = fc.getResult();
                              if (chosen.getFullPathName().isEmpty())
                                  return;
                              safe->proc.requestExport (OrvaneAudioProcessor::asWavFile (chosen));
                              safe->repaint();
                          });
}

//==============================================================================
// The help line, and every help text of the window in one place.
namespace
{
    struct LineTexts
    {
        const char* name;
        const char* info;
    };

    // [group][choice]: the line menus' labels and the lines' help.
    const LineTexts lineTexts[OvMeasure::numGroups][OvMeasure::choicesPerGroup] {
        { { "True", "True Peak: Highest level of the reconstructed waveform, including peaks between samples, in dBTP (ITU BS.1770)." },
          { "5 ms", "Peak 5 ms: Peak meter with a 5 ms integration time, in dB (IEC 60268-10 Type I)." },
          { "10 ms", "Peak 10 ms: Peak meter with a 10 ms integration time, in dB (IEC 60268-10 Type II)." } },
        { { "400 ms", "LUFS 400 ms: Perceived loudness over the last 400 ms, in LUFS (ITU BS.1770). EBU R 128 calls this Momentary." },
          { "3 s", "LUFS 3 s: Perceived loudness over the last 3 s, in LUFS (ITU BS.1770). EBU R 128 calls this Short-term." },
          { "Integrated", "LUFS Integrated: Perceived loudness of the whole file, in LUFS (ITU BS.1770)." } },
        { { "50 ms", "RMS 50 ms: Average level over the last 50 ms with no ear weighting, in dBFS." },
          { "300 ms", "RMS 300 ms: Average level over the last 300 ms with no ear weighting, in dBFS. Similar to a VU meter's response time." },
          { "Integrated", "RMS Integrated: Average level of the whole file with no ear weighting, in dBFS." } },
    };

    // Help texts of the window's own controls and areas.
    namespace Help
    {
        const juce::String visualizer { "Visualizer: Shows the selected lines over time, 0 dB at the top and -60 at the bottom. Drop a file here or click to load one." };
        const juce::String play { "Play: Plays the file from the cursor. Spacebar also plays and stops." };
        const juce::String stop { "Stop: Stops playback. Play from Start in the menu sets whether the cursor goes back to where it started. Double-click to go back to the beginning." };
        const juce::String boxSuffix { " Click to show or hide the line; right-click to choose another." };
        const juce::String labelSuffix { " Click the box to show or hide the line; right-click to choose another." };
        const juce::String match { "Match Target: Sets Gain so the file's highest true peak lands on Target Peak Max. Click again to put Gain back." };
        const juce::String gain { "Gain: Level added to the output, in dB. Drag to change, Shift-drag for fine control, double-click for 0. Click to type. Can't take the file past Target Peak Max." };
        const juce::String target { "Target Peak Max: Where Match Target puts the file's highest true peak, in dBTP. -0.1 or lower. Drag to change, click to type." };
        const juce::String mainMenu { "Main Menu: Opens the menu." };
        const juce::String filePeak { "File Peak Max: The file's highest true peak with Gain applied, in dBTP. Match Target puts it on Target Peak Max." };
        const juce::String integrated { "Integrated LUFS: Perceived loudness of the whole file with Gain applied, in LUFS (ITU BS.1770)." };
    }

    // Menu items and panel rows: exact labels and their help, in the order
    // they are compared.
    const OrvaneAudioProcessorEditor::LabelHelp menuHelpTexts[] {
        { "Reset", "Reset: Clears the file and returns Gain, Target Peak Max and the lines to their defaults." },
        { "Export", "Export: Saves the file with Gain applied as a 24-bit WAV." },
        { "Play from Start", "Play from Start: Stop puts the cursor back where playback started. Off, Play resumes where it stopped." },
        { "Dark Mode", "Dark Mode: The dark palette. Shift-click the Orvane menu to toggle." },
        { "Light Mode", "Light Mode: The light palette. Shift-click the Orvane menu to toggle." },
        { "Hide Info View", "Hide Info View: Hides this line of help at the bottom of the window." },
        { "Preferences", "Preferences: Window size, mode, info view and hover values." },
        { "Update Available", "Update Available: A newer version of Orvane is out. Opens the download page." },
        { "Download", "Download: Opens the download page." },
        { "Close", "Close: Closes the panel." },
        { "Window Size", "Window Size: Size of the plugin window." },
        { "Mode", "Mode: Light or dark mode. Shift-click the Orvane menu to toggle." },
        { "Info View", "Info View: This line of help at the bottom of the window." },
        { "Light", "Light: The light palette." },
        { "Dark", "Dark: The dark palette." },
        { "On", "On: Turns it on." },
        { "Off", "Off: Turns it off." },
    };

    // Labels compared after the window-size rule ("125%").
    const OrvaneAudioProcessorEditor::LabelHelp lineMenuHelpTexts[] {
        { "True", "True: Highest level of the reconstructed waveform, including peaks between samples, in dBTP (ITU BS.1770)." },
        { "5 ms", "5 ms: Peak meter with a 5 ms integration time, in dB (IEC 60268-10 Type I)." },
        { "10 ms", "10 ms: Peak meter with a 10 ms integration time, in dB (IEC 60268-10 Type II)." },
        { "400 ms", "400 ms: Perceived loudness over the last 400 ms, in LUFS (ITU BS.1770). EBU R 128 calls this Momentary." },
        { "3 s", "3 s: Perceived loudness over the last 3 s, in LUFS (ITU BS.1770). EBU R 128 calls this Short-term." },
        { "50 ms", "50 ms: Average level over the last 50 ms with no ear weighting, in dBFS." },
        { "300 ms", "300 ms: Average level over the last 300 ms with no ear weighting, in dBFS. Similar to a VU meter's response time." },
        { "Hover Values", "Hover Values: Shows the lines' values under the pointer on the visualizer." },
    };

    // The help line shows a text once it has stayed the same this long,
    // counted in ticks of 1/30 s (the 13th tick after a change).
    constexpr double infoTickSeconds = 1.0 / 30.0;
    constexpr float infoDwellSeconds = 0.4f;

    int clampChoice (int choice) { return juce::jlimit (0, OvMeasure::choicesPerGroup - 1, choice); }
}

juce::Span<const OrvaneAudioProcessorEditor::LabelHelp> OrvaneAudioProcessorEditor::menuHelp() { return menuHelpTexts; }
juce::Span<const OrvaneAudioProcessorEditor::LabelHelp> OrvaneAudioProcessorEditor::lineMenuHelp() { return lineMenuHelpTexts; }

juce::String OrvaneAudioProcessorEditor::choiceName (int group, int choice)
{
    return lineTexts[juce::jlimit (0, OvMeasure::numGroups - 1, group)][clampChoice (choice)].name;
}

juce::String OrvaneAudioProcessorEditor::choiceInfo (int group, int choice)
{
    return lineTexts[juce::jlimit (0, OvMeasure::numGroups - 1, group)][clampChoice (choice)].info;
}

juce::String OrvaneAudioProcessorEditor::infoForComponent (const juce::Component* c, juce::Point<int> p) const
{
    const auto lineInfo = [this] (int g) { return choiceInfo (g, proc.lineChoice[(size_t) g].load()); };

    if (c == &plot)
    {
        if (! proc.fileLoaded)
            return Help::visualizer;
        const juce::ScopedLock sl (proc.infoLock);
        return proc.fileName;
    }
    if (c == &playButton) return Help::play;
    if (c == &stopButton) return Help::stop;
    for (int g = 0; g < OvMeasure::numGroups; ++g)
        if (c == &lineBoxes[(size_t) g])
            return lineInfo (g) + Help::boxSuffix;
    if (c == &matchButton) return Help::match;
    if (c == &gainBox) return Help::gain;
    if (c == &targetBox) return Help::target;
    if (c != this)
        return {};

    if (wordmarkRect().contains (p))
        return Help::mainMenu;

    const auto inItem = [&] (int i) { return labelRects[(size_t) i].contains (p) || valueRects[(size_t) i].contains (p); };
    for (int g = 0; g < OvMeasure::numGroups; ++g)
        if (inItem (g))
            return lineInfo (g) + Help::labelSuffix;
    if (inItem (filePeakItem)) return Help::filePeak;
    if (inItem (integratedItem)) return Help::integrated;
    if (inItem (targetItem)) return Help::target;
    if (inItem (matchItem)) return Help::match;
    if (inItem (gainItem)) return Help::gain;
    return {};
}

void OrvaneAudioProcessorEditor::offerInfo (const juce::String& text)
{
    if (text == pendingInfo)
        return;

    pendingInfo = text;
    infoDwell = 0.0;
    if (shownInfo.isNotEmpty())
    {
        shownInfo.clear();
        repaint();
    }
}

void OrvaneAudioProcessorEditor::updateInfo()
{
    const auto& mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto screenPos = mouse.getScreenPosition().roundToInt();

    if (overlay != nullptr && overlay->isShowing() && overlay->getScreenBounds().contains (screenPos))
    {
        // Panels answer for their rows.
        if (auto* panel = dynamic_cast<OvOverlay*> (overlay.get()))
            offerInfo (infoForMenuText (panel->rowLabelAt (panel->getLocalPoint (nullptr, screenPos))));
    }
    else if (auto* under = mouse.getComponentUnderMouse(); under == nullptr || ! (under == this || isParentOf (under)))
    {
        // The pointer has left the window, whatever it left from (the
        // editor's own exit covers only its own area). Only the leaving
        // clears: a menu led by the keys meanwhile still shows its help.
        if (std::exchange (pointerInWindow, false))
            offerInfo ({});
    }
    else if (pointerInWindow = true; juce::Component::getCurrentlyModalComponent() == nullptr)
    {
        // The component itself, not a parent: a value box's text field has no help.
        offerInfo (infoForComponent (under, getLocalPoint (nullptr, screenPos)));
    }

    infoDwell += infoTickSeconds;
    if (infoDwell >= (double) infoDwellSeconds && shownInfo.isEmpty() && pendingInfo.isNotEmpty())
    {
        shownInfo = pendingInfo;
        repaint();
    }
}

//==============================================================================
// The Standalone app: the framework's window and audio holder, with one
// difference. The framework's own settings file (audio device, window state)
// is read and written only when it is a regular file or absent: anything else
// in its place is left alone (a pipe would hold the app before its window
// ever shows; a folder or a device is no settings file), and the app starts
// with the defaults and keeps none.
#if JucePlugin_Build_Standalone
 #include <juce_audio_devices/juce_audio_devices.h>
 #include <juce_audio_utils/juce_audio_utils.h>
 #include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
    class OvStandaloneApp final : public juce::JUCEApplication
    {
    public:
        OvStandaloneApp()
        {
            juce::PropertiesFile::Options options;
            options.applicationName = JucePlugin_Name;
            options.filenameSuffix = ".settings";
            options.osxLibrarySubFolder = "Application Support";
           #if JUCE_LINUX || JUCE_BSD
            options.folderName = "~/.config";
           #endif
            appProperties.setStorageParameters (options);

            const auto file = options.getDefaultFile();
            settingsUsable = ! file.exists() || OvAudioFile::isRegularFile (file);
        }

        const juce::String getApplicationName() override { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            auto holder = std::make_unique<juce::StandalonePluginHolder> (settingsUsable ? appProperties.getUserSettings() : nullptr, false);
            if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            {
                headlessHolder = std::move (holder);
                return;
            }

            window = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                std::move (holder));
            window->setVisible (true);
        }

        void shutdown() override
        {
            headlessHolder = nullptr;
            window = nullptr;
            appProperties.saveIfNeeded();
        }

        void systemRequestedQuit() override
        {
            if (headlessHolder != nullptr)
                headlessHolder->savePluginState();
            if (window != nullptr)
                window->pluginHolder->savePluginState();

            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
                return;
            }
            quit();
        }

    private:
        juce::ApplicationProperties appProperties;
        bool settingsUsable = true;
        std::unique_ptr<juce::StandaloneFilterWindow> window;
        std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    };
}

START_JUCE_APPLICATION (OvStandaloneApp)
#endif
