#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

// What a file's container states about its audio, read from the file's own
// structure by small parsers of ours, beside what the decoder makes of it.
// The decoder reads whatever audio it finds; these facts say how much there
// should be and in what order, so that audio that ends early, starts late,
// skips, repeats or runs backwards is damage, not a shorter file. Where a
// format states nothing (a plain MP3, a WAV written as a stream), nothing is
// claimed and the decoded length stands.
//
// Every function reads the file through `OvFileBytes` and may be called on
// any thread (each decoder has its own).

// The bytes of an open file, read at any place without moving anything.
struct OvFileBytes
{
    int fd = -1;
    juce::int64 size = 0;

    // False when fewer than n bytes are there.
    bool read (juce::int64 at, void* into, int n) const;
};

// Sample frames of a WAV (RIFF, RIFX, RF64, BW64) or AIFF (AIFF-C) file as
// its chunks state them.
struct OvChunkFacts
{
    juce::int64 dataStart = -1;    // where the first data (sound) chunk's audio begins
    juce::int64 dataBytes = -1;    // its stated size; -1 when not stated (a WAV written as a stream)
    juce::int64 commFrames = -1;   // AIFF: the frame count of the COMM chunk
    juce::int64 secondData = -1;   // where a second data (sound) chunk lies, if one does
    bool aiff = false;

    // WAV: the coding (1: whole numbers, 3: floats, whatever the header's
    // form), and the bits per sample that matter (a WAVE_FORMAT_EXTENSIBLE
    // header's valid bits), 0 where not given.
    int formatTag = 0, validBits = 0;
    bool bigEndian = false;   // AIFF, and a WAV as RIFX
};

// Walks the chunks of a WAV or AIFF file (after its 12-byte header).
OvChunkFacts ovChunkFacts (const OvFileBytes&, bool aiff);

// What a walk through an Ogg file's pages found wrong: a page missing,
// repeated, out of order or cut short, after the last whole page of its
// stream ending at `granule` (-1 before any).
struct OvOggBreak
{
    enum Kind { none, missing, repeated, outOfOrder, cutShort, notAPage } kind = none;
    juce::int64 granule = -1;
};

// The pages from the start (after an ID3v2 tag) to `end`, which must end
// the last of them.
OvOggBreak ovOggBreak (const OvFileBytes&, juce::int64 end);

// Where an ID3v2 tag at the start of a file ends (0 without one): some
// taggers put one before any format.
juce::int64 ovAfterId3v2 (const OvFileBytes&);

// Where the audio of a file with no stated length ends: before any tags
// appended to it (ID3v1, Lyrics3, APE), in whatever order they were added.
juce::int64 ovEndBeforeTags (const OvFileBytes&);

// True when a FLAC frame ends exactly at `end` (its checksum holds there):
// only then can what follows be a tag rather than the rest of the audio.
bool ovFlacFrameEndsAt (const OvFileBytes&, juce::int64 end);

// One MPEG audio frame header (the 4 bytes at a frame's start): its layer
// (1 to 3) and size in bytes; nullopt when the bytes are not a header.
struct OvMpegFrame
{
    int layer = 0, bytes = 0, sampleRate = 0, samples = 0;
};
std::optional<OvMpegFrame> ovMpegFrame (const uint8_t* header);

// An MP3's start: the frame after an ID3v2 tag; and what its Xing, Info or
// VBRI header states, if it has one.
struct OvMpegStart
{
    juce::int64 firstFrame = 0;
    juce::int64 statedFrames = -1;   // audio frames the header counts (the header's own frame not among them)
    juce::int64 statedBytes = -1;    // the bytes of the stream it counts, where it says
};
OvMpegStart ovMpegStart (const OvFileBytes&);

// True when the bytes from `start` (or from where frames begin, within the
// 64 KB that decoders step over) to `end` are whole MPEG audio frames of one
// layer and rate, back to back: a file too short for a probe to be sure of
// is still an MP3 when all of it is frames.
bool ovIsWholeFrames (const OvFileBytes&, juce::int64 start, juce::int64 end);
