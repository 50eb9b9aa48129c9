// Damaged, truncated, mislabelled and hostile files through the load and
// export jobs: each is refused with the usual status or read exactly as its
// audio is; none crashes, hangs or reads as invented audio. And the variants
// of every format that are simply files people have, read right.

#include "processor/PluginProcessor.h"
#include "analysis/AudioFileReader.h"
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

    juce::MemoryBlock randomBytes (int size, juce::int64 seed)
    {
        juce::Random random (seed);
        juce::MemoryBlock b ((size_t) size);
        for (size_t i = 0; i < b.getSize(); ++i)
            b[i] = (char) random.nextInt (256);
        return b;
    }

    void write (const juce::File& file, const juce::MemoryBlock& bytes) { file.replaceWithData (bytes.getData(), bytes.getSize()); }

    juce::MemoryBlock fileBytes (const juce::File& f)
    {
        juce::MemoryBlock b;
        f.loadFileAsData (b);
        return b;
    }

    juce::MemoryBlock joined (juce::MemoryBlock a, const juce::MemoryBlock& b)
    {
        a.append (b.getData(), b.getSize());
        return a;
    }

    bool run (const juce::StringArray& command)
    {
        juce::ChildProcess p;
        return p.start (command, 0) && p.waitForProcessToFinish (60000) && p.getExitCode() == 0;
    }

    // An MP3 made by lame from the given audio, with lame's further options;
    // an invalid file when lame is missing.
    juce::File mp3Of (const TempFolder& dir, const juce::String& name, const juce::AudioBuffer<float>& audio, double rate,
                      const juce::StringArray& options = {})
    {
        const auto wav = dir / (name + ".wav");
        const auto mp3 = dir / (name + ".mp3");
        juce::StringArray command { "lame", "--quiet" };
        command.addArray (options);
        command.add (wav.getFullPathName());
        command.add (mp3.getFullPathName());
        if (! ovtest::writeAudioFile (wav, audio, rate, 16) || ! run (command))
            return {};
        return mp3;
    }

    // A file converted by ffmpeg (its options before the output name).
    juce::File ffmpegOf (const juce::File& in, const juce::File& out, const juce::StringArray& options)
    {
        juce::StringArray command { "ffmpeg", "-v", "error", "-y", "-i", in.getFullPathName() };
        command.addArray (options);
        command.add (out.getFullPathName());
        return run (command) ? out : juce::File();
    }

    // Every page checksum of an Ogg file made good again, as a crafted file
    // would have them.
    void fixOggChecksums (juce::MemoryBlock& ogg)
    {
        auto* d = static_cast<juce::uint8*> (ogg.getData());
        for (size_t at = 0; at + 27 <= ogg.getSize();)
        {
            if (std::memcmp (d + at, "OggS", 4) != 0)
            {
                ++at;
                continue;
            }
            auto* page = d + at;
            size_t size = 27 + page[26];
            for (int i = 0; i < page[26]; ++i)
                size += page[27 + i];
            if (at + size > ogg.getSize())
                break;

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
            at += size;
        }
    }

    // The last page of an Ogg file made to claim another position (granule).
    juce::MemoryBlock withLastGranule (juce::MemoryBlock ogg, juce::uint64 granule)
    {
        auto* d = static_cast<juce::uint8*> (ogg.getData());
        size_t last = 0;
        for (size_t i = 0; i + 4 <= ogg.getSize(); ++i)
            if (std::memcmp (d + i, "OggS", 4) == 0)
                last = i;
        for (int i = 0; i < 8; ++i)
            d[last + 6 + i] = (juce::uint8) (granule >> (8 * i));
        fixOggChecksums (ogg);
        return ogg;
    }

    // A FLAC file's stream header (STREAMINFO) made to say something else.
    struct StreamInfo
    {
        juce::MemoryBlock bytes;
        juce::uint8* info() { return static_cast<juce::uint8*> (bytes.getData()) + 8; }

        StreamInfo& total (juce::uint64 frames)
        {
            info()[13] = (juce::uint8) ((info()[13] & 0xf0) | ((frames >> 32) & 0x0f));
            for (int i = 0; i < 4; ++i)
                info()[14 + i] = (juce::uint8) (frames >> (24 - 8 * i));
            return *this;
        }
        StreamInfo& channels (int n) { info()[12] = (juce::uint8) ((info()[12] & 0xf1) | ((n - 1) << 1)); return *this; }
        StreamInfo& bits (int n)
        {
            info()[12] = (juce::uint8) ((info()[12] & 0xfe) | ((n - 1) >> 4));
            info()[13] = (juce::uint8) ((info()[13] & 0x0f) | (((n - 1) & 0x0f) << 4));
            return *this;
        }
        StreamInfo& rate (int hz)
        {
            info()[10] = (juce::uint8) (hz >> 12);
            info()[11] = (juce::uint8) (hz >> 4);
            info()[12] = (juce::uint8) ((info()[12] & 0x0f) | ((hz & 0x0f) << 4));
            return *this;
        }
    };

    juce::MemoryBlock zeroedAt (juce::MemoryBlock b, size_t at, size_t count)
    {
        std::memset (static_cast<char*> (b.getData()) + at, 0, count);
        return b;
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

    // Loads `bad` over a good file, on one thread and on two: refused with
    // the usual status and the reason expected (where it begins with
    // `reason`), in time, and nothing of it is left to play or export (the
    // good file stays when the refusal came at once, nothing is loaded when
    // it came midway).
    void expectRefused (const juce::File& good, const juce::File& bad, const juce::String& reason)
    {
        for (const auto threads : { 1, 2 })
        {
            SCOPED_TRACE (bad.getFileName() + ", " + juce::String (threads) + " thread(s)");
            Proc p;
            p.loadThreads = threads;
            ovtest::load (p, good);
            const auto analysed = p.getAnalysis();
            ASSERT_NE (analysed, nullptr);

            const auto start = juce::Time::getMillisecondCounterHiRes();
            ovtest::load (p, bad);
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
            EXPECT_EQ (ovtest::statusOf (p), "Couldn't read file");
            EXPECT_TRUE (p.failureReason().startsWith (reason)) << "the reason: " << p.failureReason();

            if (p.fileLoaded)
            {
                EXPECT_EQ (ovtest::currentFileOf (p), good);
                EXPECT_EQ (p.getAnalysis(), analysed);
            }
            else
            {
                EXPECT_EQ (ovtest::currentFileOf (p), juce::File());
                EXPECT_EQ (p.getAnalysis(), nullptr);
                EXPECT_EQ (p.playLength.load(), 0);
            }
        }
    }

    // Loads a file and returns its analysis (null when refused).
    std::shared_ptr<OvAnalysis> analysisOf (const juce::File& file, int threads = 1)
    {
        Proc p;
        p.loadThreads = threads;
        ovtest::load (p, file);
        return p.getAnalysis();
    }

    juce::int64 framesOf (const OvAnalysis& a) { return juce::roundToInt (a.lengthSeconds * a.sampleRate); }
}

