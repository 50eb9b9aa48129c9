// Damaged, truncated and hostile files through the load and export jobs: each
// is refused with the usual status or read exactly as it is; none crashes,
// hangs or reads as invented audio.

#include "PluginProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace
{
    using Proc = OrvaneAudioProcessor;
    using ovtest::TempFolder;

    juce::MemoryBlock samples16 (int frames, int channels, short value = 1000)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < frames * channels; ++i)
            out.writeShort (value);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock floats (const std::vector<float>& values)
    {
        return juce::MemoryBlock (values.data(), values.size() * sizeof (float));
    }

    void write (const juce::File& file, const juce::MemoryBlock& bytes) { file.replaceWithData (bytes.getData(), bytes.getSize()); }

    // An MP3 made by lame from the given audio (-t: without the header frame
    // that counts the frames); an invalid file when lame is missing.
    juce::File mp3Of (const TempFolder& dir, const juce::String& name, const juce::AudioBuffer<float>& audio, double rate,
                      bool countingFrame = true)
    {
        const auto wav = dir / (name + ".wav");
        const auto mp3 = dir / (name + ".mp3");
        juce::StringArray command { "lame", "--quiet", wav.getFullPathName(), mp3.getFullPathName() };
        if (! countingFrame)
            command.insert (1, "-t");
        juce::ChildProcess lame;
        if (! ovtest::writeAudioFile (wav, audio, rate, 16)
            || ! lame.start (command)
            || ! lame.waitForProcessToFinish (30000) || lame.getExitCode() != 0)
            return {};
        return mp3;
    }

    juce::MemoryBlock fileBytes (const juce::File& f)
    {
        juce::MemoryBlock b;
        f.loadFileAsData (b);
        return b;
    }

    // The last page of an Ogg file made to claim another position (granule),
    // with its checksum made good again, as a crafted file would have it.
    juce::MemoryBlock withLastGranule (juce::MemoryBlock ogg, juce::uint64 granule)
    {
        auto* d = static_cast<juce::uint8*> (ogg.getData());
        size_t last = 0;
        for (size_t i = 0; i + 4 <= ogg.getSize(); ++i)
            if (std::memcmp (d + i, "OggS", 4) == 0)
                last = i;

        auto* page = d + last;
        for (int i = 0; i < 8; ++i)
            page[6 + i] = (juce::uint8) (granule >> (8 * i));

        size_t size = 27 + page[26];
        for (int i = 0; i < page[26]; ++i)
            size += page[27 + i];

        std::memset (page + 22, 0, 4);
        juce::uint32 crc = 0;
        for (size_t i = 0; i < size; ++i)
        {
            crc ^= (juce::uint32) page[i] << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
        for (int i = 0; i < 4; ++i)
            page[22 + i] = (juce::uint8) (crc >> (8 * i));
        return ogg;
    }

    // True when every maximum and every point of the analysis is a number.
    bool allFinite (const OvAnalysis& a)
    {
        for (int m = 0; m < OvMeasure::count; ++m)
        {
            if (! std::isfinite (a.maxima[(size_t) m]))
                return false;
            for (const auto v : a.series[(size_t) m])
                if (! std::isfinite (v))
                    return false;
        }
        return true;
    }
}

