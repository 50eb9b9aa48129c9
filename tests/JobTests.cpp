/*
 * Exercises the processor's background jobs end to end through the test helpers: loading and
 * analysing files in every supported format, resampling the playback copy, capping and matching
 * Gain, exporting, and unloading. Each test writes its own audio into a TempFolder and drives a
 * fresh processor through prepareToPlay and a load or export request. It then waits on the job
 * with load or finishJob before reading the results. Many checks compare floats with memcmp, so
 * they hold only when two paths give identical bits, not merely close values. Status and
 * failureReason strings are matched exactly, so rewording them in the processor breaks these
 * tests.
 */
#include "processor/PluginProcessor.h"
#include "analysis/PlaybackResampler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
    using Proc = OrvaneAudioProcessor;
    using ovtest::TempFolder;

    using ovtest::finishJob;
    using ovtest::load;
    using ovtest::statusOf;
    using ovtest::currentFileOf;

    using ovtest::fakeAnalysis;

    // Formats an optional reading the way the processor's readouts do, or gives an empty string
    // when there is no value, so a test can compare a whole readout such as "-1.00" in one check.
    juce::String valueText (std::optional<float> v)
    {
        return v.has_value() ? ovValueText (*v) : juce::String();
    }
}

// Loads a one-second, -6 dB stereo sine written as WAV, AIFF, FLAC, Ogg and, when an encoder is
// installed, MP3. For each it checks the analysis, the loaded state and the gain cap.
TEST (LoadJob, AnalysesEveryFormat)
{
    TempFolder dir;
    const auto audio = ovtest::sine (2, 48000, 48000.0, 1000.0, -6.0f);

    struct Case { const char* name; float peakTolerance; };
    // Lossy formats get a wider true-peak tolerance of 0.5 dB, since their decoded waveform is not
    // the one written.
    std::vector<Case> cases { { "song.wav", 0.01f }, { "song.aiff", 0.01f }, { "song.flac", 0.01f }, { "song.ogg", 0.5f } };

    // MP3 through the same reader set, when an encoder is at hand.
    const auto wavForMp3 = dir / "for-mp3.wav";
    // The MP3 is encoded from this 16-bit WAV by an external encoder command; a missing encoder is
    // reported as a failure while the other formats still run.
    ASSERT_TRUE (ovtest::writeAudioFile (wavForMp3, audio, 48000.0, 16));
    juce::ChildProcess lame;
    if (lame.start (juce::StringArray { "lame", "--quiet", "-b", "320", wavForMp3.getFullPathName(), (dir / "song.mp3").getFullPathName() })
        && lame.waitForProcessToFinish (30000) && lame.getExitCode() == 0)
        cases.push_back ({ "song.mp3", 0.5f });
    else
        ADD_FAILURE() << "lame is missing: MP3 not covered";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = dir / c.name;
        // Only the MP3 already exists at this point; every other format is written here by the
        // test helper.
        if (! file.existsAsFile())
            ASSERT_TRUE (ovtest::writeAudioFile (file, audio, 48000.0));

        Proc p;
        p.prepareToPlay (48000.0, 512);
        // Gain is pushed to 5 dB first, so the check after loading proves that the load resets it.
        p.gainParam->setValueNotifyingHost (p.gainParam->convertTo0to1 (5.0f));
        load (p, file);

        const auto a = p.getAnalysis();
        ASSERT_NE (a, nullptr);
        EXPECT_EQ (a->fileName, c.name);
        EXPECT_EQ (a->sampleRate, 48000.0);
        EXPECT_EQ (a->numChannels, 2);
        EXPECT_NEAR (a->lengthSeconds, 1.0, 0.06);   // MP3 may pad
        // At 0.01 s per point a one-second file yields about 100 points; the bound of 99 allows
        // for rounding at the end.
        EXPECT_EQ (a->secondsPerPoint, 0.01);
        EXPECT_GE (a->numPoints, 99);
        for (const auto& series : a->series)
            EXPECT_EQ ((int) series.size(), a->numPoints);
        EXPECT_NEAR (a->maxima[OvMeasure::truePeak], -6.0f, c.peakTolerance);
        EXPECT_GT (a->maxima[OvMeasure::rmsIntegrated], -12.0f);

        EXPECT_TRUE (p.fileLoaded);
        EXPECT_EQ (currentFileOf (p), file);
        EXPECT_EQ (p.getGainDb(), 0.0f);   // every load starts at 0 dB
        // The cap is -0.1 less the file's true peak, so a peak near -6 gives a cap near 5.9; the
        // 0.006 tolerance covers rounding to the gain step.
        EXPECT_NEAR (p.gainCap.load(), -0.1f - a->maxima[OvMeasure::truePeak], 0.006f);
        EXPECT_EQ (p.playLength.load(), OvProcessorAccess::playback (p).getNumSamples());
        EXPECT_TRUE (statusOf (p).isEmpty());
    }
}