TEST (HostileFiles, RefusedWhateverTheDamage)
{
    TempFolder dir;
    const auto good = dir / "good.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (good, ovtest::sine (2, 4800, 48000.0, 1000.0, -6.0f), 48000.0));

    // Each with the reason it is refused for (how that begins, where
    // FFmpeg's own words or the place two readers meet follow).
    struct Case { juce::String name; juce::MemoryBlock bytes; juce::String reason; };
    std::vector<Case> cases {
        // Rates the meters are not designed for, no channel or too many.
        { "1Hz.wav", ovtest::wavBytes (1, 1, 16, 1, 2000, samples16 (1000, 1)), "sample rate 1 Hz outside 8 kHz to 384 kHz" },
        { "7999Hz.wav", ovtest::wavBytes (1, 7999, 16, 1, 2000, samples16 (1000, 1)), "sample rate 7999 Hz outside 8 kHz to 384 kHz" },
        { "384001Hz.wav", ovtest::wavBytes (1, 384001, 16, 1, 2000, samples16 (1000, 1)), "sample rate 384001 Hz outside 8 kHz to 384 kHz" },
        { "maxint-Hz.wav", ovtest::wavBytes (1, std::numeric_limits<int>::max(), 16, 1, 2000, samples16 (1000, 1)),
          "sample rate 2147483647 Hz outside 8 kHz to 384 kHz" },
        { "0ch.wav", ovtest::wavBytes (0, 48000, 16, 1, 2000, samples16 (1000, 1)), "damaged: " },
        { "129ch.wav", ovtest::wavBytes (129, 48000, 16, 1, 129 * 2 * 4, samples16 (4, 129)), "129 channels, more than 128" },
        { "4097ch.aiff", ovtest::aiffBytes (4097, 48000.0, 16, 4, samples16 (4, 4097)), "damaged: " },
        // A float format over 16-bit samples: no such samples exist.
        { "float16.wav", ovtest::wavBytes (1, 48000, 16, 3, 2000, samples16 (1000, 1)), "WAV file of an unknown audio coding" },
    };

    // Not audio at all, whatever the name says.
    for (const auto* extension : { ".mp3", ".wav", ".flac", ".ogg", ".aiff" })
        for (int seed = 1; seed <= 4; ++seed)
            cases.push_back ({ juce::String ("random") + juce::String (seed) + extension, randomBytes (1000 * seed * seed, seed),
                               "not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file" });

    // Floats that are not finite numbers cannot be measured honestly.
    auto withNaN = std::vector<float> (9600, 0.25f);
    withNaN[5000] = std::numeric_limits<float>::quiet_NaN();
    auto withInf = std::vector<float> (9600, 0.25f);
    withInf[9599] = std::numeric_limits<float>::infinity();
    cases.push_back ({ "nan.wav", ovtest::wavBytes (1, 48000, 32, 3, 9600 * 4, floats (withNaN)), "a sample that is not a finite number at 0.1 s" });
    cases.push_back ({ "inf.wav", ovtest::wavBytes (1, 48000, 32, 3, 9600 * 4, floats (withInf)), "a sample that is not a finite number at 0.2 s" });

    // FLAC: cut short in a frame; a stretch zeroed (the frames after it are
    // found again, but audio is missing); a header whose sample size the
    // frames contradict.
    const auto flac = dir / "noise.flac";
    ASSERT_TRUE (ovtest::writeAudioFile (flac, ovtest::noise (2, 48000 * 8), 48000.0, 16));
    const auto flacBytes = fileBytes (flac);
    cases.push_back ({ "cut.flac", juce::MemoryBlock (flacBytes.getData(), flacBytes.getSize() * 2 / 3), "cut short: 5.3 s of 8.0 s present" });
    cases.push_back ({ "zeroed.flac", zeroedAt (flacBytes, flacBytes.getSize() / 2, 20000), "damaged at 3.7 s: " });
    cases.push_back ({ "says-24-bits.flac", StreamInfo { flacBytes }.bits (24).bytes, "damaged: " });
    cases.push_back ({ "says-96kHz.flac", StreamInfo { flacBytes }.rate (96000).bytes, "frames missing at " });

    // A chunk before the audio that claims a gigabyte.
    juce::MemoryOutputStream bext;
    bext.write ("RIFF", 4); bext.writeInt (4 + 24 + 8 + 1000 + 8 + 4000); bext.write ("WAVE", 4);
    bext.write ("fmt ", 4); bext.writeInt (16); bext.writeShort (1); bext.writeShort (2);
    bext.writeInt (48000); bext.writeInt (48000 * 4); bext.writeShort (4); bext.writeShort (16);
    bext.write ("bext", 4); bext.writeInt (1 << 30); bext.writeRepeatedByte (0, 1000);
    bext.write ("data", 4); bext.writeInt (4000); bext.write (samples16 (1000, 2).getData(), 4000);
    cases.push_back ({ "gigabyte-chunk.wav", bext.getMemoryBlock(), "damaged WAV header" });

    // A FLAC long enough that two readers share it (the second from about
    // 55 % on): damage before, at and after where they meet, and a cut.
    const auto longFlac = dir / "long.flac";
    ASSERT_TRUE (ovtest::writeAudioFile (longFlac, ovtest::noise (2, 48000 * 20), 48000.0, 16));
    const auto longBytes = fileBytes (longFlac);
    for (const auto percent : { 30, 54, 55, 56, 80 })
    {
        const auto at = longBytes.getSize() * (size_t) percent / 100;
        cases.push_back ({ "long-zeroed-" + juce::String (percent) + ".flac", zeroedAt (longBytes, at, 3000), "damaged " });
        cases.push_back ({ "long-junk-" + juce::String (percent) + ".flac",
                           joined (joined (juce::MemoryBlock (longBytes.getData(), at), randomBytes (5000, percent)),
                                   juce::MemoryBlock (static_cast<const char*> (longBytes.getData()) + at, longBytes.getSize() - at)),
                           "damaged " });
    }
    cases.push_back ({ "long-cut.flac", juce::MemoryBlock (longBytes.getData(), longBytes.getSize() * 2 / 3), "cut short: 13.3 s of 20.0 s present" });
    // The file cut short past where the readers meet, and then the whole
    // file again: the reader that moves there may land on the second copy's
    // frame of that number, stepping over the cut.
    for (const auto percent : { 60, 80 })
        cases.push_back ({ "long-again-after-" + juce::String (percent) + ".flac",
                           joined (juce::MemoryBlock (longBytes.getData(), longBytes.getSize() * (size_t) percent / 100), longBytes),
                           "damaged " });

    // Ogg Vorbis: a setup header damaged in three ways with its checksums
    // made good (the decoder itself must refuse it), and a stretch zeroed.
    const auto ogg = dir / "noise.ogg";
    ASSERT_TRUE (ovtest::writeAudioFile (ogg, ovtest::noise (2, 48000 * 10), 48000.0));
    const auto oggBytes = fileBytes (ogg);
    const auto setup = [&]
    {
        for (size_t i = 0; i + 7 < oggBytes.getSize(); ++i)
            if (oggBytes[i] == 5 && std::memcmp (static_cast<const char*> (oggBytes.getData()) + i + 1, "vorbis", 6) == 0)
                return i;
        return (size_t) 0;
    }();
    ASSERT_GT (setup, 0u);
    const auto damagedSetup = [&] (size_t offset, int count, juce::uint8 value)
    {
        auto b = oggBytes;
        for (int i = 0; i < count; ++i)
            b[setup + offset + (size_t) i] = (char) value;
        fixOggChecksums (b);
        return b;
    };
    cases.push_back ({ "setup-sync.ogg", damagedSetup (8, 3, 0), "damaged: " });
    cases.push_back ({ "setup-count.ogg", damagedSetup (7, 1, 0xff), "damaged: " });
    cases.push_back ({ "setup-middle.ogg", damagedSetup (60, 24, 0xa5), "damaged: " });
    cases.push_back ({ "zeroed.ogg", zeroedAt (oggBytes, oggBytes.getSize() / 3, 4000), "damaged at 3.3 s: " });

    // Ogg streams chained one after another, the second with fewer channels
    // or another rate: the audio may not change midway.
    const auto oggOf = [&] (const char* name, int channels, double rate)
    {
        const auto f = dir / name;
        EXPECT_TRUE (ovtest::writeAudioFile (f, ovtest::sine (channels, (int) rate / 2, rate, 440.0, -6.0f), rate));
        return fileBytes (f);
    };
    const auto stereo = oggOf ("stereo.ogg", 2, 44100.0);
    cases.push_back ({ "fewer-channels-later.ogg", joined (stereo, oggOf ("mono.ogg", 1, 44100.0)),
                       "the audio changes at 0.5 s from 2 channels at 44100 Hz to 1 channel at 44100 Hz" });
    cases.push_back ({ "other-rate-later.ogg", joined (stereo, oggOf ("22k.ogg", 2, 22050.0)),
                       "the audio changes at 0.5 s from 2 channels at 44100 Hz to 2 channels at 22050 Hz" });

    // MP3: the first 100 bytes; 32 KB of unreadable bytes inside the stream;
    // frames that change rate and channel count midway.
    const auto mp3 = mp3Of (dir, "m44", ovtest::noise (2, 44100 * 4, 5), 44100.0);
    ASSERT_TRUE (mp3.existsAsFile()) << "lame is missing";
    const auto mp3Bytes = fileBytes (mp3);
    cases.push_back ({ "cut.mp3", juce::MemoryBlock (mp3Bytes.getData(), 100), "not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file" });
    const auto half = mp3Bytes.getSize() / 2;
    cases.push_back ({ "junk-inside.mp3", joined (joined (juce::MemoryBlock (mp3Bytes.getData(), half), randomBytes (32768, 9)),
                                                  juce::MemoryBlock (static_cast<const char*> (mp3Bytes.getData()) + half, mp3Bytes.getSize() - half)),
                       "damaged at 2.0 s: " });
    cases.push_back ({ "changes.mp3", joined (fileBytes (mp3Of (dir, "m32", ovtest::sine (1, 32000, 32000.0, 440.0, -6.0f), 32000.0, { "-t" })),
                                              fileBytes (mp3Of (dir, "s44", ovtest::sine (2, 44100, 44100.0, 440.0, -6.0f), 44100.0, { "-t" }))),
                       "the audio changes at 1.0 s from 1 channel at 32000 Hz" });

    for (const auto& c : cases)
    {
        write (dir / c.name, c.bytes);
        expectRefused (good, dir / c.name, c.reason);
    }

    // Only regular files: a named pipe would block the job for good.
    const auto pipe = dir / "pipe.wav";
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    expectRefused (good, pipe, "not a regular file");
}

