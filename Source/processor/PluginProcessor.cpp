#include "processor/PluginProcessor.h"
#include "processor/ExportJob.h"
#include "processor/StatusTexts.h"
#include "analysis/AudioFileReader.h"
#include "editor/PluginEditor.h"

#include <cmath>

namespace
{
    const juce::String productName { "Orvane" };

    // A host rate change smaller than this keeps the playback audio as it is.
    constexpr double reloadRateChangeHz = 1.0;

    // How long destruction waits for a running job to notice the stop request.
    constexpr int workerStopTimeoutMs = 4000;
}

//==============================================================================
// The Standalone app is a file player: its input starts switched off, so
// that it opens on the window itself rather than on a warning about feedback
// from a microphone it does not need. In a host the input is the host's audio.
juce::AudioProcessor::BusesProperties OrvaneAudioProcessor::busesFor (WrapperType wrapper)
{
    const auto inputActive = wrapper != wrapperType_Standalone;
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), inputActive)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

OrvaneAudioProcessor::OrvaneAudioProcessor (GlobalSettings settings)
    : juce::AudioProcessor (busesFor (juce::PluginHostType::getPluginLoadedAs())),
      juce::Thread (productName),
      updateServer (defaultUpdateServer())
{
    auto param = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { OvGain::paramId, OvGain::paramVersion },
        OvGain::name,
        juce::NormalisableRange<float> (OvGain::minDb, OvGain::maxDb, OvGain::stepDb, 1.0f, false),
        OvGain::defaultDb);
    gainParam = param.get();
    addParameter (param.release());

    if (settings == GlobalSettings::read)
        readGlobalSettings();

    // Create the shared weak-reference record now, on the constructing thread,
    // so that the worker's later post() calls only ever copy it.
    juce::WeakReference<OrvaneAudioProcessor> { this };
}

OrvaneAudioProcessor::~OrvaneAudioProcessor()
{
    stopThread (workerStopTimeoutMs);
}

//==============================================================================
const juce::String OrvaneAudioProcessor::getName() const { return productName; }
double OrvaneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool OrvaneAudioProcessor::acceptsMidi() const { return false; }
bool OrvaneAudioProcessor::producesMidi() const { return false; }
bool OrvaneAudioProcessor::isMidiEffect() const { return false; }
bool OrvaneAudioProcessor::hasEditor() const { return true; }
juce::AudioProcessorEditor* OrvaneAudioProcessor::createEditor() { return new OrvaneAudioProcessorEditor (*this); }
int OrvaneAudioProcessor::getNumPrograms() { return 1; }
int OrvaneAudioProcessor::getCurrentProgram() { return 0; }
void OrvaneAudioProcessor::setCurrentProgram (int) {}
const juce::String OrvaneAudioProcessor::getProgramName (int) { return "Default"; }
void OrvaneAudioProcessor::changeProgramName (int, const juce::String&) {}
void OrvaneAudioProcessor::releaseResources() {}

bool OrvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    // The Standalone app's input starts switched off (see busesFor): without
    // an input the output carries the file alone. In a host, input and
    // output match.
    const auto inputOff = in.isDisabled() && wrapperType == wrapperType_Standalone;
    if (in != out && ! inputOff)
        return false;

    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

//==============================================================================
void OrvaneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const auto rateChange = std::abs (sampleRate - hostSampleRate.load());
    hostSampleRate = sampleRate;

    smoothedGain.reset (sampleRate, OvGain::rampSeconds);
    smoothedGain.setCurrentAndTargetValue (OvGain::toLinear (getGainDb()));

    // The playback audio runs at the host rate, so a real change of rate means
    // building it again from the file.
    if (rateChange > reloadRateChangeHz && fileLoaded)
    {
        playing = false;
        post ([] (OrvaneAudioProcessor& p)
        {
            juce::File file;
            {
                const juce::ScopedLock sl (p.infoLock);
                file = p.currentFile;
            }
            p.requestLoad (file, LoadGain::keep);
        });
    }
}

void OrvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    for (auto c = getTotalNumInputChannels(); c < getTotalNumOutputChannels(); ++c)
        buffer.clear (c, 0, numSamples);

    if (fileLoaded && playing)
        playFileInto (buffer, numSamples);

    smoothedGain.setTargetValue (OvGain::toLinear (getGainDb()));
    smoothedGain.applyGain (buffer, numSamples);
}

// Replaces the host's audio with the next numSamples of the loaded file and
// advances the transport. Never waits: if a job is swapping playBuffer this
// instant, the block stays silent and the position does not move.
void OrvaneAudioProcessor::playFileInto (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    buffer.clear();

    const juce::ScopedTryLock tryLock (playLock);
    if (! tryLock.isLocked())
        return;

    const auto len = (juce::int64) playBuffer.getNumSamples();
    if (len == 0)
        return;

    const auto pos = playPos.load();
    const auto n = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, len - pos);

    if (n > 0)
    {
        const auto lastSourceChannel = playBuffer.getNumChannels() - 1;

        for (int c = 0; c < getTotalNumOutputChannels(); ++c)
        {
            if (playBuffer.hasBeenCleared())
                buffer.clear (c, 0, n);
            else
                buffer.copyFrom (c, 0, playBuffer, juce::jmin (c, lastSourceChannel), (int) pos, n);
        }
    }

    if (pos + numSamples >= len)
    {
        playing = false;
        playPos = cursorPos.load();
    }
    else
    {
        playPos = pos + numSamples;
    }
}

//==============================================================================
void OrvaneAudioProcessor::startPlayback()
{
    if (fileLoaded && getAnalysis() != nullptr)
    {
        playPos = cursorPos.load();
        playing = true;
    }
}