TEST (LoadJob, ChannelsAndPlaybackRate)
{
    TempFolder dir;
    // measured is how many channels the analysis covers, played is how many the playback copy
    // keeps, and peak is the overall true peak expected.
    struct Case { const char* what; int fileChannels; double fileRate, hostRate; int measured, played; float peak; };
    const Case cases[] {
        { "mono", 1, 48000.0, 48000.0, 1, 1, -20.0f },
        { "stereo at the host rate", 2, 44100.0, 44100.0, 2, 2, -20.0f },
        { "within 1 Hz: untouched", 2, 44100.0, 44100.5, 2, 2, -20.0f },
        { "48 kHz file, 44.1 kHz host", 2, 48000.0, 44100.0, 2, 2, -20.0f },
        { "22.05 kHz file, 96 kHz host", 1, 22050.0, 96000.0, 1, 1, -20.0f },
        { "six channels: all measured, the first two played", 6, 48000.0, 48000.0, 6, 2, -6.0f },
        { "eight channels, 44.1 kHz host", 8, 48000.0, 44100.0, 8, 2, -1.0f },
        { "ten channels: the first eight measured", 10, 48000.0, 48000.0, 8, 2, -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int length = 12345;
        juce::AudioBuffer<float> audio (c.fileChannels, length);
        audio.clear();
        // Channels 0 and 1 at -20 dB; the others louder, up to channel 7
        // (which the engine meters last); any beyond that louder still.
        for (int ch = 0; ch < c.fileChannels; ++ch)
            audio.copyFrom (ch, 0, ovtest::sine (1, length, c.fileRate, 1000.0, ch < 2 ? -20.0f : ch < 7 ? -6.0f : ch == 7 ? -1.0f : 0.0f),
                            0, 0, length);
        // Names differ per channel count and rate, so each case writes its own file.
        const auto file = dir / (juce::String (c.fileChannels) + "ch" + juce::String (c.fileRate) + ".wav");
        ASSERT_TRUE (ovtest::writeAudioFile (file, audio, c.fileRate));

        Proc p;
        p.prepareToPlay (c.hostRate, 512);
        load (p, file);

        const auto a = p.getAnalysis();
        ASSERT_NE (a, nullptr);
        EXPECT_EQ (a->numChannels, c.measured);
        EXPECT_EQ (a->fileChannels, c.fileChannels);
        EXPECT_EQ ((int) a->channelMaxima.size(), c.measured);
        // The overall maximum comes only from measured channels. In the ten-channel case, channels
        // 8 and 9 at 0 dB therefore do not raise it above channel 7's -1 dB.
        EXPECT_NEAR (a->maxima[OvMeasure::truePeak], c.peak, 0.05f);
        if (c.measured > 7)
            EXPECT_NEAR (a->channelMaxima[7][OvMeasure::truePeak], -1.0f, 0.05f);
        EXPECT_EQ (OvProcessorAccess::playback (p).getNumChannels(), c.played);

        // Rates within 1 Hz keep the file's length; otherwise the copy is length × host / file,
        // rounded up. For 12345 samples at 48 kHz on a 44.1 kHz host: 12345 × 44100 / 48000 =
        // 11341.97, so 11342. The 44100.5 Hz host is only 0.5 Hz away and keeps all 12345.
        const auto expectedLength = std::abs (c.fileRate - c.hostRate) < 1.0
                                        ? (juce::int64) length
                                        : (juce::int64) std::ceil (length * c.hostRate / c.fileRate);
        EXPECT_EQ (p.playLength.load(), expectedLength);

        // loadedFile describes the source as it is on disk, at its own rate and length, not the
        // resampled copy.
        const auto loaded = p.loadedFile();
        EXPECT_EQ (loaded.sampleRate, c.fileRate);
        EXPECT_EQ (loaded.length, length);
        EXPECT_EQ (loaded.name, file.getFileName());
    }
}

// The playback copy made as the file decodes is the framework's Lagrange
// interpolation of the whole audio in one pass, to the bit: however the
// audio arrives in chunks, down or up, mono or stereo; and through the load
// job itself, on one thread and on two.
TEST (PlaybackResampler, TheFrameworksInterpolationToTheBit)
{
    // Reference result: one LagrangeInterpolator per channel runs over the whole input at once.
    // Here ratio is input samples per output sample, and the output length is the input length
    // divided by it, rounded up.
    const auto whole = [] (const juce::AudioBuffer<float>& in, double ratio)
    {
        juce::AudioBuffer<float> out (in.getNumChannels(), (int) std::ceil ((double) in.getNumSamples() / ratio));
        for (int c = 0; c < in.getNumChannels(); ++c)
        {
            juce::LagrangeInterpolator interpolator;
            interpolator.process (ratio, in.getReadPointer (c), out.getWritePointer (c), out.getNumSamples(), in.getNumSamples(), 0);
        }
        return out;
    };
    // True only for equal shapes and identical bits in every channel; memcmp is used rather than a
    // float comparison, so even the last bit must agree.
    const auto same = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    };

    // chunks lists feed sizes that are cycled in turn, so odd sizes such as 1 or 7 fall at many
    // different offsets in the input.
    struct Case { int channels; double ratio; std::vector<int> chunks; };
    const Case cases[] {
        { 2, 48000.0 / 44100.0, { 131072 } },
        { 2, 48000.0 / 44100.0, { 1, 7, 4096, 3, 50000 } },
        { 1, 44100.0 / 48000.0, { 333, 1 } },
        { 2, 22050.0 / 96000.0, { 20000 } },
        { 2, 96000.0 / 44100.0, { 5, 99999 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.ratio) + " " + juce::String (c.channels));
        // 100003 samples is not a multiple of any chunk size used, so the final feed is always
        // partial; the seed differs per ratio.
        const auto audio = ovtest::noise (c.channels, 100003, (juce::int64) (c.ratio * 1000));
        const auto expected = whole (audio, c.ratio);

        // However far the file's own length was from the truth.
        const auto length = audio.getNumSamples();
        // The fourth constructor argument is the length the file claimed. Too short, too long and
        // zero must all give the same output, because finish is told the true length.
        for (const auto claimed : { length, length / 3, length * 2, 0 })
        {
            OvPlaybackResampler resampler (c.ratio, c.channels, 4096, claimed);
            int fed = 0;
            for (size_t i = 0; fed < length; ++i)
            {
                // The chunk list repeats until the input runs out, and the last chunk is cut to
                // what remains.
                const auto n = std::min (c.chunks[i % c.chunks.size()], length - fed);
                // Only two channel pointers are passed, for the first and the last channel; for
                // mono both point at channel 0.
                const float* from[] { audio.getReadPointer (0, fed), audio.getReadPointer (c.channels - 1, fed) };
                resampler.feed (from, n);
                fed += n;
            }
            EXPECT_TRUE (same (resampler.finish (length), expected)) << claimed;
        }
    }

    // Through the load job: a 48 kHz file at a 44.1 kHz host.
    TempFolder dir;
    const auto file = dir / "noise.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (file, ovtest::noise (2, 300000, 7), 48000.0, 24));
    // The expected copy is built from the file as decoded back after its 24-bit rounding, not from
    // the floats that were written.
    const auto decoded = ovtest::readAudioFile (file);
    const auto expected = whole (decoded, 48000.0 / 44100.0);
    for (const int threads : { 1, 2 })
    {
        SCOPED_TRACE (threads);
        Proc p;
        // With 2 threads the load splits its work; the copy must match the single-pass reference
        // either way.
        p.loadThreads = threads;
        p.prepareToPlay (44100.0, 512);
        load (p, file);
        // playLength bounds the playback copy, and only that many samples are compared.
        juce::AudioBuffer<float> played (2, (int) p.playLength.load());
        for (int ch = 0; ch < 2; ++ch)
            played.copyFrom (ch, 0, OvProcessorAccess::playback (p), ch, 0, played.getNumSamples());
        EXPECT_TRUE (same (played, expected));
    }
}

