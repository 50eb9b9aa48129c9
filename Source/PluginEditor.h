#pragma once

#include "PluginProcessor.h"

// The plug-in window. For now it shows the product's name and the loaded
// file's name in the embedded typeface; the full window replaces it.
class OrvaneAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit OrvaneAudioProcessorEditor (OrvaneAudioProcessor&);
    ~OrvaneAudioProcessorEditor() override = default;

    void paint (juce::Graphics&) override;

private:
    OrvaneAudioProcessor& proc;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneAudioProcessorEditor)
};
