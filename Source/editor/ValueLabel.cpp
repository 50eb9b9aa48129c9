/*
 * A press records the value getValue reports; a drag past pixelsPerStep pixels turns it into
 * stepping sent through setValue, while a press released without moving starts the timer that
 * opens the text field, which editorShown then formats. A double-click cancels that timer and
 * calls onReset.
 */
#include "editor/ValueLabel.h"

#include <cmath>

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

    // Integer division truncates toward zero and upward movement is negative, so a dy of -9 gives
    // 2 steps up and a dy of 9 gives 2 steps down.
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
    // Cancels the timer that the first release of the double-click started, so the text field does
    // not open after a reset.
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
