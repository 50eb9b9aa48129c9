#pragma once

#include <juce_core/juce_core.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// Where each of the nine measurements lives in OvAnalysis::series and
// OvAnalysis::maxima: line group × 3 + choice within the group.
namespace OvMeasure
{
    constexpr int numGroups = 3;
    constexpr int choicesPerGroup = 3;
    constexpr int count = numGroups * choicesPerGroup;

    enum Index
    {
        truePeak = 0, peak5ms = 1, peak10ms = 2,                 // True Peak group
        lufsMomentary = 3, lufsShortTerm = 4, lufsIntegrated = 5, // LUFS group
        rms50ms = 6, rms300ms = 7, rmsIntegrated = 8              // RMS group
    };

    constexpr int index (int group, int choice) noexcept { return group * choicesPerGroup + choice; }
}

// Every level is a 32-bit float in dB; this is both the floor and the mark
// for "no value".
constexpr float ovNoValueDb = -120.0f;

// How every level is shown: nothing at or below the floor, otherwise two
// decimals, "+" above +0.005, magnitudes below 0.005 as 0.00, no unit.
juce::String ovValueText (float dB);

// The immutable result of one load: written once by the load job, published
// behind a shared pointer and never changed afterwards, so readers need no lock
// once they hold their own copy of the pointer.
struct OvAnalysis
{
    juce::String fileName;
    double sampleRate = 0.0;
    double lengthSeconds = 0.0;
    double secondsPerPoint = 0.01;
    int numChannels = 0;
    int numPoints = 0;
    std::array<std::vector<float>, OvMeasure::count> series;
    std::array<float, OvMeasure::count> maxima { ovNoValueDb, ovNoValueDb, ovNoValueDb,
                                                 ovNoValueDb, ovNoValueDb, ovNoValueDb,
                                                 ovNoValueDb, ovNoValueDb, ovNoValueDb };
    int fileChannels = 0;   // the file's own channel count (numChannels of them are analysed)
    juce::String codec;     // as the reader names it

    // What readings over several files together need: the mean square of
    // each 400 ms gating block, in order, and the sum of the 10 ms blocks'
    // mean squares (unweighted) with their count.
    std::vector<double> gatingBlocks;
    double rawEnergy = 0.0;
    int rawBlocks = 0;
};

// Readings over gating blocks and block energies gathered from several files:
// the integrated loudness (both gates over all the blocks, in the order
// given) and the integrated RMS.
float ovIntegratedLoudness (const std::vector<double>& gatingBlocks);
float ovIntegratedRms (double rawEnergy, double rawBlocks);

// Loudness range (LU) of a whole file, from its short-term loudness series,
// every point of it: the values of -70 LUFS and above, then of those the
// ones no more than 20 LU below their mean energy, spread from the 10th to
// the 95th percentile. Nothing when no value passes the gates (silence, or a
// file shorter than the 3 s window).
std::optional<float> ovLoudnessRange (const std::vector<float>& shortTerm);

//==============================================================================
// The meter engine: turns one or two channels of samples into one point of
// nine measurements per 10 ms block, with the running maximum of each. Plain
// C++ on purpose, so that the load job and command-line tools can drive it.
//
// The arithmetic (precision, order of every sum, constants) is fixed: the
// readings must be reproducible to the bit on every machine and build, so
// this code is compiled without floating-point contraction, and vectorised
// loops only ever run independent sums side by side.

// One second-order filter stage, transposed direct form II, in double.
struct OvBiquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process (double x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void reset() noexcept { z1 = z2 = 0.0; }

    // The two stages of the K-weighting curve, designed for the sample rate.
    static OvBiquad kWeightingShelf (double sampleRate) noexcept;
    static OvBiquad kWeightingHighPass (double sampleRate) noexcept;
};

// One channel's true-peak detector: the 4-phase, 12-tap interpolation filter
// of the loudness standard, evaluated at 4x, 2x or 1x depending on the rate.
struct OvTruePeak
{
    static constexpr int numPhases = 4;
    static constexpr int numTaps = 12;
    static constexpr int historySize = 16;
    static const double coef[numPhases][numTaps];

    int step = 1;                      // phase step: 1 (4x), 2 (2x) or 0 (sample peak only)
    float history[historySize] {};     // the most recent input samples
    int writeIndex = 0;                // next slot (kept below historySize, so any length of input is fine)

