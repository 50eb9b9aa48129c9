#include "Analysis.h"
#include "PluginProcessor.h"

// The load and export jobs run on the processor's worker thread.

void OrvaneAudioProcessor::doLoad()
{
}

void OrvaneAudioProcessor::doExport()
{
}
