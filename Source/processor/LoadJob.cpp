// The load job, run on the processor's worker thread.
#include "processor/LoadJob.h"
#include "processor/StatusTexts.h"
#include "analysis/DecodeAndMeter.h"
#include "analysis/PlaybackResampler.h"

#include <cmath>

using namespace OvStatus;

namespace
{
    double availableMemory() { return (double) juce::SystemStats::getMemorySizeInMegabytes() * 1024.0 * 1024.0; }

    // "too long: its playback copy would need 12.3 GB of this machine's 16.0 GB"
    OvFailure tooLong (const char* what, double bytes)
    {
        constexpr double gigabyte = 1024.0 * 1024.0 * 1024.0;
        return { juce::String ("too long: its ") + what + " would need " + juce::String (bytes / gigabyte, 1) + " GB of this machine's "
                 + juce::String (availableMemory() / gigabyte, 1) + " GB" };
    }

    // The playback copy lives in memory whole; room for it twice over is
    // asked, leaving the rest of the machine its share. A length the machine
    // cannot hold is refused like an unreadable file, instead of exhausting
    // memory.
    std::optional<OvFailure> fitsInMemory (int channels, juce::int64 length)
    {
        const auto bytes = 2.0 * channels * (double) length * sizeof (float);
        if (length > std::numeric_limits<int>::max())
            return OvReason::longerThan (std::numeric_limits<int>::max());
        if (bytes >= availableMemory() / 2.0)
            return tooLong ("playback copy", bytes);
        return std::nullopt;
    }

    // Without the audio, only the series grow with the file's length: every
    // point must be countable and all of them must fit.
    std::optional<OvFailure> seriesFit (juce::int64 length, double rate)
    {
        const auto points = ((double) length / rate + 1.0) * 100.0 + 1.0;
        const auto bytes = points * OvMeasure::count * sizeof (float);
        if (points >= (double) std::numeric_limits<int>::max() || bytes >= availableMemory() / 2.0)
            return tooLong ("readings", bytes);
        return std::nullopt;
    }

    constexpr double sameRateHz = 1.0;   // a file this close to the host's rate plays untouched
}

namespace
{
    // What the opened file is, as the job needs it once the reader has gone.
    struct OpenedFile
    {
        juce::File file;
        double rate = 0.0;
        juce::int64 expected = 0;   // the frames it says it holds
        int fileChannels = 0;
        int channels = 0;           // those measured: every one, up to the engine's maximum
        int played = 0;             // those played: the first two
        OvChannelRoles roles;
        juce::String codec;
        OvAudioFile::Identity identity;
    };

    // The playback copy in the making: the decoded audio itself when the
    // file plays at the host's rate, else made from it chunk by chunk as the
    // file decodes, so that the decoded audio is never held whole next to it.
    struct PlaybackCopy
    {
        std::unique_ptr<OvKeptAudio> kept;
        std::unique_ptr<OvPlaybackResampler> resampler;

        // Where the run puts the audio for it (std::bad_alloc when there is
        // no room for what the file says it holds).
        void prepare (OvDecodeAndMeter::Settings& settings, const OpenedFile& f, double hostRate)
        {
            settings.maxLength = std::numeric_limits<int>::max();
            if (std::abs (f.rate - hostRate) >= sameRateHz)
            {
                resampler = std::make_unique<OvPlaybackResampler> (f.rate / hostRate, f.played, OvDecodeAndMeter::chunk, f.expected);
                settings.alsoFeed.push_back ({ [r = resampler.get()] (const float* const* audio, int n) { r->feed (audio, n); } });
            }
            else
            {
                kept = std::make_unique<OvKeptAudio> (f.played, OvDecodeAndMeter::chunk, f.expected);
                settings.keep = kept.get();
            }
        }

        // The whole copy once `length` frames have been decoded (std::bad_alloc).
        juce::AudioBuffer<float> take (juce::int64 length)
        {
            juce::AudioBuffer<float> playback;
            if (kept != nullptr)
                playback = kept->assemble (length);
            else if (resampler != nullptr)
                playback = resampler->finish (length);
            kept.reset();
            resampler.reset();
            return playback;
        }
    };