    static int stepFor (double sampleRate) noexcept;
    void reset() noexcept;
};

// One quasi-peak programme meter: rises by a fraction of the distance to the
// rectified input each sample, falls by a constant factor.
struct OvPpm
{
    double attack = 1.0;
    double decay = 1.0;
    double level = 0.0;

    void process (double a) noexcept
    {
        if (a > level)
            level += (a - level) * attack;
        else
            level *= decay;
    }

    // The attack for which a 5 kHz burst of integrationMs reads 2 dB below
    // the same tone held steady (searched once per set of arguments).
    static double calibrate (double sampleRate, double integrationMs, double decay);

private:
    static double search (double sampleRate, double integrationMs, double decay);
};

// The values above a threshold among the stored gating blocks, as count and
// sum, in O(log n) per insertion and per query: an ordered tree (a treap held
// in one preallocated array) whose nodes carry their subtree's count and sum.
class OvGateIndex
{
public:
    void reserve (int capacity);
    void clear() noexcept;
    void insert (double value) noexcept;

    struct CountAndSum
    {
        int count = 0;
        double sum = 0.0;
    };

    CountAndSum above (double threshold) const noexcept;

private:
    struct Node
    {
        double value, sum;
        int count, left, right;
        std::uint32_t priority;
    };

    int split (int node, double value, int& right) noexcept;
    int insertAt (int at, int node) noexcept;
    void update (int node) noexcept;

    std::vector<Node> nodes;
    int root = -1;
    std::uint32_t random = 0x9e3779b9u;
};

// The gating blocks of the integrated loudness: 400 ms mean squares, one per
// 100 ms, stored up to a fixed capacity. Blocks above the absolute gate are
// kept as a running sum in storage order (a block's test against that fixed
// gate never changes); the relative gate, which moves with their mean, is
// answered by the ordered index. So each new value costs O(log n) instead of
// a rescan of every stored block.
struct OvGating
{
    std::vector<double> blocks;   // the store; its size is the capacity
    int count = 0;                // blocks stored
    double aboveAbsSum = 0.0;
    int aboveAbsCount = 0;
    OvGateIndex index;

    void prepare (int capacity);
    void grow (int capacity);
    void reset() noexcept;
    void add (double meanSquare) noexcept;   // dropped when the store is full

    // Mean square of the blocks that pass both gates, -1 when none does.
    // meanByRescan() is the definition, two passes over every stored block;
    // mean() must agree with it.
    double mean() const noexcept;
    double meanByRescan() const noexcept;
};

// What one half of the engine's work keeps of the blocks it meters: its part
// of the open block, and of each block its last pass completed, in order.
template <typename Part>
struct OvBlockParts
{
    Part open {};
    int filled = 0;              // frames in the open block
    std::vector<Part> closed;
    int closedCount = 0;

    void reset() noexcept { open = {}; filled = 0; closedCount = 0; }

    // Cuts n frames into runs that end where blocks end: meter (offset,
    // frames) meters each run into `open`, which is then set aside when its
    // block is complete. Blocks therefore never depend on how the input was split.
    template <typename Meter>
    void run (int n, int blockSize, Meter&& meter) noexcept
    {
        closedCount = 0;
        for (int offset = 0; offset < n;)
        {
            const auto r = std::min (n - offset, blockSize - filled);
            meter (offset, r);
            offset += r;
            filled += r;

            if (filled == blockSize)
            {
                closed[(size_t) closedCount++] = open;
                open = {};
                filled = 0;
            }
        }
    }
};

// The engine's work in two halves, each over both channels, which can run on
// two threads: each touches nothing but its own state and parts, and the
// blocks then close in order from both halves' parts, so that every sum keeps
// the order it has on one thread.
//
// Half one: K-weighting, sums of squares and both quasi-peak meters. The two
// channels run side by side in the lanes of vectors (each lane doing exactly
// one channel's arithmetic), so two channels cost what one does.
struct OvFilterHalf
{
    std::array<std::array<OvBiquad, 2>, 2> kWeighting;   // per channel: the high shelf, then the high pass
    std::array<OvPpm, 2> ppm5, ppm10;                    // per channel