TEST (HostileFiles, HeadersAreNotBelievedOverTheAudio)
{
    TempFolder dir;

    // 0.5 s of noise at 48 kHz, stereo, 16 bits, as FLAC and Ogg.
    const auto noise = ovtest::noise (2, 24000);
    const auto flac = dir / "noise.flac";
    ASSERT_TRUE (ovtest::writeAudioFile (flac, noise, 48000.0, 16));
    const auto flacBytes = fileBytes (flac);
    const auto ogg = dir / "noise.ogg";
    ASSERT_TRUE (ovtest::writeAudioFile (ogg, noise, 48000.0));

    // A WAV whose sizes are those of a stream (not filled in), as writers to
    // a pipe leave them.
    auto streamed = ovtest::wavBytes (2, 48000, 16, 1, 0xffffffffu, samples16 (4000, 2, 16384));
    for (int i = 4; i < 8; ++i)
        streamed[(size_t) i] = (char) 0xff;

    // An AIFF whose frame count says more than its sound chunk holds, with
    // another chunk after it (whose bytes are not audio).
    auto aiff = ovtest::aiffBytes (2, 48000.0, 16, 8000, [] { juce::MemoryOutputStream o; for (int i = 0; i < 8000; ++i) o.writeIntBigEndian (0x40004000); return o.getMemoryBlock(); }());
    aiff.append ("ANNO\0\0\0\x08\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f", 16);
    const auto formSize = (juce::uint32) aiff.getSize() - 8;
    for (int i = 0; i < 4; ++i)
        aiff[(size_t) (4 + i)] = (char) (formSize >> (24 - 8 * i));

    // A WAV with two format chunks: the first is the one that counts.
    juce::MemoryOutputStream twoFormats;
    twoFormats.write ("RIFF", 4); twoFormats.writeInt (4 + 24 + 24 + 8 + 8000); twoFormats.write ("WAVE", 4);
    for (const auto& [channels, rate] : { std::pair { 1, 24000 }, std::pair { 2, 44100 } })
    {
        twoFormats.write ("fmt ", 4); twoFormats.writeInt (16); twoFormats.writeShort (1); twoFormats.writeShort ((short) channels);
        twoFormats.writeInt (rate); twoFormats.writeInt (rate * channels * 2); twoFormats.writeShort ((short) (channels * 2)); twoFormats.writeShort (16);
    }
    twoFormats.write ("data", 4); twoFormats.writeInt (8000); twoFormats.write (samples16 (4000, 1, 16384).getData(), 8000);

    // Claims far beyond the file: two billion 8-bit frames, and floats.
    const auto claimHuge = [] (int bits)
    {
        juce::MemoryOutputStream payload;
        for (int i = 0; i < 4096; ++i)
            payload.writeInt (0x10203040);
        return ovtest::wavBytes (2, 48000, bits, bits == 32 ? 3 : 1, 0xfffffff0u, payload.getMemoryBlock());
    };

    // (A Vorbis stream whose last position is not believed keeps its last
    // block whole: up to one block more.)
    struct Case { const char* name; juce::MemoryBlock bytes; int channels; double rate; juce::int64 frames; int slack = 0; };
    const Case cases[] {
        { "claims-100M.flac", StreamInfo { flacBytes }.total (100000000).bytes, 2, 48000.0, 24000 },
        { "claims-2^36-1.flac", StreamInfo { flacBytes }.total ((juce::uint64 (1) << 36) - 1).bytes, 2, 48000.0, 24000 },
        { "claims-1.flac", StreamInfo { flacBytes }.total (1).bytes, 2, 48000.0, 24000 },
        { "claims-6ch.flac", StreamInfo { flacBytes }.channels (6).bytes, 2, 48000.0, 24000 },
        { "claims-100M.ogg", withLastGranule (fileBytes (ogg), 100000000), 2, 48000.0, 24000, 2048 },
        { "cut.wav", ovtest::wavBytes (2, 48000, 16, 1, 4000 * 4 + 40, samples16 (4000, 2)), 2, 48000.0, 4000 },
        { "streamed.wav", streamed, 2, 48000.0, 4000 },
        { "huge8.wav", claimHuge (8), 2, 48000.0, 8192 },
        { "huge32.wav", claimHuge (32), 2, 48000.0, 2048 },
        { "more-frames.aiff", aiff, 2, 48000.0, 8000 },
        { "two-formats.wav", twoFormats.getMemoryBlock(), 1, 24000.0, 4000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (dir / c.name, c.bytes);

        // Memory is never sized by the claim.
        const auto source = OvAudioFile::open (dir / c.name);
        ASSERT_TRUE (source) << source.reason();
        EXPECT_LE ((*source)->expectedLength, (dir / c.name).getSize() * 64);

        for (const auto threads : { 1, 2 })
        {
            const auto a = analysisOf (dir / c.name, threads);
            ASSERT_NE (a, nullptr);
            EXPECT_EQ (a->fileChannels, c.channels);
            EXPECT_EQ (a->sampleRate, c.rate);
            EXPECT_GE (framesOf (*a), c.frames);
            EXPECT_LE (framesOf (*a), c.frames + c.slack);
            EXPECT_TRUE (allFinite (*a));
        }
    }

    // What the AIFF holds is a constant at half scale (its true peak, a step
    // from silence, about -5 dBTP); the chunk after it would read as full scale.
    EXPECT_LT (analysisOf (dir / "more-frames.aiff")->maxima[OvMeasure::truePeak], -4.5f);

    // What loads exports, to the same length.
    Proc p;
    ovtest::load (p, dir / "claims-1.flac");
    p.requestExport (dir / "exported.wav");
    ovtest::finishJob (p);
    EXPECT_EQ (ovtest::statusOf (p), "Exported");
    EXPECT_EQ (ovtest::readAudioFile (dir / "exported.wav").getNumSamples(), 24000);
}

TEST (HostileFiles, AFileThatShrinksWhileReadIsRefused)
{
    TempFolder dir;

    for (const auto* name : { "shrinks.wav", "shrinks.flac", "shrinks.ogg" })
    {
        SCOPED_TRACE (name);
        const auto file = dir / name;
        // (Long enough that the reader has not read it all ahead.)
        ASSERT_TRUE (ovtest::writeAudioFile (file, ovtest::noise (2, 48000 * 60), 48000.0, 16));

        auto opening = OvAudioFile::open (file);
        ASSERT_TRUE (opening);
        auto& audio = *opening;
        juce::AudioBuffer<float> buffer (2, 4800);
        ASSERT_EQ (*audio->read (buffer.getArrayOfWritePointers(), 2, 4800), 4800);

        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.setPosition (file.getSize() / 3));
            ASSERT_TRUE (out.truncate().wasOk());
        }

        OvResult<int> got = 4800;
        while (got && *got == 4800)
            got = audio->read (buffer.getArrayOfWritePointers(), 2, 4800);
        ASSERT_FALSE (got);
        EXPECT_EQ (got.reason(), "changed while being read");
    }
}

