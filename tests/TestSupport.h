#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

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

    private:
        long start;
    };

    // A buffer of reproducible noise in -0.5 .. 0.5.
    juce::AudioBuffer<float> noise (int channels, int samples, juce::int64 seed = 1);
}