TEST (HostileFiles, RefusedBeforeASampleIsRead)
{
    TempFolder dir;
    const auto good = dir / "good.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (good, ovtest::sine (2, 4800, 48000.0, 1000.0, -6.0f), 48000.0));

    struct Case { juce::String name; juce::MemoryBlock bytes; };
    std::vector<Case> cases {
        // Rates the meters are not designed for.
        { "1Hz.wav", ovtest::wavBytes (1, 1, 16, 1, 2000, samples16 (1000, 1)) },
        { "7999Hz.wav", ovtest::wavBytes (1, 7999, 16, 1, 2000, samples16 (1000, 1)) },
        { "384001Hz.wav", ovtest::wavBytes (1, 384001, 16, 1, 2000, samples16 (1000, 1)) },
        { "maxint-Hz.wav", ovtest::wavBytes (1, std::numeric_limits<int>::max(), 16, 1, 2000, samples16 (1000, 1)) },
        // Frames the framework's readers cannot step through, or no channel at all.
        { "0ch.wav", ovtest::wavBytes (0, 48000, 16, 1, 2000, samples16 (1000, 1)) },
        { "129ch.wav", ovtest::wavBytes (129, 48000, 16, 1, 129 * 2 * 4, samples16 (4, 129)) },
        { "2881ch.wav", ovtest::wavBytes (2881, 48000, 16, 1, 2881 * 2 * 4, samples16 (4, 2881)) },
        { "4097ch.aiff", ovtest::aiffBytes (4097, 48000.0, 16, 4, samples16 (4, 4097)) },
        // Sample sizes the readers cannot convert.
        { "12bit.wav", ovtest::wavBytes (1, 48000, 12, 1, 2000, samples16 (1000, 1)) },
        { "64bit.wav", ovtest::wavBytes (1, 48000, 64, 3, 8000, samples16 (4000, 1)) },
    };

    // A 32 kHz mono MP3 cut to its first 100 bytes, and one whose first
    // frame header is damaged: the reader then reports no channels.
    const auto mp3 = mp3Of (dir, "m32", ovtest::sine (1, 32000, 32000.0, 440.0, -6.0f), 32000.0);
    ASSERT_TRUE (mp3.existsAsFile()) << "lame is missing";
    juce::MemoryBlock mp3Bytes;
    mp3.loadFileAsData (mp3Bytes);
    cases.push_back ({ "cut.mp3", juce::MemoryBlock (mp3Bytes.getData(), 100) });
    auto damaged = mp3Bytes;
    static_cast<juce::uint8*> (damaged.getData())[2] = 0xff;   // bitrate and rate index both invalid
    cases.push_back ({ "damaged.mp3", damaged });

    // MPEG-2 (16 kHz), which the reader decodes too long and with gaps; and
    // frames that change rate and channel count midway.
    cases.push_back ({ "16kHz.mp3", fileBytes (mp3Of (dir, "m16", ovtest::sine (1, 16000, 16000.0, 440.0, -6.0f), 16000.0)) });
    auto changes = fileBytes (mp3Of (dir, "m32t", ovtest::sine (1, 32000, 32000.0, 440.0, -6.0f), 32000.0, false));
    const auto stereo44 = fileBytes (mp3Of (dir, "s44t", ovtest::sine (2, 44100, 44100.0, 440.0, -6.0f), 44100.0, false));
    changes.append (stereo44.getData(), stereo44.getSize());
    cases.push_back ({ "changes.mp3", changes });

    // Joint-stereo frames switched to intensity stereo, which the reader
    // decodes past its band arrays when a frame is damaged.
    auto intensity = stereo44;
    auto* bytes = static_cast<juce::uint8*> (intensity.getData());
    for (size_t i = 0; i + 4 < intensity.getSize(); ++i)
        if (bytes[i] == 0xff && bytes[i + 1] == 0xfb && (bytes[i + 3] >> 6) == 1)
            bytes[i + 3] |= 0x10;
    cases.push_back ({ "intensity.mp3", intensity });

    // Ogg streams chained one after another, the second with fewer channels
    // (read through missing channels) or another rate (misread).
    const auto ogg = [&] (const char* name, int channels, double rate)
    {
        const auto f = dir / name;
        EXPECT_TRUE (ovtest::writeAudioFile (f, ovtest::sine (channels, (int) rate / 2, rate, 440.0, -6.0f), rate));
        return fileBytes (f);
    };
    const auto stereo = ogg ("stereo.ogg", 2, 44100.0), mono = ogg ("mono.ogg", 1, 44100.0), at22k = ogg ("22k.ogg", 2, 22050.0);
    const auto chain = [] (juce::MemoryBlock a, const juce::MemoryBlock& b) { a.append (b.getData(), b.getSize()); return a; };
    cases.push_back ({ "fewer-channels-later.ogg", chain (stereo, mono) });
    cases.push_back ({ "other-rate-later.ogg", chain (stereo, at22k) });

    Proc p;

    // An Ogg chain that agrees is one file.
    write (dir / "two-stereo.ogg", chain (stereo, stereo));
    ovtest::load (p, dir / "two-stereo.ogg");
    EXPECT_NE (p.getAnalysis(), nullptr);

    ovtest::load (p, good);
    const auto analysed = p.getAnalysis();
    ASSERT_NE (analysed, nullptr);

    const auto refuse = [&] (const juce::File& bad)
    {
        const auto serial = p.statusSerial.load();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ovtest::load (p, bad);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
        EXPECT_EQ (p.statusSerial.load(), serial + 1);
        EXPECT_EQ (ovtest::statusOf (p), "Couldn't read file");
        EXPECT_EQ (ovtest::currentFileOf (p), good);
        EXPECT_EQ (p.getAnalysis(), analysed);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (dir / c.name, c.bytes);
        refuse (dir / c.name);
    }

    // Only regular files: a named pipe would block the job for good.
    const auto pipe = dir / "pipe.wav";
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    SCOPED_TRACE ("pipe");
    refuse (pipe);
}