// A 0.25 s file (12000 samples at 48 kHz) yields 25 points but is shorter than the 400 ms
// momentary window. Every momentary value is therefore the -120 floor and there is no integrated
// loudness, while the true peak still exists.
TEST (LoadJob, ShortFileHasNoLoudnessYet)
{
    TempFolder dir;
    const auto file = dir / "short.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (file, ovtest::sine (2, 12000, 48000.0, 1000.0, -6.0f), 48000.0));

    Proc p;
    p.prepareToPlay (48000.0, 512);
    load (p, file);
    const auto a = p.getAnalysis();
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (a->numPoints, 25);
    for (const auto v : a->series[OvMeasure::lufsMomentary])
        EXPECT_EQ (v, -120.0f);
    EXPECT_FALSE (p.integratedWithGain().has_value());
    EXPECT_TRUE (p.filePeakWithGain().has_value());
}

// The load job on every thread it gets, and without keeping the audio, gives
// the same readings to the bit as on one thread, and the same playback copy
// as one pass of the interpolator over the whole file.
TEST (LoadJob, ThreadedLoadReadsExactlyAsOneThread)
{
    TempFolder dir;
    // (FLAC is decoded by two readers at once, each taking every other
    // stretch of the file.)
    struct Case { double fileRate, hostRate; int channels; const char* format; };
    // The cases cover upsampling, downsampling, equal rates with no resampling, mono, and FLAC.
    const Case cases[] { { 44100.0, 48000.0, 2, ".wav" }, { 48000.0, 44100.0, 2, ".wav" }, { 96000.0, 96000.0, 2, ".wav" },
                         { 48000.0, 44100.0, 1, ".wav" }, { 48000.0, 44100.0, 2, ".flac" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fileRate) + " Hz, " + juce::String (c.channels) + " channel(s), " + c.format);

        // 14.3 s of noise with silent stretches, two channels that differ;
        // not a whole number of chunks or blocks.
        const auto length = (int) (c.fileRate * 14.3) + 7;
        auto audio = ovtest::noise (c.channels, length, 7);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Channel 1 is scaled to 0.3 so the two channels differ. clear(channel, start, count)
            // then silences 2.0 s to 5.5 s and 9.0 s to 9.8 s.
            audio.applyGain (ch, 0, length, ch == 0 ? 1.0f : 0.3f);
            audio.clear (ch, (int) (c.fileRate * 2.0), (int) (c.fileRate * 3.5));
            audio.clear (ch, (int) (c.fileRate * 9.0), (int) (c.fileRate * 0.8));
        }
        const auto file = dir / (juce::String ((int) c.fileRate) + "-" + juce::String (c.channels) + c.format);
        ASSERT_TRUE (ovtest::writeAudioFile (file, audio, c.fileRate));

        // Each load gets a fresh processor; keep decides whether the playback copy is built at
        // all.
        const auto loadWith = [&] (int threads, bool keep)
        {
            auto p = std::make_unique<Proc>();
            p->loadThreads = threads;
            p->keepPlayback = keep;
            p->prepareToPlay (c.hostRate, 512);
            load (*p, file);
            return p;
        };

        const auto one = loadWith (1, true);
        const auto reference = one->getAnalysis();
        ASSERT_NE (reference, nullptr);
        // An integrated loudness above -40 confirms the noise was gated in, so the comparisons
        // below cover real readings rather than floor values.
        ASSERT_GT (reference->maxima[OvMeasure::lufsIntegrated], -40.0f);

        // The single-thread load with the copy kept is the reference; loads on 2 and 4 threads,
        // and loads that skip the copy, must match it.
        for (const auto& [threads, keep] : { std::pair { 2, true }, std::pair { 4, true }, std::pair { 1, false }, std::pair { 2, false } })
        {
            SCOPED_TRACE (juce::String (threads) + " threads" + (keep ? "" : ", audio not kept"));
            const auto p = loadWith (threads, keep);
            const auto a = p->getAnalysis();
            ASSERT_NE (a, nullptr);
            ASSERT_EQ (a->numPoints, reference->numPoints);
            for (int m = 0; m < OvMeasure::count; ++m)
            {
                // memcmp over the whole series demands equal bits point by point, with no
                // tolerance.
                EXPECT_EQ (std::memcmp (a->series[(size_t) m].data(), reference->series[(size_t) m].data(),
                                        sizeof (float) * (size_t) a->numPoints), 0) << "series " << m;
                EXPECT_EQ (std::memcmp (&a->maxima[(size_t) m], &reference->maxima[(size_t) m], sizeof (float)), 0) << "maximum " << m;
            }

            if (keep)
            {
                ASSERT_EQ (OvProcessorAccess::playback (*p).getNumSamples(), OvProcessorAccess::playback (*one).getNumSamples());
                for (int ch = 0; ch < c.channels; ++ch)
                    EXPECT_EQ (std::memcmp (OvProcessorAccess::playback (*p).getReadPointer (ch), OvProcessorAccess::playback (*one).getReadPointer (ch),
                                            sizeof (float) * (size_t) OvProcessorAccess::playback (*p).getNumSamples()), 0);
            }
            else
            {
                // Without the copy there is nothing to play, so the play length stays 0.
                EXPECT_EQ (p->playLength.load(), 0);
            }
        }

        // The playback copy, made chunk by chunk as the file decodes, is one
        // pass of the interpolator over the whole file.
        const auto decoded = ovtest::readAudioFile (file);
        // Same formula as in ChannelsAndPlaybackRate; at 96 kHz on a 96 kHz host the copy is the
        // decoded audio unchanged.
        const auto expectedLength = std::abs (c.fileRate - c.hostRate) < 1.0 ? length : (int) std::ceil (length * c.hostRate / c.fileRate);
        ASSERT_EQ (OvProcessorAccess::playback (*one).getNumSamples(), expectedLength);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            std::vector<float> expected ((size_t) expectedLength);
            // Equal lengths mean no resampling, so the expected copy is the decoded samples.
            // Otherwise it is one interpolator pass at file rate over host rate.
            if (expectedLength == length)
                std::copy (decoded.getReadPointer (ch), decoded.getReadPointer (ch) + length, expected.begin());
            else
                juce::LagrangeInterpolator().process (c.fileRate / c.hostRate, decoded.getReadPointer (ch), expected.data(),
                                                      expectedLength, length, 0);
            EXPECT_EQ (std::memcmp (expected.data(), OvProcessorAccess::playback (*one).getReadPointer (ch), sizeof (float) * expected.size()), 0);
        }
    }
}

