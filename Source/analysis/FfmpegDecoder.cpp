#include "analysis/FfmpegDecoder.h"

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

//==============================================================================
// Decoding through FFmpeg's libraries.
namespace
{
    // What the decoders and demuxers check: checksums, bitstream and buffer
    // errors, and any error detected ends the decode instead of being
    // concealed.
    constexpr int errorDetection = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;

    // A probe below this score is a guess (random bytes can look like an
    // MP3 frame or two), not a format recognised.
    constexpr int minProbeScore = AVPROBE_SCORE_MAX / 4;

    constexpr int ioBufferBytes = 65536;
    constexpr int wavPacketBytes = 1 << 20;   // the WAV demuxer's packets: large, so that a packet costs nothing per sample

    // The containers accepted, each with the codecs it may carry.
    bool isAcceptedPcm (AVCodecID id)
    {
        static constexpr AVCodecID pcm[] {
            AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S8, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE,
            AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE,
            AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE,
        };
        return std::find (std::begin (pcm), std::end (pcm), id) != std::end (pcm);
    }

    bool isAccepted (const char* container, AVCodecID codec)
    {
        const auto is = [container] (const char* name) { return std::strcmp (container, name) == 0; };
        return ((is ("wav") || is ("aiff")) && isAcceptedPcm (codec))
            || (is ("flac") && codec == AV_CODEC_ID_FLAC)
            || (is ("ogg") && codec == AV_CODEC_ID_VORBIS)
            || (is ("mp3") && codec == AV_CODEC_ID_MP3);
    }

    // A container as users name it.
    juce::String nameOf (const AVInputFormat& container)
    {
        static constexpr const char* names[][2] { { "wav", "WAV" }, { "aiff", "AIFF" }, { "flac", "FLAC" }, { "ogg", "Ogg" }, { "mp3", "MP3" } };
        for (const auto& n : names)
            if (std::strcmp (container.name, n[0]) == 0)
                return n[1];
        return container.long_name != nullptr ? container.long_name : container.name;
    }

    constexpr const char* acceptedFormats = "not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file";

    bool isFloatFormat (AVSampleFormat f)
    {
        return f == AV_SAMPLE_FMT_FLT || f == AV_SAMPLE_FMT_FLTP || f == AV_SAMPLE_FMT_DBL || f == AV_SAMPLE_FMT_DBLP;
    }

    // An infinite or NaN sample has an exponent of all ones.
    constexpr std::uint32_t exponentBits = 0x7f800000u;

    std::uint32_t bitsOf (float v) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &v, sizeof (bits));
        return bits;
    }

    // True when every sample is a finite number.
    bool allFinite (const float* x, int n) noexcept
    {
        std::uint32_t bad = 0;
        for (int i = 0; i < n; ++i)
            bad |= (std::uint32_t) ((bitsOf (x[i]) & exponentBits) == exponentBits);
        return bad == 0;
    }

    // Where the first sample that is not a finite number lies (once one is known to).
    int firstNonFinite (const float* x, int n) noexcept
    {
        return (int) (std::find_if (x, x + n, [] (float v) { return (bitsOf (v) & exponentBits) == exponentBits; }) - x);
    }

    // Whole numbers become floats as the framework's readers make them: the
    // value placed in the top bits of 32, then scaled by 2^-31 (exact for up
    // to 24 bits; 32-bit values round to the nearest float first).
    template <typename Int>
    void wholeToFloat (float* out, const Int* in, int stride, int n, float scale) noexcept
    {
        for (int i = 0; i < n; ++i)
            out[i] = (float) in[i * stride] * scale;
    }
}

namespace
{
    // The decoder's own words for what it found, as a reason's tail: its
    // message without surrounding spaces and end marks. (A frame the parser
    // could not delimit is said plainly; its byte counts mean nothing to a
    // user.)
    std::string noteOf (const char* format, va_list args)
    {
        if (std::strncmp (format, "underread:", 10) == 0)
            return "a frame that does not end where it says";

        char line[160];
        va_list copy;
        va_copy (copy, args);
        std::vsnprintf (line, sizeof (line), format, copy);
        va_end (copy);

        std::string note (line);
        const auto first = note.find_first_not_of (" \n");
        const auto last = note.find_last_not_of (" \n.!");
        return first == std::string::npos || last < first ? std::string() : note.substr (first, last - first + 1);
    }

