#include "analysis/FfmpegDecoder.h"
#include "analysis/Multiversioned.h"

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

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
    // The whole-number and float sample codings, by size.
    struct PcmCoding
    {
        AVCodecID id;
        int bytes;
        bool isFloat, bigEndian;
    };
    constexpr PcmCoding pcmCodings[] {
        { AV_CODEC_ID_PCM_U8, 1, false, false }, { AV_CODEC_ID_PCM_S16LE, 2, false, false }, { AV_CODEC_ID_PCM_S24LE, 3, false, false },
        { AV_CODEC_ID_PCM_S32LE, 4, false, false }, { AV_CODEC_ID_PCM_S16BE, 2, false, true }, { AV_CODEC_ID_PCM_S24BE, 3, false, true },
        { AV_CODEC_ID_PCM_S32BE, 4, false, true }, { AV_CODEC_ID_PCM_F24LE, 3, true, false }, { AV_CODEC_ID_PCM_F32LE, 4, true, false },
        { AV_CODEC_ID_PCM_F64LE, 8, true, false }, { AV_CODEC_ID_PCM_F32BE, 4, true, true }, { AV_CODEC_ID_PCM_F64BE, 8, true, true },
        { AV_CODEC_ID_PCM_U8, 1, false, true },
    };

    const PcmCoding* pcmCodingOf (AVCodecID id)
    {
        const auto* c = std::find_if (std::begin (pcmCodings), std::end (pcmCodings), [id] (const auto& p) { return p.id == id; });
        return c != std::end (pcmCodings) ? c : nullptr;
    }
}

namespace
{
    // Channels' names and loudness weights (ITU-R BS.1770-4: the sides and
    // back 1.41, the low-frequency channels left out, others 1.0).
    struct KnownChannel
    {
        AVChannel channel;
        OvChannelRole role;
    };
    constexpr double surroundWeight = 1.41;
    constexpr KnownChannel knownChannels[] {
        { AV_CHAN_FRONT_LEFT, { "L", 1.0 } }, { AV_CHAN_FRONT_RIGHT, { "R", 1.0 } }, { AV_CHAN_FRONT_CENTER, { "C", 1.0 } },
        { AV_CHAN_LOW_FREQUENCY, { "LFE", 0.0 } }, { AV_CHAN_LOW_FREQUENCY_2, { "LFE2", 0.0 } },
        { AV_CHAN_BACK_LEFT, { "Lb", surroundWeight } }, { AV_CHAN_BACK_RIGHT, { "Rb", surroundWeight } },
        { AV_CHAN_BACK_CENTER, { "Cb", surroundWeight } }, { AV_CHAN_SIDE_LEFT, { "Ls", surroundWeight } },
        { AV_CHAN_SIDE_RIGHT, { "Rs", surroundWeight } }, { AV_CHAN_FRONT_LEFT_OF_CENTER, { "Lc", 1.0 } },
        { AV_CHAN_FRONT_RIGHT_OF_CENTER, { "Rc", 1.0 } },
        { AV_CHAN_TOP_CENTER, { "Tc", 1.0 } }, { AV_CHAN_TOP_FRONT_LEFT, { "Ltf", 1.0 } },
        { AV_CHAN_TOP_FRONT_CENTER, { "Ctf", 1.0 } }, { AV_CHAN_TOP_FRONT_RIGHT, { "Rtf", 1.0 } },
        { AV_CHAN_TOP_BACK_LEFT, { "Ltb", 1.0 } }, { AV_CHAN_TOP_BACK_CENTER, { "Ctb", 1.0 } },
        { AV_CHAN_TOP_BACK_RIGHT, { "Rtb", 1.0 } }, { AV_CHAN_TOP_SIDE_LEFT, { "Lts", 1.0 } },
        { AV_CHAN_TOP_SIDE_RIGHT, { "Rts", 1.0 } },
    };
    constexpr OvChannelRole unknownRole { "?", 1.0 };

    std::optional<OvChannelRole> roleOf (AVChannel c)
    {
        const auto* k = std::find_if (std::begin (knownChannels), std::end (knownChannels), [c] (const auto& known) { return known.channel == c; });
        return k != std::end (knownChannels) ? std::optional<OvChannelRole> (k->role) : std::nullopt;
    }

