// A mutation fuzzer for the load path: small valid files of every format and
// variant, damaged at random (bit flips, truncations, chunk sizes and header
// fields set to extremes, bytes inserted or removed, stretches zeroed or
// scrambled, files joined end to end) or as a real archive damages them (cut
// at a frame, page or chunk boundary; whole frames or pages deleted,
// repeated or swapped; a second chunk of audio, or bytes missing from the
// audio; FLAC frames from another file), each loaded by a real processor on
// one thread and on two and, when it loads, exported. Every file must end in
// a load or the usual refusal, within a time limit, and both loads must
// agree to the bit; a crash is left to the sanitizer to report. A file that
// loads must read as its seed does (the same length in frames, the same
// readings), unless the seed does not state its length.
//
//   orvane_fuzz_load --work DIR [--runs N] [--seed S] [--timeout SECONDS]
//
// Before each file is loaded it is written to DIR/current.<ext>, so that a
// crash leaves the input behind; a file that takes longer than the limit is
// kept as DIR/hang-<n>.<ext> and the run stops with status 3; one whose two
// loads differ is kept as DIR/differs-<n>.<ext> and the run stops with
// status 4. One that loads with another length or other readings than its
// seed is kept as DIR/accepted-<n>.<ext> with an "ACCEPTED" line, and the run
// goes on, so that one run shows them all; it then ends with status 5. The
// report counts the files per seed ("NAME tried ...") and per format and
// class of damage ("damage FORMAT CLASS tried ...").

