#include "analysis/AudioFileReader.h"
#include "analysis/FfmpegDecoder.h"

#include <algorithm>
#include <iterator>
#include <cstring>

#include <sys/stat.h>

bool OvAudioFile::isRegularFile (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    struct stat info;
    return file.getFullPathName().isNotEmpty()
        && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
        && S_ISREG (info.st_mode);
   #endif
}

juce::String OvAudioFile::decoderVersion()
{
    const auto v = avcodec_version();
    return "FFmpeg " + juce::String (av_version_info()) + ", libavcodec " + juce::String (AV_VERSION_MAJOR (v)) + "."
           + juce::String (AV_VERSION_MINOR (v)) + "." + juce::String (AV_VERSION_MICRO (v));
}

std::unique_ptr<OvAudioFile> OvAudioFile::open (const juce::File& file)
{
    auto decoder = std::make_unique<Decoder>();
    if (! isRegularFile (file) || ! decoder->open (file))
        return {};

    std::unique_ptr<OvAudioFile> result (new OvAudioFile (std::move (decoder)));
    result->file = file;
    auto& d = *result->decoder;
    result->sampleRate = d.rate;
    result->numChannels = d.channels;

    // What the header claims, held to what the file's bytes can hold: for
    // whole-number and float samples exactly; for compressed audio a
    // generous bound (near-silence compresses far below a byte a frame).
    constexpr juce::int64 compressedFramesPerByte = 64;
    const auto* st = d.format->streams[d.stream];
    juce::int64 claim = -1;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        claim = av_rescale_q (st->duration, st->time_base, AVRational { 1, d.rate });
    else if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
        claim = av_rescale (d.format->duration, d.rate, AV_TIME_BASE);

    result->codec = avcodec_get_name (st->codecpar->codec_id);
    const auto bitsPerSample = av_get_bits_per_sample (st->codecpar->codec_id);
    const auto bound = bitsPerSample > 0 ? d.sizeAtOpen * 8 / ((juce::int64) bitsPerSample * d.channels)
                                         : d.sizeAtOpen * compressedFramesPerByte;
    result->expectedLength = claim > 0 ? std::min (claim, bound) : bound;

    // FLAC frames are numbered in samples, and the stream counts in the
    // same samples when its header agrees with the frames on the rate. Only
    // a plain FLAC file says where each frame lies in it (in Ogg a packet
    // is placed by its page), which is how two readers prove they met.
    result->decodesInParts = st->codecpar->codec_id == AV_CODEC_ID_FLAC
                          && std::strcmp (d.format->iformat->name, "flac") == 0
                          && st->time_base.num == 1 && st->time_base.den == d.rate;
    return result;
}

std::unique_ptr<OvAudioFile> OvAudioFile::openAgain() const
{
    auto again = open (file);
    if (again == nullptr || ! juce::exactlyEqual (again->sampleRate, sampleRate) || again->numChannels != numChannels
        || again->decodesInParts != decodesInParts)
        return {};
    return again;
}

juce::int64 OvAudioFile::seek (juce::int64 start)
{
    return decodesInParts ? decoder->seek (start) : -1;
}

std::optional<juce::int64> OvAudioFile::nextFrameAt()
{
    return decodesInParts ? decoder->nextFrameAt() : std::nullopt;
}

OvAudioFile::OvAudioFile (std::unique_ptr<Decoder> d) : decoder (std::move (d)) {}
OvAudioFile::~OvAudioFile() = default;

int OvAudioFile::read (float* const* dest, int numDest, int n)
{
    return decoder->read (dest, numDest, n);
}
