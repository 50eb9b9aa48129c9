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

OvResult<std::unique_ptr<OvAudioFile>> OvAudioFile::open (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return OvFailure { "no file" };
    auto decoder = std::make_unique<Decoder>();
    if (! decoder->open (file))
        return OvFailure { decoder->why };

    std::unique_ptr<OvAudioFile> result (new OvAudioFile (std::move (decoder)));
    result->file = file;
    auto& d = *result->decoder;
    result->sampleRate = d.rate;
    result->numChannels = d.channels;
    result->identity = d.identity;
    result->channelRoles = d.roles;

    // What the header claims, held to what the file's bytes can hold: for
    // whole-number and float samples exactly; for compressed audio a
    // generous bound (near-silence compresses far below a byte a frame).
    constexpr juce::int64 compressedFramesPerByte = 64;
    const auto* st = d.format->streams[d.stream];
    const auto claim = d.claimedFrames();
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
    if (! again || ! juce::exactlyEqual ((*again)->sampleRate, sampleRate) || (*again)->numChannels != numChannels
        || (*again)->decodesInParts != decodesInParts)
        return {};
    return std::move (*again);
}

OvFailure OvAudioFile::failure() const
{
    return { decoder->why.isNotEmpty() ? decoder->why : juce::String ("damaged") };
}

OvResult<juce::int64> OvAudioFile::seek (juce::int64 start)
{
    if (! decodesInParts)
        return OvFailure { "not decoded in parts" };
    const auto reached = decoder->seek (start);
    return reached >= 0 ? OvResult<juce::int64> (reached) : failure();
}

OvResult<juce::int64> OvAudioFile::nextFrameAt()
{
    if (! decodesInParts)
        return OvFailure { "not decoded in parts" };
    const auto at = decoder->nextFrameAt();
    return at.has_value() ? OvResult<juce::int64> (*at) : failure();
}

juce::uint64 OvAudioFile::audioChecksum() const { return decoder->checksum; }

OvAudioFile::OvAudioFile (std::unique_ptr<Decoder> d) : decoder (std::move (d)) {}
OvAudioFile::~OvAudioFile() = default;

OvResult<int> OvAudioFile::read (float* const* dest, int numDest, int n)
{
    const auto got = decoder->read (dest, numDest, n);
    return got >= 0 ? OvResult<int> (got) : failure();
}
