// The load job, run on the processor's worker thread, and the loaded file's
// place in the processor.
#include "processor/PluginProcessor.h"
#include "processor/StatusTexts.h"
#include "analysis/DecodeAndMeter.h"
#include "analysis/PlaybackResampler.h"

#include <cmath>

using namespace OvStatus;

namespace
{
    double availableMemory() { return (double) juce::SystemStats::getMemorySizeInMegabytes() * 1024.0 * 1024.0; }

    // The decoded audio lives in memory whole, and once more while it is
    // resampled for playback. A length the machine cannot hold is refused
    // like an unreadable file, instead of exhausting memory.
    bool fitsInMemory (int channels, juce::int64 length)
    {
        const auto bytes = 2.0 * channels * (double) length * sizeof (float);
        return length <= std::numeric_limits<int>::max() && bytes < availableMemory() / 2.0;
    }

    // Without the audio, only the series grow with the file's length: every
    // point must be countable and all of them must fit.
    bool seriesFit (juce::int64 length, double rate)
    {
        const auto points = ((double) length / rate + 1.0) * 100.0 + 1.0;
        return points < (double) std::numeric_limits<int>::max()
            && points * OvMeasure::count * sizeof (float) < availableMemory() / 2.0;
    }

    constexpr double sameRateHz = 1.0;   // a file this close to the host's rate plays untouched
}

void OrvaneAudioProcessor::doLoad()
{
    const auto file = pendingFile;
    jobProgress = 0.0f;

    const auto parallel = loadThreads > 1;
    auto source = OvAudioFile::open (file);
    if (source == nullptr)
    {
        setStatus (couldNotRead);
        return;
    }

    const auto fileRate = source->sampleRate;
    const auto expected = source->expectedLength;
    const auto fileChannels = source->numChannels;
    const auto codec = source->codec;
    const auto channels = juce::jmin (fileChannels, OvMeterEngine::maxChannels);
    const auto hostRate = hostSampleRate.load();
    const auto ratio = fileRate / hostRate;
    const auto resample = keepPlayback && std::abs (fileRate - hostRate) >= sameRateHz;

    // A file too large to hold (as far as its size tells) leaves the loaded
    // one in place.
    if (keepPlayback ? ! fitsInMemory (channels, expected) : ! seriesFit (expected, fileRate))
    {
        setStatus (couldNotRead);
        return;
    }

    // Switch over: from here on the new file is the loaded one.
    replaceLoadedFile (file, fileRate, expected);
    gainCap = OvGain::maxDb;
    fileLoaded = true;

    const auto unreadable = [this]
    {
        // Half a file is no file: nothing stays loaded that could be played
        // or exported as if it were whole.
        fileLoaded = false;
        replaceLoadedFile ({}, 0.0, 0);
        setStatus (couldNotRead);
    };

    OvMeterEngine engine;
    engine.prepare (fileRate, channels, OvMeterEngine::capacityFor (expected, fileRate));

    // The playback copy: the decoded audio itself at the host's rate, else
    // made from it chunk by chunk as the file decodes, so that the decoded
    // audio is never held whole next to it.
    std::unique_ptr<OvKeptAudio> kept;
    std::unique_ptr<OvPlaybackResampler> resampler;
    OvDecodeAndMeter::Settings settings;
    settings.parallel = parallel;
    settings.shouldStop = [this] { return threadShouldExit(); };
    settings.progress = &jobProgress;
    if (keepPlayback)
    {
        settings.maxLength = std::numeric_limits<int>::max();
        try
        {
            if (resample)
            {
                resampler = std::make_unique<OvPlaybackResampler> (ratio, channels, OvDecodeAndMeter::chunk, expected);
                settings.alsoFeed.push_back ({ [r = resampler.get()] (const float* const* audio, int n) { r->feed (audio, n); } });
            }
            else
            {
                kept = std::make_unique<OvKeptAudio> (channels, OvDecodeAndMeter::chunk, expected);
                settings.keep = kept.get();
            }
        }
        catch (const std::bad_alloc&)
        {
            return unreadable();
        }
    }

    juce::int64 length = 0;
    const auto outcome = OvDecodeAndMeter::run (*source, channels, engine, settings, length);
    source.reset();

    if (outcome == OvDecodeAndMeter::Outcome::stopped)
        return;
    if (outcome == OvDecodeAndMeter::Outcome::unreadable || (keepPlayback && ! fitsInMemory (channels, length)))
        return unreadable();

    juce::AudioBuffer<float> playback;
    try
    {
        if (kept != nullptr)
            playback = kept->assemble (length);
        else if (resampler != nullptr)
            playback = resampler->finish (length);
        kept.reset();
        resampler.reset();
    }
    catch (const std::bad_alloc&)
    {
        return unreadable();
    }

    {
        const juce::ScopedLock sl (infoLock);
        fileLength = length;
    }

    // The series move into the result, trimmed to their points, so that the
    // engine's spare capacity goes with the job.
    auto result = std::make_shared<OvAnalysis>();
    result->fileName = file.getFileName();
    result->sampleRate = fileRate;
    result->lengthSeconds = (double) length / fileRate;
    result->secondsPerPoint = engine.blockSize / engine.sampleRate;
    result->numChannels = channels;
    result->fileChannels = fileChannels;
    result->codec = codec;
    result->numPoints = engine.pointCount;
    for (int m = 0; m < OvMeasure::count; ++m)
    {
        auto& series = result->series[(size_t) m];
        series = std::move (engine.series[(size_t) m]);
        series.resize ((size_t) engine.pointCount);
        series.shrink_to_fit();
        result->maxima[(size_t) m] = engine.maxima[(size_t) m];
    }
    result->gatingBlocks.assign (engine.gating.blocks.begin(), engine.gating.blocks.begin() + engine.gating.count);
    result->rawEnergy = engine.totalRaw;
    result->rawBlocks = engine.blockCount;

    if (threadShouldExit())
        return;

    {
        const juce::ScopedLock sl (analysisLock);
        analysis = std::move (result);
    }
    {
        const juce::ScopedLock sl (playLock);
        playBuffer = std::move (playback);
        playLength = playBuffer.getNumSamples();
    }
    jobProgress = 1.0f;

    // A load the user asked for starts at Gain 0 dB with the new file's cap;
    // one that brings a project back keeps its Gain.
    post ([startAtZero = pendingLoadGain == LoadGain::startAtZero] (OrvaneAudioProcessor& p)
    {
        p.refreshCap();
        if (startAtZero)
            p.setGainDb (0.0f);
    });
}

