#include "analysis/KeptAudio.h"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>

namespace
{
    // A chunk is written whole as soon as it is taken: its pages are mapped
    // in one go, not one fault at a time.
   #ifdef MAP_POPULATE
    constexpr int populated = MAP_POPULATE;
   #else
    constexpr int populated = 0;
   #endif

    // A chunk of the buffer kept in place is written whole as soon as it is
    // taken: its pages are mapped in one go where the system can, not one
    // fault at a time.
    void prepareForWriting (float* from, size_t frames)
    {
       #if defined (__linux__) && defined (MADV_POPULATE_WRITE)
        const auto page = (std::uintptr_t) 4096;
        const auto start = (std::uintptr_t) from & ~(page - 1);
        const auto end = (std::uintptr_t) (from + frames);
        madvise ((void*) start, end - start, MADV_POPULATE_WRITE);   // (a hint: where refused, the writes fault as usual)
       #else
        juce::ignoreUnused (from, frames);
       #endif
    }
}

OvKeptAudio::OvKeptAudio (int numChannels, int frames, juce::int64 expectedFrames)
    : channels (numChannels), chunkFrames (frames),
      frontChunks (std::clamp ((expectedFrames + frames - 1) / frames, (juce::int64) 0, (juce::int64) std::numeric_limits<int>::max() / frames)),
      chunks ((size_t) (std::numeric_limits<int>::max() / frames + 1))
{
    if (frontChunks > 0)
    {
        front.setSize (channels, (int) (frontChunks * chunkFrames), false, false, true);
        frontTaken.assign ((size_t) frontChunks, 0);
    }
    // (Taken once: asking the buffer marks it as written, which the threads
    // that fill it must not race on.)
    frontData = front.getArrayOfWritePointers();
}

void OvKeptAudio::Pages::operator() (float* p) const noexcept
{
    if (p != nullptr)
        munmap (p, bytes);
}

float* OvKeptAudio::chunkChannel (juce::int64 k, int c)
{
    if (k < frontChunks)
    {
        if (frontTaken[(size_t) k] == 0)
        {
            frontTaken[(size_t) k] = 1;
            for (int ch = 0; ch < channels; ++ch)
                prepareForWriting (frontData[ch] + k * chunkFrames, (size_t) chunkFrames);
        }
        return frontData[c] + k * chunkFrames;
    }

    auto& storage = chunks[(size_t) k];
    if (storage == nullptr)
    {
        const auto bytes = (size_t) channels * (size_t) chunkFrames * sizeof (float);
        auto* p = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populated, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        storage = Chunk (static_cast<float*> (p), Pages { bytes });
    }
    return storage.get() + (size_t) c * (size_t) chunkFrames;
}

juce::AudioBuffer<float> OvKeptAudio::assemble (juce::int64 length)
{
    // What the file said it held is in place already; audio beyond it
    // joins it from its chunks.
    auto whole = std::move (front);
    whole.setSize (channels, (int) length, true, false, true);
    frontChunks = 0;
    for (juce::int64 k = 0; k * chunkFrames < length; ++k)
    {
        auto& storage = chunks[(size_t) k];
        if (storage == nullptr)
            continue;
        const auto n = (int) std::min ((juce::int64) chunkFrames, length - k * chunkFrames);
        for (int c = 0; c < channels; ++c)
            std::memcpy (whole.getWritePointer (c, (int) (k * chunkFrames)), storage.get() + (size_t) c * (size_t) chunkFrames,
                         (size_t) n * sizeof (float));
        storage.reset();
    }
    return whole;
}
