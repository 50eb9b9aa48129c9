/*
 * Test helpers that drive the JUCE message loop on the test thread, make sine and noise buffers,
 * and write or read audio files through the basic formats plus the FLAC and Ogg Vorbis codecs.
 * They also build WAV and AIFF byte images field by field, provide a temporary folder, and run a
 * local HTTP server on its own thread. The processor helpers start a job or set fields directly,
 * then pump messages until the processor is idle. Replacement malloc, calloc, realloc and operator
 * new add to one global total, but only on threads whose countingDepth is above zero.
 */
#include "TestSupport.h"
#include "TestCodecs.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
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
        // The deadline is a point on the millisecond counter, so the loop needs no clock of its
        // own.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        // `done` is checked before each step, so a condition that is already true returns true
        // without dispatching anything.
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            // When the step dispatches nothing, a 1 ms sleep keeps the loop from spinning on an
            // empty queue.
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }

        return true;
    }

    void pumpMessages (int forMs)
    {
        // A condition that is never true makes this run the whole `forMs` and dispatch whatever
        // arrives in that time.
        pumpMessagesUntil ([] { return false; }, forMs);
    }

    juce::AudioBuffer<float> sine (int channels, int samples, double rate, double freq, float peakDb)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        // For example, -6 dB becomes a gain of about 0.501.
        const auto amplitude = juce::Decibels::decibelsToGain (peakDb);
        for (int i = 0; i < samples; ++i)
        {
            // Each sample's phase comes from its index in double precision, so no error builds up;
            // at 1000 Hz and 48000 Hz one period is 48 samples.
            const auto v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * freq * i / rate);
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, v);
        }
        return buffer;
    }

    bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        registerTestCodecs (formats);
        // Only the extension picks the format; an unknown extension returns false before the file
        // is touched.
        auto* format = formats.findFormatForFileExtension (file.getFileExtension());
        if (format == nullptr)
            return false;

        // JUCE's FileOutputStream appends to an existing file, so the old file is deleted first.
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        if (stream->failedToOpen())
            return false;

        // Uses the last, highest quality option; for example, 11 options give index 10, and
        // formats with no options use 0.
        const auto quality = format->getQualityOptions().isEmpty() ? 0 : format->getQualityOptions().size() - 1;
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));
        if (writer == nullptr)
            return false;
        // After createWriterFor succeeds the writer owns the stream; if it fails, the unique_ptr
        // still deletes it.
        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    juce::AudioBuffer<float> readAudioFile (const juce::File& file, double* rate, int* bits)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        registerTestCodecs (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            return {};

        // The buffer holds the whole file at once; lengthInSamples is narrowed to int.
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (audio.getArrayOfWritePointers(), audio.getNumChannels(), 0, audio.getNumSamples());
        if (rate != nullptr)
            *rate = reader->sampleRate;
        if (bits != nullptr)
            *bits = (int) reader->bitsPerSample;
        return audio;
    }

    TempFolder::TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("orvane-test", {}, false))
    {
        folder.createDirectory();
    }

    TempFolder::~TempFolder() { folder.deleteRecursively(); }

    LocalHttpServer::LocalHttpServer (juce::String bodyToServe)
        : juce::Thread ("test http server"), body (std::move (bodyToServe))
    {
        // Port 0 lets the system choose a free port, and baseUrl reads it back.
        listener.createListener (0, "127.0.0.1");
        startThread();
    }

    LocalHttpServer::~LocalHttpServer()
    {
        // The flag is set first, then the listener is closed so a blocked waitForNextConnection
        // returns null and run ends; stopThread waits up to 2 s.
        signalThreadShouldExit();
        listener.close();
        stopThread (2000);
    }

    juce::String LocalHttpServer::baseUrl() const
    {
        return "http://127.0.0.1:" + juce::String (listener.getBoundPort());
    }

    void LocalHttpServer::run()
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            // A null connection, as after the listener closes, ends the thread.
            if (client == nullptr)
                return;

            // Read the request head, then answer and close.
            juce::MemoryBlock request;
            char chunk[1024];
            // Reads until the blank line after the headers; a 2 s silence or a closed connection
            // stops reading and the answer is sent anyway.
            while (! request.toString().contains ("\r\n\r\n"))
            {
                if (client->waitUntilReady (true, 2000) != 1)
                    break;
                const auto n = client->read (chunk, sizeof (chunk), false);
                if (n <= 0)
                    break;
                request.append (chunk, (size_t) n);
            }

            // Content-Length counts UTF-8 bytes, so a body of "é" gives 2.
            const auto utf8 = body.toStdString();
            const auto response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                                + std::to_string (utf8.size()) + "\r\nConnection: close\r\n\r\n" + utf8;
            client->write (response.data(), (int) response.size());
            client->close();
            // Counts each connection answered, whatever it asked for.
            ++served;
        }
    }

    juce::AudioBuffer<float> noise (int channels, int samples, juce::int64 seed)
    {
        // The same seed gives the same buffer; nextFloat lies in 0 .. 1, so samples lie in -0.5 ..
        // 0.5.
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
    // A depth rather than a flag, so nested counters on one thread work; the total itself is
    // shared by all threads.
    thread_local int countingDepth = 0;

    [[maybe_unused]] void noteAllocation() noexcept
    {
        if (countingDepth > 0)
            ++allocations;
    }
}

// Sanitizers bring allocators of their own; counting is off under them.
#if ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
 #define OV_COUNT_ALLOCATIONS 1