bool OrvaneAudioProcessor::isAudioFile (const juce::StringArray& files)
{
    for (const auto& name : files)
        for (const auto* extension : OvAudioFile::acceptedExtensions)
            if (name.endsWithIgnoreCase (extension))
                return true;

    return false;
}

void OrvaneAudioProcessor::clearFile()
{
    if (busy)
        return;

    playing = false;
    fileLoaded = false;
    replaceLoadedFile ({}, 0.0, 0);
    refreshCap();
}

// Makes `file` the loaded file (no file for none): its description, no
// analysis yet, no playback audio, the transport stopped at the start. Each
// shared member under its own lock, one lock at a time.
void OrvaneAudioProcessor::replaceLoadedFile (const juce::File& file, double sampleRate, juce::int64 length)
{
    playing = false;
    {
        const juce::ScopedLock sl (infoLock);
        currentFile = file;
        fileName = file.getFileName();
        fileSampleRate = sampleRate;
        fileLength = length;
    }
    {
        const juce::ScopedLock sl (analysisLock);
        analysis.reset();
    }
    {
        // The audio thread only try-locks this, so the swap never blocks it.
        const juce::ScopedLock sl (playLock);
        if (playBuffer.getNumSamples() > 0 || playBuffer.getNumChannels() > 0)
            playBuffer.setSize (0, 0);
        playLength = 0;
    }
    playPos = 0;
    cursorPos = 0;
}
