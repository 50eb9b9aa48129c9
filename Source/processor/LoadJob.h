#pragma once

#include "analysis/AnalysisResult.h"
#include "processor/JobHost.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// The load: opens a file, claims memory for it, meters it (making the
// playback copy on the way) and hands the result to its host.
class OvLoadJob
{
public:
    struct Request
    {
        juce::File file;
        double hostRate = 44100.0;   // the rate the playback copy plays at
        // Readers and meters: with more than one, helpers that live only
        // inside the job, and the same readings to the bit.
        int threads = 1;
        // Without playback (the command-line tool) no decoded audio is
        // kept, so that memory does not grow with the file's length.
        bool keepPlayback = true;
    };

    // What a load asks of its host besides what every job does.
    class Host : public OvJobHost
    {
    public:
        // From now on `file` is the loaded one: its description, no analysis
        // yet. A load that fails after this leaves no file loaded (unload):
        // half a file is no file.
        virtual void beginLoading (const juce::File& file, double sampleRate, juce::int64 expectedLength) = 0;
        virtual void unload() = 0;

        // The analysis and the playback copy of a load that succeeded.
        virtual void publish (std::shared_ptr<OvAnalysis> result, juce::AudioBuffer<float>&& playback, juce::int64 length) = 0;
    };

    // Runs the load to its end (worker thread).
    static void run (const Request& request, Host& host);
};