    // The roles of a frame's channels (a channel of a place not in the
    // table counts 1.0); the standard order for the count where the layout
    // is not given (as WAV's channel mask and FLAC order them).
    OvChannelRoles rolesOf (const AVChannelLayout& layout)
    {
        const auto n = layout.nb_channels;
        OvChannelRoles roles;
        if (layout.order == AV_CHANNEL_ORDER_NATIVE || layout.order == AV_CHANNEL_ORDER_CUSTOM)
        {
            for (int i = 0; i < n; ++i)
                roles.channels.push_back (roleOf (av_channel_layout_channel_from_index (&layout, (unsigned int) i)).value_or (unknownRole));
            return roles;
        }

        static constexpr AVChannel standard[][8] {
            { AV_CHAN_FRONT_CENTER },
            { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT },
            { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER },
            { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT },
            { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT },
            { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY, AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT },
            { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY, AV_CHAN_BACK_CENTER, AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT },
            { AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY, AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT,
              AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT },
        };
        roles.channels.clear();
        roles.guessed = n > 2;   // (one or two channels have no other order)
        for (int i = 0; i < n; ++i)
            roles.channels.push_back (n <= 8 ? *roleOf (standard[n - 1][i]) : unknownRole);
        return roles;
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
            return "cut short: " + OvReason::secondsOf ((double) framesOut / rate, (double) claimed / rate) + " present";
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
    if (statedFrames >= 0)
        return statedFrames;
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
    fileSize = sizeAtOpen = (juce::int64) info.st_size;
    identity = { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino, fileSize,
                 (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
    if (fileSize == 0)
        return fail ("empty file");
    return openInput();
}

// FFmpeg's input, from the first byte to `sizeAtOpen` (anew once what the
// file is has been probed, when its input is to end before appended tags).
bool OvAudioFile::Decoder::openInput()
{
    if (io != nullptr)
        av_freep (&io->buffer);
    avio_context_free (&io);
    if (::lseek (fd, 0, SEEK_SET) != 0)
        return fail (std::strerror (errno));
    position = 0;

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
    const auto score = av_probe_input_buffer2 (io, &container, "", nullptr, 0, 0);
    if (score <= 0 || container == nullptr || damaged)
        return fail (acceptedFormats);
    if (! learnContainer (*container, score) || ! openInput())
        return false;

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
    return checkStream (*container);
}

// What the container states, from its own structure, before FFmpeg reads
// it; false when that alone makes the file unreadable.
bool OvAudioFile::Decoder::learnContainer (const AVInputFormat& container, int probeScore)
{
    const auto is = [&container] (const char* name) { return std::strcmp (container.name, name) == 0; };
    const auto file = bytes();

    if (is ("mp3"))
    {
        // Tags may be appended to an MP3 by any tagger: its input ends
        // before them. A file the probe is not sure of (at its threshold
        // or below: a few MPEG frame headers in a row turn up in other
        // data) is an MP3 when all of it is frames, as a very short one is.
        sizeAtOpen = ovEndBeforeTags (file);
        const auto start = ovMpegStart (file);
        statedMpegFrames = start.statedFrames;

        // Files joined end to end are longer than the first one's header
        // counts by far: it speaks for the first alone, and nothing states
        // the whole. (The margin is the decoding libraries' own.)
        const auto streamBytes = fileSize - start.firstFrame;
        if (start.statedBytes > 0 && streamBytes > start.statedBytes + start.statedBytes / 16)
            statedMpegFrames = -1;
        if (probeScore <= minProbeScore && ! ovIsWholeFrames (file, start.firstFrame, sizeAtOpen))
            return fail (acceptedFormats);
        return true;
    }
    if (probeScore < minProbeScore)
        return fail (acceptedFormats);

    if (is ("wav") || is ("aiff"))
    {
        chunks = ovChunkFacts (file, is ("aiff"));
        if (chunks.secondData >= 0)
            return fail (is ("aiff") ? "damaged: a second sound chunk" : "damaged: a second data chunk");
        if (chunks.dataBytes < 0)
            sizeAtOpen = ovEndBeforeTags (file);   // audio to the end of the file, as a stream is written
    }
    else if (is ("flac"))
    {
        // A tag appended to a FLAC file (as some taggers do to any file)
        // follows its last frame; bytes that only look like one are audio.
        const auto end = ovEndBeforeTags (file);
        if (end < fileSize && ovFlacFrameEndsAt (file, end))
            sizeAtOpen = end;
    }
    else if (is ("ogg"))
    {
        // Pages end to end, to the end of the file or to tags appended
        // after the last of them.
        const auto end = ovEndBeforeTags (file);
        oggBreak = ovOggBreak (file, end);
        if (end < fileSize && oggBreak.kind == OvOggBreak::none)
            sizeAtOpen = end;
        else if (end < fileSize)
            oggBreak = ovOggBreak (file, fileSize);
    }
    return true;
}

// The stream found: its coding accepted, and what the container states of
// it made known.
bool OvAudioFile::Decoder::checkStream (const AVInputFormat& container)
{
    const auto is = [&container] (const char* name) { return std::strcmp (container.name, name) == 0; };
    auto& par = *format->streams[stream]->codecpar;

    // In a WAV, the size of a sample is its share of a frame; the valid
    // bits a WAVE_FORMAT_EXTENSIBLE header gives only say how many of them
    // matter (24 in 32 is common), and cannot be more.
    // (Where the valid bits led FFmpeg to no coding at all, the header's
    // coding and the sample's size still give one.)
    const auto channelCount = par.ch_layout.nb_channels;
    const auto pcmTag = chunks.formatTag == 1 || chunks.formatTag == 3;
    const auto sizedBySample = pcmCodingOf (par.codec_id) != nullptr || par.codec_id == AV_CODEC_ID_NONE;
    if (is ("wav") && sizedBySample && pcmTag && channelCount > 0 && par.block_align > 0 && par.block_align % channelCount == 0)
    {
        const auto sampleBytes = par.block_align / channelCount;
        if (chunks.validBits > sampleBytes * 8)
            return fail ("damaged: " + juce::String (chunks.validBits) + " valid bits in " + juce::String (sampleBytes * 8) + "-bit samples");
        const auto* sized = std::find_if (std::begin (pcmCodings), std::end (pcmCodings), [&] (const auto& p)
        {
            return p.bytes == sampleBytes && p.isFloat == (chunks.formatTag == 3) && p.bigEndian == chunks.bigEndian;
        });
        if (sized != std::end (pcmCodings))
            par.codec_id = sized->id;
    }

    if (! isAccepted (container.name, par.codec_id))
        return fail (nameOf (container) + " file of "
                     + (par.codec_id == AV_CODEC_ID_NONE ? juce::String ("an unknown audio coding")
                                                           : avcodec_get_name (par.codec_id) + juce::String (" audio, a coding not read")));

    // (The decoder here reads FLAC of up to 24 bits; STREAMINFO, the
    // stream's extradata, gives the size.)
    if (par.codec_id == AV_CODEC_ID_FLAC && par.extradata_size >= 14)
    {
        const auto bits = ((par.extradata[12] & 1) << 4 | par.extradata[13] >> 4) + 1;
        if (bits > 24)
            return fail (juce::String (bits) + "-bit FLAC is not supported");
    }

    // WAV and AIFF state their audio in bytes; an AIFF also counts its
    // frames, and the two must agree. (A frame's size is the header's, or
    // where it gives none, what the samples take.)
    const auto frameBytes = par.block_align > 0 ? par.block_align : av_get_bits_per_sample (par.codec_id) / 8 * channelCount;
    if (chunks.dataStart >= 0 && frameBytes > 0)
    {
        if (chunks.dataBytes >= 0)
            statedFrames = chunks.dataBytes / frameBytes;
        if (chunks.aiff && chunks.commFrames > 0)
        {
            if (statedFrames >= 0 && statedFrames != chunks.commFrames)
                return fail ("damaged: the frame count (" + juce::String (chunks.commFrames) + ") disagrees with the sound chunk ("
                             + juce::String (statedFrames) + " frames)");
            statedFrames = chunks.commFrames;
        }
    }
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

    roles = rolesOf (frame->ch_layout);

    const auto timeOf = [this] (juce::int64 frames) { return OvReason::seconds ((double) std::max ((juce::int64) 0, frames) / rate); };
    if (oggBreak.kind != OvOggBreak::none)
    {
        static constexpr const char* what[] { "", "page missing at ", "page repeated at ", "pages out of order at ", "cut short at ",
                                              "damaged: bytes that are not a page at " };
        return fail (juce::String (what[oggBreak.kind]) + timeOf (oggBreak.granule));
    }

    // A FLAC stream states its length in samples and numbers its frames
    // from the first sample on.
    if (codec->codec_id == AV_CODEC_ID_FLAC)
    {
        const auto* st = format->streams[stream];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            statedFrames = av_rescale_q (st->duration, st->time_base, AVRational { 1, rate });
        const auto first = frame->pts == AV_NOPTS_VALUE ? 0 : av_rescale_q (frame->pts, st->time_base, AVRational { 1, rate });
        if (first > 0)
        {
            const auto missing = (double) first / rate;
            return fail ("starts late: the first " + juce::String (missing, OvReason::digitsToTell (missing, 0.0)) + " s missing");
        }
    }
    return true;
}

bool OvAudioFile::Decoder::endsWhereStated()
{
    const auto timeOf = [this] (juce::int64 frames) { return (double) frames / rate; };
    if (statedMpegFrames >= 0 && mpegFramesSent != statedMpegFrames)
    {
        const auto stated = timeOf (framesOut + (statedMpegFrames - mpegFramesSent) * mpegFrameSamples);
        return mpegFramesSent < statedMpegFrames ? fail ("frames missing: " + OvReason::secondsOf (timeOf (framesOut), stated) + " present")
                                                 : fail ("longer than its header states: " + OvReason::secondsOf (timeOf (framesOut), stated));
    }
    if (statedFrames >= 0 && framesOut != statedFrames)
        return framesOut < statedFrames ? fail ("cut short: " + OvReason::secondsOf (timeOf (framesOut), timeOf (statedFrames)) + " present")
                                        : fail ("longer than its header states: " + OvReason::secondsOf (timeOf (framesOut), timeOf (statedFrames)));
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
            else if (packet->stream_index == stream && ! sameLayer (*packet))
            {
                fail ("damaged: the MPEG layer changes" + at());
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

namespace
{
    // Each sample's bits, mixed with its place (frame and channel) and
    // summed: the sum does not depend on how the audio is cut into reads.
    // `n` samples side by side, the first at `place`, each `step` places on.
    template <typename Bits>
    [[gnu::always_inline]] inline juce::uint64 sumOf (const uint8_t* samples, int n, juce::uint64 place, juce::uint64 step) noexcept
    {
        // (Each place spread over 64 bits, its top half mixed with the
        // sample's bits folded to 32: cheap enough to run beside the decoder.)
        constexpr juce::uint64 spread = 0x9e3779b97f4a7c15ull;
        constexpr uint32_t mix = 0x85ebca6bu;
        const auto spreadStep = step * spread;
        auto spreadPlace = place * spread;
        juce::uint64 sum = 0;
        for (int i = 0; i < n; ++i, spreadPlace += spreadStep)
        {
            Bits bits;
            std::memcpy (&bits, samples + (size_t) i * sizeof (Bits), sizeof (bits));
            const auto folded = (uint32_t) ((juce::uint64) bits ^ ((juce::uint64) bits >> 32));
            auto x = (folded ^ (uint32_t) (spreadPlace >> 32)) * mix;
            x ^= x >> 13;
            sum += x;
        }
        return sum;
    }

    OV_MULTIVERSIONED juce::uint64 sumOfSamples (int bytesPerSample, const uint8_t* samples, int n, juce::uint64 place, juce::uint64 step) noexcept
    {
        switch (bytesPerSample)
        {
            case 1:  return sumOf<uint8_t> (samples, n, place, step);
            case 2:  return sumOf<uint16_t> (samples, n, place, step);
            case 4:  return sumOf<uint32_t> (samples, n, place, step);
            default: return sumOf<juce::uint64> (samples, n, place, step);
        }
    }
}

void OvAudioFile::Decoder::addToChecksum (int m)
{
    // (A sample's place is its frame times the channels, plus its channel:
    // interleaved samples lie at places one after another.)
    const auto bytesPerSample = av_get_bytes_per_sample (sampleFormat);
    const auto first = (juce::uint64) framesOut * (juce::uint64) channels;
    if (av_sample_fmt_is_planar (sampleFormat) == 0)
    {
        checksum += sumOfSamples (bytesPerSample, frame->extended_data[0] + (size_t) frameOffset * (size_t) channels * (size_t) bytesPerSample,
                                  m * channels, first, 1);
        return;
    }
    for (int c = 0; c < channels; ++c)
        checksum += sumOfSamples (bytesPerSample, frame->extended_data[c] + (size_t) frameOffset * (size_t) bytesPerSample, m,
                                  first + (juce::uint64) c, (juce::uint64) channels);
}

int OvAudioFile::Decoder::read (float* const* dest, int numDest, int n)
{
    numDest = std::min (numDest, channels);
    int got = 0;

    while (got < n)
    {
        if (! holding && ! pull())
        {
            if (! failed)
                endsWhereStated();
            break;
        }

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

        addToChecksum (m);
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

    // The audio ends before (or exactly at) the target: there, as a read
    // that goes on to it finds.
    if (! failed)
    {
        framesOut = std::max ((juce::int64) 0, reached);
        endsWhereStated();
    }
    return failed ? -1 : framesOut;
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
