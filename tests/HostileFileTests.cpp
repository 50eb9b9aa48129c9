// Damaged, truncated, mislabelled and hostile files through the load and
// export jobs: each is refused with the usual status or read exactly as its
// audio is; none crashes, hangs or reads as invented audio. And the variants
// of every format that are simply files people have, read right.

#include "processor/PluginProcessor.h"
#include "analysis/AudioFileReader.h"
#include "TestSupport.h"
#include "ProcessorAccess.h"

#include <gtest/gtest.h>
#include <ebur128.h>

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

    // A damaged file kept beside the tests.
    juce::File damaged (const char* name) { return juce::File (ORVANE_DAMAGED_FILES).getChildFile (name); }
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

// Where a header states how much audio there is, audio that ends early or
// runs on is damage; a claim about anything else is not believed over the
// audio, and never sizes memory.
TEST (HostileFiles, HeadersAreHeldToTheAudio)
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
    // another chunk after it.
    auto aiff = ovtest::aiffBytes (2, 48000.0, 16, 16000, [] { juce::MemoryOutputStream o; for (int i = 0; i < 8000; ++i) o.writeIntBigEndian (0x40004000); return o.getMemoryBlock(); }());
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
    struct Case { const char* name; juce::MemoryBlock bytes; const char* refused; int channels = 2; double rate = 48000.0; juce::int64 frames = 0; int slack = 0; };
    const Case cases[] {
        { "claims-100M.flac", StreamInfo { flacBytes }.total (100000000).bytes, "cut short: 0.5 s of 2083.3 s present" },
        { "claims-2^36-1.flac", StreamInfo { flacBytes }.total ((juce::uint64 (1) << 36) - 1).bytes, "cut short: 0.5 s of 1431655.8 s present" },
        { "claims-1.flac", StreamInfo { flacBytes }.total (1).bytes, "longer than its header states: 0.50000 s of 0.00002 s" },
        { "cut.wav", ovtest::wavBytes (2, 48000, 16, 1, 4000 * 4 + 40, samples16 (4000, 2)), "cut short: 0.083 s of 0.084 s present" },
        { "huge8.wav", claimHuge (8), "cut short: 0.2 s of 44739.2 s present" },
        { "huge32.wav", claimHuge (32), "cut short: 0.04 s of 11184.81 s present" },
        { "more-frames.aiff", aiff, "damaged: the frame count (16000) disagrees with the sound chunk (8000 frames)" },
        { "claims-6ch.flac", StreamInfo { flacBytes }.channels (6).bytes, nullptr, 2, 48000.0, 24000 },
        { "claims-100M.ogg", withLastGranule (fileBytes (ogg), 100000000), nullptr, 2, 48000.0, 24000, 2048 },
        { "streamed.wav", streamed, nullptr, 2, 48000.0, 4000 },
        { "two-formats.wav", twoFormats.getMemoryBlock(), nullptr, 1, 24000.0, 4000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (dir / c.name, c.bytes);

        // Memory is never sized by the claim.
        if (const auto source = OvAudioFile::open (dir / c.name))
            EXPECT_LE ((*source)->expectedLength, (dir / c.name).getSize() * 64);

        if (c.refused != nullptr)
        {
            expectRefused (flac, dir / c.name, c.refused);
            continue;
        }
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

    // What loads exports, to the same length.
    Proc p;
    ovtest::load (p, dir / "claims-6ch.flac");
    p.requestExport (dir / "exported.wav");
    ovtest::finishJob (p);
    EXPECT_EQ (ovtest::statusOf (p), "Exported");
    EXPECT_EQ (ovtest::readAudioFile (dir / "exported.wav").getNumSamples(), 24000);
}

// Audio that ends early, starts late, skips, repeats or changes layer where
// the container says how much there is and in what order: refused with what
// and where, the same on one thread and two, every time.
TEST (HostileFiles, MissingOrReorderedAudioIsRefusedWithWhere)
{
    TempFolder dir;
    const auto good = dir / "good.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (good, ovtest::noise (2, 4800), 48000.0, 16));

    // WAV and AIFF, made here: a data chunk cut at a whole frame; a second
    // data or sound chunk after the first.
    const auto wav = ovtest::wavBytes (2, 48000, 16, 1, 4800 * 4, samples16 (4800, 2));
    const auto secondChunk = [] (juce::MemoryBlock file, const char* id, bool bigEndian)
    {
        juce::MemoryOutputStream chunk;
        chunk.write (id, 4);
        bigEndian ? chunk.writeIntBigEndian (16) : chunk.writeInt (16);
        chunk.write (samples16 (4, 2).getData(), 16);
        return joined (file, chunk.getMemoryBlock());
    };
    write (dir / "cut.wav", juce::MemoryBlock (wav.getData(), wav.getSize() - 4 * 2400));
    write (dir / "two-data.wav", secondChunk (wav, "data", false));
    write (dir / "two-sound.aiff", secondChunk (ovtest::aiffBytes (2, 48000.0, 16, 4800, samples16 (4800, 2)), "SSND", true));

    // An Ogg file with bytes that are not a page between two of its pages
    // (which the demuxer would step over to the next page).
    ASSERT_TRUE (ovtest::writeAudioFile (dir / "plain.ogg", ovtest::noise (2, 48000 * 3, 4), 48000.0));
    auto junkInside = fileBytes (dir / "plain.ogg");
    size_t fourthPage = 0;
    for (int found = 0; found < 4 && fourthPage + 4 < junkInside.getSize();)
        if (std::memcmp (static_cast<const char*> (junkInside.getData()) + ++fourthPage, "OggS", 4) == 0)
            ++found;
    junkInside.insert (randomBytes (100, 8).getData(), 100, fourthPage);
    write (dir / "junk-between-pages.ogg", junkInside);

    struct Case { juce::File file; const char* reason; };
    const Case cases[] {
        { dir / "cut.wav", "cut short: 0.05 s of 0.10 s present" },
        { dir / "two-data.wav", "damaged: a second data chunk" },
        { dir / "two-sound.aiff", "damaged: a second sound chunk" },
        { dir / "junk-between-pages.ogg", "damaged: bytes that are not a page at " },
        { damaged ("cut-at-frame.flac"), "cut short: 0.3 s of 0.5 s present" },
        { damaged ("first-3-frames-missing.flac"), "starts late: the first 0.3 s missing" },
        { damaged ("first-frame-late.flac"), "starts late" },
        { damaged ("one-frame-states-600000.flac"), "cut short: 0.1 s of 12.5 s present" },
        { damaged ("states-2e32-samples.flac"), "cut short: 0.4 s of 536870.9 s present" },
        { damaged ("32-bit.flac"), "32-bit FLAC is not supported" },
        { damaged ("10-frames-removed.mp3"), "frames missing: 0.8 s of 1.0 s present" },
        { damaged ("cut-in-frame.mp3"), "frames missing: 0.3 s of 1.0 s present" },
        { damaged ("layer-I-spliced-in.mp3"), "damaged: the MPEG layer changes at 0.5 s" },
        { damaged ("cut-in-page.ogg"), "cut short at 1.1 s" },
        { damaged ("page-missing.ogg"), "page missing at 1.1 s" },
        { damaged ("page-repeated.ogg"), "page repeated at 2.3 s" },
        { damaged ("pages-swapped.ogg"), "pages out of order at 1.1 s" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        ASSERT_TRUE (c.file.existsAsFile());
        expectRefused (good, c.file, c.reason);
    }

    // Where two readers share a file, whichever finds the damage, the
    // outcome is one reader's, on every run.
    for (const auto* name : { "one-frame-states-600000.flac", "states-2e32-samples.flac", "first-frame-late.flac" })
    {
        SCOPED_TRACE (name);
        juce::StringArray reasons;
        for (int run = 0; run < 12; ++run)
        {
            Proc p;
            p.loadThreads = 1 + run % 2;
            ovtest::load (p, damaged (name));
            EXPECT_EQ (p.getAnalysis(), nullptr);
            reasons.addIfNotAlreadyThere (p.failureReason());
        }
        EXPECT_EQ (reasons.size(), 1) << reasons.joinIntoString (" | ");
    }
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

// A WAVE_FORMAT_EXTENSIBLE header's valid bits say how many bits of each
// sample matter; the sample's size is its share of the frame. So 24 valid
// bits in 32 read as the same 32-bit samples written plainly; more valid
// bits than the sample holds is refused.
TEST (ReadableFiles, ValidBitsDoNotSizeTheSamples)
{
    TempFolder dir;
    const auto extensible = [] (int bits, int validBits, int coding, const juce::MemoryBlock& payload)
    {
        juce::MemoryOutputStream wav;
        const auto frameBytes = 2 * bits / 8;
        wav.write ("RIFF", 4);  wav.writeInt ((int) (60 + payload.getSize()));  wav.write ("WAVE", 4);
        wav.write ("fmt ", 4);  wav.writeInt (40);  wav.writeShort ((short) 0xfffe);  wav.writeShort (2);
        wav.writeInt (48000);   wav.writeInt (48000 * frameBytes);  wav.writeShort ((short) frameBytes);  wav.writeShort ((short) bits);
        wav.writeShort (22);    wav.writeShort ((short) validBits);  wav.writeInt (3);
        wav.writeShort ((short) coding);   // the subformat: its GUID's first two bytes, then the rest of the GUID
        wav.write ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
        wav.write ("data", 4);  wav.writeInt ((int) payload.getSize());  wav.write (payload.getData(), payload.getSize());
        return wav.getMemoryBlock();
    };

    // Noise in the top bits of each sample size, as writers leave it.
    const auto noiseIn = [] (int bits, int validBits)
    {
        juce::Random random (5);
        juce::MemoryOutputStream out;
        for (int i = 0; i < 2 * 9600; ++i)
        {
            const auto v = (juce::int64) (random.nextInt (1 << (validBits - 1)) - (1 << (validBits - 2))) << (bits - validBits);
            for (int b = 0; b < bits / 8; ++b)
                out.writeByte ((char) (v >> (8 * b)));
        }
        return out.getMemoryBlock();
    };
    std::vector<float> floatSamples (2 * 9600);
    for (size_t i = 0; i < floatSamples.size(); ++i)
        floatSamples[i] = 0.5f * std::sin ((float) i * 0.01f);

    struct Case { const char* name; int bits, validBits, coding; juce::MemoryBlock payload; const char* refused; };
    const Case cases[] {
        { "24-in-32", 32, 24, 1, noiseIn (32, 24), nullptr },
        { "20-in-32", 32, 20, 1, noiseIn (32, 20), nullptr },
        { "16-in-32", 32, 16, 1, noiseIn (32, 16), nullptr },
        { "8-in-16", 16, 8, 1, noiseIn (16, 8), nullptr },
        { "float-24-in-32", 32, 24, 3, floats (floatSamples), nullptr },
        { "32-in-24", 24, 32, 1, noiseIn (24, 24), "damaged: 32 valid bits in 24-bit samples" },
    };
    const auto good = dir / "good.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (good, ovtest::noise (2, 4800), 48000.0, 16));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (dir / "extensible.wav", extensible (c.bits, c.validBits, c.coding, c.payload));
        if (c.refused != nullptr)
        {
            expectRefused (good, dir / "extensible.wav", c.refused);
            continue;
        }
        write (dir / "plain.wav", ovtest::wavBytes (2, 48000, c.bits, c.coding, (juce::uint32) c.payload.getSize(), c.payload));
        const auto plain = analysisOf (dir / "plain.wav");
        const auto ours = analysisOf (dir / "extensible.wav");
        ASSERT_NE (plain, nullptr);
        ASSERT_NE (ours, nullptr);
        EXPECT_EQ (framesOf (*ours), 9600);
        EXPECT_EQ (ours->maxima, plain->maxima);
        EXPECT_GT (ours->maxima[OvMeasure::truePeak], -12.0f);   // full scale, not noise at the bottom of a wider sample
    }
}

// Valid files that were refused or misread: an MP3 of one frame; tags
// appended where a tag can stand (after an MP3's frames, a FLAC's last frame,
// a WAV written as a stream), in any order, never inside audio a container
// declares (a FLAC whose bytes happen to read "TAG" 128 from its end); MPEG
// layer II, as ffmpeg decodes it.
TEST (ReadableFiles, ShortFilesTagsAndLayerTwo)
{
    TempFolder dir;
    const auto id3v1 = [] { juce::MemoryBlock tag (128); std::memcpy (tag.getData(), "TAGtitle", 8); return tag; }();
    const auto ape = []
    {
        juce::MemoryOutputStream tag;
        tag.writeInt (4); tag.writeInt (0); tag.write ("Key\0abcd", 8);   // one item, then the footer (no header, as most taggers write it)
        tag.write ("APETAGEX", 8); tag.writeInt (2000); tag.writeInt (16 + 32); tag.writeInt (1); tag.writeInt (0); tag.writeInt64 (0);
        return tag.getMemoryBlock();
    }();

    const auto noise = ovtest::noise (2, 48000, 9);
    const auto flac = dir / "plain.flac", wav = dir / "plain.wav";
    ASSERT_TRUE (ovtest::writeAudioFile (flac, noise, 48000.0, 16));
    ASSERT_TRUE (ovtest::writeAudioFile (wav, noise, 48000.0, 16));
    const auto mp3 = mp3Of (dir, "plain", noise, 48000.0);
    auto streamed = fileBytes (wav);
    for (const auto at : { 4, (int) streamed.getSize() - 48000 * 4 - 4 })
        for (int k = 0; k < 4; ++k)
            streamed[(size_t) (at + k)] = (char) 0xff;

    write (dir / "tagged.flac", joined (fileBytes (flac), id3v1));
    write (dir / "tagged.mp3", joined (joined (fileBytes (mp3), ape), id3v1));
    write (dir / "tagged-streamed.wav", joined (streamed, id3v1));
    ASSERT_TRUE (ovtest::writeAudioFile (dir / "plain.ogg", noise, 48000.0));
    const auto id3v2 = juce::MemoryBlock ("ID3\x03\0\0\0\0\0\x0a\0\0\0\0\0\0\0\0\0\0", 20);   // (ten bytes of padding)
    write (dir / "tagged.ogg", joined (joined (id3v2, fileBytes (dir / "plain.ogg")), id3v1));
    const std::pair<juce::File, juce::File> sameAs[] {
        { dir / "tagged.flac", flac },
        { dir / "tagged.mp3", mp3 },
        { dir / "tagged-streamed.wav", wav },
        { dir / "tagged.ogg", dir / "plain.ogg" },
        { damaged ("TAG-in-last-frame.flac"), ffmpegOf (damaged ("TAG-in-last-frame.flac"), dir / "TAG.wav", { "-c:a", "pcm_s16le" }) },
        { damaged ("one-frame.mp3"), ffmpegOf (damaged ("one-frame.mp3"), dir / "one-frame.wav", { "-c:a", "pcm_f32le" }) },
        { damaged ("lyrics3-tag.mp3"), ffmpegOf (damaged ("lyrics3-tag.mp3"), dir / "lyrics3.wav", { "-c:a", "pcm_f32le" }) },
        { damaged ("layer-II.mp3"), ffmpegOf (damaged ("layer-II.mp3"), dir / "layer-II.wav", { "-c:a", "pcm_f32le" }) },
    };
    for (const auto& [file, reference] : sameAs)
    {
        SCOPED_TRACE (file.getFileName());
        ASSERT_TRUE (reference.existsAsFile()) << "ffmpeg is missing";
        const auto ours = analysisOf (file);
        const auto theirs = analysisOf (reference);
        ASSERT_NE (ours, nullptr);
        ASSERT_NE (theirs, nullptr);
        EXPECT_EQ (framesOf (*ours), framesOf (*theirs));
        for (int m = 0; m < OvMeasure::count; ++m)
            EXPECT_NEAR (ours->maxima[(size_t) m], theirs->maxima[(size_t) m], 0.01f) << m;
    }
}

// What each channel is, and its loudness weight: from the file's channel
// layout, or where it gives none the standard order for the count, marked
// as guessed.
TEST (ReadableFiles, ChannelRolesFromTheLayout)
{
    TempFolder dir;
    const auto joinedSines = [&] (const char* name, int channels, const char* layout)
    {
        juce::String graph ("[0]asplit=" + juce::String (channels));
        juce::String inputs;
        for (int c = 0; c < channels; ++c)
            inputs << "[c" << c << "]";
        graph << inputs << ";" << inputs << "join=inputs=" << channels << ":channel_layout=" << layout;
        juce::StringArray command { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=0.2", "-filter_complex", graph };
        command.add ((dir / name).getFullPathName());
        return run (command) ? dir / name : juce::File();
    };
    write (dir / "plain-6.wav", ovtest::wavBytes (6, 48000, 16, 1, 4800 * 12, samples16 (4800, 6)));
    write (dir / "plain-2.wav", ovtest::wavBytes (2, 48000, 16, 1, 4800 * 4, samples16 (4800, 2)));

    struct Case { juce::File file; const char* names; double weights[8]; bool guessed; };
    const Case cases[] {
        { joinedSines ("5.1.wav", 6, "5.1"), "L R C LFE Lb Rb", { 1, 1, 1, 0, 1.41, 1.41 }, false },
        { joinedSines ("5.1-side.wav", 6, "5.1(side)"), "L R C LFE Ls Rs", { 1, 1, 1, 0, 1.41, 1.41 }, false },
        { joinedSines ("7.1.flac", 8, "7.1"), "L R C LFE Lb Rb Ls Rs", { 1, 1, 1, 0, 1.41, 1.41, 1.41, 1.41 }, false },
        { dir / "plain-6.wav", "L R C LFE Lb Rb", { 1, 1, 1, 0, 1.41, 1.41 }, true },
        { dir / "plain-2.wav", "L R", { 1, 1 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        ASSERT_TRUE (c.file.existsAsFile()) << "ffmpeg is missing";
        const auto opened = OvAudioFile::open (c.file);
        ASSERT_TRUE (opened) << opened.reason();
        const auto& roles = (*opened)->channelRoles;
        juce::StringArray names;
        for (size_t i = 0; i < roles.channels.size(); ++i)
        {
            names.add (roles.channels[i].name);
            EXPECT_EQ (roles.channels[i].weight, c.weights[i]) << i;
        }
        EXPECT_EQ (names.joinIntoString (" "), c.names);
        EXPECT_EQ (roles.guessed, c.guessed);
    }
}

// Files of more channels than two are measured on every channel: loudness
// with each channel's weight from the file's layout (the low-frequency
// channel left out, surround and back channels 1.41), as libebur128 reads
// them given the same weights; peaks and RMS on every channel, each channel's
// own too. The same on one thread and on two, at the file's rate (the played
// channels kept, the rest in a ring) and at another (resampled).
TEST (ReadableFiles, EveryChannelIsMeasuredWithItsWeight)
{
    TempFolder dir;
    constexpr int rate = 48000, frames = rate * 6;

    // A WAVE_FORMAT_EXTENSIBLE file of 16-bit samples with a channel mask
    // (0: no layout stated).
    const auto extensible = [] (const juce::AudioBuffer<float>& audio, juce::uint32 mask)
    {
        const auto channels = audio.getNumChannels(), n = audio.getNumSamples();
        juce::MemoryOutputStream wav;
        const auto dataBytes = n * channels * 2;
        wav.write ("RIFF", 4);  wav.writeInt (60 + dataBytes);  wav.write ("WAVE", 4);
        wav.write ("fmt ", 4);  wav.writeInt (40);  wav.writeShort ((short) 0xfffe);  wav.writeShort ((short) channels);
        wav.writeInt (rate);    wav.writeInt (rate * channels * 2);  wav.writeShort ((short) (channels * 2));  wav.writeShort (16);
        wav.writeShort (22);    wav.writeShort (16);  wav.writeInt ((int) mask);  wav.writeShort (1);
        wav.write ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
        wav.write ("data", 4);  wav.writeInt (dataBytes);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                wav.writeShort ((short) juce::roundToInt (audio.getSample (c, i) * 32767.0f));
        return wav.getMemoryBlock();
    };

    // Each channel a tone of its own at its own level; one click in one.
    struct Case
    {
        const char* name; juce::uint32 mask; std::vector<float> levelsDb; int clickIn;
        const char* roles; std::vector<int> theirMap; bool guessed;
    };
    constexpr int L = EBUR128_LEFT, R = EBUR128_RIGHT, C = EBUR128_CENTER, none = EBUR128_UNUSED, S = EBUR128_LEFT_SURROUND;
    const Case cases[] {
        { "5.1.wav", 0x60f, { -23, -23, -20, -17, -26, -26 }, 2, "L R C LFE Ls Rs", { L, R, C, none, S, S }, false },
        { "7.1.wav", 0x63f, { -23, -23, -20, -17, -29, -29, -26, -26 }, 7, "L R C LFE Lb Rb Ls Rs", { L, R, C, none, S, S, S, S }, false },
        { "6, no layout.wav", 0, { -23, -23, -20, -17, -26, -26 }, 4, "L R C LFE Lb Rb", { L, R, C, none, S, S }, true },
        { "3.0.wav", 0x7, { -20, -23, -26 }, 0, "L R C", { L, R, C }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto channels = (int) c.levelsDb.size();
        juce::AudioBuffer<float> audio (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, 0, ovtest::sine (1, frames, rate, 300.0 + 211.0 * ch, c.levelsDb[(size_t) ch]), 0, 0, frames);
        audio.setSample (c.clickIn, rate * 3, 0.9f);
        const auto file = dir / c.name;
        ASSERT_TRUE (file.replaceWithData (extensible (audio, c.mask).getData(), extensible (audio, c.mask).getSize()));

        // libebur128's readings of the same samples, given our weights.
        auto* state = ebur128_init ((unsigned) channels, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        for (int ch = 0; ch < channels; ++ch)
            ebur128_set_channel (state, (unsigned) ch, c.theirMap[(size_t) ch]);
        const auto read = ovtest::readAudioFile (file);
        std::vector<float> interleaved;
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                interleaved.push_back (read.getSample (ch, i));
        ebur128_add_frames_float (state, interleaved.data(), (size_t) frames);
        double theirLoudness = 0.0;
        ebur128_loudness_global (state, &theirLoudness);
        std::vector<double> theirPeaks ((size_t) channels);
        for (int ch = 0; ch < channels; ++ch)
            ebur128_true_peak (state, (unsigned) ch, &theirPeaks[(size_t) ch]);
        ebur128_destroy (&state);

        std::shared_ptr<OvAnalysis> first;
        for (const auto [threads, hostRate] : { std::pair (1, 48000.0), std::pair (2, 48000.0), std::pair (2, 44100.0) })
        {
            SCOPED_TRACE (testing::Message() << threads << " threads, host at " << hostRate);
            Proc p;
            p.prepareToPlay (hostRate, 512);
            p.loadThreads = threads;
            ovtest::load (p, file);
            const auto a = p.getAnalysis();
            ASSERT_NE (a, nullptr);
            EXPECT_EQ (OvProcessorAccess::playback (p).getNumChannels(), 2);

            ASSERT_EQ (a->numChannels, channels);
            juce::StringArray names;
            for (const auto& role : a->channelRoles.channels)
                names.add (role.name);
            EXPECT_EQ (names.joinIntoString (" "), c.roles);
            EXPECT_EQ (a->channelRoles.guessed, c.guessed);
            EXPECT_EQ (ovChannelsMeasured (*a).contains ("no layout stated"), c.guessed);

            // Our high pass reads 0.04 dB below meters that use the standard's table.
            EXPECT_NEAR (a->maxima[OvMeasure::lufsIntegrated], theirLoudness - 0.04, 0.01) << "libebur128 " << theirLoudness;
            EXPECT_NEAR (a->maxima[OvMeasure::truePeak], 20.0 * std::log10 (*std::max_element (theirPeaks.begin(), theirPeaks.end())), 0.05);

            ASSERT_EQ ((int) a->channelMaxima.size(), channels);
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto& own = a->channelMaxima[(size_t) ch];
                EXPECT_NEAR (own[OvMeasure::truePeak], 20.0 * std::log10 (theirPeaks[(size_t) ch]), 0.05) << ch;
                EXPECT_NEAR (own[OvMeasure::rmsIntegrated], c.levelsDb[(size_t) ch], 0.02) << ch;   // a sine's RMS reads its peak level
                EXPECT_EQ (own[OvMeasure::lufsMomentary], ovNoValueDb) << ch;
            }

            if (first == nullptr)
                first = a;
            else
                for (int m = 0; m < OvMeasure::count; ++m)
                    EXPECT_EQ (a->maxima[(size_t) m], first->maxima[(size_t) m]) << m;
        }
    }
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
        { "64ch.wav", ovtest::wavBytes (64, 48000, 16, 1, 4800 * 64 * 2, samples16 (4800, 64, 12000)), 8 },
        { "128ch.wav", ovtest::wavBytes (128, 48000, 16, 1, 480 * 128 * 2, samples16 (480, 128, 12000)), 8 },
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