TEST (HostileFiles, AudioThatIsNotThereIsNeverInvented)
{
    TempFolder dir;
    const auto good = dir / "good.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (good, ovtest::sine (2, 4800, 48000.0, 1000.0, -6.0f), 48000.0));

    // A FLAC of 0.5 s whose stream header claims 100 million samples.
    const auto flac = dir / "claims.flac";
    ASSERT_TRUE (ovtest::writeAudioFile (flac, ovtest::noise (2, 24000), 48000.0, 16));
    juce::MemoryBlock flacBytes;
    flac.loadFileAsData (flacBytes);
    auto* streamInfo = static_cast<juce::uint8*> (flacBytes.getData()) + 8;
    ASSERT_EQ (juce::String::fromUTF8 (static_cast<const char*> (flacBytes.getData()), 4), "fLaC");
    const juce::uint64 claimed = 100000000;
    streamInfo[13] = (juce::uint8) ((streamInfo[13] & 0xf0) | ((claimed >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        streamInfo[14 + i] = (juce::uint8) (claimed >> (24 - 8 * i));
    write (flac, flacBytes);

    // The same FLAC, honest, but cut short; and a WAV whose data ends early.
    const auto cutFlac = dir / "cut.flac";
    ASSERT_TRUE (ovtest::writeAudioFile (cutFlac, ovtest::noise (2, 24000), 48000.0, 16));
    cutFlac.loadFileAsData (flacBytes);
    write (cutFlac, juce::MemoryBlock (flacBytes.getData(), flacBytes.getSize() * 2 / 3));
    const auto cutWav = dir / "cut.wav";
    write (cutWav, ovtest::wavBytes (2, 48000, 16, 1, 4000 * 4 + 40, samples16 (4000, 2)));

    // Float files holding a NaN or an infinity cannot be measured honestly.
    auto withNaN = std::vector<float> (9600, 0.25f);
    withNaN[5000] = std::numeric_limits<float>::quiet_NaN();
    auto withInf = std::vector<float> (9600, 0.25f);
    withInf[9599] = std::numeric_limits<float>::infinity();
    write (dir / "nan.wav", ovtest::wavBytes (1, 48000, 32, 3, 9600 * 4, floats (withNaN)));
    write (dir / "inf.wav", ovtest::wavBytes (1, 48000, 32, 3, 9600 * 4, floats (withInf)));

    // An Ogg file whose last page claims 100 million frames.
    const auto oggClaims = dir / "claims.ogg";
    ASSERT_TRUE (ovtest::writeAudioFile (oggClaims, ovtest::noise (2, 24000), 48000.0));
    write (oggClaims, withLastGranule (fileBytes (oggClaims), 100000000));

    // A longer FLAC cut short, which two readers decode at once.
    const auto cutLongFlac = dir / "cut-long.flac";
    ASSERT_TRUE (ovtest::writeAudioFile (cutLongFlac, ovtest::noise (2, 48000 * 16), 48000.0, 16));
    cutLongFlac.loadFileAsData (flacBytes);
    write (cutLongFlac, juce::MemoryBlock (flacBytes.getData(), flacBytes.getSize() * 2 / 3));

    for (const auto threads : { 1, 2 })
    {
        for (const auto& bad : { flac, cutFlac, cutLongFlac, cutWav, dir / "nan.wav", dir / "inf.wav", oggClaims })
        {
            SCOPED_TRACE (bad.getFileName() + ", " + juce::String (threads) + " thread(s)");
            Proc p;
            p.loadThreads = threads;
            ovtest::load (p, good);
            ASSERT_NE (p.getAnalysis(), nullptr);

            const auto start = juce::Time::getMillisecondCounterHiRes();
            ovtest::load (p, bad);
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
            EXPECT_EQ (ovtest::statusOf (p), "Couldn't read file");

            // Half a file is no file: nothing is left to play or export.
            EXPECT_FALSE (p.fileLoaded);
            EXPECT_EQ (ovtest::currentFileOf (p), juce::File());
            EXPECT_EQ (p.getAnalysis(), nullptr);
            EXPECT_EQ (p.playLength.load(), 0);
        }
    }
}

TEST (HostileFiles, AFileThatShrinksWhileReadIsRefused)
{
    TempFolder dir;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto* name : { "shrinks.wav", "shrinks.flac", "shrinks.ogg" })
    {
        SCOPED_TRACE (name);
        const auto file = dir / name;
        ASSERT_TRUE (ovtest::writeAudioFile (file, ovtest::noise (2, 48000 * 4), 48000.0, 16));

        auto audio = OvAudioFile::open (formats, file);
        ASSERT_NE (audio, nullptr);
        juce::AudioBuffer<float> buffer (2, 4800);
        ASSERT_EQ (audio->read (buffer.getArrayOfWritePointers(), 2, 0, 4800), 4800);

        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.setPosition (file.getSize() / 3));
            ASSERT_TRUE (out.truncate().wasOk());
        }

        int got = 0;
        for (juce::int64 s = 4800; s < audio->length && got >= 0; s += 4800)
            got = audio->read (buffer.getArrayOfWritePointers(), 2, s, (int) juce::jmin ((juce::int64) 4800, audio->length - s));
        EXPECT_EQ (got, -1);
    }
}