TEST (ReadableFiles, EveryVariantReadsAsThePlainFile)
{
    // The same 24-bit stereo audio in every variant people have: the
    // readings are those of the plain WAV, to the bit (all are lossless).
    TempFolder dir;
    auto audio = ovtest::noise (2, 48000, 3);
    audio.applyGainRamp (0, 48000, 0.1f, 1.8f);
    const auto plain = dir / "plain.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (plain, audio, 48000.0, 24));
    const auto reference = analysisOf (plain);
    ASSERT_NE (reference, nullptr);

    auto bw64 = fileBytes (ffmpegOf (plain, dir / "rf64-for-bw64.wav", { "-c:a", "pcm_s24le", "-rf64", "always" }));
    ASSERT_GT (bw64.getSize(), 4u) << "ffmpeg is missing";
    std::memcpy (bw64.getData(), "BW64", 4);
    write (dir / "bw64.wav", bw64);

    // 16-bit variants against the plain 16-bit WAV.
    const auto plain16 = ffmpegOf (plain, dir / "plain16.wav", { "-c:a", "pcm_s16le" });
    const auto reference16 = analysisOf (plain16);
    ASSERT_NE (reference16, nullptr);
    (dir / "plain.wav").copyFileTo (dir / "named-as-mp3.mp3");

    const std::pair<juce::File, std::shared_ptr<OvAnalysis>> variants[] {
        { ffmpegOf (plain, dir / "rf64.wav", { "-c:a", "pcm_s24le", "-rf64", "always" }), reference },
        { dir / "bw64.wav", reference },
        { ffmpegOf (plain, dir / "float64.wav", { "-c:a", "pcm_f64le" }), reference },
        { ffmpegOf (plain, dir / "float32.wav", { "-c:a", "pcm_f32le" }), reference },
        { ffmpegOf (plain, dir / "s32.wav", { "-c:a", "pcm_s32le" }), reference },
        { ffmpegOf (plain, dir / "plain.aiff", { "-c:a", "pcm_s24be" }), reference },
        { ffmpegOf (plain, dir / "float.aifc", { "-c:a", "pcm_f32be" }), reference },
        { ffmpegOf (plain, dir / "plain.flac", { "-c:a", "flac", "-sample_fmt", "s32" }), reference },
        { dir / "named-as-mp3.mp3", reference },
        { ffmpegOf (plain16, dir / "little-endian.aifc", { "-c:a", "pcm_s16le" }), reference16 },
        { ffmpegOf (plain16, dir / "plain16.aifc", { "-c:a", "pcm_s16be", "-write_id3v2", "1" }), reference16 },
    };

    for (const auto& [file, expected] : variants)
    {
        SCOPED_TRACE (file.getFileName());
        ASSERT_TRUE (file.existsAsFile());
        const auto a = analysisOf (file);
        ASSERT_NE (a, nullptr);
        EXPECT_EQ (a->sampleRate, 48000.0);
        EXPECT_EQ (a->fileChannels, 2);
        ASSERT_EQ (a->numPoints, expected->numPoints);
        for (int m = 0; m < OvMeasure::count; ++m)
            EXPECT_EQ (a->maxima[(size_t) m], expected->maxima[(size_t) m]) << m;
    }

    // Ogg streams chained one after another, alike in rate and channels,
    // are one file, as ffmpeg decodes it (the decoder may let a few
    // milliseconds go where the streams meet).
    const auto first = dir / "first.ogg", second = dir / "second.ogg";
    ASSERT_TRUE (ovtest::writeAudioFile (first, ovtest::sine (2, 44100, 44100.0, 440.0, -6.0f), 44100.0));
    ASSERT_TRUE (ovtest::writeAudioFile (second, ovtest::sine (2, 22050, 44100.0, 660.0, -12.0f), 44100.0));
    write (dir / "chained.ogg", joined (fileBytes (first), fileBytes (second)));
    const auto chained = analysisOf (dir / "chained.ogg");
    const auto chainedByFfmpeg = analysisOf (ffmpegOf (dir / "chained.ogg", dir / "chained-ffmpeg.wav", { "-c:a", "pcm_f32le" }));
    ASSERT_NE (chained, nullptr);
    ASSERT_NE (chainedByFfmpeg, nullptr);
    EXPECT_EQ (framesOf (*chained), framesOf (*chainedByFfmpeg));
    EXPECT_NEAR ((double) framesOf (*chained), 44100.0 + 22050.0, 256.0);

    // A 12-bit WAV keeps its samples in 16-bit words.
    const auto twelve = dir / "12bit.wav";
    write (twelve, ovtest::wavBytes (1, 48000, 12, 1, 2000, samples16 (1000, 1, 16384)));
    const auto a = analysisOf (twelve);
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (framesOf (*a), 1000);
}

