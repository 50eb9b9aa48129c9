// A mutation fuzzer for the load path: small valid files of every format and
// variant, damaged at random (bit flips, truncations, chunk sizes and header
// fields set to extremes, bytes inserted or removed, stretches zeroed or
// scrambled, files joined end to end), each loaded by a real processor on one
// thread and on two and, when it loads, exported. Every file must end in a
// load or the usual refusal, within a time limit, and both loads must agree
// to the bit; a crash is left to the sanitizer to report.
//
//   orvane_fuzz_load --work DIR [--runs N] [--seed S] [--timeout SECONDS]
//
// Before each file is loaded it is written to DIR/current.<ext>, so that a
// crash leaves the input behind; a file that takes longer than the limit is
// kept as DIR/hang-<n>.<ext> and the run stops with status 3; one whose two
// loads differ is kept as DIR/differs-<n>.<ext> and the run stops with
// status 4.

#include "processor/PluginProcessor.h"
#include "TestSupport.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace
{
    struct Seed
    {
        juce::String name, extension;
        juce::MemoryBlock bytes;
    };

    bool run (const juce::StringArray& command)
    {
        juce::ChildProcess p;
        return p.start (command, 0) && p.waitForProcessToFinish (30000) && p.getExitCode() == 0;
    }

    // The seed files: short, and of every format and common layout.
    std::vector<Seed> makeSeeds (const juce::File& dir)
    {
        struct SeedLayout { const char* name; int channels; double rate; int bits; };
        const SeedLayout layouts[] {
            { "s16.wav", 2, 44100.0, 16 }, { "m24.wav", 1, 48000.0, 24 }, { "f32.wav", 2, 96000.0, 32 },
            { "s16.aiff", 2, 44100.0, 16 }, { "m24.aiff", 1, 48000.0, 24 },
            { "s16.flac", 2, 44100.0, 16 }, { "m24.flac", 1, 96000.0, 24 },
            { "long.flac", 1, 96000.0, 16 },   // long enough for two readers to share it
            { "s.ogg", 2, 44100.0, 16 }, { "m.ogg", 1, 22050.0, 16 },
        };

        std::vector<Seed> seeds;
        const auto add = [&] (const juce::File& f)
        {
            juce::MemoryBlock bytes;
            if (f.loadFileAsData (bytes) && bytes.getSize() > 0)
                seeds.push_back ({ f.getFileName(), f.getFileExtension(), bytes });
        };

        for (const auto& s : layouts)
        {
            const auto f = dir.getChildFile (s.name);
            const auto frames = (int) (s.rate * (juce::String (s.name).startsWith ("long") ? 6.0 : 0.3));
            auto audio = ovtest::noise (s.channels, frames, 7);
            audio.applyGainRamp (0, frames, 0.0f, 1.5f);   // reaching full scale
            if (ovtest::writeAudioFile (f, audio, s.rate, s.bits))
                add (f);
        }

        // MP3: MPEG-1 stereo, mono at 32 kHz, VBR with its LAME header;
        // MPEG-2 at 16 and 22.05 kHz, MPEG-2.5 at 8 and 11.025 kHz.
        const auto wav = dir.getChildFile ("for-mp3.wav");
        ovtest::writeAudioFile (wav, ovtest::noise (2, 13230, 3), 44100.0, 16);
        const std::pair<const char*, juce::StringArray> mp3s[] {
            { "cbr.mp3", { "-b", "128" } }, { "mono32k.mp3", { "-m", "m", "--resample", "32" } },
            { "vbr.mp3", { "-V", "2" } }, { "mpeg2-16k.mp3", { "--resample", "16", "-b", "32" } },
            { "mpeg2-22k-vbr.mp3", { "--resample", "22.05", "-V", "5" } }, { "mpeg25-8k.mp3", { "--resample", "8", "-m", "m" } },
            { "mpeg25-11k.mp3", { "--resample", "11.025", "-b", "24" } },
        };
        for (const auto& [name, args] : mp3s)
        {
            const auto mp3 = dir.getChildFile (name);
            juce::StringArray command { "lame", "--quiet" };
            command.addArray (args);
            command.add (wav.getFullPathName());
            command.add (mp3.getFullPathName());
            if (run (command))
                add (mp3);
        }

        // Variants written by ffmpeg: RF64, AIFF-C (big- and little-endian),
        // 64-bit float; and a WAV as a stream leaves it (sizes not filled in).
        const std::pair<const char*, juce::StringArray> variants[] {
            { "rf64.wav", { "-c:a", "pcm_s24le", "-rf64", "always" } }, { "f64.wav", { "-c:a", "pcm_f64le" } },
            { "be.aifc", { "-c:a", "pcm_s16be" } }, { "sowt.aifc", { "-c:a", "pcm_s16le" } },
        };
        for (const auto& [name, args] : variants)
        {
            const auto out = dir.getChildFile (name);
            juce::StringArray command { "ffmpeg", "-v", "error", "-y", "-i", wav.getFullPathName() };
            command.addArray (args);
            command.add (out.getFullPathName());
            if (run (command))
                add (out);
        }

        juce::MemoryBlock streamed;
        if (wav.loadFileAsData (streamed) && streamed.getSize() > 44)
        {
            for (const auto at : { 4, 40 })
                for (int k = 0; k < 4; ++k)
                    streamed[(size_t) (at + k)] = (char) 0xff;
            seeds.push_back ({ "streamed.wav", ".wav", streamed });
        }
        return seeds;
    }

    // Offsets of the size or count fields that follow each chunk or block
    // name a reader trusts: WAV and AIFF chunks, the FLAC marker, Ogg pages,
    // MP3 frame syncs.
    std::vector<size_t> fieldOffsets (const juce::MemoryBlock& b)
    {
        static const char* const names[] { "RIFF", "fmt ", "data", "FORM", "COMM", "SSND", "fLaC", "OggS", "ID3", "Xing", "Info" };
        std::vector<size_t> offsets;
        const auto* d = static_cast<const char*> (b.getData());
        for (size_t i = 0; i + 4 < b.getSize() && offsets.size() < 4096; ++i)
        {
            for (const auto* name : names)
                if (std::memcmp (d + i, name, std::strlen (name)) == 0)
                    for (size_t k = 0; k < 24; k += 2)
                        offsets.push_back (i + std::strlen (name) + k);
            if ((unsigned char) d[i] == 0xff && ((unsigned char) d[i + 1] & 0xe0) == 0xe0)
                offsets.push_back (i + 1);
        }
        return offsets;
    }

    juce::MemoryBlock mutate (const juce::MemoryBlock& seed, const juce::MemoryBlock& other, juce::Random& random)
    {
        juce::MemoryBlock b (seed);
        const auto fields = fieldOffsets (b);
        const juce::uint32 extremes[] { 0, 1, 2, 0x7f, 0x80, 0xff, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xffffffff, 0xfffffff0 };

        for (int m = 1 + random.nextInt (4); --m >= 0 && b.getSize() > 0;)
        {
            auto* d = static_cast<juce::uint8*> (b.getData());
            const auto size = (int) b.getSize();
            const auto anywhere = random.nextInt (size);
            const auto nearStart = random.nextInt (juce::jmin (size, 256));

            switch (random.nextInt (10))
            {
                case 0:   // bit flips
                    for (int k = 1 + random.nextInt (8); --k >= 0;)
                        d[random.nextInt (size)] ^= (juce::uint8) (1 << random.nextInt (8));
                    break;
                case 1:   // truncated
                    b.setSize ((size_t) random.nextInt (size), false);
                    break;
                case 2:   // a header field or chunk size set to an extreme, either byte order
                case 3:
                {
                    const auto at = fields.empty() || random.nextInt (4) == 0 ? (size_t) nearStart
                                                                              : fields[(size_t) random.nextInt ((int) fields.size())];
                    auto v = extremes[random.nextInt ((int) std::size (extremes))];
                    const auto width = 1 << random.nextInt (3);   // 1, 2 or 4 bytes
                    const auto bigEndian = random.nextBool();
                    for (int k = 0; k < width && at + (size_t) k < (size_t) size; ++k)
                        d[at + (size_t) k] = (juce::uint8) (v >> (8 * (bigEndian ? width - 1 - k : k)));
                    break;
                }
                case 4:   // bytes removed
                    b.removeSection ((size_t) anywhere, (size_t) (1 + random.nextInt (64)));
                    break;
                case 5:   // bytes inserted
                {
                    juce::MemoryBlock junk ((size_t) (1 + random.nextInt (64)));
                    for (size_t k = 0; k < junk.getSize(); ++k)
                        junk[k] = (char) random.nextInt (256);
                    b.insert (junk.getData(), junk.getSize(), (size_t) anywhere);
                    break;
                }
                case 7:   // a stretch damaged inside the file: zeroed, or scrambled
                {
                    const auto length = juce::jmin (size - anywhere, 256 << random.nextInt (8));
                    const auto zeroed = random.nextBool();
                    for (int k = 0; k < length; ++k)
                        d[anywhere + k] = zeroed ? 0 : (juce::uint8) random.nextInt (256);
                    break;
                }
                case 8:   // another file of the same kind joined on, as `cat` joins them
                    b.append (other.getData(), other.getSize());
                    break;
                default:  // a run of bytes set to one value
                {
                    const auto value = (juce::uint8) (random.nextBool() ? 0xff : 0x00);
                    for (int k = 0, n = 1 + random.nextInt (32); k < n && anywhere + k < size; ++k)
                        d[anywhere + k] = value;
                    break;
                }
            }
        }
        return b;
    }

    struct Counts { int tried = 0, loaded = 0, refused = 0, exported = 0; };

    // Two analyses agree when both are missing or every point and maximum
    // is the same, to the bit.
    bool same (const std::shared_ptr<OvAnalysis>& a, const std::shared_ptr<OvAnalysis>& b)
    {
        if (a == nullptr || b == nullptr)
            return a == b;
        if (a->numPoints != b->numPoints || a->lengthSeconds != b->lengthSeconds || a->fileChannels != b->fileChannels
            || std::memcmp (a->maxima.data(), b->maxima.data(), sizeof (a->maxima)) != 0)
            return false;
        for (int m = 0; m < OvMeasure::count && a->numPoints > 0; ++m)
            if (std::memcmp (a->series[(size_t) m].data(), b->series[(size_t) m].data(), sizeof (float) * (size_t) a->numPoints) != 0)
                return false;
        return true;
    }
}