#include "processor/PluginProcessor.h"
#include "TestSupport.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace
{
    struct Seed
    {
        juce::String name, extension;
        juce::MemoryBlock bytes;
        std::shared_ptr<OvAnalysis> reading {};   // the seed itself, loaded on one thread
        bool statesLength = true;
    };

    bool run (const juce::StringArray& command)
    {
        juce::ChildProcess p;
        return p.start (command, 0) && p.waitForProcessToFinish (30000) && p.getExitCode() == 0;
    }

    //==============================================================================
    // Just enough of each format's structure to damage it in whole units.

    const juce::uint8* bytesOf (const juce::MemoryBlock& b) { return static_cast<const juce::uint8*> (b.getData()); }
    juce::uint32 be16 (const juce::uint8* p) { return (juce::uint32) p[0] << 8 | p[1]; }
    juce::uint32 le16 (const juce::uint8* p) { return (juce::uint32) p[1] << 8 | p[0]; }
    juce::uint32 be32 (const juce::uint8* p) { return be16 (p) << 16 | be16 (p + 2); }
    juce::uint32 le32 (const juce::uint8* p) { return le16 (p + 2) << 16 | le16 (p); }

    void put32 (juce::uint8* p, juce::uint32 v, bool bigEndian)
    {
        for (int k = 0; k < 4; ++k)
            p[k] = (juce::uint8) (v >> (8 * (bigEndian ? 3 - k : k)));
    }

    // Where a unit of a file lies.
    struct Span
    {
        size_t start = 0, size = 0;
        size_t end() const { return start + size; }
    };

    bool isAiff (const juce::MemoryBlock& b) { return b.getSize() >= 12 && std::memcmp (b.getData(), "FORM", 4) == 0; }

    // The chunks of a WAV or AIFF file in order: each one's name and its
    // contents, cut at the end of the file. A size of 0xFFFFFFFF (an RF64
    // data chunk, or one a stream never filled in) runs to the end.
    struct Chunk { std::string name; Span body; };
    std::vector<Chunk> chunksOf (const juce::MemoryBlock& b)
    {
        std::vector<Chunk> chunks;
        const auto* d = bytesOf (b);
        for (size_t at = 12; at + 8 <= b.getSize();)
        {
            const auto declared = isAiff (b) ? be32 (d + at + 4) : le32 (d + at + 4);
            const auto rest = b.getSize() - at - 8;
            const auto size = declared == 0xffffffff ? rest : juce::jmin ((size_t) declared, rest);
            chunks.push_back ({ std::string (reinterpret_cast<const char*> (d + at), 4), { at + 8, size } });
            at += 8 + size + (size & 1);
        }
        return chunks;
    }

    // The sample frames of a WAV's data chunk or an AIFF's SSND chunk, and
    // the bytes of one frame.
    struct PcmAudio { Span audio; size_t frameBytes = 0; };
    std::optional<PcmAudio> pcmAudioOf (const juce::MemoryBlock& b)
    {
        const auto* d = bytesOf (b);
        PcmAudio pcm;
        for (const auto& c : chunksOf (b))
        {
            const auto* body = d + c.body.start;
            if (c.name == "fmt " && c.body.size >= 14)
                pcm.frameBytes = le16 (body + 12);
            else if (c.name == "COMM" && c.body.size >= 8)
                pcm.frameBytes = be16 (body) * ((be16 (body + 6) + 7) / 8);
            else if (c.name == "data")
                pcm.audio = c.body;
            else if (c.name == "SSND" && c.body.size >= 8 && be32 (body) <= c.body.size - 8)
                pcm.audio = { c.body.start + 8 + be32 (body), c.body.size - 8 - be32 (body) };
        }
        if (pcm.frameBytes == 0 || pcm.audio.size < pcm.frameBytes)
            return {};
        return pcm;
    }

    // Where the first FLAC frame starts, after the marker and the metadata
    // blocks; 0 when that is not a FLAC file.
    size_t flacAudioStart (const juce::MemoryBlock& b)
    {
        const auto* d = bytesOf (b);
        if (b.getSize() < 8 || std::memcmp (d, "fLaC", 4) != 0)
            return 0;
        for (size_t at = 4; at + 4 <= b.getSize();)
        {
            const auto last = (d[at] & 0x80) != 0;
            at += 4 + (be32 (d + at) & 0xffffff);
            if (last)
                return at;
        }
        return 0;
    }

    juce::uint8 crc8 (const juce::uint8* d, size_t n)
    {
        juce::uint8 crc = 0;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= d[i];
            for (int k = 0; k < 8; ++k)
                crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    }

    // The number a FLAC frame header at `at` gives, when a plausible header
    // is there: the sync code, no reserved values, a whole coded number and
    // the header's own CRC-8. The bytes of the audio meet the sync code by
    // chance; all of it together, hardly ever.
    std::optional<juce::uint64> flacFrameNumberAt (const juce::MemoryBlock& b, size_t at)
    {
        const auto* d = bytesOf (b);
        const auto size = b.getSize();
        if (at + 16 > size || d[at] != 0xff || (d[at + 1] & 0xfe) != 0xf8
            || (d[at + 2] >> 4) == 0 || (d[at + 2] & 0x0f) == 0x0f || (d[at + 3] >> 4) > 10 || (d[at + 3] & 1) != 0)
            return {};

        auto p = at + 4;
        int ones = 0;
        while (ones < 8 && (d[p] & (0x80 >> ones)) != 0)
            ++ones;
        if (ones == 1 || ones == 8)
            return {};
        juce::uint64 number = d[p++] & (0xff >> (ones + 1));
        for (int k = 1; k < ones; ++k, ++p)
        {
            if ((d[p] & 0xc0) != 0x80)
                return {};
            number = number << 6 | (d[p] & 0x3f);
        }
        const auto blockCode = d[at + 2] >> 4, rateCode = d[at + 2] & 0x0f;
        p += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
        p += rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
        if (crc8 (d + at, p - at) != d[p])
            return {};
        return number;
    }

    // A FLAC file's frames, each one up to the next: the seeds number their
    // frames one by one, so each next header is the next number's.
    std::vector<Span> flacFrames (const juce::MemoryBlock& b)
    {
        std::vector<Span> frames;
        auto at = flacAudioStart (b);
        if (at == 0 || flacFrameNumberAt (b, at) != juce::uint64 { 0 })
            return frames;
        for (juce::uint64 next = 1;; ++next)
        {
            auto found = at + 1;
            while (found < b.getSize() && flacFrameNumberAt (b, found) != next)
                ++found;
            found = juce::jmin (found, b.getSize());
            frames.push_back ({ at, found - at });
            if (found == b.getSize())
                return frames;
            at = found;
        }
    }

    // A FLAC file's rate and channel count, as its STREAMINFO's bits hold them.
    juce::uint32 flacLayout (const juce::MemoryBlock& b)
    {
        return b.getSize() >= 42 && flacAudioStart (b) != 0 ? be32 (bytesOf (b) + 17) & 0x00fffffe : 0;
    }

    // The bytes of the MPEG audio layer III frame whose header is at `d`, or
    // 0 when no such header is there.
    size_t mp3FrameBytes (const juce::uint8* d)
    {
        if (d[0] != 0xff || (d[1] & 0xe0) != 0xe0)
            return 0;
        const auto version = (d[1] >> 3) & 3, layer = (d[1] >> 1) & 3, bitrateIndex = d[2] >> 4, rateIndex = (d[2] >> 2) & 3;
        if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
            return 0;
        static const int mpeg1Kbps[] { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
        static const int mpeg2Kbps[] { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
        static const int rates[] { 44100, 48000, 32000 };
        const auto mpeg1 = version == 3;
        const auto rate = rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
        return (size_t) ((mpeg1 ? 144000 : 72000) * (mpeg1 ? mpeg1Kbps : mpeg2Kbps)[bitrateIndex] / rate + ((d[2] >> 1) & 1));
    }

    // An MP3 file's frames, walked header to header from the first one
    // after an ID3v2 tag.
    std::vector<Span> mp3Frames (const juce::MemoryBlock& b)
    {
        const auto* d = bytesOf (b);
        size_t at = 0;
        if (b.getSize() >= 10 && std::memcmp (d, "ID3", 3) == 0)
            at = 10 + ((size_t) (d[6] & 0x7f) << 21 | (size_t) (d[7] & 0x7f) << 14 | (size_t) (d[8] & 0x7f) << 7 | (d[9] & 0x7f))
               + ((d[5] & 0x10) != 0 ? 10 : 0);

        std::vector<Span> frames;
        for (size_t n; at + 4 <= b.getSize() && (n = mp3FrameBytes (d + at)) != 0 && at + n <= b.getSize(); at += n)
            frames.push_back ({ at, n });
        return frames;
    }

    // Whether an MP3's first frame is the encoder's header (Xing, Info or
    // VBRI) rather than audio, and whether that header counts the frames.
    // (And the bytes it says the stream has, 0 where it does not say.)
    struct Mp3Header { bool present = false, countsFrames = false; size_t bytes = 0; };
    Mp3Header mp3HeaderOf (const juce::MemoryBlock& b, const std::vector<Span>& frames)
    {
        if (frames.empty())
            return {};
        const auto* d = bytesOf (b) + frames[0].start;
        for (size_t at = 4; at + 16 <= frames[0].size && at < 64; ++at)
        {
            if (std::memcmp (d + at, "Xing", 4) == 0 || std::memcmp (d + at, "Info", 4) == 0)
            {
                const auto flags = be32 (d + at + 4);
                const auto counts = (flags & 1) != 0;
                return { true, counts, (flags & 2) != 0 ? (size_t) be32 (d + at + (counts ? 12 : 8)) : 0 };
            }
            if (std::memcmp (d + at, "VBRI", 4) == 0 && at + 18 <= frames[0].size)
                return { true, true, (size_t) be32 (d + at + 10) };
        }
        return {};
    }

    // Whether an MP3's header is taken at its word: not where the file is
    // longer by far than the bytes it counts (as files joined end to end
    // are; a sixteenth more, the decoding libraries' margin).
    bool mp3CountHolds (const juce::MemoryBlock& b)
    {
        const auto frames = mp3Frames (b);
        const auto header = mp3HeaderOf (b, frames);
        if (! header.countsFrames)
            return false;
        const auto stream = b.getSize() - frames[0].start;
        return header.bytes == 0 || stream <= header.bytes + header.bytes / 16;
    }

    // An Ogg file's pages, walked header to header with their segment tables.
    std::vector<Span> oggPages (const juce::MemoryBlock& b)
    {
        const auto* d = bytesOf (b);
        std::vector<Span> pages;
        for (size_t at = 0; at + 27 <= b.getSize() && std::memcmp (d + at, "OggS", 4) == 0;)
        {
            const size_t segments = d[at + 26];
            if (at + 27 + segments > b.getSize())
                break;
            size_t size = 27 + segments;
            for (size_t k = 0; k < segments; ++k)
                size += d[at + 27 + k];
            if (at + size > b.getSize())
                break;
            pages.push_back ({ at, size });
            at += size;
        }
        return pages;
    }

    bool granuleIsZero (const juce::MemoryBlock& b, const Span& page)
    {
        const auto* d = bytesOf (b) + page.start + 6;
        return std::all_of (d, d + 8, [] (juce::uint8 x) { return x == 0; });
    }

    // The whole units damage moves about (FLAC frames, MP3 frames, Ogg
    // pages); those before `firstAudio` hold headers, not audio: an MP3's
    // header frame, an Ogg stream's header pages.
    struct Units
    {
        std::vector<Span> spans;
        size_t firstAudio = 0;
        int audio() const { return (int) spans.size() - (int) firstAudio; }
    };

    Units unitsOf (const juce::MemoryBlock& b, const juce::String& extension)
    {
        Units units;
        if (extension == ".flac")
            units.spans = flacFrames (b);
        else if (extension == ".mp3")
        {
            units.spans = mp3Frames (b);
            units.firstAudio = mp3HeaderOf (b, units.spans).present ? 1 : 0;
        }
        else if (extension == ".ogg")
        {
            units.spans = oggPages (b);
            while (units.firstAudio < units.spans.size() && granuleIsZero (b, units.spans[units.firstAudio]))
                ++units.firstAudio;
        }
        units.firstAudio = juce::jmin (units.firstAudio, units.spans.size());
        return units;
    }

    // Whether a seed says how long it is, so that a reader can tell a file
    // cut short or missing frames: WAV and AIFF by their sizes (unless a
    // stream left them unfilled), FLAC by STREAMINFO's sample count, Ogg by
    // the granule position of a last page marked as the end, MP3 by the
    // frame count of its encoder's header.
    bool statesItsLength (const Seed& seed)
    {
        const auto& b = seed.bytes;
        const auto* d = bytesOf (b);
        if (seed.extension == ".mp3")
            return mp3HeaderOf (b, mp3Frames (b)).countsFrames;
        if (seed.extension == ".ogg")
        {
            const auto pages = oggPages (b);
            return ! pages.empty() && (d[pages.back().start + 5] & 4) != 0;
        }
        if (seed.extension == ".flac")
            return b.getSize() >= 42 && flacAudioStart (b) != 0 && ((d[21] & 0x0f) != 0 || be32 (d + 22) != 0);
        if (isAiff (b))
            return true;
        const auto chunks = chunksOf (b);
        const auto named = [&] (const char* name) { return std::find_if (chunks.begin(), chunks.end(), [&] (const Chunk& c) { return c.name == name; }); };
        return named ("ds64") != chunks.end() || (named ("data") != chunks.end() && le32 (d + named ("data")->body.start - 4) != 0xffffffff);
    }

    // The seed files: short, and of every format and common layout.
    std::vector<Seed> makeSeeds (const juce::File& dir)
    {
        struct SeedLayout { const char* name; int channels; double rate; int bits; juce::int64 noise = 7; };
        const SeedLayout layouts[] {
            { "s16.wav", 2, 44100.0, 16 }, { "m24.wav", 1, 48000.0, 24 }, { "f32.wav", 2, 96000.0, 32 },
            { "s16.aiff", 2, 44100.0, 16 }, { "m24.aiff", 1, 48000.0, 24 },
            { "s16.flac", 2, 44100.0, 16 }, { "m24.flac", 1, 96000.0, 24 },
            { "long.flac", 1, 96000.0, 16 },   // long enough for two readers to share it
            { "s16-other.flac", 2, 44100.0, 16, 8 },   // other audio in s16.flac's layout, whose frames fit it
            { "s.ogg", 2, 44100.0, 16 }, { "m.ogg", 1, 22050.0, 16 },
            { "six.wav", 6, 48000.0, 16 }, { "six.flac", 6, 48000.0, 24 },   // every channel measured, two played
        };

        std::vector<Seed> seeds;
        const auto add = [&] (const juce::File& f)
        {
            juce::MemoryBlock bytes;
            if (f.loadFileAsData (bytes) && bytes.getSize() > 0)
                seeds.push_back ({ .name = f.getFileName(), .extension = f.getFileExtension(), .bytes = bytes });
        };

        for (const auto& s : layouts)
        {
            const auto f = dir.getChildFile (s.name);
            const auto frames = (int) (s.rate * (juce::String (s.name).startsWith ("long") ? 6.0 : 0.3));
            auto audio = ovtest::noise (s.channels, frames, s.noise);
            audio.applyGainRamp (0, frames, 0.0f, 1.5f);   // reaching full scale
            if (ovtest::writeAudioFile (f, audio, s.rate, s.bits))
                add (f);
        }

        // MP3: MPEG-1 stereo, mono at 32 kHz, VBR with its LAME header;
        // MPEG-2 at 16 and 22.05 kHz, MPEG-2.5 at 8 and 11.025 kHz. lame
        // leaves its header frame out where a frame is too small to hold it
        // (the low-rate CBR ones) or when told to: those state no length.
        const auto wav = dir.getChildFile ("for-mp3.wav");
        ovtest::writeAudioFile (wav, ovtest::noise (2, 13230, 3), 44100.0, 16);
        // (Two seconds: long enough that a frame or three repeated is not
        // taken for another file joined on, as a header's count allows.)
        const auto mp3Source = dir.getChildFile ("for-mp3-2s.wav");
        ovtest::writeAudioFile (mp3Source, ovtest::noise (2, 88200, 3), 44100.0, 16);
        const std::pair<const char*, juce::StringArray> mp3s[] {
            { "cbr.mp3", { "-b", "128" } }, { "mono32k.mp3", { "-m", "m", "--resample", "32" } },
            { "vbr.mp3", { "-V", "2" } }, { "mpeg2-16k.mp3", { "--resample", "16", "-b", "32" } },
            { "mpeg2-22k-vbr.mp3", { "--resample", "22.05", "-V", "5" } }, { "mpeg25-8k.mp3", { "--resample", "8", "-m", "m" } },
            { "mpeg25-11k.mp3", { "--resample", "11.025", "-b", "24" } },
            { "mpeg25-8k-vbr.mp3", { "--resample", "8", "-m", "m", "-V", "5" } }, { "untagged.mp3", { "-t", "-b", "128" } },
        };
        for (const auto& [name, args] : mp3s)
        {
            const auto mp3 = dir.getChildFile (name);
            juce::StringArray command { "lame", "--quiet" };
            command.addArray (args);
            command.add (mp3Source.getFullPathName());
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
        if (wav.loadFileAsData (streamed))
        {
            auto* d = static_cast<juce::uint8*> (streamed.getData());
            for (const auto& c : chunksOf (streamed))
                if (c.name == "data")
                {
                    put32 (d + 4, 0xffffffff, false);
                    put32 (d + c.body.start - 4, 0xffffffff, false);
                    seeds.push_back ({ .name = "streamed.wav", .extension = ".wav", .bytes = streamed });
                }
        }
        return seeds;
    }

    //==============================================================================
    // The damage. Each file gets one class of structural damage, or one to
    // four random mutations (a class of its own when there are several).

    struct Mutant
    {
        juce::MemoryBlock bytes;
        juce::String damage {};      // its class, as the report counts it
        juce::StringArray steps {};  // a mixed class's mutations, in order
        // Some bytes rewritten where they were (bit flips, fields, stretches)
        // or the bytes after a place moved (inserted, removed), or units put
        // in another order where a format states their count only.
        bool rewroteBytes = false;
        int joins = 0;               // other files joined on
    };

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

    Mutant mutate (const juce::MemoryBlock& seed, const juce::MemoryBlock& other, juce::Random& random)
    {
        Mutant mutant { .bytes = seed };
        auto& b = mutant.bytes;
        const auto fields = fieldOffsets (b);
        const juce::uint32 extremes[] { 0, 1, 2, 0x7f, 0x80, 0xff, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xffffffff, 0xfffffff0 };

        const auto mutations = 1 + random.nextInt (4);
        for (int m = mutations; --m >= 0 && b.getSize() > 0;)
        {
            auto* d = static_cast<juce::uint8*> (b.getData());
            const auto size = (int) b.getSize();
            const auto anywhere = random.nextInt (size);
            const auto nearStart = random.nextInt (juce::jmin (size, 256));
            const auto was = [&] (const char* name, bool rewrites)
            {
                mutant.damage = mutations == 1 ? name : "mixed";
                mutant.steps.add (name);
                mutant.rewroteBytes = mutant.rewroteBytes || rewrites;
            };

            switch (random.nextInt (10))
            {
                case 0:
                    was ("bit-flips", true);
                    for (int k = 1 + random.nextInt (8); --k >= 0;)
                        d[random.nextInt (size)] ^= (juce::uint8) (1 << random.nextInt (8));
                    break;
                case 1:
                    was ("truncated", false);
                    b.setSize ((size_t) random.nextInt (size), false);
                    break;
                case 2:   // either byte order
                case 3:
                {
                    was ("field-extreme", true);
                    const auto at = fields.empty() || random.nextInt (4) == 0 ? (size_t) nearStart
                                                                              : fields[(size_t) random.nextInt ((int) fields.size())];
                    auto v = extremes[random.nextInt ((int) std::size (extremes))];
                    const auto width = 1 << random.nextInt (3);   // 1, 2 or 4 bytes
                    const auto bigEndian = random.nextBool();
                    for (int k = 0; k < width && at + (size_t) k < (size_t) size; ++k)
                        d[at + (size_t) k] = (juce::uint8) (v >> (8 * (bigEndian ? width - 1 - k : k)));
                    break;
                }
                case 4:
                    was ("bytes-removed", true);
                    b.removeSection ((size_t) anywhere, (size_t) (1 + random.nextInt (64)));
                    break;
                case 5:
                {
                    was ("bytes-inserted", true);
                    juce::MemoryBlock junk ((size_t) (1 + random.nextInt (64)));
                    for (size_t k = 0; k < junk.getSize(); ++k)
                        junk[k] = (char) random.nextInt (256);
                    b.insert (junk.getData(), junk.getSize(), (size_t) anywhere);
                    break;
                }
                case 7:   // zeroed, or scrambled
                {
                    was ("stretch-damaged", true);
                    const auto length = juce::jmin (size - anywhere, 256 << random.nextInt (8));
                    const auto zeroed = random.nextBool();
                    for (int k = 0; k < length; ++k)
                        d[anywhere + k] = zeroed ? 0 : (juce::uint8) random.nextInt (256);
                    break;
                }
                case 8:   // as `cat` joins them (after a cut, its bytes may take the place of the audio lost)
                    was ("joined", mutant.steps.contains ("truncated"));
                    b.append (other.getData(), other.getSize());
                    ++mutant.joins;
                    break;
                default:
                {
                    was ("byte-run", true);
                    const auto value = (juce::uint8) (random.nextBool() ? 0xff : 0x00);
                    for (int k = 0, n = 1 + random.nextInt (32); k < n && anywhere + k < size; ++k)
                        d[anywhere + k] = value;
                    break;
                }
            }
        }
        return mutant;
    }

    enum class Structural
    {
        cutAfterUnit, cutInUnit, unitsDeleted, unitRepeated, unitsSwapped, frameSpliced,   // FLAC, MP3, Ogg
        cutAtSampleFrame, secondAudioChunk, audioBytesDeleted                              // WAV, AIFF
    };

    std::vector<Structural> structuralDamageFor (const juce::String& extension)
    {
        using S = Structural;
        if (extension == ".flac")
            return { S::cutAfterUnit, S::cutInUnit, S::unitsDeleted, S::unitRepeated, S::unitsSwapped, S::frameSpliced };
        if (extension == ".mp3" || extension == ".ogg")
            return { S::cutAfterUnit, S::cutInUnit, S::unitsDeleted, S::unitRepeated, S::unitsSwapped };
        return { S::cutAtSampleFrame, S::secondAudioChunk, S::audioBytesDeleted };
    }

    juce::String nameOf (Structural s, const juce::String& extension)
    {
        const juce::String unit (extension == ".ogg" ? "page" : "frame");
        switch (s)
        {
            case Structural::cutAfterUnit:      return "cut-after-" + unit;
            case Structural::cutInUnit:         return "cut-in-" + unit;
            case Structural::unitsDeleted:      return unit + "s-deleted";
            case Structural::unitRepeated:      return unit + "-repeated";
            case Structural::unitsSwapped:      return unit + "s-swapped";
            case Structural::frameSpliced:      return "frame-spliced";
            case Structural::cutAtSampleFrame:  return "cut-at-sample-frame";
            case Structural::secondAudioChunk:  return "second-audio-chunk";
            case Structural::audioBytesDeleted: return "audio-bytes-deleted";
        }
        return {};
    }

    juce::MemoryBlock copyOf (const juce::MemoryBlock& b, const Span& s) { return { bytesOf (b) + s.start, s.size }; }

    void replace (juce::MemoryBlock& b, const Span& s, const juce::MemoryBlock& with)
    {
        b.removeSection (s.start, s.size);
        b.insert (with.getData(), with.getSize(), s.start);
    }

    // WAV and AIFF: the audio cut at a whole sample frame; a second chunk of
    // audio (whole frames of the first) appended, as a writer appends one,
    // the container's size grown with it where it is filled in; or bytes
    // taken out of the audio with the chunk's size left as it was.
    bool damagePcm (Structural s, juce::MemoryBlock& b, juce::Random& random)
    {
        const auto pcm = pcmAudioOf (b);
        if (! pcm || pcm->audio.size < 2)
            return false;
        const auto frames = (int) juce::jmin<size_t> (pcm->audio.size / pcm->frameBytes, 0x7fffffff);
        switch (s)
        {
            case Structural::cutAtSampleFrame:
                b.setSize (pcm->audio.start + pcm->frameBytes * (size_t) random.nextInt (frames));
                return true;
            case Structural::audioBytesDeleted:
            {
                const auto n = (size_t) (1 + random.nextInt ((int) juce::jmin<size_t> (4096, pcm->audio.size - 1)));
                b.removeSection (pcm->audio.start + (size_t) random.nextInt ((int) (pcm->audio.size - n + 1)), n);
                return true;
            }
            case Structural::secondAudioChunk:
            {
                const auto aiff = isAiff (b);
                const auto count = (size_t) (1 + random.nextInt (frames));
                const Span audio { pcm->audio.start + pcm->frameBytes * (size_t) random.nextInt (frames - (int) count + 1), pcm->frameBytes * count };
                const auto extra = aiff ? size_t { 8 } : size_t { 0 };   // SSND's offset and block size, both 0

                juce::MemoryBlock chunk (8 + extra);
                std::memcpy (chunk.getData(), aiff ? "SSND" : "data", 4);
                put32 (static_cast<juce::uint8*> (chunk.getData()) + 4, (juce::uint32) (extra + audio.size), aiff);
                chunk.append (bytesOf (b) + audio.start, audio.size);
                if (chunk.getSize() % 2 != 0)
                    chunk.append ("", 1);
                b.append (chunk.getData(), chunk.getSize());

                auto* d = static_cast<juce::uint8*> (b.getData());
                if ((aiff ? be32 (d + 4) : le32 (d + 4)) != 0xffffffff)
                    put32 (d + 4, (juce::uint32) (b.getSize() - 8), aiff);
                return true;
            }
            default:
                return false;
        }
    }

    // Applies one class of structural damage to `b`; false when the seed has
    // too few units for it (then the file gets random mutations instead).
    bool damageStructure (Structural s, juce::MemoryBlock& b, const Seed& seed, const std::vector<Seed>& seeds, juce::Random& random)
    {
        if (seed.extension != ".flac" && seed.extension != ".mp3" && seed.extension != ".ogg")
            return damagePcm (s, b, random);

        const auto units = unitsOf (b, seed.extension);
        const auto& u = units.spans;
        // An audio unit with at least `after` audio units following it.
        const auto pick = [&] (int after) { return units.firstAudio + (size_t) random.nextInt (units.audio() - after); };
        switch (s)
        {
            case Structural::cutAfterUnit:
                if (units.audio() < 2)
                    return false;
                b.setSize (u[pick (1)].end());
                return true;
            case Structural::cutInUnit:
            {
                if (units.audio() < 1)
                    return false;
                const auto& unit = u[pick (0)];
                b.setSize (unit.start + 1 + (size_t) random.nextInt ((int) unit.size - 1));
                return true;
            }
            case Structural::unitsDeleted:
            {
                if (units.audio() < 1)
                    return false;
                const auto k = pick (0);
                const auto last = juce::jmin (u.size(), k + 1 + (size_t) random.nextInt (3)) - 1;
                b.removeSection (u[k].start, u[last].end() - u[k].start);
                return true;
            }
            case Structural::unitRepeated:
            {
                if (units.audio() < 1)
                    return false;
                const auto& unit = u[pick (0)];
                const auto copy = copyOf (b, unit);
                b.insert (copy.getData(), copy.getSize(), unit.end());
                return true;
            }
            case Structural::unitsSwapped:
            {
                if (units.audio() < 2)
                    return false;
                const auto k = pick (1);
                auto both = copyOf (b, u[k + 1]);
                both.append (bytesOf (b) + u[k].start, u[k].size);
                replace (b, { u[k].start, u[k].size + u[k + 1].size }, both);
                return true;
            }
            case Structural::frameSpliced:
            {
                // Another file's frame in place of one of these: half the
                // time the one at the same place, whose number fits too.
                std::vector<const Seed*> partners;
                for (const auto& other : seeds)
                    if (&other != &seed && other.extension == ".flac" && flacLayout (other.bytes) == flacLayout (seed.bytes))
                        partners.push_back (&other);
                if (partners.empty() || units.audio() < 1)
                    return false;
                const auto& partner = partners[(size_t) random.nextInt ((int) partners.size())]->bytes;
                const auto theirs = flacFrames (partner);
                if (theirs.empty())
                    return false;
                const auto k = pick (0);
                const auto j = k < theirs.size() && random.nextBool() ? k : (size_t) random.nextInt ((int) theirs.size());
                replace (b, u[k], copyOf (partner, theirs[j]));
                return true;
            }
            default:
                return false;
        }
    }

    // Half the files get one class of structural damage their format can
    // take, the rest random mutations.
    Mutant damage (const Seed& seed, const Seed& other, const std::vector<Seed>& seeds, juce::Random& random)
    {
        if (random.nextBool())
        {
            const auto classes = structuralDamageFor (seed.extension);
            const auto s = classes[(size_t) random.nextInt ((int) classes.size())];
            // (An MP3 counts its frames, but nothing states their order.)
            Mutant mutant { .bytes = seed.bytes, .damage = nameOf (s, seed.extension),
                            .rewroteBytes = s == Structural::unitsSwapped && seed.extension == ".mp3" };
            if (damageStructure (s, mutant.bytes, seed, seeds, random))
                return mutant;
        }
        return mutate (seed.bytes, other.bytes, random);
    }

    //==============================================================================

    struct Counts { int tried = 0, loaded = 0, refused = 0, exported = 0, accepted = 0; };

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

    juce::int64 framesOf (const OvAnalysis& a) { return (juce::int64) std::llround (a.lengthSeconds * a.sampleRate); }

    // How a loaded mutant reads other than its seed: another length in
    // frames, or other readings (rate, channels, a maximum, a 10 ms point);
    // empty when it reads exactly as the seed. `joinedLengths` are the
    // lengths of the seed with the other files joined on, which may be read
    // as one with it. Where the damage rewrote bytes in a format that
    // carries no check over its audio (WAV, AIFF, MP3), other samples may be
    // all that is left to find, so only the length must hold.
    juce::String howItDiffers (const OvAnalysis& mutant, const OvAnalysis& seed, const std::vector<juce::int64>& joinedLengths, bool lengthOnly)
    {
        const auto frames = framesOf (mutant), seedFrames = framesOf (seed);
        if (frames != seedFrames)
        {
            if (std::find (joinedLengths.begin(), joinedLengths.end(), frames) != joinedLengths.end())
                return {};
            return "length " + juce::String (frames) + " frames, seed " + juce::String (seedFrames);
        }
        if (lengthOnly)
            return {};
        if (mutant.sampleRate != seed.sampleRate || mutant.fileChannels != seed.fileChannels)
            return juce::String (mutant.sampleRate) + " Hz " + juce::String (mutant.fileChannels) + " channels, seed "
                 + juce::String (seed.sampleRate) + " Hz " + juce::String (seed.fileChannels);
        for (int m = 0; m < OvMeasure::count; ++m)
            if (mutant.maxima[(size_t) m] != seed.maxima[(size_t) m])
                return juce::String::formatted ("%s %.9g, seed %.9g", OvMeasure::rows[m].title, (double) mutant.maxima[(size_t) m], (double) seed.maxima[(size_t) m]);
        // Equal maxima can hide frames in another order: the 10 ms series cannot.
        for (int m = 0; m < OvMeasure::count; ++m)
            for (int i = 0; i < juce::jmin (mutant.numPoints, seed.numPoints); ++i)
                if (mutant.series[(size_t) m][(size_t) i] != seed.series[(size_t) m][(size_t) i])
                    return "same maxima, " + juce::String (OvMeasure::rows[m].title) + " differs at " + juce::String (i * mutant.secondsPerPoint, 2) + " s";
        return {};
    }

    bool audioIsUnchecked (const juce::String& extension) { return extension != ".flac" && extension != ".ogg"; }

    // Loads `file` through a real processor on `threads` threads; false when
    // the load did not end within the limit.
    bool load (const juce::File& file, int threads, int timeoutSeconds, std::unique_ptr<OrvaneAudioProcessor>& p)
    {
        p = std::make_unique<OrvaneAudioProcessor> (OrvaneAudioProcessor::GlobalSettings::ignore);
        p->loadThreads = threads;
        p->prepareToPlay (44100.0, 512);
        p->requestLoad (file);
        if (! ovtest::pumpMessagesUntil ([&p] { return ! p->busy && ! p->isThreadRunning(); }, timeoutSeconds * 1000))
            return false;
        ovtest::pumpMessages (1);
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
    auto seeds = makeSeeds (work.getChildFile ("seeds").createDirectory() ? work.getChildFile ("seeds") : work);
    if (seeds.empty())
    {
        std::fprintf (stderr, "no seed files could be made\n");
        return 2;
    }

    // What each seed reads as, for its mutants to be held to.
    juce::StringArray unstated;
    for (auto& seed : seeds)
    {
        const auto file = work.getChildFile ("current" + seed.extension);
        file.replaceWithData (seed.bytes.getData(), seed.bytes.getSize());
        std::unique_ptr<OrvaneAudioProcessor> p;
        if (load (file, 1, timeoutSeconds, p))
            seed.reading = p->getAnalysis();
        if (seed.reading == nullptr)
            std::printf ("seed %s does not load: its mutants are not compared with it\n", seed.name.toRawUTF8());
        seed.statesLength = statesItsLength (seed);
        if (! seed.statesLength)
            unstated.add (seed.name);
    }
    std::printf ("seeds that do not state their length (any length allowed): %s\n", unstated.joinIntoString (" ").toRawUTF8());

    juce::Random random (seedNumber);
    std::map<juce::String, Counts> counts;
    std::map<std::pair<juce::String, juce::String>, Counts> byDamage;   // by format and class of damage
    const auto exportTarget = work.getChildFile ("export.wav");
    int accepted = 0;

    for (int run = 0; run < runs; ++run)
    {
        const auto& seed = seeds[(size_t) (run % (int) seeds.size())];
        const auto& other = seeds[(size_t) random.nextInt ((int) seeds.size())];
        const auto mutant = damage (seed, other, seeds, random);
        const auto file = work.getChildFile ("current" + seed.extension);
        file.replaceWithData (mutant.bytes.getData(), mutant.bytes.getSize());
        auto& c = counts[seed.name];
        auto& d = byDamage[{ seed.extension.substring (1), mutant.damage }];
        ++c.tried;
        ++d.tried;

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
            if (! load (file, threads, timeoutSeconds, last))
            {
                std::fprintf (stderr, "HANG (load over %d s): %s\n", timeoutSeconds, keep ("hang").toRawUTF8());
                std::fflush (stderr);
                std::_Exit (3);
            }
            analyses[threads - 1] = last->getAnalysis();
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
            ++d.refused;
            continue;
        }
        ++c.loaded;
        ++d.loaded;

        // An MP3's header counts its frames where the file is not longer by
        // far (MP3s joined end to end have a header that counts the first
        // one's alone); its encoder's delay and padding may be among the
        // bytes rewritten, which only shape the length.
        const auto mp3Unstated = seed.extension == ".mp3" && (mutant.joins > 0 || mutant.rewroteBytes || ! mp3CountHolds (mutant.bytes));
        // A WAV or AIFF whose header was changed states what it now says,
        // which may be another length, honestly read.
        const auto seedPcm = pcmAudioOf (seed.bytes);
        const auto pcmHeaderChanged = seedPcm.has_value()
            && (mutant.bytes.getSize() < seedPcm->audio.start || std::memcmp (mutant.bytes.getData(), seed.bytes.getData(), seedPcm->audio.start) != 0);
        // A file joined on may be all that reads, the seed's damaged bytes
        // before it stepped over (as before an MP3's first frame): then it
        // reads exactly as that file.
        const auto readsAsJoined = mutant.joins > 0 && other.reading != nullptr
            && howItDiffers (*analyses[1], *other.reading, {}, false).isEmpty();
        if (seed.statesLength && seed.reading != nullptr && ! mp3Unstated && ! pcmHeaderChanged && ! readsAsJoined)
        {
            std::vector<juce::int64> joinedLengths;
            if (other.reading != nullptr && other.reading->sampleRate == seed.reading->sampleRate)
                for (int j = 1; j <= mutant.joins; ++j)
                    joinedLengths.push_back (framesOf (*seed.reading) + j * framesOf (*other.reading));
            // (A FLAC frame of another stream in place of one whose number it
            // shares passes every check but the stream's MD5, which is not
            // taken: it would cost half again the time of the analysis.)
            const auto lengthOnly = (mutant.rewroteBytes && audioIsUnchecked (seed.extension)) || mutant.damage == "frame-spliced";
            const auto difference = howItDiffers (*analyses[1], *seed.reading, joinedLengths, lengthOnly);
            if (difference.isNotEmpty())
            {
                ++accepted;
                ++c.accepted;
                ++d.accepted;
                const auto steps = mutant.steps.size() > 1 ? " (after " + mutant.steps.joinIntoString (", ") + ")" : juce::String();
                std::fprintf (stderr, "ACCEPTED %s %s: %s%s: %s\n", mutant.damage.toRawUTF8(), seed.name.toRawUTF8(),
                              difference.toRawUTF8(), steps.toRawUTF8(), keep ("accepted").toRawUTF8());
                std::fflush (stderr);
            }
        }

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
        std::printf ("%-18s tried %5d  loaded %5d  refused %5d  exported %5d  accepted %5d\n",
                     name.toRawUTF8(), c.tried, c.loaded, c.refused, c.exported, c.accepted);
        total += c.tried;
    }
    for (const auto& [key, c] : byDamage)
        std::printf ("damage %-5s %-20s tried %5d  loaded %5d  refused %5d  accepted %5d\n",
                     key.first.toRawUTF8(), key.second.toRawUTF8(), c.tried, c.loaded, c.refused, c.accepted);
    std::printf ("files tried: %d, crashes: 0, hangs: 0, loaded with another length or readings than their seed's: %d\n", total, accepted);
    return accepted > 0 ? 5 : 0;
}
