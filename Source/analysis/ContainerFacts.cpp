/*
 * Reads what WAV, AIFF, Ogg, FLAC and MP3 containers say about their audio by parsing their bytes
 * directly, with every access going through OvFileBytes::read at an explicit offset. ovChunkFacts
 * walks RIFF/AIFF chunks, and ovOggBreak checks each Ogg stream's page sequence. ovEndBeforeTags
 * strips trailing tags, and ovFlacFrameEndsAt checks whether a FLAC frame's CRC closes at a given
 * end. ovMpegFrame decodes one MPEG header, and ovMpegStart and ovIsWholeFrames build on it.
 * ovAfterId3v2 supplies the starting offset for both the Ogg walk and the MP3 start. No state is
 * shared between calls except the CRC table, which is built once on first use.
 */
#include "analysis/ContainerFacts.h"

#include <algorithm>
#include <array>
#include <vector>
#include <cstring>
#include <map>

#include <unistd.h>

bool OvFileBytes::read (juce::int64 at, void* into, int n) const
{
    // Refuses negative offsets or counts and any range reaching past the recorded size, so a short
    // file gives false rather than a partial read.
    if (at < 0 || n < 0 || at + n > size)
        return false;
    auto* out = static_cast<char*> (into);
    while (n > 0)
    {
        // pread may return fewer bytes than asked, so the loop keeps reading until n is used up; a
        // return of 0 (end of file) or -1 (error) ends it with false.
        const auto got = ::pread (fd, out, (size_t) n, (off_t) at);
        if (got <= 0)
            return false;
        out += got;
        at += got;
        n -= (int) got;
    }
    return true;
}

namespace
{
    uint32_t le32 (const uint8_t* b) { return (uint32_t) b[0] | (uint32_t) b[1] << 8 | (uint32_t) b[2] << 16 | (uint32_t) b[3] << 24; }
    uint32_t be32 (const uint8_t* b) { return (uint32_t) b[3] | (uint32_t) b[2] << 8 | (uint32_t) b[1] << 16 | (uint32_t) b[0] << 24; }
    juce::int64 le64 (const uint8_t* b) { return (juce::int64) ((uint64_t) le32 (b) | (uint64_t) le32 (b + 4) << 32); }
    // Compares only strlen(id) bytes with no terminator, so the caller must already hold that many
    // bytes at b.
    bool is (const uint8_t* b, const char* id) { return std::memcmp (b, id, std::strlen (id)) == 0; }

    // A walk stops after this many chunks or pages past the audio: a file
    // of nothing but empty chunks must not take longer to check than to read.
    constexpr int maxStepsAfterAudio = 100000;
}