// A failed load leaves the earlier file, its analysis, its gain and its playback in place, and
// only updates the status.
TEST (LoadJob, UnreadableFilesKeepTheLoadedOne)
{
    TempFolder dir;
    const auto good = dir / "good.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (good, ovtest::sine (2, 48000, 48000.0, 1000.0, -6.0f), 48000.0));

    const auto empty = dir / "empty.wav";
    // A zero-byte file, text under a .wav name and a directory under a .wav name each fail for a
    // different reason.
    empty.create();
    const auto garbage = dir / "garbage.wav";
    garbage.replaceWithText (juce::String::repeatedString ("not audio at all ", 1000));
    const auto folder = dir / "folder.wav";
    folder.createDirectory();

    Proc p;
    p.prepareToPlay (48000.0, 512);
    load (p, good);
    const auto analysed = p.getAnalysis();
    ASSERT_NE (analysed, nullptr);
    // Gain is set to -3 so the checks below show that failed loads do not reset it, as a
    // successful load does.
    p.gainParam->setValueNotifyingHost (p.gainParam->convertTo0to1 (-3.0f));
    const auto serial = p.statusSerial.load();

    const std::pair<juce::File, const char*> cases[] {
        { dir / "missing.wav", "No such file or directory" },
        { empty, "empty file" },
        { garbage, "not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file" },
        { folder, "not a regular file" },
    };
    // Each failed load bumps statusSerial by exactly one, so repeated identical failures can still
    // be told apart.
    int expectedSerial = serial;
    for (const auto& [bad, reason] : cases)
    {
        SCOPED_TRACE (bad.getFileName());
        load (p, bad);
        EXPECT_EQ (p.statusSerial.load(), ++expectedSerial);
        EXPECT_EQ (statusOf (p), "Couldn't read file");
        EXPECT_EQ (p.failureReason(), reason);
        EXPECT_EQ (currentFileOf (p), good);
        // Same pointer, not just equal contents: the analysis object is not replaced.
        EXPECT_EQ (p.getAnalysis(), analysed);
        EXPECT_EQ (p.getGainDb(), -3.0f);
        EXPECT_GT (p.playLength.load(), 0);
    }
}

// A 30-second first file keeps the job running long enough for the second request to arrive while
// busy. That second request is dropped, not queued.
TEST (LoadJob, SecondRequestWhileBusyIsDropped)
{
    TempFolder dir;
    const auto first = dir / "first.wav";
    const auto second = dir / "second.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (first, ovtest::noise (2, 48000 * 30), 48000.0));
    ASSERT_TRUE (ovtest::writeAudioFile (second, ovtest::noise (2, 4800), 48000.0));

    Proc p;
    p.requestLoad (first);
    EXPECT_TRUE (p.busy);
    p.requestLoad (second);
    // pendingFile still names the first file, so the second request changed nothing.
    EXPECT_EQ (OvProcessorAccess::pendingFile (p), first);
    finishJob (p);
    EXPECT_EQ (currentFileOf (p), first);
}

