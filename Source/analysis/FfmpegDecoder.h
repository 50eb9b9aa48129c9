#pragma once

#include "analysis/AudioFileReader.h"
#include "analysis/ContainerFacts.h"

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

// The decoder behind one OvAudioFile. FFmpeg reports some damage only in its
// log (an Ogg page whose checksum fails is skipped, a frame concealed), so
// its messages are routed here: an error from one of this decoder's
// contexts, or from any call made on its behalf, marks the read as damaged.
struct OvAudioFile::Decoder
{
    ~Decoder()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
        avformat_close_input (&format);
        if (io != nullptr)
            av_freep (&io->buffer);
        avio_context_free (&io);
        if (fd >= 0)
            ::close (fd);
    }

    // The file, read through our own input: no protocol, no name that could
    // make FFmpeg open anything else. A read that comes up short before the
    // size the file had when opened means the file changed (or a read
    // failed): that is damage, not the end of the audio.
    static int readBytes (void* opaque, uint8_t* buffer, int size)
    {
        auto& d = *static_cast<Decoder*> (opaque);
        size = (int) std::min ((juce::int64) size, std::max ((juce::int64) 0, d.sizeAtOpen - d.position));

        int got = 0;
        int error = 0;
        while (got < size)
        {
            const auto n = ::read (d.fd, buffer + got, (size_t) (size - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                error = n < 0 ? errno : 0;
                break;
            }
            got += (int) n;
        }

        d.position += got;
        if (got < size)
        {
            d.fail (error != 0 ? "read error: " + juce::String (std::strerror (error)) : juce::String ("changed while being read"));
            d.damaged = true;
            return AVERROR (EIO);
        }
        return got == 0 ? AVERROR_EOF : got;
    }

    static int64_t seekBytes (void* opaque, int64_t offset, int whence)
    {
        auto& d = *static_cast<Decoder*> (opaque);
        if ((whence & AVSEEK_SIZE) != 0)
            return d.sizeAtOpen;

        const auto to = ::lseek (d.fd, (off_t) offset, whence & ~AVSEEK_FORCE);
        if (to < 0)
            return AVERROR (EIO);
        d.position = to;
        return to;
    }

    static void log (void* context, int level, const char* text, va_list args);
    static void routeLog();

    // Each false (or -1, or nullopt) on failure, with `why` saying why.
    bool open (const juce::File& file);
    bool openBytes (const juce::File& file);
    bool openInput();
    bool openContainer();
    bool learnContainer (const AVInputFormat& container, int probeScore);
    bool checkStream (const AVInputFormat& container);
    bool openCodec();
    bool readFirstFrame();
    bool pull();
    juce::int64 seek (juce::int64 target);
    int read (float* const* dest, int numDest, int n);
    std::optional<juce::int64> nextFrameAt();
    bool toFloats (float* out, const uint8_t* plane, size_t first, int stride, int m) const;

    // The frames the container says the stream holds; -1 when it does not say.
    juce::int64 claimedFrames() const;

    // At the end of the audio: false (and failed) when it is not where the
    // container says it is.
    bool endsWhereStated();

    // Marks the read as failed; the first reason given is the one kept.
    // (False, for the functions above to return.)
    bool fail (const juce::String& reason)
    {
        failed = true;
        if (why.isEmpty())
            why = reason;
        return false;
    }

    // Why damage was found where the reader is now: the file ends inside
    // what was being decoded (cut short), or something in it is wrong.
    juce::String damage();
    juce::String at() const;   // " at 12.3 s": where in the audio the reader is
    juce::String changeOf (const AVFrame&) const;   // how a frame differs from the audio before it

    juce::String why;

    int fd = -1;
    juce::int64 fileSize = 0;     // the file's size when opened
    juce::int64 sizeAtOpen = 0;   // where its input ends: before tags appended to audio of no stated length
    juce::int64 position = 0;
    OvFileBytes bytes() const { return { fd, fileSize }; }
    OvAudioFile::Identity identity;
    OvChannelRoles roles;        // from the first frame's layout
    juce::uint64 checksum = 0;   // see OvAudioFile::audioChecksum
    void addToChecksum (int m);  // the next m frames of `frame`, every channel

    // What the container states (see ContainerFacts.h): the frames of
    // audio (WAV, AIFF, FLAC); the MP3 frames its Xing, Info or VBRI
    // header counts, against the frames sent to the decoder, all of one
    // layer; what a walk through an Ogg file's pages found wrong.
    juce::int64 statedFrames = -1;
    juce::int64 statedMpegFrames = -1, mpegFramesSent = 0;
    int mpegLayer = 0, mpegFrameSamples = 0;
    OvOggBreak oggBreak;
    OvChunkFacts chunks;
    std::atomic<bool> damaged { false };
    std::mutex noteLock;
    std::string note;          // the first error FFmpeg logged for this decoder
    bool searching = false;   // seeking: what FFmpeg reports meanwhile is not about the audio

    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;

    // Plain samples: a packet cut short can only be the end of the data (a
    // file that shrinks is caught as it is read), so the demuxer's mark on a
    // short last packet is not damage. WAVs written as a stream (sizes not
    // filled in) end that way.
    bool wholeSamples = false;

    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    int rate = 0, channels = 0;
    // Every FLAC frame says where it starts: a frame that does not start
    // where the one before ended means frames were lost in damage the
    // parser stepped over.
    bool followsOn (const AVFrame& f)
    {
        if (codec->codec_id != AV_CODEC_ID_FLAC)
            return true;

        // (Counted in the frames' own numbering, whatever rate the stream
        // header gives. A frame that came without its position, out of a
        // stretch the parser could not make sense of, takes its place in the
        // count: what follows it must still start where it ends.)
        const auto start = f.pts == AV_NOPTS_VALUE ? nextStart : f.pts;
        const auto follows = nextStart < 0 || start == nextStart;
        nextStart = std::max ((juce::int64) 0, start) + f.nb_samples;
        return follows;
    }

    // Every MPEG audio frame is of the first one's layer; each is counted.
    bool sameLayer (const AVPacket& p)
    {
        if (codec->codec_id != AV_CODEC_ID_MP3 || p.size < 4)
            return true;
        const auto header = ovMpegFrame (p.data);
        if (! header.has_value())
            return true;   // (what is not a frame is the decoder's to judge)
        ++mpegFramesSent;
        if (mpegLayer == 0)
        {
            mpegLayer = header->layer;
            mpegFrameSamples = header->samples;
        }
        return header->layer == mpegLayer;
    }

    juce::int64 nextStart = -1;
    juce::int64 sentFrom = -1;    // where in the file the packet last sent to the codec began
    juce::int64 sentEnd = -1;     // ... and where it ended
    juce::int64 framesOut = 0;    // where in the audio the next frame handed out lies
    juce::int64 frameFrom = -1;   // ... and the one `frame` was decoded from (a FLAC packet is one frame)
    int frameOffset = 0;          // frames of `frame` already handed out
    bool holding = false;         // `frame` holds frames not yet handed out
    bool flushed = false, ended = false, failed = false;
};