//==============================================================================
OvChunkFacts ovChunkFacts (const OvFileBytes& file, bool aiff)
{
    OvChunkFacts facts;
    facts.aiff = aiff;

    uint8_t head[12];
    if (! file.read (0, head, 12))
        return facts;
    // AIFF is always big-endian, and a RIFX header marks a big-endian WAV; the form type at bytes
    // 8 to 11 is not checked.
    const auto bigEndian = facts.bigEndian = aiff || is (head, "RIFX");
    const auto sixtyFour = ! aiff && (is (head, "RF64") || is (head, "BW64"));
    const auto word = [bigEndian] (const uint8_t* b) { return bigEndian ? be32 (b) : le32 (b); };

    juce::int64 ds64Data = -1;
    int stepsAfterAudio = 0;
    // Each step needs at least an 8-byte chunk header inside the file. Only chunks after the audio
    // count toward the step limit.
    for (juce::int64 at = 12; at + 8 <= file.size && stepsAfterAudio < maxStepsAfterAudio;)
    {
        uint8_t chunk[8];
        if (! file.read (at, chunk, 8))
            break;
        const auto size = (juce::int64) word (chunk + 4);
        const auto body = at + 8;
        if (facts.dataStart >= 0)
            ++stepsAfterAudio;

        const auto isData = aiff ? is (chunk, "SSND") : is (chunk, "data");
        // A second data (or SSND) chunk is recorded and the walk ends there, because nothing after
        // it is needed.
        if (isData && facts.dataStart >= 0)
        {
            facts.secondData = at;
            break;
        }

        // Chunk bodies are padded to an even length. For example, size 7 at body 20 gives next =
        // 20 + 7 + 1 = 28.
        juce::int64 next = body + size + (size & 1);
        if (isData && aiff)
        {
            uint8_t offset[4];
            if (! file.read (body, offset, 4))
                break;
            // The SSND body starts with a 4-byte offset and a 4-byte block size, and the audio
            // comes after the offset's bytes. For example, an offset of 0 puts the audio at body +
            // 8.
            facts.dataStart = body + 8 + be32 (offset);
            // A size of 0 means no size was stated. Otherwise the bytes are the size minus those 8
            // header bytes and the offset, and never go below 0.
            facts.dataBytes = size == 0 ? -1 : std::max ((juce::int64) 0, size - 8 - (juce::int64) be32 (offset));
        }
        else if (isData)
        {
            facts.dataStart = body;
            const auto unstated = size == 0 || size == 0xffffffff;
            // In RF64 or BW64, 0xffffffff defers to the ds64 chunk's 64-bit data size, which is
            // only known if ds64 came earlier. Otherwise ds64Data is still -1 and the walk stops.
            facts.dataBytes = sixtyFour && size == 0xffffffff ? ds64Data : (unstated ? -1 : size);
            if (facts.dataBytes < 0)
                break;   // the audio runs to the end of the file: nothing after it to walk
            // Advances by the resolved size rather than the 32-bit field, so RF64 audio past 4 GB
            // is skipped correctly.
            next = body + facts.dataBytes + (facts.dataBytes & 1);
        }
        else if (aiff && is (chunk, "COMM"))
        {
            uint8_t comm[6];
            // COMM starts with a 2-byte channel count, and the 4-byte frame count follows it.
            if (file.read (body, comm, 6))
                facts.commFrames = be32 (comm + 2);
        }
        else if (! aiff && is (chunk, "fmt ") && facts.formatTag == 0)
        {
            // Zero-filled so that a fmt chunk shorter than 26 bytes leaves its missing fields at
            // 0. The read still fails if the chunk runs past the end of the file.
            uint8_t fmt[26] {};
            if (file.read (body, fmt, (int) std::min ((juce::int64) sizeof (fmt), size)))
            {
                const auto half = [&] (int i) { return bigEndian ? (int) fmt[i] << 8 | fmt[i + 1] : (int) fmt[i + 1] << 8 | fmt[i]; };
                facts.formatTag = half (0);
                // Offset 14 holds bits per sample, and offset 0 holds the format tag.
                facts.validBits = half (14);
                // An extensible header (0xfffe) has valid bits at 18 and the subformat GUID at 24.
                // A PCM subformat therefore yields formatTag 1, and validBits 0 there keeps the
                // plain bits per sample.
                if (facts.formatTag == 0xfffe && size >= 26)
                {
                    facts.validBits = half (18) != 0 ? half (18) : facts.validBits;
                    facts.formatTag = half (24);   // the first two bytes of the subformat's GUID
                }
            }
        }
        else if (sixtyFour && is (chunk, "ds64"))
        {
            uint8_t sizes[16];
            // The ds64 body holds the RIFF size in bytes 0 to 7 and the data size in bytes 8 to
            // 15.
            if (file.read (body, sizes, 16))
                ds64Data = le64 (sizes + 8);
        }
        at = next;
    }
    return facts;
}

//==============================================================================
namespace
{
    // An Ogg page's header: where it is, what it says.
    struct OggPage
    {
        juce::int64 at = 0, end = 0, granule = -1;
        uint32_t serial = 0, sequence = 0;
        bool last = false;   // the stream's end-of-stream mark
    };