    // Per channel: the sums of squares (K-weighted and plain) and the
    // highest quasi-peak levels of a block.
    struct Part
    {
        std::array<double, 2> kSum {}, rawSum {};
        std::array<float, 2> ppm5 {}, ppm10 {};
    };
    OvBlockParts<Part> blocks;

    void reset() noexcept;

    // A one-channel source passes its channel twice (the second lane's
    // results are not used).
    void run (const float* x0, const float* x1, int n, int blockSize) noexcept;
};

// Half two: the true peak of each channel.
struct OvPeakHalf
{
    std::array<OvTruePeak, 2> truePeak;

    struct Part
    {
        std::array<float, 2> truePeak {};   // per channel, the block's highest
    };
    OvBlockParts<Part> blocks;
    std::vector<float> scratch;   // a run's first inputs after the taps before them, and its estimates

    void reset() noexcept;
    void run (const float* const* x, int channels, int n, int blockSize) noexcept;
};

class OvMeterEngine
{
public:
    static constexpr int maxChannels = 2;

    // Points enough for an input of this length: 100 per second, plus one
    // second to spare.
    static int capacityFor (juce::int64 length, double sampleRate) noexcept;

    void prepare (double sampleRate, int numChannels, int capacity);
    void reset();

    // Raises the capacity (points and gating blocks) to at least
    // newCapacity, keeping everything metered so far: for input whose
    // length is known only once it has all come.
    void reserve (int newCapacity);

    void process (const float* const* channels, int numChannels, int numSamples);

    // The steps of process(), for running the two halves on threads of
    // their own. A pass takes at most maxFramesPerPass() frames, so that it
    // completes at most maxBlocksPerPass blocks; each half leaves its parts
    // of them in its blocks' `closed`. closeBlocks then closes `count` blocks
    // in order from both halves' parts.
    static constexpr int maxBlocksPerPass = 512;
    int maxFramesPerPass() const noexcept { return (maxBlocksPerPass - 1) * blockSize; }
    void meterFilters (const float* x0, const float* x1, int n) noexcept { filters.run (x0, x1, n, blockSize); }
    void meterPeaks (const float* const* x, int channels, int n) noexcept { peaks.run (x, channels, n, blockSize); }
    void closeBlocks (const OvFilterHalf::Part* filterParts, const OvPeakHalf::Part* peakParts, int used, int count) noexcept;

    // Ends the input: the samples after the last whole block count toward the
    // three peak maxima (a click in the last few milliseconds is a peak like
    // any other). Loudness and RMS count whole blocks only, so the open block
    // adds no point.
    void finish() noexcept;

    // Integrated loudness of the gating blocks stored so far (LUFS, -120 for none).
    float gatedLoudness() const noexcept;

    // Parameters.
    double sampleRate = 44100.0;
    int numChannels = 2;
    int blockSize = 441;
    int capacity = 0;

    // The two halves; both channel slots are always prepared.
    OvFilterHalf filters;
    OvPeakHalf peaks;

    // How many channels feed the open block (its frames: each half's `filled`).
    int channelsProcessed = 2;

    // Running windows over closed blocks.
    static constexpr int ring400Size = 300;   // 3 s of blocks
    static constexpr int ring30Size = 30;     // 300 ms of blocks
    std::array<double, ring400Size> ring400 {};
    std::array<double, ring30Size> ring30 {};
    double sum400 = 0.0, sum3s = 0.0, sum50 = 0.0, sum300 = 0.0, totalRaw = 0.0;
    int blockCount = 0;

    // Gating blocks, sized capacity / 10 + 2, and the integrated loudness.
    OvGating gating;
    float integratedLufs = ovNoValueDb;

    // Results: one point per block up to capacity, and the maxima.
    std::array<std::vector<float>, OvMeasure::count> series;
    int pointCount = 0;
    std::array<std::atomic<float>, OvMeasure::count> maxima;

private:
    void closeBlock (const OvFilterHalf::Part& filterPart, const OvPeakHalf::Part& peakPart, int used) noexcept;
};

//==============================================================================
// What the load and export jobs accept from a file. Outside these limits a
// file is refused as unreadable before a single sample is read.
namespace OvFileLimits
{
    // Every rate a professional file uses. The meters are designed for these:
    // far below, the loudness filters lose their meaning; far above, the
    // quasi-peak calibration grows without bound.
    constexpr double minSampleRate = 8000.0;
    constexpr double maxSampleRate = 384000.0;