TEST (LoadJob, DestroyingTheProcessorStopsTheLoad)
{
    TempFolder dir;
    const auto file = dir / "long.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (file, ovtest::noise (2, 48000 * 120), 48000.0));

    // Every thread of the job ends with it: the helpers live inside the job.
    const auto threadsNow = [] { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); };

    // Runs with one thread and with four; only the four-thread load must show more than two
    // threads above the count taken before the request.
    for (const auto threads : { 1, 4 })
    {
        SCOPED_TRACE (juce::String (threads) + " threads");
        auto p = std::make_unique<Proc>();
        // Counted before the request, so the job's own threads show up as the difference; the
        // count reads the Linux per-process task directory.
        const auto before = threadsNow();
        p->loadThreads = threads;
        p->prepareToPlay (44100.0, 512);   // the playback copy is resampled too
        p->requestLoad (file);
        // Waits until the job reports progress, so the destruction lands mid-load and not before
        // the job starts.
        ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return p->jobProgress > 0.0f; }));
        if (threads > 1)
            EXPECT_GT (threadsNow(), before + 2);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Destroying the processor must stop the job within 4 seconds rather than wait out a
        // two-minute file.
        p.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 4000.0);

        // (A thread that has returned can still be listed for a moment while
        // the system takes it down.)
        EXPECT_TRUE (ovtest::pumpMessagesUntil ([&] { return threadsNow() <= before; }, 2000)) << threadsNow() << " threads, " << before << " before";
        ovtest::pumpMessages (100);   // anything it posted finds no processor
    }
}