    enum class PageRead { page, notAPage, cutShort };

    PageRead readPage (const OvFileBytes& file, juce::int64 at, juce::int64 end, OggPage& page)
    {
        uint8_t head[27];
        // If at least 4 bytes remain and they are not the capture pattern, the position is not a
        // page. If fewer than 4 bytes remain, the data counts as a page cut short.
        if (at + 4 <= end && file.read (at, head, 4) && ! is (head, "OggS"))
            return PageRead::notAPage;
        if (at + 27 > end)
            return PageRead::cutShort;
        if (! file.read (at, head, 27))
            return PageRead::notAPage;
        if (! is (head, "OggS"))
            return PageRead::notAPage;
        uint8_t lacing[255];
        // Byte 26 gives the number of lacing values, at most 255, and their sum is the body
        // length.
        const int segments = head[26];
        if (! file.read (at + 27, lacing, segments))
            return PageRead::cutShort;
        juce::int64 body = 0;
        for (int i = 0; i < segments; ++i)
            body += lacing[i];
        page.at = at;
        page.end = at + 27 + segments + body;
        // Bytes 6 to 13 hold the granule; an all-ones value comes out as -1, meaning no packet
        // ends on this page. Serial is at 14, sequence at 18, and bit 4 of header byte 5 is the
        // end-of-stream flag.
        page.granule = le64 (head + 6);
        page.serial = le32 (head + 14);
        page.sequence = le32 (head + 18);
        page.last = (head[5] & 4) != 0;
        // A page whose body runs past end is still filled in but reported as cut short.
        return page.end <= end ? PageRead::page : PageRead::cutShort;
    }
}

OvOggBreak ovOggBreak (const OvFileBytes& file, juce::int64 end)
{
    struct Stream
    {
        uint32_t next = 0;
        juce::int64 granule = -1;   // of the last page that ended a packet
        bool ended = false;
    };
    std::map<uint32_t, Stream> streams;
    juce::int64 lastGranule = -1;   // of the first stream, for a cut that belongs to no page

    OggPage page;
    // Starts after any ID3v2 tag. The page cap is 100 times the chunk step limit, so a file of
    // tiny pages still finishes.
    for (juce::int64 at = ovAfterId3v2 (file), pages = 0; at < end && pages < (juce::int64) maxStepsAfterAudio * 100; ++pages)
    {
        // (Bytes that are not a page where one should be: the demuxer would
        // step over them to the next page it finds.)
        const auto read = readPage (file, at, end, page);
        if (read == PageRead::cutShort)
            return { OvOggBreak::cutShort, lastGranule };
        if (read == PageRead::notAPage)
            return { OvOggBreak::notAPage, lastGranule };

        const auto known = streams.find (page.serial);
        if (known != streams.end())
        {
            auto& s = known->second;
            // For a known serial: one below the expected sequence means the page repeats the last
            // one, and further below means out of order. Above expected calls for a look at the
            // page that follows.
            if (page.sequence != s.next)
            {
                if (page.sequence + 1 == s.next)
                    return { OvOggBreak::repeated, s.granule };
                if (page.sequence < s.next)
                    return { OvOggBreak::outOfOrder, s.granule };

                // Further on than expected: the one expected comes next
                // when two pages were swapped; otherwise it is missing.
                OggPage after;
                const auto swapped = readPage (file, page.end, end, after) == PageRead::page && after.serial == page.serial
                                     && after.sequence == s.next;
                return { swapped ? OvOggBreak::outOfOrder : OvOggBreak::missing, s.granule };
            }
        }

        // The first page of any serial is accepted whatever its sequence number, and it sets the
        // sequence expected next.
        auto& s = streams[page.serial];
        s.next = page.sequence + 1;
        s.ended = page.last;
        if (page.granule >= 0)
        {
            s.granule = page.granule;
            // lastGranule follows the stream's granules only while a single serial has been seen.
            // After a second stream appears, it keeps its last value.
            if (streams.size() == 1)
                lastGranule = page.granule;
        }
        at = page.end;
    }

    // Every stream marks its last page: one that does not was cut after a
    // whole page.
    for (const auto& [serial, s] : streams)
        if (! s.ended)
            return { OvOggBreak::cutShort, lastGranule };
    return {};
}