TEST (HostileFiles, EdgesThatStillReadGiveFiniteReadings)
{
    TempFolder dir;

    const auto floatsNearMax = [] (int n)
    {
        std::vector<float> v ((size_t) n);
        for (int i = 0; i < n; ++i)
            v[(size_t) i] = (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max();
        return v;
    };

    struct Case { const char* name; juce::MemoryBlock bytes; int analysedChannels; };
    const Case cases[] {
        { "8000Hz.wav", ovtest::wavBytes (1, 8000, 16, 1, 8000 * 2 * 2, samples16 (16000, 1, 12000)), 1 },
        { "384000Hz.wav", ovtest::wavBytes (2, 384000, 16, 1, 38400 * 4, samples16 (38400, 2, 12000)), 2 },
        { "64ch.wav", ovtest::wavBytes (64, 48000, 16, 1, 4800 * 64 * 2, samples16 (4800, 64, 12000)), 2 },
        { "128ch.wav", ovtest::wavBytes (128, 48000, 16, 1, 480 * 128 * 2, samples16 (480, 128, 12000)), 2 },
        { "huge-floats.wav", ovtest::wavBytes (1, 48000, 32, 3, 48000 * 4, floats (floatsNearMax (48000))), 1 },
    };

    Proc p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (dir / c.name, c.bytes);
        ovtest::load (p, dir / c.name);
        const auto a = p.getAnalysis();
        ASSERT_NE (a, nullptr);
        EXPECT_EQ (a->numChannels, c.analysedChannels);
        EXPECT_GT (a->maxima[OvMeasure::truePeak], -120.0f);
        EXPECT_TRUE (allFinite (*a));

        // What loads exports, every channel.
        if (a->maxima[OvMeasure::truePeak] < 0.0f)
        {
            const auto exported = dir / "exported.wav";
            p.requestExport (exported);
            ovtest::finishJob (p);
            EXPECT_EQ (ovtest::statusOf (p), "Exported");
        }
    }
}

TEST (LoadJob, PeaksOfTheLastPartialBlockCount)
{
    // 1 s of near-silence, then a 5 ms click at 0.99: the click lies after
    // the last whole 10 ms block. A one-sample file is all partial block.
    TempFolder dir;
    const auto clickAtEnd = dir / "click.wav";
    auto audio = ovtest::sine (2, 48000 + 240, 48000.0, 1000.0, -40.0f);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (audio.getWritePointer (c, 48000), 0.99f, 240);
    ASSERT_TRUE (ovtest::writeAudioFile (clickAtEnd, audio, 48000.0, 24));

    const auto oneSample = dir / "one.wav";
    juce::AudioBuffer<float> single (1, 1);
    single.setSample (0, 0, 0.99f);
    ASSERT_TRUE (ovtest::writeAudioFile (oneSample, single, 48000.0, 24));

    const auto clickDb = 20.0f * std::log10 (0.99f);
    Proc p;
    for (const auto& file : { clickAtEnd, oneSample })
    {
        SCOPED_TRACE (file.getFileName());
        ovtest::load (p, file);
        const auto a = p.getAnalysis();
        ASSERT_NE (a, nullptr);
        EXPECT_GE (a->maxima[OvMeasure::truePeak], clickDb - 0.01f);
        EXPECT_GT (a->maxima[OvMeasure::peak10ms], -120.0f);

        // The quasi-peak meters rise over their integration time: a 5 ms
        // click reads within a few dB of its level on the 5 ms meter.
        if (file == clickAtEnd)
            EXPECT_GT (a->maxima[OvMeasure::peak5ms], clickDb - 3.0f);
    }

    // So Match Target can no longer lift the click past the target.
    ovtest::load (p, clickAtEnd);
    p.setPeakTarget (-1.0f);
    p.matchTarget();
    EXPECT_LT (p.getGainDb(), -0.9f);
}

TEST (ExportJob, NeverReplacesAFolder)
{
    TempFolder dir;
    const auto source = dir / "song.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (source, ovtest::sine (2, 4800, 48000.0, 1000.0, -6.0f), 48000.0));
    const auto folder = dir / "song_OV.wav";
    ASSERT_TRUE (folder.createDirectory());

    Proc p;
    ovtest::load (p, source);
    p.requestExport (folder);
    ovtest::finishJob (p);
    EXPECT_EQ (ovtest::statusOf (p), "Couldn't write file");
    EXPECT_TRUE (folder.isDirectory());
}