int main (int argc, char** argv)
{
    juce::File work;
    int runs = 300, timeoutSeconds = 10;
    juce::int64 seedNumber = 1;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);
        if (option == "--work") work = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--runs") runs = value.getIntValue();
        else if (option == "--seed") seedNumber = value.getLargeIntValue();
        else if (option == "--timeout") timeoutSeconds = value.getIntValue();
    }
    if (work == juce::File() || runs < 1)
    {
        std::fprintf (stderr, "usage: %s --work DIR [--runs N] [--seed S] [--timeout SECONDS]\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    work.createDirectory();
    const auto seeds = makeSeeds (work.getChildFile ("seeds").createDirectory() ? work.getChildFile ("seeds") : work);
    if (seeds.empty())
    {
        std::fprintf (stderr, "no seed files could be made\n");
        return 2;
    }

    juce::Random random (seedNumber);
    std::map<juce::String, Counts> counts;
    const auto exportTarget = work.getChildFile ("export.wav");

    for (int run = 0; run < runs; ++run)
    {
        const auto& seed = seeds[(size_t) (run % (int) seeds.size())];
        const auto& other = seeds[(size_t) random.nextInt ((int) seeds.size())];
        const auto bytes = mutate (seed.bytes, other.bytes, random);
        const auto file = work.getChildFile ("current" + seed.extension);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        auto& c = counts[seed.name];
        ++c.tried;

        const auto keep = [&] (const char* what)
        {
            const auto kept = work.getChildFile (juce::String (what) + "-" + juce::String (seedNumber) + "-" + juce::String (run) + seed.extension);
            file.copyFileTo (kept);
            return kept.getFullPathName();
        };

        // The same file on one thread and on two.
        std::shared_ptr<OvAnalysis> analyses[2];
        std::unique_ptr<OrvaneAudioProcessor> last;
        for (const auto threads : { 1, 2 })
        {
            auto p = std::make_unique<OrvaneAudioProcessor> (OrvaneAudioProcessor::GlobalSettings::ignore);
            p->loadThreads = threads;
            p->prepareToPlay (44100.0, 512);
            const auto finished = [&p] { return ! p->busy && ! p->isThreadRunning(); };
            p->requestLoad (file);
            if (! ovtest::pumpMessagesUntil (finished, timeoutSeconds * 1000))
            {
                std::fprintf (stderr, "HANG (load over %d s): %s\n", timeoutSeconds, keep ("hang").toRawUTF8());
                std::fflush (stderr);
                std::_Exit (3);
            }
            ovtest::pumpMessages (1);
            analyses[threads - 1] = p->getAnalysis();
            last = std::move (p);
        }

        if (! same (analyses[0], analyses[1]))
        {
            std::fprintf (stderr, "DIFFERS (one thread and two): %s\n", keep ("differs").toRawUTF8());
            std::fflush (stderr);
            std::_Exit (4);
        }

        if (analyses[1] == nullptr)
        {
            ++c.refused;
            continue;
        }
        ++c.loaded;

        auto& p = *last;
        p.setGainDb (-30.0f);
        if (p.canExport())
        {
            p.requestExport (exportTarget);
            if (! ovtest::pumpMessagesUntil ([&p] { return ! p.busy && ! p.isThreadRunning(); }, timeoutSeconds * 1000))
            {
                std::fprintf (stderr, "HANG (export over %d s): %s\n", timeoutSeconds, keep ("hang").toRawUTF8());
                std::fflush (stderr);
                std::_Exit (3);
            }
            ++c.exported;
        }
    }

    int total = 0;
    for (const auto& [name, c] : counts)
    {
        std::printf ("%-18s tried %5d  loaded %5d  refused %5d  exported %5d\n",
                     name.toRawUTF8(), c.tried, c.loaded, c.refused, c.exported);
        total += c.tried;
    }
    std::printf ("files tried: %d, crashes: 0, hangs: 0\n", total);
    return 0;
}
