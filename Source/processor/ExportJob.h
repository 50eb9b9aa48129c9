#pragma once

#include "analysis/AnalysisResult.h"
#include "processor/JobHost.h"

#include <memory>

// The export: the analysed file read again and written, times a Gain, as a
// 24-bit WAV at its own rate and channel count.
class OvExportJob
{
public:
    struct Request
    {
        juce::File source;
        std::shared_ptr<const OvAnalysis> analysed;   // what the source was when analysed
        juce::File target;
        float gainDb = 0.0f;
    };

    // Runs the export to its end (worker thread).
    static void run (const Request& request, OvJobHost& host);

    // The export proposed for `source`: "<name>_OV.wav" beside it, numbered
    // when taken; no file for no source. (Any thread.)
    static juce::File defaultTarget (const juce::File& source);

    // The file an export chosen as `chosen` writes: the same name with its
    // last extension replaced by ".wav" (or ".wav" added). (Any thread.)
    static juce::File asWavFile (const juce::File& chosen);
};