    // Channels in one file (the first two are analysed, export writes all):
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
    // Null when the file is not a regular file, its content is not one of
    // the accepted formats (WAV, RF64/BW64, AIFF, AIFF-C, FLAC, Ogg Vorbis,
    // MP3), or its first audio cannot be decoded or lies outside
    // OvFileLimits.
    static std::unique_ptr<OvAudioFile> open (const juce::File& file);

    // True for a regular file (after following links): never a folder, pipe
    // or device, which would block or never end.
    static bool isRegularFile (const juce::File& file);

    ~OvAudioFile();

    double sampleRate = 0.0;
    int numChannels = 0;
    juce::String codec;   // the decoder's name for the file's codec ("pcm_s24le", "flac", "mp3", "vorbis")

    // The decoding libraries this build runs with, as "FFmpeg V, libavcodec X.Y.Z".
    static juce::String decoderVersion();

    // The frames the file says it holds, held to what its size can hold: a
    // guide for progress and for sizing what grows with the audio, never a
    // promise. The audio read is the length.
    juce::int64 expectedLength = 0;

    // Decodes the next n frames into the first numDest channels of dest.
    // Returns the frames read: n, fewer where the audio ends; -1 when the
    // file cannot be read honestly (damaged, changed while being read, or a
    // sample that is not a finite number).
    int read (float* const* dest, int numDest, int n);

    // True where decoding costs more than metering and every frame says
    // where it starts (FLAC): a second reader of the same file (openAgain)
    // can then decode another part of it at the same time, to the same
    // samples. Null when the file can no longer be opened as it was.
    bool decodesInParts = false;
    std::unique_ptr<OvAudioFile> openAgain() const;

    // Makes `start` the frame the next read begins with (decodesInParts
    // only). Returns the frame reached: `start`, or where the audio ends if
    // that is before it; -1 when the file cannot be read there honestly.
    juce::int64 seek (juce::int64 start);

    // Where in the file the frame holding the next frame to be read begins
    // (decodesInParts only), `endOfAudio` where the audio ends; nullopt
    // when the file cannot be read honestly on to it. Two readers that meet
    // at a frame must find it at the same place: a seek can land on a copy
    // of a frame elsewhere in a damaged file, stepping over what a reader
    // going on from before would have met.
    static constexpr juce::int64 endOfAudio = -1;
    std::optional<juce::int64> nextFrameAt();

    struct Decoder;   // FFmpeg's side, kept out of this header

private:
    explicit OvAudioFile (std::unique_ptr<Decoder>);
    std::unique_ptr<Decoder> decoder;
    juce::File file;
};

//==============================================================================
// A file being written beside its target before it replaces it, named for
// the process writing it (".NAME.PID-N.orvane-part.EXT"): a later writer can
// tell one left by a process that died (its process gone) from one still
// being written, and removes it.
struct OvPartFile
{
    static juce::File beside (const juce::File& target);
    static void removeStale (const juce::File& target);
};

//==============================================================================
// Audio kept whole as it arrives, chunk by chunk, and no chunk moves while
// another thread reads it. The frames the file says it holds are written in
// place in the buffer that becomes the whole: its room is only claimed from
// the system as it is written, so memory follows the audio really decoded,
// whatever a header said. Chunks beyond that take storage of their own.
class OvKeptAudio
{
public:
    // (std::bad_alloc when there is not the room for expectedFrames.)
    OvKeptAudio (int channels, int chunkFrames, juce::int64 expectedFrames);

    // Chunk k's storage for channel c, taken on first use (std::bad_alloc
    // when memory runs out). Each chunk is taken by one thread.
    float* chunkChannel (juce::int64 k, int c);

    // The first `length` frames as one buffer: the one written in place,
    // with any chunks beyond it moved in and let go.
    juce::AudioBuffer<float> assemble (juce::int64 length);

private:
    // A chunk's storage, given back to the system when let go (memory the
    // allocator would keep for itself would count twice with the copy).
    struct Pages
    {
        void operator() (float* p) const noexcept;
        size_t bytes = 0;
    };
    using Chunk = std::unique_ptr<float[], Pages>;