    // The decoder on whose behalf this thread is calling into FFmpeg.
    thread_local OvAudioFile::Decoder* decodingFor = nullptr;

    struct DecodingFor
    {
        explicit DecodingFor (OvAudioFile::Decoder& d) : previous (decodingFor) { decodingFor = &d; }
        ~DecodingFor() { decodingFor = previous; }
        OvAudioFile::Decoder* previous;
    };
}

void OvAudioFile::Decoder::log (void* context, int level, const char* text, va_list args)
{
    // A message is ours when it comes from a call made for one of our
    // decoders, or names one of their contexts (which carry the decoder in
    // `opaque`).
    auto* owner = decodingFor;
    if (owner == nullptr && context != nullptr)
    {
        const auto* cls = *static_cast<const AVClass* const*> (context);
        if (cls == avcodec_get_class())
            owner = static_cast<Decoder*> (static_cast<AVCodecContext*> (context)->opaque);
        else if (cls == avformat_get_class())
            owner = static_cast<Decoder*> (static_cast<AVFormatContext*> (context)->opaque);
    }

    if (owner == nullptr)
    {
        av_log_default_callback (context, level, text, args);   // someone else's FFmpeg, in the same process
        return;
    }

    // Ours are not printed: the file is refused, and the status says so.
    // Besides errors, one note counts as damage: a FLAC packet holding more
    // than the frame decoded from it (the parser could not find where a
    // damaged frame ends). On one thread the rest is decoded as if it were
    // the next frame, on several it is dropped; refusing it gives the same
    // result either way.
    if (! owner->searching && (level <= AV_LOG_ERROR || (text != nullptr && std::strncmp (text, "underread:", 10) == 0)))
    {
        const std::lock_guard<std::mutex> l (owner->noteLock);
        if (owner->note.empty() && text != nullptr)
            owner->note = noteOf (text, args);
        owner->damaged = true;
    }
}

juce::String OvAudioFile::Decoder::at() const
{
    return rate > 0 ? " at " + OvReason::seconds ((double) framesOut / rate) : juce::String();
}

juce::String OvAudioFile::Decoder::damage()
{
    // The file ends inside the packet that failed (or the decoder failed
    // as it was emptied at the end): the rest of the file is missing.
    if (flushed || (sentEnd >= sizeAtOpen && rate > 0))
    {
        const auto claimed = claimedFrames();
        if (rate > 0 && claimed > framesOut)
            return "cut short: " + OvReason::seconds ((double) framesOut / rate) + " of "
                   + OvReason::seconds ((double) claimed / rate) + " present";
        return "cut short" + at();
    }

    std::string text;
    {
        const std::lock_guard<std::mutex> l (noteLock);
        text = note;
    }
    return "damaged" + at() + (text.empty() ? juce::String() : ": " + juce::String::fromUTF8 (text.c_str()));
}

juce::String OvAudioFile::Decoder::changeOf (const AVFrame& f) const
{
    const auto describe = [] (int n, int hz)
    {
        return juce::String (n) + (n == 1 ? " channel" : " channels") + " at " + juce::String (hz) + " Hz";
    };
    if (f.ch_layout.nb_channels == channels && f.sample_rate == rate)
        return "the audio changes its sample format" + at();
    return "the audio changes" + at() + " from " + describe (channels, rate) + " to "
           + describe (f.ch_layout.nb_channels, f.sample_rate);
}

juce::int64 OvAudioFile::Decoder::claimedFrames() const
{
    if (format == nullptr || stream < 0 || rate <= 0)
        return -1;
    const auto* st = format->streams[stream];
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        return av_rescale_q (st->duration, st->time_base, AVRational { 1, rate });
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return av_rescale (format->duration, rate, AV_TIME_BASE);
    return -1;
}

void OvAudioFile::Decoder::routeLog()
{
    static std::once_flag once;
    std::call_once (once, [] { av_log_set_callback (&Decoder::log); });
}