// For each case the cap is target − peak, rounded to the gain step and limited to the Gain range.
// For -3.456 and -0.1 that gives 3.356, shown as 3.36. For -40 it gives 39.9, held at 24, so the
// matched peak reads -40 + 24 = -16.00.
TEST (GainCap, CapAndMatchTarget)
{
    struct Case
    {
        const char* what;
        float peak, target, cap;
        const char* matchedReadout;
    };
    const Case cases[] {
        { "ordinary", -6.30f, -1.0f, 5.30f, "-1.00" },
        { "cap rounds to the gain step", -3.456f, -0.1f, 3.36f, "-0.10" },
        { "loud file: negative cap", 2.0f, -0.1f, -2.10f, "-0.10" },
        { "quiet file: cap at the top of the range", -40.0f, -0.1f, 24.0f, "-16.00" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Proc p;
        p.setPeakTarget (c.target);
        fakeAnalysis (p, c.peak);
        EXPECT_NEAR (p.gainCap.load(), c.cap, 1e-4f);
        EXPECT_FALSE (p.isMatched());

        // Gain starts at 1.5 dB, apart from every cap, so Match Target visibly moves it and the
        // second call can restore it.
        p.setGainDb (1.5f);
        p.matchTarget();
        EXPECT_NEAR (p.getGainDb(), c.cap, 1e-4f);
        EXPECT_TRUE (p.isMatched());
        EXPECT_EQ (valueText (p.filePeakWithGain()), c.matchedReadout);

        p.matchTarget();   // the second click puts Gain back
        EXPECT_NEAR (p.getGainDb(), 1.5f, 1e-4f);

        p.matchTarget();
        p.setPeakTarget (c.target - 1.0f);   // moving the target leaves Gain alone
        EXPECT_NEAR (p.getGainDb(), c.cap, 1e-4f);
        // Lowering the target by 1 dB lowers the cap, except in the quiet case where the cap stays
        // at 24; only that case stays matched.
        EXPECT_EQ (p.isMatched(), p.gainCap.load() == c.cap);   // unmatched once the cap moves
    }
}

TEST (GainCap, LoudnessTargetUnderACeiling)
{
    // gain is the expected Gain after matching, lowered is how much the ceiling took off, and held
    // is how much the Gain range withheld.
    struct Case { const char* what; float peak, integrated, target, ceiling, gain, lowered, held; };
    // For the ceiling case, reaching -14 from -20 needs 6 dB, which would put the peak at +3, so
    // Gain drops to 2 and 4 is reported as lowered. At -3.456 the ceiling allows 2.456, Gain falls
    // to the step 2.45, and lowered reads 6 − 2.456 = 3.544. At -50 the target needs 36 dB; the
    // range stops at 24, so 12 is held.
    const Case cases[] {
        { "the target is reached", -10.0f, -20.0f, -14.0f, -1.0f, 6.0f, 0.0f, 0.0f },
        { "a quieter target", -10.0f, -20.0f, -23.0f, -1.0f, -3.0f, 0.0f, 0.0f },
        { "the ceiling lowers Gain", -3.0f, -20.0f, -14.0f, -1.0f, 2.0f, 4.0f, 0.0f },
        { "lowered onto a step below the ceiling", -3.456f, -20.0f, -14.0f, -1.0f, 2.45f, 3.544f, 0.0f },
        { "a ceiling of 0 dBTP", -3.0f, -20.0f, -14.0f, 0.0f, 3.0f, 3.0f, 0.0f },
        { "held by the Gain range", -45.0f, -50.0f, -14.0f, -1.0f, 24.0f, 0.0f, 12.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Proc p;
        fakeAnalysis (p, c.peak, c.integrated);
        const auto match = p.matchLoudness (c.target, c.ceiling);
        ASSERT_TRUE (match.has_value());
        EXPECT_NEAR (p.getGainDb(), c.gain, 0.0005f);
        EXPECT_EQ (match->gainDb, p.getGainDb());
        EXPECT_NEAR (match->loweredForCeilingDb, c.lowered, 0.0005f);
        EXPECT_NEAR (match->heldByRangeDb, c.held, 0.0005f);
        // Every case ends with the file's peak plus Gain at or under the ceiling, with a hair of
        // tolerance for float rounding.
        EXPECT_LE (c.peak + p.getGainDb(), c.ceiling + 0.0001f);
        EXPECT_TRUE (p.canExport());
    }

    // No integrated loudness (silence, or shorter than a gating block), or
    // no analysis: nothing to match, and Gain stays.
    for (const auto silentAnalysis : { true, false })
    {
        Proc p;
        if (silentAnalysis)
            fakeAnalysis (p, -10.0f, -120.0f);
        p.setGainDb (1.5f);
        EXPECT_FALSE (p.matchLoudness (-14.0f, -1.0f).has_value());
        EXPECT_EQ (p.getGainDb(), 1.5f);
    }
}

TEST (GainCap, LimitsOfTargetAndGain)
{
    Proc p;
    p.setPeakTarget (0.0f);
    // The peak target is clamped to the range -30 to -0.1.
    EXPECT_EQ (p.peakTarget.load(), -0.1f);
    p.setPeakTarget (-45.0f);
    EXPECT_EQ (p.peakTarget.load(), -30.0f);

    // No file or a silent one: cap 24, empty readouts, Match Target does nothing.
    p.refreshCap();
    EXPECT_EQ (p.gainCap.load(), 24.0f);
    p.matchTarget();
    EXPECT_EQ (p.getGainDb(), 0.0f);
    fakeAnalysis (p, -120.0f, -120.0f);
    EXPECT_EQ (p.gainCap.load(), 24.0f);
    EXPECT_FALSE (p.filePeakWithGain().has_value());
    EXPECT_FALSE (p.integratedWithGain().has_value());

    // Peak +2 dBTP, target -0.1: cap -2.10. A Gain of 0 above it may fall, not rise.
    p.setPeakTarget (-0.1f);
    fakeAnalysis (p, 2.0f, -8.0f);
    // Gain at 0 sits above the cap of -2.1. A raise to 0.5 is refused, a cut to -5 is taken, a
    // raise to 3 stops at the cap, and -30 stops at -24, the bottom of the range.
    p.setGainLimited (0.5f);
    EXPECT_EQ (p.getGainDb(), 0.0f);
    p.setGainLimited (-5.0f);
    EXPECT_EQ (p.getGainDb(), -5.0f);
    p.setGainLimited (3.0f);
    EXPECT_NEAR (p.getGainDb(), -2.1f, 1e-4f);
    p.setGainLimited (-30.0f);
    EXPECT_EQ (p.getGainDb(), -24.0f);
    // The integrated -8 plus Gain -24 reads -32.00.
    EXPECT_EQ (valueText (p.integratedWithGain()), "-32.00");

    // Match Target does nothing while a job runs.
    p.busy = true;
    p.matchTarget();
    EXPECT_EQ (p.getGainDb(), -24.0f);
    p.busy = false;
}

TEST (ExportJob, WritesEveryChannelWithGainAtTheSourceRate)
{
    TempFolder dir;
    const int length = 50000;
    juce::AudioBuffer<float> audio (6, length);
    for (int c = 0; c < 6; ++c)
        audio.copyFrom (c, 0, ovtest::sine (1, length, 44100.0, 300.0 * (c + 1), c < 2 ? -12.0f : -4.0f), 0, 0, length);
    const auto source = dir / "six.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (source, audio, 44100.0, 24));
    // The expected samples come from the 24-bit file read back, not from the floats that were
    // written.
    const auto original = ovtest::readAudioFile (source);

    Proc p;
    // The 48 kHz host differs from the file's 44.1 kHz, so the written rate shows the export works
    // from the source and not from the resampled playback copy.
    p.prepareToPlay (48000.0, 512);
    load (p, source);
    EXPECT_NEAR (p.gainCap.load(), -0.1f + 4.0f, 0.06f);   // the loudest channel's peak holds Gain back, whichever it is
    p.setGainDb (3.0f);
    ASSERT_TRUE (p.canExport());

    // The default target sits beside the source, with _OV added before the extension.
    EXPECT_EQ (p.defaultExportFile(), dir / "six_OV.wav");
    const auto target = p.defaultExportFile();
    p.requestExport (target);
    finishJob (p);
    EXPECT_EQ (statusOf (p), "Exported");

    double rate = 0.0;
    int bits = 0;
    const auto written = ovtest::readAudioFile (target, &rate, &bits);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (bits, 24);
    ASSERT_EQ (written.getNumChannels(), 6);
    ASSERT_EQ (written.getNumSamples(), length);

    // Source × gain, rounded to 24 bits.
    const auto gain = juce::Decibels::decibelsToGain (3.0f);
    // One step of 24-bit audio is 2^-23; the largest positive sample is 1 less one step, hence the
    // upper clamp.
    const auto lsb = 1.0f / 8388608.0f;
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < length; ++i)
        {
            const auto expected = juce::jlimit (-1.0f, 1.0f - lsb, original.getSample (c, i) * gain);
            // Slightly more than one step of tolerance allows for rounding either way.
            ASSERT_NEAR (written.getSample (c, i), expected, 1.01f * lsb) << c << ":" << i;
        }

    // The default name moves on once taken; no stray temporary files.
    EXPECT_EQ (p.defaultExportFile(), dir / "six_OV2.wav");
    // Only the source and the export remain, and the count includes files only, not folders.
    EXPECT_EQ (dir.folder.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST (ExportJob, GuardRefusesPeaksAboveZero)
{
    TempFolder dir;
    const auto loud = dir / "loud.wav";
    const auto silent = dir / "silent.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (loud, ovtest::sine (2, 48000, 48000.0, 1000.0, -3.0f), 48000.0));
    juce::AudioBuffer<float> zeros (2, 48000);
    zeros.clear();
    ASSERT_TRUE (ovtest::writeAudioFile (silent, zeros, 48000.0));

    Proc p;
    p.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (p.canExport());   // nothing loaded

    load (p, loud);
    const auto peak = p.getAnalysis()->maxima[OvMeasure::truePeak];
    // The peak lands 0.02 dB over 0 dBTP, so export is refused; requestExport then starts no job
    // and writes no file.
    p.setGainDb (-peak + 0.02f);   // just past 0 dBTP
    EXPECT_FALSE (p.canExport());
    p.requestExport (dir / "out.wav");
    EXPECT_FALSE (p.busy);
    EXPECT_FALSE ((dir / "out.wav").exists());

    // 0.01 dB under 0 dBTP is allowed.
    p.setGainDb (-peak - 0.01f);
    EXPECT_TRUE (p.canExport());

    load (p, silent);
    // A silent file has no peak to gain against, so export stays refused.
    EXPECT_FALSE (p.canExport());
}

TEST (ExportJob, FailuresLeaveTheTargetUntouched)
{
    TempFolder dir;
    const auto source = dir / "long.wav";
    // Sixty seconds of audio make the export long enough to be interrupted partway through.
    ASSERT_TRUE (ovtest::writeAudioFile (source, ovtest::noise (2, 48000 * 60), 48000.0, 16));
    const auto target = dir / "existing.wav";
    target.replaceWithText ("the user's own file");

    // The source has become unreadable since it was loaded.
    {
        Proc p;
        p.prepareToPlay (48000.0, 512);
        load (p, source);
        // A copy keeps the real audio so it can be restored for the next block.
        const auto copy = dir / "copy.wav";
        ASSERT_TRUE (source.copyFileTo (copy));
        source.replaceWithText ("gone");
        p.requestExport (target);
        finishJob (p);
        EXPECT_EQ (statusOf (p), "Couldn't read file");
        // The export reads the source again and fails with the same reason a load would give.
        EXPECT_EQ (p.failureReason(), "not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file");
        EXPECT_EQ (target.loadFileAsString(), "the user's own file");
        // Moves the real audio back, so the second block exports a readable source.
        ASSERT_TRUE (copy.moveFileTo (source));
    }

    // The host closes the plug-in midway through the export.
    {
        auto p = std::make_unique<Proc>();
        p->prepareToPlay (48000.0, 512);
        load (*p, source);
        p->requestExport (target);
        // Waits until more than 5% is done, so the destruction lands during the export.
        ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return p->jobProgress > 0.05f; }));
        p.reset();
        EXPECT_EQ (target.loadFileAsString(), "the user's own file");
    }

    // Nothing but the source and the untouched target remain.
    EXPECT_EQ (dir.folder.getNumberOfChildFiles (juce::File::findFiles), 2);
}

