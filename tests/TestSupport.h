#pragma once

#include "ProcessorAccess.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <vector>

class OrvaneAudioProcessor;

namespace ovtest
{
    // Runs the message loop (this test thread is the message thread) until
    // `done` returns true or `timeoutMs` passes; returns the last `done`.
    bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = 5000);

    // Runs every message that is already queued, and whatever those post.
    void pumpMessages (int forMs = 50);

    // Counts heap allocations (operator new and malloc) made on this thread
    // while it is alive.
    class AllocationCounter
    {
    public:
        AllocationCounter();
        ~AllocationCounter();
        long count() const;
        static bool available();   // false in sanitizer builds

    private:
        long start;
    };

    // A buffer of reproducible noise in -0.5 .. 0.5.
    juce::AudioBuffer<float> noise (int channels, int samples, juce::int64 seed = 1);

    // A sine of the given peak level on every channel.
    juce::AudioBuffer<float> sine (int channels, int samples, double rate, double freq, float peakDb);

    // Writes `audio` as a file in the format its extension names (.wav, .aiff,
    // .flac, .ogg); returns false if the format could not write it.
    bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 24);

    // Reads a whole file back as floats; an empty buffer if it cannot.
    juce::AudioBuffer<float> readAudioFile (const juce::File& file, double* rate = nullptr, int* bits = nullptr);

    // Waits until the processor's job has finished and its posted follow-up ran.
    void finishJob (OrvaneAudioProcessor& p);

    // Loads a file through the processor's load job and waits for it.
    void load (OrvaneAudioProcessor& p, const juce::File& file);

    juce::String statusOf (OrvaneAudioProcessor& p);

    // Gives the processor an analysis with the given highest true peak and
    // integrated loudness, as a finished load of a 10 s file leaves it; with
    // a series, that is the True Peak series (else 100 points of nothing).
    void fakeAnalysis (OrvaneAudioProcessor& p, float peak, float integrated = -20.0f,
                       std::vector<float> truePeakSeries = {});
    juce::File currentFileOf (OrvaneAudioProcessor& p);

    // The bytes of a WAV file written by hand, as a damaged or hostile file
    // would have them: the header's fields as given, then `payload`.
    // format 1 is integer PCM, 3 float.
    juce::MemoryBlock wavBytes (int channels, int rate, int bits, int format, juce::uint32 dataBytes,
                                const juce::MemoryBlock& payload);

    // The same for AIFF (integer PCM, big-endian samples).
    juce::MemoryBlock aiffBytes (int channels, double rate, int bits, juce::uint32 frames,
                                 const juce::MemoryBlock& payload);

    // A folder of its own for one test, removed with it.
    struct TempFolder
    {
        TempFolder();
        ~TempFolder();
        juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }
        juce::File folder;
    };

    // A one-shot HTTP server on 127.0.0.1 that answers every request with
    // the given body, for code that fetches from the web.
    class LocalHttpServer : private juce::Thread
    {
    public:
        explicit LocalHttpServer (juce::String body);
        ~LocalHttpServer() override;
        juce::String baseUrl() const;
        int requestsServed() const { return served; }

    private:
        void run() override;
        juce::StreamingSocket listener;
        juce::String body;
        std::atomic<int> served { 0 };
    };
}