// Opening, step by step: the file's bytes, the container, the decoder, the
// first frame.
bool OvAudioFile::Decoder::open (const juce::File& file)
{
    routeLog();
    const DecodingFor scope (*this);
    return openBytes (file) && openContainer() && openCodec() && readFirstFrame();
}

bool OvAudioFile::Decoder::openBytes (const juce::File& file)
{
    // Only a regular file is opened: opening a pipe would wait for a writer.
    const auto* path = file.getFullPathName().toRawUTF8();
    struct stat info;
    if (::stat (path, &info) != 0)
        return fail (std::strerror (errno));
    if (! S_ISREG (info.st_mode))
        return fail ("not a regular file");
    fd = ::open (path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail (std::strerror (errno));
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return fail ("not a regular file");
    sizeAtOpen = (juce::int64) info.st_size;
    if (sizeAtOpen == 0)
        return fail ("empty file");

    // A tag appended at the very end (ID3v1: "TAG" and 125 bytes, as some
    // taggers add to any file) is not audio: the input ends before it.
    constexpr int tagBytes = 128;
    char tag[3];
    if (sizeAtOpen >= tagBytes && ::pread (fd, tag, 3, (off_t) (sizeAtOpen - tagBytes)) == 3 && std::memcmp (tag, "TAG", 3) == 0)
        sizeAtOpen -= tagBytes;

    auto* buffer = static_cast<uint8_t*> (av_malloc (ioBufferBytes));
    io = buffer != nullptr ? avio_alloc_context (buffer, ioBufferBytes, 0, this, &readBytes, nullptr, &seekBytes) : nullptr;
    if (io == nullptr)
    {
        av_free (buffer);
        return fail (OvReason::outOfMemory().reason);
    }
    return true;
}

bool OvAudioFile::Decoder::openContainer()
{
    // The format is what the content is: probed without the file's name.
    const AVInputFormat* container = nullptr;
    if (av_probe_input_buffer2 (io, &container, "", nullptr, 0, 0) < minProbeScore || container == nullptr || damaged)
        return fail (acceptedFormats);

    format = avformat_alloc_context();
    if (format == nullptr)
        return fail (OvReason::outOfMemory().reason);
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->opaque = this;
    format->error_recognition = errorDetection;

    AVDictionary* options = nullptr;
    if (std::strcmp (container->name, "wav") == 0)
        av_dict_set_int (&options, "max_size", wavPacketBytes, 0);
    const auto opened = avformat_open_input (&format, "", container, &options);
    av_dict_free (&options);
    if (opened < 0)
        return fail ("damaged " + nameOf (*container) + " header");   // (FFmpeg has freed the context)

    // The first audio stream: its details come from decoding, not from a
    // look at the stream beforehand.
    for (unsigned int i = 0; i < format->nb_streams && stream < 0; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            stream = (int) i;
    if (stream < 0)
        return fail (nameOf (*container) + " file without audio");
    for (unsigned int i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = (int) i == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    const auto* st = format->streams[stream];
    if (! isAccepted (container->name, st->codecpar->codec_id))
        return fail (nameOf (*container) + " file of "
                     + (st->codecpar->codec_id == AV_CODEC_ID_NONE ? juce::String ("an unknown audio coding")
                                                                     : avcodec_get_name (st->codecpar->codec_id) + juce::String (" audio, a coding not read")));
    return true;
}

bool OvAudioFile::Decoder::openCodec()
{
    const auto* st = format->streams[stream];
    const auto* decoderCodec = avcodec_find_decoder (st->codecpar->codec_id);
    codec = decoderCodec != nullptr ? avcodec_alloc_context3 (decoderCodec) : nullptr;
    if (codec == nullptr || avcodec_parameters_to_context (codec, st->codecpar) < 0)
        return fail (OvReason::outOfMemory().reason);
    wholeSamples = isAcceptedPcm (codec->codec_id);
    codec->opaque = this;
    codec->err_recognition = errorDetection;
    codec->pkt_timebase = st->time_base;
    codec->thread_count = 1;   // (decoding in parts on threads of our own is what pays: see decodesInParts)
    codec->request_sample_fmt = AV_SAMPLE_FMT_S32P;   // FLAC: each channel in a plane of its own, nothing to interleave
    if (avcodec_open2 (codec, decoderCodec, nullptr) < 0)
        return fail (damage());

    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (packet == nullptr || frame == nullptr)
        return fail (OvReason::outOfMemory().reason);
    return true;
}

bool OvAudioFile::Decoder::readFirstFrame()
{
    // What the audio is, from its first decoded frame: the header may say
    // otherwise, and is not believed.
    if (! pull())
        return fail (OvReason::noAudio().reason);   // (unless a reason was found on the way)
    sampleFormat = (AVSampleFormat) frame->format;
    rate = frame->sample_rate;
    channels = frame->ch_layout.nb_channels;
    if (channels < 1 || channels > OvFileLimits::maxChannels)
        return fail (channels < 1 ? juce::String ("no audio channels")
                                  : juce::String (channels) + " channels, more than " + juce::String (OvFileLimits::maxChannels));
    if (rate < OvFileLimits::minSampleRate || rate > OvFileLimits::maxSampleRate)
        return fail ("sample rate " + juce::String (rate) + " Hz outside " + juce::String ((int) OvFileLimits::minSampleRate / 1000)
                     + " kHz to " + juce::String ((int) OvFileLimits::maxSampleRate / 1000) + " kHz");
    return true;
}

// The next frame with audio in `frame`; false at the end of the audio or on
// failure (`failed`, with `why`).
bool OvAudioFile::Decoder::pull()
{
    const DecodingFor scope (*this);
    av_frame_unref (frame);
    holding = false;
    frameOffset = 0;

    while (! failed && ! ended)
    {
        const auto received = avcodec_receive_frame (codec, frame);
        if (received == 0)
        {
            const auto sameAudio = sampleFormat == AV_SAMPLE_FMT_NONE
                || (frame->format == sampleFormat && frame->sample_rate == rate && frame->ch_layout.nb_channels == channels);
            if (! sameAudio)
                fail (changeOf (*frame));
            else if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0)
                fail (damage());
            else if (! followsOn (*frame))
                fail ("frames missing" + at());
            else if (frame->nb_samples > 0)
            {
                holding = true;
                frameFrom = sentFrom;
            }
            else
                av_frame_unref (frame);
        }
        else if (received == AVERROR_EOF)
        {
            ended = true;
        }
        else if (received != AVERROR (EAGAIN) || flushed)
        {
            fail (damage());
        }
        else
        {
            const auto demuxed = av_read_frame (format, packet);
            if (demuxed == AVERROR_EOF)
            {
                flushed = true;
                if (avcodec_send_packet (codec, nullptr) < 0 || io->error < 0)
                    fail (damage());
            }
            else if (demuxed < 0 || ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0 && ! wholeSamples))
            {
                fail (damage());
            }
            else if (packet->stream_index == stream)
            {
                sentFrom = packet->pos;
                sentEnd = packet->pos >= 0 ? packet->pos + packet->size : -1;
                if (avcodec_send_packet (codec, packet) < 0)
                    fail (damage());
            }
            av_packet_unref (packet);
        }

        if (damaged && ! failed)
            fail (damage());
        if (holding && ! failed)
            return true;
    }

    av_frame_unref (frame);
    holding = false;
    return false;
}

// m samples of one channel from `first` on, every stride-th, as floats;
// false for a sample format that is not read.
bool OvAudioFile::Decoder::toFloats (float* out, const uint8_t* plane, size_t first, int stride, int m) const
{
    const auto packed = av_get_packed_sample_fmt (sampleFormat);
    if (packed == AV_SAMPLE_FMT_U8)
    {
        const auto* in = plane + first;
        for (int i = 0; i < m; ++i)
            out[i] = (float) ((int) in[i * stride] - 128) * 0x1p-7f;
    }
    else if (packed == AV_SAMPLE_FMT_S16)
    {
        wholeToFloat (out, reinterpret_cast<const int16_t*> (plane) + first, stride, m, 0x1p-15f);
    }
    else if (packed == AV_SAMPLE_FMT_S32)
    {
        wholeToFloat (out, reinterpret_cast<const int32_t*> (plane) + first, stride, m, 0x1p-31f);
    }
    else if (packed == AV_SAMPLE_FMT_FLT)
    {
        const auto* in = reinterpret_cast<const float*> (plane) + first;
        if (stride == 1)
            std::memcpy (out, in, (size_t) m * sizeof (float));
        else
            for (int i = 0; i < m; ++i)
                out[i] = in[i * stride];
    }
    else if (packed == AV_SAMPLE_FMT_DBL)
    {
        const auto* in = reinterpret_cast<const double*> (plane) + first;
        for (int i = 0; i < m; ++i)
            out[i] = (float) in[i * stride];
    }
    else
    {
        return false;
    }
    return true;
}

int OvAudioFile::Decoder::read (float* const* dest, int numDest, int n)
{
    numDest = std::min (numDest, channels);
    int got = 0;

    while (got < n)
    {
        if (! holding && ! pull())
            break;

        const auto m = std::min (n - got, frame->nb_samples - frameOffset);
        const auto planar = av_sample_fmt_is_planar (sampleFormat) != 0;
        for (int c = 0; c < numDest; ++c)
        {
            const auto* plane = frame->extended_data[planar ? c : 0];
            const auto stride = planar ? 1 : channels;
            const auto first = (size_t) frameOffset * (size_t) stride + (planar ? 0 : (size_t) c);
            auto* out = dest[c] + got;

            if (! toFloats (out, plane, first, stride, m))
            {
                fail (juce::String ("samples of the unread format ") + av_get_sample_fmt_name (sampleFormat));
                return -1;
            }

            // (Whole numbers always give finite samples.)
            if (isFloatFormat (sampleFormat) && ! allFinite (out, m))
            {
                framesOut += firstNonFinite (out, m);
                fail ("a sample that is not a finite number" + at());
                return -1;
            }
        }

        got += m;
        framesOut += m;
        frameOffset += m;
        if (frameOffset >= frame->nb_samples)
        {
            av_frame_unref (frame);
            holding = false;
        }
    }

    return failed ? -1 : got;
}

// Seeks to the frame that holds `target` (or one before it) and decodes up
// to it; the frames before `target` are let go. The first frame found must
// start at or before it, and what follows is checked as a sequential read is.
juce::int64 OvAudioFile::Decoder::seek (juce::int64 target)
{
    if (failed)
        return -1;

    framesOut = target;
    {
        // The search for the frame probes bytes that are not where frames
        // start, and what the parser says of them is no damage: the audio
        // read from there on is checked as usual.
        const DecodingFor scope (*this);
        searching = true;
        const auto found = av_seek_frame (format, stream, target, AVSEEK_FLAG_BACKWARD) >= 0;
        searching = false;
        if (! found)
        {
            fail ("damaged: no frame found" + at());
            return -1;
        }
        avcodec_flush_buffers (codec);
    }
    av_frame_unref (frame);
    holding = flushed = ended = false;
    nextStart = -1;

    juce::int64 reached = -1;
    while (pull())
    {
        if (frame->pts == AV_NOPTS_VALUE || frame->pts > target)
        {
            fail ("frames missing" + at());
            return -1;
        }

        reached = frame->pts + frame->nb_samples;
        if (reached > target)
        {
            frameOffset = (int) (target - frame->pts);
            return target;
        }
    }

    // The audio ends before (or exactly at) the target.
    return failed ? -1 : std::max ((juce::int64) 0, reached);
}

// The frame holding the next frame to be read is decoded now if it is not
// yet: where it lies is only known once its packet has been read.
std::optional<juce::int64> OvAudioFile::Decoder::nextFrameAt()
{
    if (! holding && ! pull())
        return failed ? std::nullopt : std::optional<juce::int64> (endOfAudio);
    if (frameFrom < 0)
    {
        fail ("damaged: a frame without its place in the file" + at());
        return std::nullopt;
    }
    return frameFrom;
}