void OrvaneAudioProcessor::stopPlayback()
{
    if (! playing)
        return;

    playing = false;

    if (! playFromStart)
        cursorPos = playPos.load();
}

void OrvaneAudioProcessor::rewindPlayback()
{
    playing = false;
    cursorPos = 0;
    playPos = 0;
}

void OrvaneAudioProcessor::setCursor (juce::int64 position)
{
    cursorPos = position;

    if (playing)
        playPos = position;
}

//==============================================================================
void OrvaneAudioProcessor::setGainDb (float db)
{
    gainParam->beginChangeGesture();
    gainParam->setValueNotifyingHost (gainParam->convertTo0to1 (juce::jlimit (OvGain::minDb, OvGain::maxDb, db)));
    gainParam->endChangeGesture();
}

//==============================================================================
// Jobs. A request claims `busy` first; the thread runs exactly one job and
// ends with it.
void OrvaneAudioProcessor::requestLoad (const juce::File& file, LoadGain gain)
{
    if (busy || isThreadRunning())
        return;

    pendingFile = file;
    pendingLoadGain = gain;
    startJob (loadJob);
}

void OrvaneAudioProcessor::requestExport (const juce::File& target)
{
    if (busy || ! canExport() || isThreadRunning())
        return;

    exportTarget = target;
    exportGainDb = getGainDb();
    startJob (exportJob);
}

void OrvaneAudioProcessor::startJob (JobKind kind)
{
    if (busy.exchange (true))
        return;

    job = kind;

    // A thread that cannot start would otherwise leave `busy` claimed for good
    // and refuse every later request.
    if (! startThread (juce::Thread::Priority::normal))
        busy = false;
}

void OrvaneAudioProcessor::run()
{
    switch (job.load())
    {
        case loadJob:
            OvLoadJob::run ({ pendingFile, hostSampleRate.load(), loadThreads, keepPlayback }, *this);
            break;
        case exportJob:
        {
            OvExportJob::Request request { loadedFile().file, getAnalysis(), exportTarget, exportGainDb };
            OvExportJob::run (request, *this);
            break;
        }
        default:
            break;
    }

    busy = false;
}

//==============================================================================
// What the jobs are given of the processor (worker thread).
bool OrvaneAudioProcessor::shouldStop() const { return threadShouldExit(); }
std::atomic<float>& OrvaneAudioProcessor::progress() { return jobProgress; }
void OrvaneAudioProcessor::finish (const juce::String& text, const OvFailure& why) { setFailure (text, why); }

void OrvaneAudioProcessor::beginLoading (const juce::File& file, double sampleRate, juce::int64 expectedLength)
{
    replaceLoadedFile (file, sampleRate, expectedLength);
    gainCap = OvGain::maxDb;
    fileLoaded = true;
}

void OrvaneAudioProcessor::unload()
{
    fileLoaded = false;
    replaceLoadedFile ({}, 0.0, 0);
}

// The analysis and the playback copy become the loaded file's, each under
// its own lock, and the window hears of it.
void OrvaneAudioProcessor::publish (std::shared_ptr<OvAnalysis> result, juce::AudioBuffer<float>&& playback, juce::int64 length)
{
    {
        const juce::ScopedLock sl (infoLock);
        fileLength = length;
    }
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

//==============================================================================
// The loaded file.
bool OrvaneAudioProcessor::canExport() const
{
    if (busy)
        return false;

    const auto current = getAnalysis();
    return current != nullptr
        && current->maxima[OvMeasure::truePeak] > ovNoValueDb
        && current->maxima[OvMeasure::truePeak] + getGainDb() <= OvGain::exportHeadroomDb;
}

juce::File OrvaneAudioProcessor::defaultExportFile() const { return OvExportJob::defaultTarget (loadedFile().file); }
juce::File OrvaneAudioProcessor::asWavFile (const juce::File& chosen) { return OvExportJob::asWavFile (chosen); }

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

void OrvaneAudioProcessor::post (std::function<void (OrvaneAudioProcessor&)> action)
{
    postTo (this, std::move (action));
}

// Runs `action` on the message thread if the processor still exists then.
void OrvaneAudioProcessor::postTo (juce::WeakReference<OrvaneAudioProcessor> weak,
                                   std::function<void (OrvaneAudioProcessor&)> action)
{
    juce::MessageManager::callAsync ([weak = std::move (weak), action = std::move (action)]
    {
        if (auto* processor = weak.get())
            action (*processor);
    });
}

void OrvaneAudioProcessor::setStatus (const juce::String& text)
{
    setFailure (text, OvFailure {});
}

void OrvaneAudioProcessor::setFailure (const juce::String& text, const OvFailure& why)
{
    if (why.stopped)
        return;

    post ([text, reason = why.reason] (OrvaneAudioProcessor& p)
    {
        {
            const juce::ScopedLock sl (p.infoLock);
            p.status = text;
            p.statusReason = reason;
        }
        ++p.statusSerial;
    });
}

//==============================================================================
OrvaneAudioProcessor::LoadedFile OrvaneAudioProcessor::loadedFile() const
{
    const juce::ScopedLock sl (infoLock);
    return { currentFile, fileName, fileSampleRate, fileLength };
}

juce::String OrvaneAudioProcessor::statusText() const
{
    const juce::ScopedLock sl (infoLock);
    return status;
}

juce::String OrvaneAudioProcessor::failureReason() const
{
    const juce::ScopedLock sl (infoLock);
    return statusReason;
}

std::shared_ptr<OvAnalysis> OrvaneAudioProcessor::getAnalysis() const
{
    const juce::ScopedLock sl (analysisLock);
    return analysis;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrvaneAudioProcessor();
}