// The export gains the audio that was analysed or nothing: a file replaced,
// or rewritten in place with its size and time kept, is refused and leaves
// no file behind. Audio read by two readers at the load is the same audio
// to the export.
TEST (ExportJob, OnlyTheAudioThatWasAnalysed)
{
    TempFolder dir;
    // (The FLAC long enough for two readers to share it.)
    for (const auto* name : { "song.flac", "other.flac", "song.wav", "other.wav" })
        ASSERT_TRUE (ovtest::writeAudioFile (dir / (juce::String ("original-") + name),
                                             ovtest::noise (2, 48000 * 20, juce::String (name).startsWith ("song") ? 1 : 2), 48000.0, 16));

    // Every byte of `from` written over `to`, which keeps its inode, size
    // and modification time.
    const auto rewriteInPlace = [] (const juce::File& from, const juce::File& to)
    {
        // Records the target's size and times before writing, so the size can be checked and the
        // times put back.
        struct stat before;
        ASSERT_EQ (::stat (to.getFullPathName().toRawUTF8(), &before), 0);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (from.loadFileAsData (bytes));
        // Both files of an extension hold 20 s of 16-bit stereo noise, so their sizes match, which
        // a rewrite in place needs.
        ASSERT_EQ (bytes.getSize(), (size_t) before.st_size);
        {
            juce::FileOutputStream out (to);
            // Writes from byte 0 over the existing content instead of appending.
            ASSERT_TRUE (out.setPosition (0));
            ASSERT_TRUE (out.write (bytes.getData(), bytes.getSize()));
        }
        // Restores the access and modification times taken before the write, so only the bytes
        // differ.
        const timespec times[2] { before.st_atim, before.st_mtim };
        ASSERT_EQ (::utimensat (AT_FDCWD, to.getFullPathName().toRawUTF8(), times, 0), 0);
    };

    // change runs between the load and the export to alter the source; exports says whether the
    // export should still succeed.
    struct Case { const char* what; const char* extension; int threads; std::function<void (const juce::File&, const juce::File&)> change; bool exports; };
    // A FLAC loaded by two readers must export just like one loaded by a single reader. Replacing
    // the file, rewriting it in place, or only moving its modification time 5 s ahead must each be
    // refused.
    const Case cases[] {
        { "unchanged, read by two", ".flac", 2, [] (auto&, auto&) {}, true },
        { "unchanged, read by one", ".flac", 1, [] (auto&, auto&) {}, true },
        { "replaced", ".flac", 2, [] (auto& source, auto& other) { ASSERT_TRUE (other.moveFileTo (source)); }, false },
        { "rewritten in place", ".wav", 1, [&] (auto& source, auto& other) { rewriteInPlace (other, source); }, false },
        { "touched", ".wav", 1, [] (auto& source, auto&) { ASSERT_TRUE (source.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5))); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto source = dir / (juce::String ("song") + c.extension), other = dir / (juce::String ("other") + c.extension);
        // Fresh copies are made for each case, since earlier cases move or overwrite source and
        // other.
        ASSERT_TRUE ((dir / (juce::String ("original-song") + c.extension)).copyFileTo (source));
        ASSERT_TRUE ((dir / (juce::String ("original-other") + c.extension)).copyFileTo (other));
        const auto target = dir / "exported.wav";
        // Deleted first, so a refused export can be checked as leaving no file.
        target.deleteFile();

        Proc p;
        p.loadThreads = c.threads;
        p.prepareToPlay (48000.0, 512);
        load (p, source);
        ASSERT_NE (p.getAnalysis(), nullptr);
        // Gain of -12 keeps the noise well under 0 dBTP, so the peak guard cannot be what refuses
        // the export.
        p.setGainDb (-12.0f);
        c.change (source, other);
        p.requestExport (target);
        finishJob (p);

        if (c.exports)
        {
            EXPECT_EQ (statusOf (p), "Exported");
            EXPECT_TRUE (target.existsAsFile());
            continue;
        }
        EXPECT_EQ (statusOf (p), "Couldn't read file");
        EXPECT_EQ (p.failureReason(), "changed since it was analysed");
        EXPECT_FALSE (target.existsAsFile());
        // No part file matching this pattern may be left behind after a refusal.
        EXPECT_EQ (dir.folder.findChildFiles (juce::File::findFiles, false, "*.orvane-part*").size(), 0);
    }
}

