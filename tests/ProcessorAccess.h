#pragma once

#include "processor/PluginProcessor.h"

// What tests and benchmarks set up, or look into, of a processor's guarded
// state without running a load: the loaded file's description, its analysis
// and playback copy, each under its lock. (Message thread, with no job
// running.)
struct OvProcessorAccess
{
    static void setFile (OrvaneAudioProcessor& p, const juce::File& file)
    {
        const juce::ScopedLock sl (p.infoLock);
        p.currentFile = file;
        p.fileName = file.getFileName();
    }

    static void setLength (OrvaneAudioProcessor& p, double sampleRate, juce::int64 length)
    {
        const juce::ScopedLock sl (p.infoLock);
        p.fileSampleRate = sampleRate;
        p.fileLength = length;
    }

    static void setFileName (OrvaneAudioProcessor& p, const juce::String& name)
    {
        const juce::ScopedLock sl (p.infoLock);
        p.fileName = name;
    }

    static void setAnalysis (OrvaneAudioProcessor& p, std::shared_ptr<OvAnalysis> analysis)
    {
        const juce::ScopedLock sl (p.analysisLock);
        p.analysis = std::move (analysis);
    }

    static void setPlayback (OrvaneAudioProcessor& p, juce::AudioBuffer<float> audio)
    {
        const juce::ScopedLock sl (p.playLock);
        p.playLength = audio.getNumSamples();
        p.playBuffer = std::move (audio);
    }

    // The playback copy (no job may be running).
    static const juce::AudioBuffer<float>& playback (const OrvaneAudioProcessor& p) { return p.playBuffer; }

    // The lock the audio thread only try-locks, to hold it from a test.
    static juce::CriticalSection& playLock (OrvaneAudioProcessor& p) { return p.playLock; }

    // The file a load was last requested for.
    static juce::File pendingFile (const OrvaneAudioProcessor& p) { return p.pendingFile; }
};
