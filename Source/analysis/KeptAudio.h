#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

// Audio kept whole as it arrives, chunk by chunk, and no chunk moves while
// another thread reads it. The frames the file says it holds are written in
// place in the buffer that becomes the whole: its room is only claimed from
// the system as it is written, so memory follows the audio really decoded,
// whatever a header said. Chunks beyond that take storage of their own.
class OvKeptAudio
{
public:
    // (std::bad_alloc when there is not the room for expectedFrames.)
    OvKeptAudio (int channels, int chunkFrames, juce::int64 expectedFrames);

    // Chunk k's storage for channel c, taken on first use (std::bad_alloc
    // when memory runs out). Each chunk is taken by one thread.
    float* chunkChannel (juce::int64 k, int c);

    int numChannels() const noexcept { return channels; }

    // The first `length` frames as one buffer: the one written in place,
    // with any chunks beyond it moved in and let go.
    juce::AudioBuffer<float> assemble (juce::int64 length);

private:
    // A chunk's storage, given back to the system when let go (memory the
    // allocator would keep for itself would count twice with the copy).
    struct Pages
    {
        void operator() (float* p) const noexcept;
        size_t bytes = 0;
    };
    using Chunk = std::unique_ptr<float[], Pages>;

    int channels, chunkFrames;
    juce::int64 frontChunks;               // chunks in place in `front`
    juce::AudioBuffer<float> front;
    float* const* frontData = nullptr;
    std::vector<char> frontTaken;          // whether chunk k of it has been taken (each written by the thread that takes it)
    std::vector<Chunk> chunks;             // those beyond it; sized for the longest audio a buffer can hold
};