TEST (ReadableFiles, Mp3IsGaplessAndReadsAsFfmpegDecodesIt)
{
    TempFolder dir;

    struct Case { const char* name; int channels; double rate; juce::StringArray lame; };
    const Case cases[] {
        { "stereo-cbr-44k", 2, 44100.0, {} },
        { "mono-vbr-44k", 1, 44100.0, { "-V", "2" } },
        { "stereo-vbr-48k", 2, 48000.0, { "-V", "4" } },
        { "mono-cbr-48k", 1, 48000.0, { "-b", "128" } },
        { "stereo-cbr-22k", 2, 22050.0, { "-b", "64" } },
        { "mono-vbr-16k", 1, 16000.0, { "-V", "5" } },
        { "stereo-vbr-8k", 2, 8000.0, { "-V", "6" } },
        { "mono-cbr-8k", 1, 8000.0, { "-b", "32" } },
    };

    std::vector<juce::MemoryBlock> forJoining;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto frames = (int) (c.rate * 1.37);
        auto audio = ovtest::noise (c.channels, frames, 11);
        audio.applyGainRamp (0, frames, 0.2f, 0.9f);
        const auto mp3 = mp3Of (dir, c.name, audio, c.rate, c.lame);
        ASSERT_TRUE (mp3.existsAsFile()) << "lame is missing";
        const auto decoded = ffmpegOf (mp3, dir / (juce::String (c.name) + "-ffmpeg.wav"), { "-c:a", "pcm_f32le" });
        ASSERT_TRUE (decoded.existsAsFile()) << "ffmpeg is missing";

        const auto ours = analysisOf (mp3);
        const auto theirs = analysisOf (decoded);
        ASSERT_NE (ours, nullptr);
        ASSERT_NE (theirs, nullptr);

        // Encoder delay and padding taken off: the length is the source's.
        EXPECT_EQ (framesOf (*ours), frames);
        EXPECT_EQ (framesOf (*ours), framesOf (*theirs));
        EXPECT_EQ (ours->fileChannels, c.channels);
        for (int m = 0; m < OvMeasure::count; ++m)
            EXPECT_NEAR (ours->maxima[(size_t) m], theirs->maxima[(size_t) m], 0.01f) << m;

        if (c.rate == 44100.0)
            forJoining.push_back (fileBytes (mp3));
    }

    // Frames switched to intensity stereo, and a cover image behind an ID3
    // tag that says it is empty: read as ffmpeg decodes them (the image is
    // never audio).
    auto intensity = forJoining[0];
    auto* bytes = static_cast<juce::uint8*> (intensity.getData());
    for (size_t i = 0; i + 4 < intensity.getSize(); ++i)
        if (bytes[i] == 0xff && bytes[i + 1] == 0xfb && (bytes[i + 3] >> 6) == 1)
            bytes[i + 3] |= 0x10;
    write (dir / "intensity.mp3", intensity);
    auto image = juce::MemoryBlock ("ID3\x04\0\0\0\0\0\0\xff\xd8\xff\xe0", 14);
    write (dir / "empty-tag-then-image.mp3", joined (joined (image, randomBytes (20000, 3)), forJoining[0]));

    for (const auto* name : { "intensity.mp3", "empty-tag-then-image.mp3" })
    {
        SCOPED_TRACE (name);
        const auto ours = analysisOf (dir / name);
        const auto theirs = analysisOf (ffmpegOf (dir / name, dir / (juce::String (name) + ".wav"), { "-c:a", "pcm_f32le" }));
        ASSERT_NE (ours, nullptr);
        ASSERT_NE (theirs, nullptr);
        EXPECT_EQ (framesOf (*ours), framesOf (*theirs));
        for (int m = 0; m < OvMeasure::count; ++m)
            EXPECT_NEAR (ours->maxima[(size_t) m], theirs->maxima[(size_t) m], 0.01f) << m;
        EXPECT_LT (ours->maxima[OvMeasure::truePeak], 0.0f);
    }

    // Two files joined end to end read whole, as ffmpeg reads them, and
    // export to that length.
    write (dir / "joined.mp3", joined (forJoining[0], forJoining[0]));
    const auto decoded = ffmpegOf (dir / "joined.mp3", dir / "joined-ffmpeg.wav", { "-c:a", "pcm_f32le" });
    Proc p;
    ovtest::load (p, dir / "joined.mp3");
    const auto a = p.getAnalysis();
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (framesOf (*a), framesOf (*analysisOf (decoded)));
    EXPECT_GT (framesOf (*a), 2 * 60000);
    p.requestExport (dir / "joined-export.wav");
    ovtest::finishJob (p);
    EXPECT_EQ (ovtest::readAudioFile (dir / "joined-export.wav").getNumSamples(), framesOf (*a));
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
    EXPECT_EQ (p.failureReason(), "cannot write " + folder.getFullPathName() + ": not a regular file");
    EXPECT_TRUE (folder.isDirectory());
}