    int channels, chunkFrames;
    juce::int64 frontChunks;               // chunks in place in `front`
    juce::AudioBuffer<float> front;
    float* const* frontData = nullptr;
    std::vector<char> frontTaken;          // whether chunk k of it has been taken (each written by the thread that takes it)
    std::vector<Chunk> chunks;             // those beyond it; sized for the longest audio a buffer can hold
};

//==============================================================================
// The playback copy at the host's rate, made while the file decodes: fed the
// decoded channels chunk by chunk, in order, it gives every value the
// framework's LagrangeInterpolator gives when it runs once over each whole
// channel (four-point Lagrange, the same arithmetic in the same order, zeros
// read past the end). The channels share where each output lies and its
// factors. With the decoded audio let go chunk by chunk, its copy is the
// only whole-file buffer of a resampled load.
class OvPlaybackResampler
{
public:
    static constexpr int maxChannels = 2;

    // `expectedInputLength`: the frames the file says it holds (see OvKeptAudio).
    OvPlaybackResampler (double fileToHostRatio, int channels, int chunkFrames, juce::int64 expectedInputLength);

    // The next n frames of every channel (std::bad_alloc when memory runs out).
    void feed (const float* const* audio, int n);

    // Once `inputLength` frames have been fed: the copy's length at the
    // host's rate, ceil (inputLength / ratio), and the copy itself.
    static juce::int64 lengthFor (juce::int64 inputLength, double ratio);
    juce::AudioBuffer<float> finish (juce::int64 inputLength);

private:
    static constexpr int taps = 5;
    static constexpr int block = 256;   // outputs worked out together

    // Outputs from `input` (per channel), whose element 0 is the newest
    // input already taken (elements -3 .. -1 the three before it, the one
    // before those never read by a first output), `available` further
    // inputs after it. Stops when the next output needs an input that has
    // not arrived (all of them then taken), or at `limit` outputs.
    void produce (const float* const* input, int available, juce::int64 limit);
    void store (const float* const* values, int n);
    const float* const* withRecent (const float* const* audio, int n);

    double ratio;
    int channels;
    double position = 1.0;                      // where the next output lies, in input frames after the newest one taken
    float recent[maxChannels][taps - 1] {};     // each channel's four newest inputs taken, oldest first
    OvKeptAudio out;
    int outChunkFrames;
    juce::int64 produced = 0;
    std::vector<float> scratch[maxChannels];    // the four newest inputs, then a chunk
    const float* scratchInput[maxChannels] {};
};

//==============================================================================
// Reading a file and metering it: the one stage the load job and the
// command-line tool share. With threads to spare, the file decodes on a
// thread of its own a few chunks ahead while the engine meters the chunk
// before, its two channels side by side; the readings are those of one
// thread, to the bit. What becomes of the decoded audio is the caller's: the
// load job keeps all of it for playback, the tool lets each chunk go once
// metered, so that its memory does not grow with the file's length.
class OvDecodeAndMeter
{
public:
    // Frames per read; a stop request is honoured between chunks. (Long
    // enough that handing chunks between threads costs next to nothing.)
    static constexpr int chunk = 131072;
    static constexpr int ringChunks = 16; // chunks in memory at once when the audio is not kept (16 MB of two channels)

    struct Settings
    {
        bool parallel = false;
        std::function<bool()> shouldStop;            // asked between chunks, on the caller's thread
        OvKeptAudio* keep = nullptr;                 // when set, receives all of the audio
        // Each given every chunk of one channel in order, as it is metered
        // (each on a lane of its own in parallel); they may throw
        // std::bad_alloc.
        struct Feed
        {
            std::function<void (const float* const* audio, int n)> take;   // every channel
        };
        std::vector<Feed> alsoFeed;
        juce::int64 maxLength = std::numeric_limits<juce::int64>::max();   // longer audio is refused
        std::atomic<float>* progress = nullptr;      // the fraction of frames metered
    };

    enum class Outcome { done, unreadable, stopped };

    // Meters `channels` channels (at most two) of the whole of `source` into
    // a prepared engine, growing its capacity with the audio, then finishes
    // it. On done, `length` is the number of frames decoded.
    static Outcome run (OvAudioFile& source, int channels, OvMeterEngine& engine,
                        const Settings& settings, juce::int64& length);
};
