#pragma once

#include "analysis/AudioFileReader.h"
#include "analysis/KeptAudio.h"
#include "analysis/MeterEngine.h"

#include <atomic>
#include <functional>
#include <limits>
#include <vector>

// Reading a file and metering it: the one stage the load job and the
// command-line tool share. With threads to spare, the file decodes on a
// thread of its own a few chunks ahead while the engine meters the chunk
// before; the readings are those of one
// thread, to the bit. What becomes of the decoded audio is the caller's: the
// load job keeps all of it for playback, the tool lets each chunk go once
// metered, so that its memory does not grow with the file's length.
class OvDecodeAndMeter
{
public:
    // Frames per read; a stop request is honoured between chunks. (Long
    // enough that handing chunks between threads costs next to nothing.)
    static constexpr int chunk = 131072;
    static constexpr int ringChunks = 16; // chunks in memory at once of the channels not kept (8 MB a channel)

    struct Settings
    {
        bool parallel = false;
        std::function<bool()> shouldStop;            // asked between chunks, on the caller's thread
        OvKeptAudio* keep = nullptr;                 // when set, receives all of the audio of its channels (the first ones)
        // Each given every chunk of every channel in order, as it is
        // metered (each on a lane of its own in parallel); they may throw
        // std::bad_alloc.
        struct Feed
        {
            std::function<void (const float* const* audio, int n)> take;   // every channel
        };
        std::vector<Feed> alsoFeed;
        juce::int64 maxLength = std::numeric_limits<juce::int64>::max();   // longer audio is refused
        std::atomic<float>* progress = nullptr;      // the fraction of frames metered
    };

    // What was read: the frames, and the checksum of all of their audio
    // (OvAudioFile::audioChecksum, over every reader of the file).
    struct Decoded
    {
        juce::int64 frames = 0;
        juce::uint64 audioChecksum = 0;
    };

    // Meters the first `channels` channels (at most the engine's maximum) of the whole of `source` into
    // a prepared engine, growing its capacity with the audio, then finishes
    // it. Fails when the file cannot be read to its end, or stops
    // (OvFailure::stop) when asked to. (On the caller's thread, which the
    // run's own threads live within.)
    static OvResult<Decoded> run (OvAudioFile& source, int channels, OvMeterEngine& engine, const Settings& settings);
};
