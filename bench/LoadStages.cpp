// Where the load job's time goes, on a file of your choice:
//
//   build/bench/orvane_load_stages FILE [HOST_RATE] [RUNS]
//
// First the job's own steps one at a time, on one thread, the way the job
// runs them (the file opened by the job's reader and read in the job's
// chunks; the meter engine; the playback resampler fed chunk by chunk, next
// to the framework's interpolator in one pass a channel). Then the whole job
// through the processor, at a host running at HOST_RATE (default: the file's
// own), on one thread and on all: keeping the playback copy, and analysis
// only. Each whole job is run RUNS times (default 3) and the median shown,
// with the most memory it held over the playback copy's size (Linux).

#include "processor/PluginProcessor.h"
#include "ProcessorAccess.h"
#include "analysis/DecodeAndMeter.h"
#include "analysis/PlaybackResampler.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
    double seconds() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

    // This process's resident memory (VmRSS) or its peak (VmHWM), in MB.
    double residentMB (const char* field)
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/status").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith (field))
                return line.fromFirstOccurrenceOf (field, false, false).trim().getDoubleValue() / 1024.0;
        return 0.0;
    }

    // Waits until the processor's job has ended (its posted follow-up is not needed here).
    void waitForJob (OrvaneAudioProcessor& p)
    {
        while (p.busy || p.isThreadRunning())
            juce::Thread::sleep (1);
    }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s FILE [HOST_RATE] [RUNS]\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto runs = std::max (1, argc > 3 ? std::atoi (argv[3]) : 3);

    auto t = seconds();
    auto opening = OvAudioFile::open (file);
    if (! opening)
    {
        std::fprintf (stderr, "%s: %s\n", argv[1], opening.reason().toRawUTF8());
        return 1;
    }
    auto reader = std::move (*opening);
    const auto channels = juce::jmin (2, reader->numChannels);
    const auto rate = reader->sampleRate;
    const auto hostRate = argc > 2 ? std::atof (argv[2]) : rate;
    const auto resampled = std::abs (rate - hostRate) >= 1.0;
    constexpr auto chunk = OvDecodeAndMeter::chunk;

    // The reader's own decoding, in the job's chunks, kept as the job keeps it.
    OvKeptAudio kept (channels, chunk, reader->expectedLength);
    juce::int64 length = 0;
    for (juce::int64 k = 0;; ++k)
    {
        float* into[2] { kept.chunkChannel (k, 0), kept.chunkChannel (k, channels - 1) };
        const auto read = reader->read (into, channels, chunk);
        const auto got = read ? *read : 0;
        length += got;
        if (got < chunk)
            break;
    }
    auto audio = kept.assemble (length);
    const auto decode = seconds() - t;
    reader.reset();

    t = seconds();
    {
        OvMeterEngine engine;
        engine.prepare (rate, channels, OvMeterEngine::capacityFor (length, rate));
        for (juce::int64 s = 0; s < length; s += chunk)
        {
            const float* ptrs[2] = { audio.getReadPointer (0, (int) s), audio.getReadPointer (channels - 1, (int) s) };
            engine.process (ptrs, channels, (int) juce::jmin ((juce::int64) chunk, length - s));
        }
    }
    const auto analyse = seconds() - t;

    t = seconds();
    if (resampled)
    {
        const auto outLength = (int) OvPlaybackResampler::lengthFor (length, rate / hostRate);
        juce::AudioBuffer<float> out (channels, outLength);
        for (int c = 0; c < channels; ++c)
            juce::LagrangeInterpolator().process (rate / hostRate, audio.getReadPointer (c), out.getWritePointer (c), outLength, (int) length, 0);
    }
    const auto framework = seconds() - t;

    t = seconds();
    if (resampled)
    {
        OvPlaybackResampler r (rate / hostRate, channels, chunk, length);
        for (juce::int64 s = 0; s < length; s += chunk)
        {
            const float* from[] { audio.getReadPointer (0, (int) s), audio.getReadPointer (channels - 1, (int) s) };
            r.feed (from, (int) juce::jmin ((juce::int64) chunk, length - s));
        }
        const auto out = r.finish (length);
    }
    const auto ours = seconds() - t;

    audio.setSize (1, 1);   // (the steps' own copy goes before the whole jobs are measured)

    // The whole job as the plug-in runs it: its time, and the most memory it
    // held at once over its playback copy's size.
    struct Job { double seconds, peakMB, copyMB; };
    const auto wholeJob = [&] (int threads, bool keep)
    {
        std::vector<double> took, peak;
        double copyMB = 0.0;
        for (int r = 0; r < runs; ++r)
        {
            const auto before = residentMB ("VmRSS:");
            if (auto* f = std::fopen ("/proc/self/clear_refs", "w"))   // the peak starts again from here
            {
                std::fputs ("5", f);
                std::fclose (f);
            }
            const auto start = seconds();
            OrvaneAudioProcessor p (OrvaneAudioProcessor::GlobalSettings::ignore);
            p.loadThreads = threads;
            p.keepPlayback = keep;
            p.prepareToPlay (hostRate, 512);
            p.requestLoad (file);
            waitForJob (p);
            took.push_back (seconds() - start);
            peak.push_back (residentMB ("VmHWM:") - before);
            copyMB = OvProcessorAccess::playback (p).getNumChannels() * (double) p.playLength.load() * sizeof (float) / 1048576.0;
        }
        return Job { median (took), median (peak), copyMB };
    };
    const auto cores = juce::SystemStats::getNumCpus();

    std::printf ("%s: %lld frames, %d channels at %.0f Hz, host %.0f Hz\n", argv[1], (long long) length, channels, rate, hostRate);
    std::printf ("  decode     %7.3f s  (the job's reader, in its chunks)\n  engine     %7.3f s  (%.1f M frames/s)\n", decode, analyse,
                 (double) length / analyse / 1e6);
    if (resampled)
        std::printf ("  resample   %7.3f s  (the framework's interpolator, one pass a channel)\n"
                     "  resample   %7.3f s  (the load job's, fed chunk by chunk, same values)\n", framework, ours);

    const Job jobs[] { wholeJob (1, true), wholeJob (cores, true), wholeJob (1, false), wholeJob (cores, false) };
    std::printf ("  whole load job (median of %d): %.3f s on 1 thread, %.3f s on %d; analysis only (no audio kept): %.3f s, %.3f s\n",
                 runs, jobs[0].seconds, jobs[1].seconds, cores, jobs[2].seconds, jobs[3].seconds);
    std::printf ("  load job / analysis only on %d threads: %.2f\n", cores, jobs[1].seconds / jobs[3].seconds);
    std::printf ("  peak memory of the load job: %.0f MB on 1 thread, %.0f MB on %d, for a playback copy of %.0f MB (%.2fx); analysis only: %.0f MB, %.0f MB\n",
                 jobs[0].peakMB, jobs[1].peakMB, cores, jobs[1].copyMB, jobs[1].peakMB / jobs[1].copyMB, jobs[2].peakMB, jobs[3].peakMB);
    return 0;
}
