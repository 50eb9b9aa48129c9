// Where the load job's time goes, stage by stage, on a file of your choice:
//
//   build/bench/orvane_load_stages FILE [HOST_RATE]
//
// Times the steps of the load job one at a time (decode in 32768-frame
// chunks by the file reader, the meter engine, resampling for playback when the host rate
// differs), then the whole job through the processor on one thread and on
// all, keeping the audio and not, with the most memory the job held (Linux).

#include "PluginProcessor.h"

#include <cstdio>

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
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s FILE [HOST_RATE]\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    auto t = seconds();
    auto reader = OvAudioFile::open (file);
    if (reader == nullptr)
    {
        std::fprintf (stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const auto channels = juce::jmin (2, reader->numChannels);
    const auto rate = reader->sampleRate;
    const auto hostRate = argc > 2 ? std::atof (argv[2]) : rate;

    // The reader's own decoding, one thread, into one buffer.
    juce::AudioBuffer<float> audio (channels, (int) reader->expectedLength);
    int length = 0;
    for (int got = 32768; got == 32768; length += got)
    {
        if (length + 32768 > audio.getNumSamples())
            audio.setSize (channels, length + 32768, true, false, true);
        float* into[2] { audio.getWritePointer (0, length), audio.getWritePointer (channels - 1, length) };
        got = juce::jmax (0, reader->read (into, channels, 32768));
    }
    const auto decode = seconds() - t;

    t = seconds();
    {
        OvMeterEngine engine;
        engine.prepare (rate, channels, OvMeterEngine::capacityFor (length, rate));
        for (int s = 0; s < length; s += 32768)
        {
            const float* ptrs[2] = { audio.getReadPointer (0, s), audio.getReadPointer (channels - 1, s) };
            engine.process (ptrs, channels, juce::jmin (32768, length - s));
        }
    }
    const auto analyse = seconds() - t;

    t = seconds();
    if (std::abs (rate - hostRate) >= 1.0)
    {
        const auto outLength = (int) std::ceil (length * hostRate / rate);
        juce::AudioBuffer<float> out (channels, outLength);
        for (int c = 0; c < channels; ++c)
            juce::LagrangeInterpolator().process (rate / hostRate, audio.getReadPointer (c), out.getWritePointer (c), outLength, length, 0);
    }
    const auto resample = seconds() - t;

    // The load job's own resampler, fed in the job's chunks.
    t = seconds();
    if (std::abs (rate - hostRate) >= 1.0)
    {
        juce::AudioBuffer<float> out (channels, (int) OvPlaybackResampler::lengthFor (length, rate / hostRate));
        for (int c = 0; c < channels; ++c)
        {
            OvPlaybackResampler r (rate / hostRate, OvDecodeAndMeter::chunk);
            for (int s = 0; s < length; s += OvDecodeAndMeter::chunk)
                r.feed (audio.getReadPointer (c, s), juce::jmin (OvDecodeAndMeter::chunk, length - s));
            r.finish (length, out.getWritePointer (c));
        }
    }
    const auto streamed = seconds() - t;

    audio.setSize (1, 1);   // (the stages' own copy goes before the whole jobs are measured)

    // The whole job as the plug-in runs it, on one thread and on all: its
    // time, and the most memory it held at once over its playback copy's size.
    struct Job { double seconds, peakMB, copyMB; };
    const auto wholeJob = [&] (int threads, bool keep)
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
        const auto took = seconds() - start;
        return Job { took, residentMB ("VmHWM:") - before, p.playBuffer.getNumChannels() * (double) p.playLength.load() * sizeof (float) / 1048576.0 };
    };
    const auto cores = juce::SystemStats::getNumCpus();

    std::printf ("%s: %d frames, %d channels at %.0f Hz, host %.0f Hz\n", argv[1], length, channels, rate, hostRate);
    std::printf ("  decode     %7.3f s\n  engine     %7.3f s  (%.1f M frames/s)\n  resample   %7.3f s  (the framework's interpolator, one pass a channel)\n"
                 "  resample   %7.3f s  (the load job's, fed chunk by chunk, same values)\n",
                 decode, analyse, length / analyse / 1e6, resample, streamed);
    const Job jobs[] { wholeJob (1, true), wholeJob (cores, true), wholeJob (1, false), wholeJob (cores, false) };
    std::printf ("  whole load job: %.3f s on 1 thread, %.3f s on %d; analysis only (no audio kept): %.3f s, %.3f s\n",
                 jobs[0].seconds, jobs[1].seconds, cores, jobs[2].seconds, jobs[3].seconds);
    std::printf ("  load job / analysis only on %d threads: %.2f\n", cores, jobs[1].seconds / jobs[3].seconds);
    std::printf ("  peak memory of the load job: %.0f MB on 1 thread, %.0f MB on %d, for a playback copy of %.0f MB (%.2fx); analysis only: %.0f MB, %.0f MB\n",
                 jobs[0].peakMB, jobs[1].peakMB, cores, jobs[1].copyMB, jobs[1].peakMB / jobs[1].copyMB, jobs[2].peakMB, jobs[3].peakMB);
    return 0;
}