    // The result of the load: the series move into it, trimmed to their
    // points, so that the engine's spare capacity goes with the job.
    std::shared_ptr<OvAnalysis> resultOf (OvMeterEngine& engine, const OpenedFile& f, const OvDecodeAndMeter::Decoded& decoded)
    {
        const auto length = decoded.frames;
        auto result = std::make_shared<OvAnalysis>();
        result->source = f.identity;
        result->audioChecksum = decoded.audioChecksum;
        result->fileName = f.file.getFileName();
        result->sampleRate = f.rate;
        result->lengthSeconds = (double) length / f.rate;
        result->secondsPerPoint = engine.blockSize / engine.sampleRate;
        result->numChannels = f.channels;
        result->fileChannels = f.fileChannels;
        result->channelRoles = f.roles;
        result->channelRoles.channels.resize ((size_t) f.channels);
        for (int c = 0; c < f.channels; ++c)
            result->channelMaxima.push_back (engine.channelMaxima (c));
        result->codec = f.codec;
        result->numPoints = engine.pointCount;
        for (int m = 0; m < OvMeasure::count; ++m)
        {
            auto& series = result->series[(size_t) m];
            series = std::move (engine.series[(size_t) m]);
            series.resize ((size_t) engine.pointCount);
            series.shrink_to_fit();
            result->maxima[(size_t) m] = engine.maxima[(size_t) m];
            result->lastPartialBlock[(size_t) m] = engine.lastPartialBlock[(size_t) m];
        }
        result->gatingBlocks.assign (engine.gating.blocks.begin(), engine.gating.blocks.begin() + engine.gating.count);
        result->rawEnergy = engine.totalRaw;
        result->rawBlocks = engine.blockCount;
        return result;
    }
}

// The load: open the file, claim memory for it, meter it (making the
// playback copy on the way), publish.
void OvLoadJob::run (const Request& request, Host& host)
{
    host.progress() = 0.0f;

    // 1. Open: the content decides what the file is.
    auto opening = OvAudioFile::open (request.file);
    if (! opening)
        return host.finish (couldNotRead, opening.failure());
    auto source = std::move (*opening);
    const auto measured = juce::jmin (source->numChannels, OvMeterEngine::maxChannels);
    const OpenedFile opened { request.file, source->sampleRate, source->expectedLength, source->numChannels, measured,
                              juce::jmin (measured, OvPlaybackResampler::maxChannels), source->channelRoles, source->codec, source->identity };

    // 2. Claim memory. A file too large to hold (as far as its size tells)
    // leaves the loaded one in place; from then on the new file is the
    // loaded one, and half a file is no file: nothing stays loaded that
    // could be played or exported as if it were whole.
    const auto keepPlayback = request.keepPlayback;
    if (const auto tooLarge = keepPlayback ? fitsInMemory (opened.played, opened.expected) : seriesFit (opened.expected, opened.rate))
        return host.finish (couldNotRead, *tooLarge);
    host.beginLoading (opened.file, opened.rate, opened.expected);
    const auto unreadable = [&host] (const OvFailure& why)
    {
        host.unload();
        host.finish (couldNotRead, why);
    };

    OvMeterEngine engine;
    engine.prepare (opened.rate, opened.channels, OvMeterEngine::capacityFor (opened.expected, opened.rate));
    engine.weighChannels (opened.roles);
    OvDecodeAndMeter::Settings settings;
    settings.parallel = request.threads > 1;
    settings.shouldStop = [&host] { return host.shouldStop(); };
    settings.progress = &host.progress();
    PlaybackCopy copy;
    try
    {
        if (keepPlayback)
            copy.prepare (settings, opened, request.hostRate);
    }
    catch (const std::bad_alloc&)
    {
        return unreadable (OvReason::outOfMemory());
    }

    // 3. Meter.
    const auto metered = OvDecodeAndMeter::run (*source, opened.channels, engine, settings);
    source.reset();
    if (! metered)
    {
        if (! metered.failure().stopped)
            unreadable (metered.failure());
        return;
    }
    const auto length = metered->frames;
    if (const auto tooLarge = keepPlayback ? fitsInMemory (opened.played, length) : std::nullopt)
        return unreadable (*tooLarge);

    juce::AudioBuffer<float> playback;
    try
    {
        playback = copy.take (length);
    }
    catch (const std::bad_alloc&)
    {
        return unreadable (OvReason::outOfMemory());
    }

    // 4. Publish.
    host.publish (resultOf (engine, opened, *metered), std::move (playback), length);
}