//==============================================================================
juce::int64 ovEndBeforeTags (const OvFileBytes& file)
{
    auto end = file.size;
    const auto endsWith = [&] (juce::int64 from, const char* text)
    {
        const auto n = (int) std::strlen (text);
        char got[16];
        return from >= n && file.read (from - n, got, n) && std::memcmp (got, text, (size_t) n) == 0;
    };

    // Tags are peeled off the end one at a time until none matches, so ID3v1, APE and Lyrics3 can
    // be stacked in any order.
    for (bool found = true; found && end > 0;)
    {
        found = false;
        uint8_t footer[32];
        // An ID3v1 tag is a fixed 128 bytes starting with "TAG".
        if (end >= 128 && file.read (end - 128, footer, 3) && is (footer, "TAG"))
        {
            end -= 128;   // ID3v1
            found = true;
        }
        else if (end >= 32 && file.read (end - 32, footer, 32) && is (footer, "APETAGEX"))
        {
            // The APE footer gives the tag size at 12, which includes the footer but not the
            // header. Bit 31 of the flags at 20 adds a 32-byte header; for example, size 100 with
            // a header removes 132 bytes.
            const auto bytes = (juce::int64) le32 (footer + 12) + ((le32 (footer + 20) & 0x80000000u) != 0 ? 32 : 0);
            if (bytes >= 32 && bytes <= end)
            {
                end -= bytes;
                found = true;
            }
        }
        else if (endsWith (end, "LYRICS200"))
        {
            char digits[7] {};
            // Lyrics3 v2 ends with a 6-digit size followed by "LYRICS200", and those 15 bytes are
            // not counted in the size. The zeroed seventh byte terminates the digits.
            const auto bytes = file.read (end - 15, digits, 6) ? (juce::int64) juce::String (digits).getLargeIntValue() + 15 : 0;
            // The stated size must reach back to a "LYRICSBEGIN" that fits inside the file.
            if (bytes > 15 + 11 && bytes <= end && endsWith (end - bytes + 11, "LYRICSBEGIN"))
            {
                end -= bytes;
                found = true;
            }
        }
        else if (endsWith (end, "LYRICSEND"))
        {
            // (Version 1 gives no size: its start is searched for, within
            // the 5100 bytes it may hold.)
            constexpr int most = 5100 + 11 + 9;
            // Version 1 holds at most 5100 bytes of lyrics, plus an 11-byte begin mark and a
            // 9-byte end mark.
            const auto from = std::max ((juce::int64) 0, end - most);
            juce::HeapBlock<char> tail ((size_t) (end - from));
            // The search runs backward from the last place a begin mark could fit, so the latest
            // "LYRICSBEGIN" is the one chosen.
            if (file.read (from, tail.get(), (int) (end - from)))
                for (auto i = end - from - 9 - 11; i >= 0; --i)
                    if (std::memcmp (tail.get() + i, "LYRICSBEGIN", 11) == 0)
                    {
                        end = from + i;
                        found = true;
                        break;
                    }
        }
    }
    return end;
}

