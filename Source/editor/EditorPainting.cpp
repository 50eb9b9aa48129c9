/*
 * Paints the editor: the readout row's labels, the values of a loaded file with Gain applied, the
 * timed status message and the help line. paintOverChildren then draws the busy banner while a
 * load or an export runs, and the wordmark, both above the child components.
 */
#include "editor/PluginEditor.h"
#include "editor/EditorDesign.h"
#include "processor/StatusTexts.h"

using namespace OvEditorDesign;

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
        // Each value is drawn centred in its item's value rectangle, which reaches valueOverhang
        // beyond the item on both sides.
        const auto value = [&] (int item, float v) { g.drawText (ovValueText (v), valueRects[(size_t) item].toFloat(), juce::Justification::centred, false); };

        // File Peak Max appears only when the analysis holds a true peak above ovNoValueDb; the
        // value shown is that peak plus Gain.
        if (analysis != nullptr && analysis->maxima[OvMeasure::truePeak] > ovNoValueDb)
            value (filePeakItem, analysis->maxima[OvMeasure::truePeak] + gain);
        // A box being edited shows its own text, so no value is drawn beneath it.
        if (! targetBox.isBeingEdited())
            value (targetItem, proc.peakTarget);
        if (! gainBox.isBeingEdited())
            value (gainItem, gain);

        auto integrated = ovNoValueDb;
        // Without points or a measured integrated loudness the row still shows ovNoValueDb, as
        // ovValueText formats it.
        if (analysis != nullptr && analysis->numPoints > 0 && analysis->maxima[OvMeasure::lufsIntegrated] > ovNoValueDb)
            integrated = analysis->maxima[OvMeasure::lufsIntegrated] + gain;
        value (integratedItem, integrated);
    }

    if (statusText.isNotEmpty())
    {
        g.setColour (ov.accent);
        g.setFont (scaledFont (statusSize));
        g.drawText (statusText, juce::Rectangle<int> (frameLeft() + T (plotLeft), T (statusTop), T (statusWidth), T (statusHeight)).toFloat(),
                    juce::Justification::centredLeft, false);
    }

    // Only the help line follows, and it is hidden by the setting or when nothing has dwelt long
    // enough to be shown.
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
    glyphs.addFittedText (scaledFont (infoSize), text, (float) (frameLeft() + T (infoLeft)), (float) T (infoTop), (float) T (infoWidth),
                          (float) T (infoHeight), juce::Justification::centredLeft, 1, infoMinimumSqueeze);
    return glyphs;
}

void OrvaneAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    const auto job = proc.job.load();
    // Other jobs draw no banner.
    if (proc.busy && (job == loadJob || job == exportJob))
    {
        const auto bw = T (bannerWidth), bh = T (bannerHeight);
        // Centred in the whole window, not in the design frame.
        const juce::Rectangle<int> banner (getWidth() / 2 - bw / 2, getHeight() / 2 - bh / 2, bw, bh);
        g.setColour (ov.accent);
        g.fillRect (banner);
        g.setColour (ov.background);
        g.setFont (scaledFont (bannerSize));
        g.drawText (job == loadJob ? OvStatus::analyzing : OvStatus::exporting, banner.toFloat(), juce::Justification::centred, false);
    }

    g.setColour (ov.text);
    g.setFont (scaledFont (wordmarkSize));
    // Right-aligned in a box of wordmarkTextWidth that ends at wordmarkRight, so the text's right
    // edge stays fixed whatever its width.
    g.drawText (wordmark, juce::Rectangle<int> (frameLeft() + T (wordmarkRight) - T (wordmarkTextWidth), T (wordmarkTop),
                                                T (wordmarkTextWidth), T (wordmarkHeight)).toFloat(),
                juce::Justification::centredRight, false);
}
