#include "TestSupport.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace juce::detail
{
    // JUCE's own Linux event loop step, which the plug-in wrappers also use.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace ovtest
{
    bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }

        return true;
    }

    void pumpMessages (int forMs)
    {
        pumpMessagesUntil ([] { return false; }, forMs);
    }

    juce::AudioBuffer<float> noise (int channels, int samples, juce::int64 seed)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);

        return buffer;
    }
}

//==============================================================================
// Allocation counting: every allocation of the test binary passes through
// these, and is counted while an AllocationCounter lives on the thread.
namespace
{
    std::atomic<long> allocations { 0 };
    thread_local int countingDepth = 0;

    void noteAllocation() noexcept
    {
        if (countingDepth > 0)
            ++allocations;
    }
}

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);

    void* malloc (size_t size) noexcept                { noteAllocation(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size) noexcept  { noteAllocation(); return __libc_calloc (count, size); }
    void* realloc (void* p, size_t size) noexcept      { noteAllocation(); return __libc_realloc (p, size); }
}

void* operator new (std::size_t size)
{
    noteAllocation();
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)                 { return operator new (size); }
void operator delete (void* p) noexcept                 { std::free (p); }
void operator delete[] (void* p) noexcept               { std::free (p); }
void operator delete (void* p, std::size_t) noexcept    { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept  { std::free (p); }

namespace ovtest
{
    AllocationCounter::AllocationCounter() : start (allocations.load()) { ++countingDepth; }
    AllocationCounter::~AllocationCounter() { --countingDepth; }
    long AllocationCounter::count() const { return allocations.load() - start; }
}