bool ovFlacFrameEndsAt (const OvFileBytes& file, juce::int64 end)
{
    // The last frame starts at one of the last sync codes before `end`; the
    // CRC-16 of a whole frame, its own checksum included, is 0. (A frame
    // holds at most a few hundred kilobytes in practice.)
    constexpr int window = 1 << 20;
    const auto from = std::max ((juce::int64) 0, end - window);
    std::vector<uint8_t> tail ((size_t) (end - from));
    if (end <= from || ! file.read (from, tail.data(), (int) tail.size()))
        return false;

    // An MSB-first CRC-16 table for polynomial 0x8005 with initial value 0, as FLAC frames use. It
    // is built once, on the first call.
    static const auto table = []
    {
        std::array<uint16_t, 256> t {};
        for (int i = 0; i < 256; ++i)
        {
            uint16_t c = (uint16_t) (i << 8);
            for (int k = 0; k < 8; ++k)
                c = (uint16_t) ((c & 0x8000) != 0 ? (c << 1) ^ 0x8005 : c << 1);
            t[(size_t) i] = c;
        }
        return t;
    }();

    for (auto i = (juce::int64) tail.size() - 2; i >= 0; --i)
    {
        // A FLAC frame sync is 0xFF followed by 0xF8 or 0xF9, where the low bit is the blocking
        // strategy.
        if (tail[(size_t) i] != 0xff || (tail[(size_t) i + 1] & 0xfe) != 0xf8)
            continue;
        uint16_t crc = 0;
        for (auto k = (size_t) i; k < tail.size(); ++k)
            crc = (uint16_t) ((crc << 8) ^ table[(size_t) ((crc >> 8) ^ tail[k])]);
        // The scan runs from end backward, so the match found is the latest candidate whose bytes
        // up to end, trailing CRC included, leave a remainder of 0.
        if (crc == 0)
            return true;
    }
    return false;
}

//==============================================================================
std::optional<OvMpegFrame> ovMpegFrame (const uint8_t* h)
{
    // Checks the 11-bit frame sync.
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return std::nullopt;
    const auto version = (h[1] >> 3) & 3;   // 0: MPEG-2.5, 2: MPEG-2, 3: MPEG-1
    const auto layer = 4 - ((h[1] >> 1) & 3);
    const auto bitrateIndex = h[2] >> 4;
    const auto rateIndex = (h[2] >> 2) & 3;
    // Version bits 01, layer bits 00, bitrate index 0 or 15, and rate index 3 are all rejected.
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;   // reserved, or free format (whose size no header gives)

    static constexpr int kbps[5][15] {
        { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },   // MPEG-1 layer I
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },      // MPEG-1 layer II
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },       // MPEG-1 layer III
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },      // MPEG-2 and 2.5 layer I
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },           // MPEG-2 and 2.5 layers II and III
    };
    static constexpr int rates[3] { 44100, 48000, 32000 };

    const auto mpeg1 = version == 3;
    // MPEG-1 uses a row per layer, while MPEG-2 and 2.5 share two rows. For example, MPEG-1 layer
    // III with index 9 gives 128000.
    const auto bitrate = 1000 * kbps[mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4)][bitrateIndex];
    // MPEG-2 halves the MPEG-1 rates and 2.5 quarters them. For example, rate index 0 gives 44100,
    // 22050 or 11025.
    const auto rate = rates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    const auto padding = (h[2] >> 1) & 1;

    OvMpegFrame f;
    f.layer = layer;
    f.sampleRate = rate;
    f.samples = layer == 1 ? 384 : (layer == 2 || mpeg1 ? 1152 : 576);
    f.bytes = layer == 1 ? (12 * bitrate / rate + padding) * 4 : f.samples / 8 * bitrate / rate + padding;
    return f;
}

juce::int64 ovAfterId3v2 (const OvFileBytes& file)
{
    uint8_t id3[10];
    if (! file.read (0, id3, 10) || ! is (id3, "ID3"))
        return 0;
    // The tag size is 28-bit syncsafe, taking 7 bits from each of bytes 6 to 9. For example, 00 00
    // 02 01 gives 257.
    const auto size = (juce::int64) (id3[6] & 0x7f) << 21 | (id3[7] & 0x7f) << 14 | (id3[8] & 0x7f) << 7 | (id3[9] & 0x7f);
    // The 10-byte header is added, plus a 10-byte footer when flag 0x10 is set; the example above
    // returns 267.
    return 10 + size + ((id3[5] & 0x10) != 0 ? 10 : 0);
}