extern "C"
{
    // The replacements call glibc's internal entry points to reach the real allocator without
    // calling themselves.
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
    // A zero size becomes 1, so new still returns a distinct, non-null pointer.
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)                 { return operator new (size); }
// Every delete goes to free, which matches the __libc_malloc used in new.
void operator delete (void* p) noexcept                 { std::free (p); }
void operator delete[] (void* p) noexcept               { std::free (p); }
void operator delete (void* p, std::size_t) noexcept    { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept  { std::free (p); }

#endif

namespace ovtest
{
    AllocationCounter::AllocationCounter() : start (allocations.load()) { ++countingDepth; }
    AllocationCounter::~AllocationCounter() { --countingDepth; }
    // The difference includes allocations by any other thread that is counting at the same time.
    long AllocationCounter::count() const { return allocations.load() - start; }

    bool AllocationCounter::available()
    {
       #if OV_COUNT_ALLOCATIONS
        return true;
       #else
        return false;
       #endif
    }

    void finishJob (OrvaneAudioProcessor& p)
    {
        // Waits up to 60 s for the job's flag and thread to stop; a failure returns only from this
        // function, not from the test.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! p.busy && ! p.isThreadRunning(); }, 60000));
        // The extra 20 ms runs the follow-up message that the finished job posts.
        pumpMessages (20);
    }

    void load (OrvaneAudioProcessor& p, const juce::File& file)
    {
        p.requestLoad (file);
        finishJob (p);
    }

    juce::String statusOf (OrvaneAudioProcessor& p)
    {
        return p.statusText();
    }

    void fakeAnalysis (OrvaneAudioProcessor& p, float peak, float integrated, std::vector<float> truePeakSeries)
    {
        auto a = std::make_shared<OvAnalysis>();
        a->maxima[OvMeasure::truePeak] = peak;
        a->maxima[OvMeasure::lufsIntegrated] = integrated;
        a->numPoints = truePeakSeries.empty() ? 100 : (int) truePeakSeries.size();
        a->series[OvMeasure::truePeak] = std::move (truePeakSeries);
        OvProcessorAccess::setAnalysis (p, a);
        // 480000 samples at 48000 Hz is the 10 s file that fakeAnalysis stands for.
        OvProcessorAccess::setLength (p, 48000.0, 48000 * 10);
        p.fileLoaded = true;
        // Called last, after the analysis, length and loaded flag that it depends on are set.
        p.refreshCap();
    }

    juce::File currentFileOf (OrvaneAudioProcessor& p)
    {
        return p.loadedFile().file;
    }

    juce::MemoryBlock wavBytes (int channels, int rate, int bits, int format, juce::uint32 dataBytes,
                                const juce::MemoryBlock& payload)
    {
        // Bits are rounded up to whole bytes, so 2 channels at 24 bits give 6 bytes per frame and
        // 12 bits take 2 bytes per sample.
        const auto frameBytes = channels * ((bits + 7) / 8);
        juce::MemoryOutputStream wav;
        // 36 is 4 for "WAVE", 24 for the fmt chunk and 8 for the data chunk header.
        wav.write ("RIFF", 4);  wav.writeInt ((int) (36 + payload.getSize()));  wav.write ("WAVE", 4);
        wav.write ("fmt ", 4);  wav.writeInt (16);  wav.writeShort ((short) format);  wav.writeShort ((short) channels);
        // The byte rate is rate times frame size, for example 48000 × 6 = 288000.
        wav.writeInt (rate);    wav.writeInt ((int) (juce::uint32) ((juce::int64) rate * frameBytes));  wav.writeShort ((short) frameBytes);  wav.writeShort ((short) bits);
        // The data size is written as given, not from the payload, so the header can claim more or
        // fewer bytes than follow.
        wav.write ("data", 4);  wav.writeInt ((int) dataBytes);
        wav.write (payload.getData(), payload.getSize());
        return wav.getMemoryBlock();
    }

    juce::MemoryBlock aiffBytes (int channels, double rate, int bits, juce::uint32 frames,
                                 const juce::MemoryBlock& payload)
    {
        // The rate as an 80-bit extended float: exponent, then a mantissa
        // with its leading one bit explicit.
        int exponent = 0;
        // frexp returns a mantissa in 0.5 .. 1; for example, 48000 = 0.732421875 × 2^16.
        const auto mantissa = std::frexp (rate, &exponent);
        juce::MemoryOutputStream aiff;
        // 46 is 4 for "AIFF", 26 for the COMM chunk and 16 for the SSND header with its offset and
        // block size.
        aiff.write ("FORM", 4);  aiff.writeIntBigEndian ((int) (46 + payload.getSize()));  aiff.write ("AIFF", 4);
        aiff.write ("COMM", 4);  aiff.writeIntBigEndian (18);  aiff.writeShortBigEndian ((short) channels);
        aiff.writeIntBigEndian ((int) frames);  aiff.writeShortBigEndian ((short) bits);
        // 16382 rather than the bias 16383, because the mantissa lies below 1; 48000 gives 16398.
        aiff.writeShortBigEndian ((short) (16382 + exponent));
        // Shifting by 64 places the mantissa's leading one in the top bit of the 64-bit field.
        aiff.writeInt64BigEndian ((juce::int64) (juce::uint64) std::ldexp (mantissa, 64));
        aiff.write ("SSND", 4);  aiff.writeIntBigEndian ((int) (8 + payload.getSize()));
        // The SSND offset and block size are both zero, so samples start right after them.
        aiff.writeIntBigEndian (0);  aiff.writeIntBigEndian (0);
        aiff.write (payload.getData(), payload.getSize());
        return aiff.getMemoryBlock();
    }
}
