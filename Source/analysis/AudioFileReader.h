#pragma once

#include "analysis/ChannelRoles.h"
#include "analysis/Failure.h"

#include <juce_core/juce_core.h>

#include <memory>

// What the load and export jobs accept from a file. Outside these limits a
// file is refused as unreadable before a single sample is read.
namespace OvFileLimits
{
    // Every rate a professional file uses. The meters are designed for these:
    // far below, the loudness filters lose their meaning; far above, the
    // quasi-peak calibration grows without bound.
    constexpr double minSampleRate = 8000.0;
    constexpr double maxSampleRate = 384000.0;

    // Channels in one file (the first eight are measured, the first two
    // played, export writes all):
    // as many as the framework's WAV writer can name in a channel layout.
    constexpr int maxChannels = 128;
}

// An audio file opened for the load and export jobs, decoded by FFmpeg's
// libraries (continuously fuzzed, gapless for MP3, every WAV and AIFF
// variant). The format is what the content is, never the extension; a file
// is read exactly as far as its audio really goes, or refused: every error
// the demuxer or decoder detects is a failure, nothing is concealed, padded
// or skipped. Rate, channels and sample format are those of the decoded
// audio and may not change midway. Nothing is sized by a header's claims.
class OvAudioFile
{
public:
    // Fails when the file is not a regular file, its content is not one of
    // the accepted formats (WAV, RF64/BW64, AIFF, AIFF-C, FLAC, Ogg Vorbis,
    // MP3), or its first audio cannot be decoded or lies outside
    // OvFileLimits.
    static OvResult<std::unique_ptr<OvAudioFile>> open (const juce::File& file);

    // True for a regular file (after following links): never a folder, pipe
    // or device, which would block or never end.
    static bool isRegularFile (const juce::File& file);

    ~OvAudioFile();

    // The names offered and accepted as audio files (the content decides
    // what a file really is).
    static constexpr const char* acceptedExtensions[] { ".wav", ".aif", ".aiff", ".aifc", ".flac", ".mp3", ".ogg" };

    double sampleRate = 0.0;
    int numChannels = 0;
    juce::String codec;   // the decoder's name for the file's codec ("pcm_s24le", "flac", "mp3", "vorbis")
    OvChannelRoles channelRoles;   // one per channel, in the file's order

    // The decoding libraries this build runs with, as "FFmpeg V, libavcodec X.Y.Z".
    static juce::String decoderVersion();

    // The frames the file says it holds, held to what its size can hold: a
    // guide for progress and for sizing what grows with the audio, never a
    // promise. The audio read is the length.
    juce::int64 expectedLength = 0;

    // The file as it was on its disk when opened: an export proves by it,
    // and by the audio's checksum, that it reads the file that was analysed.
    struct Identity
    {
        juce::uint64 device = 0, inode = 0;
        juce::int64 size = 0, modifiedNs = 0;
        bool operator== (const Identity&) const = default;
    };
    Identity identity;

    // A checksum of every sample read so far, of every channel, each at its
    // place in the audio: reads in any order and by several readers (whose
    // checksums add up) give the same sum for the same audio; other audio,
    // anywhere, gives another (but for a chance in 2^64).
    juce::uint64 audioChecksum() const;

    // Decodes the next n frames into the first numDest channels of dest.
    // Gives the frames read: n, fewer where the audio ends. Fails when the
    // file cannot be read honestly (damaged, cut short, changed while being
    // read, a sample that is not a finite number); every later read fails
    // the same way.
    OvResult<int> read (float* const* dest, int numDest, int n);

    // True where decoding costs more than metering and every frame says
    // where it starts (FLAC): a second reader of the same file (openAgain)
    // can then decode another part of it at the same time, to the same
    // samples. Null when the file can no longer be opened as it was.
    bool decodesInParts = false;
    std::unique_ptr<OvAudioFile> openAgain() const;

    // Makes `start` the frame the next read begins with (decodesInParts
    // only). Gives the frame reached: `start`, or where the audio ends if
    // that is before it; fails when the file cannot be read there honestly.
    OvResult<juce::int64> seek (juce::int64 start);

    // Where in the file the frame holding the next frame to be read begins
    // (decodesInParts only), `endOfAudio` where the audio ends; fails when
    // the file cannot be read honestly on to it. Two readers that meet at a
    // frame must find it at the same place: a seek can land on a copy of a
    // frame elsewhere in a damaged file, stepping over what a reader going
    // on from before would have met.
    static constexpr juce::int64 endOfAudio = -1;
    OvResult<juce::int64> nextFrameAt();

    struct Decoder;   // FFmpeg's side, kept out of this header

private:
    explicit OvAudioFile (std::unique_ptr<Decoder>);
    OvFailure failure() const;   // why the decoder failed
    std::unique_ptr<Decoder> decoder;
    juce::File file;
};
