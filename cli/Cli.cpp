/*
 * Writes a string's UTF-8 bytes to standard output or error, and gives the window's scale at 100 %
 * with its plot bounds.
 */
#include "cli/Cli.h"
#include "editor/PluginEditor.h"

#include <cstdio>

void OvCli::printOut (const juce::String& s) { std::fputs (s.toRawUTF8(), stdout); }
void OvCli::printErr (const juce::String& s) { std::fputs (s.toRawUTF8(), stderr); }

float OvCli::scaleAt100() { return (float) OvWindowShape::sizeAtZoom (1.0f).x / OvDesign::width; }
juce::Rectangle<int> OvCli::plotAt100() { return OrvaneAudioProcessorEditor::plotBoundsFor (scaleAt100()); }