OvMpegStart ovMpegStart (const OvFileBytes& file)
{
    OvMpegStart start;
    start.firstFrame = ovAfterId3v2 (file);

    // The Xing or Info header follows the side information; VBRI sits 32
    // bytes after the frame header.
    uint8_t frame[64];
    if (! file.read (start.firstFrame, frame, (int) sizeof (frame)))
        return start;
    const auto first = ovMpegFrame (frame);
    if (! first.has_value() || first->layer != 3)
        return start;
    const auto mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const auto mono = (frame[3] >> 6) == 3;
    // The side information is 32 or 17 bytes for MPEG-1 (stereo or mono) and 17 or 9 for MPEG-2
    // and 2.5. For example, MPEG-1 stereo puts Xing at byte 36, which stays well inside the 64
    // bytes read.
    const auto xingAt = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (is (frame + xingAt, "Xing") || is (frame + xingAt, "Info"))
    {
        const auto flags = be32 (frame + xingAt + 4);
        auto field = frame + xingAt + 8;
        if ((flags & 1) != 0)
        {
            start.statedFrames = be32 (field);
            field += 4;
        }
        // The byte count follows the frame count only when flag bit 0 is also set.
        if ((flags & 2) != 0)
            start.statedBytes = be32 (field);
    }
    else if (is (frame + 36, "VBRI") && frame[40] == 0 && frame[41] == 1)
    {
        // VBRI (version 1 at bytes 40 and 41) gives the byte count at +10 and the frame count at
        // +14, both big-endian.
        start.statedBytes = be32 (frame + 36 + 10);
        start.statedFrames = be32 (frame + 36 + 14);
    }
    return start;
}

bool ovIsWholeFrames (const OvFileBytes& file, juce::int64 start, juce::int64 end)
{
    // Frames back to back from `from` to exactly `end`, of one layer and rate.
    const auto chainFrom = [&] (juce::int64 from)
    {
        std::optional<OvMpegFrame> first;
        auto at = from;
        while (at + 4 <= end)
        {
            uint8_t h[4];
            const auto f = file.read (at, h, 4) ? ovMpegFrame (h) : std::nullopt;
            // Every header must parse and match the first frame's layer and rate. A header that
            // fails to parse ends the chain.
            if (! f.has_value() || (first.has_value() && (f->layer != first->layer || f->sampleRate != first->sampleRate)))
                return false;
            if (! first.has_value())
                first = f;
            at += f->bytes;
        }
        // The chain must land exactly on end. Leftover bytes too few for a header still make it
        // fail.
        return first.has_value() && at == end;
    };

    // (The decoding libraries step over up to 64 KB of bytes that are not
    // frames, as a cover image behind a tag that says it is empty leaves.)
    constexpr juce::int64 mostSkipped = 65536;
    // Candidate starts go up to 64 KB past start, but never closer to end than a 4-byte header.
    const auto last = std::min (end - 4, start + mostSkipped);
    // One extra byte beyond the last candidate lets its second sync byte be checked. An end less
    // than 4 bytes past start leaves nothing to try.
    std::vector<uint8_t> head ((size_t) std::max ((juce::int64) 0, last - start + 2));
    if (head.empty() || ! file.read (start, head.data(), (int) head.size()))
        return false;
    // Each sync-like position is tried in turn, and the first one whose chain ends exactly at end
    // is accepted.
    for (size_t i = 0; i + 1 < head.size(); ++i)
        if (head[i] == 0xff && (head[i + 1] & 0xe0) == 0xe0 && chainFrom (start + (juce::int64) i))
            return true;
    return false;
}