// Exporting over the loaded file itself must replace it with the gained audio.
TEST (ExportJob, OverTheSourceItself)
{
    TempFolder dir;
    const auto source = dir / "song.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (source, ovtest::sine (2, 30000, 48000.0, 440.0, -10.0f), 48000.0, 24));
    const auto before = ovtest::readAudioFile (source);

    Proc p;
    p.prepareToPlay (48000.0, 512);
    load (p, source);
    p.setGainDb (-6.0f);
    p.requestExport (source);
    finishJob (p);
    EXPECT_EQ (statusOf (p), "Exported");

    const auto after = ovtest::readAudioFile (source);
    ASSERT_EQ (after.getNumSamples(), 30000);
    const auto gain = juce::Decibels::decibelsToGain (-6.0f);
    // Two 24-bit steps of tolerance on one sample, since the source itself was rounded to 24 bits.
    EXPECT_NEAR (after.getSample (0, 100), before.getSample (0, 100) * gain, 2.0f / 8388608.0f);
}

TEST (ClearFile, UnloadsEverythingButNeverCutsAJobShort)
{
    TempFolder dir;
    const auto file = dir / "a.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (file, ovtest::sine (2, 48000, 48000.0, 1000.0, -6.0f), 48000.0));

    Proc p;
    p.prepareToPlay (48000.0, 512);
    // Clearing with nothing loaded is allowed and leaves the cap at 24.
    p.clearFile();
    EXPECT_EQ (p.gainCap.load(), 24.0f);

    load (p, file);
    p.setGainDb (2.0f);
    p.setCursor (100);
    p.startPlayback();

    // While a job is flagged busy, clearFile does nothing, and the file stays loaded.
    p.busy = true;
    p.clearFile();
    EXPECT_TRUE (p.fileLoaded);
    p.busy = false;

    // Once idle, clearFile drops the analysis, playback, cursor and cap, but Gain stays as set.
    p.clearFile();
    EXPECT_FALSE (p.fileLoaded);
    EXPECT_FALSE (p.playing);
    EXPECT_EQ (p.getAnalysis(), nullptr);
    EXPECT_EQ (p.playLength.load(), 0);
    EXPECT_EQ (p.cursorPos.load(), 0);
    EXPECT_EQ (p.gainCap.load(), 24.0f);
    EXPECT_EQ (p.getGainDb(), 2.0f);   // Gain is not the file's
    EXPECT_EQ (currentFileOf (p), juce::File());
    EXPECT_EQ (p.defaultExportFile(), juce::File());
}

TEST (ClearFile, AcceptedDropNames)
{
    // Extensions match regardless of case, and one accepted name in the list is enough. A bare
    // "wav" with no dot, .opus, and an empty list are refused.
    const std::pair<juce::StringArray, bool> cases[] {
        { { "MIX.WAV" }, true },
        { { "notes.txt", "take.Ogg" }, true },
        { { "a.aif", }, true },
        { { "a.aiff" }, true },
        { { "a.flac" }, true },
        { { "a.mp3" }, true },
        { { "a.aifc" }, true },
        { { "a.opus" }, false },
        { { "wav" }, false },
        { {}, false },
    };
    for (const auto& [names, accepted] : cases)
        EXPECT_EQ (OrvaneAudioProcessor::isAudioFile (names), accepted) << names.joinIntoString (",");
}
