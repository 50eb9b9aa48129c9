/*
 * Sizes the editor window from a fixed design grid scaled by the processor's zoom, and paints a
 * light background with the processor's name centred in an embedded typeface. Text height follows
 * the window width, so it keeps its proportion at every zoom.
 */
#include "PluginEditor.h"

#include <OvFontData.h>

namespace
{
    // The window is designed on a grid of 2183 × 700 units shown at half size
    // when the zoom is 100 %.
    constexpr float designWidth = 2183.0f;
    constexpr float designHeight = 700.0f;
    constexpr float designToPixels = 0.5f;

    juce::Typeface::Ptr jostMedium()
    {
        // Built once on the first call; every later paint reuses this typeface.
        static const auto typeface = juce::Typeface::createSystemTypefaceFor (OvFontData::Jost_500Medium_ttf,
                                                                              (size_t) OvFontData::Jost_500Medium_ttfSize);
        return typeface;
    }
}

OrvaneAudioProcessorEditor::OrvaneAudioProcessorEditor (OrvaneAudioProcessor& p)
    : juce::AudioProcessorEditor (p), proc (p)
{
    const auto scale = designToPixels * proc.uiZoom;
    // At zoom 1.5 the scale is 0.75, giving 1637 × 525 pixels.
    setSize (juce::roundToInt (designWidth * scale), juce::roundToInt (designHeight * scale));
}

void OrvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xfff4f4f2));

    // Design-to-pixel factor from the actual width, e.g. about 0.5 at 100 % zoom, so the 96-unit
    // text is about 48 pixels high.
    const auto s = (float) getWidth() / designWidth;
    g.setColour (juce::Colour (0xff202020));
    g.setFont (juce::FontOptions (jostMedium()).withHeight (96.0f * s));
    g.drawText (proc.getName(), getLocalBounds(), juce::Justification::centred);
}
