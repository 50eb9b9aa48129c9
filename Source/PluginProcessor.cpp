#include "PluginProcessor.h"

#include <cmath>
#include "PluginEditor.h"

namespace
{
    const juce::String productName { "Orvane" };

    // A host rate change smaller than this keeps the playback audio as it is.
    constexpr double reloadRateChangeHz = 1.0;

    // How long destruction waits for a running job to notice the stop request.
    constexpr int workerStopTimeoutMs = 4000;

    // Host state: one element, its attributes in the order they are written.
    namespace StateXml
    {
        const juce::Identifier tag { "ORVANE" };
        const juce::Identifier gain { "gain" };
        const juce::Identifier peakTarget { "peakTarget" };
        const juce::Identifier file { "file" };
        inline juce::String lineAttr (int group) { return "line" + juce::String (group); }
        inline juce::String selAttr (int group) { return "sel" + juce::String (group); }
    }

    int limitChoice (int choice) { return juce::jlimit (0, OvMeasure::choicesPerGroup - 1, choice); }

    // Global settings file: its place under the user's music folder, its
    // attributes in the order they are written, and the window scale range.
    namespace SettingsXml
    {
        const juce::String parentFolder { "Audio Music Apps" };
        const juce::String folder { "Orvane" };
        const juce::String fileName { "settings.xml" };
        const juce::Identifier tag { "OrvaneSettings" };
        const juce::Identifier darkMode { "darkMode" };
        const juce::Identifier hideInfo { "hideInfo" };
        const juce::Identifier hoverValues { "hoverValues" };
        const juce::Identifier playFromStart { "playFromStart" };
        const juce::Identifier updateSeen { "updateSeen" };
        const juce::Identifier uiZoom { "uiZoom" };
        constexpr float minZoom = 0.75f;
        constexpr float maxZoom = 1.5f;
    }

    // The settings file and the host state are outside data: a hand-edited,
    // damaged or hostile document must never hang or crash the host. Both
    // formats are one element of a few short attributes.
    namespace SafeXml
    {
        constexpr int maxBytes = 65536;

        // Every element or declaration starts with '<', so their count bounds
        // how deep a document can nest (the parser recurses once a level).
        constexpr int maxTags = 64;

        // Parses a document of the settings' or the host state's size and
        // shape; nothing for anything larger, deeper, or with a DTD (whose
        // entities can name other files or expand without end).
        std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
        {
            if (text.getNumBytesAsUTF8() > (size_t) maxBytes || text.containsIgnoreCase ("<!DOCTYPE"))
                return {};

            int tags = 0;
            for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
                if (*p == '<' && ++tags > maxTags)
                    return {};

            return juce::parseXML (text);
        }

        // A regular file's text, read no further than the size limit; nothing
        // for a folder, pipe or device, or a file too large to be ours.
        std::unique_ptr<juce::XmlElement> parse (const juce::File& file)
        {
            if (! OvAudioFile::isRegularFile (file))
                return {};

            juce::FileInputStream in (file);
            juce::MemoryBlock bytes;
            if (! in.openedOk() || in.readIntoMemoryBlock (bytes, maxBytes + 1) > (size_t) maxBytes)
                return {};

            return parse (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
        }

        // A number attribute; one that is absent, or not a finite number
        // ("nan", "inf"), reads as the fallback.
        double number (const juce::XmlElement& xml, const juce::Identifier& name, double fallback)
        {
            const auto v = xml.getDoubleAttribute (name, fallback);
            return std::isfinite (v) ? v : fallback;
        }

        // The framework's XML state block: magic number, text length, text.
        std::unique_ptr<juce::XmlElement> parse (const void* data, int size)
        {
            constexpr juce::uint32 magic = 0x21324356;
            constexpr int headerSize = 8;
            if (data == nullptr || size <= headerSize || juce::ByteOrder::littleEndianInt (data) != magic)
                return {};

            const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
            if (length <= 0)
                return {};

            return parse (juce::String::fromUTF8 (static_cast<const char*> (data) + headerSize,
                                                  juce::jmin (size - headerSize, length)));
        }
    }

    // Update check.
    namespace Update
    {
        const juce::String versionPath { "/orvane/version.txt" };
        const juce::String runningVersion { ORVANE_VERSION };
        constexpr int connectionTimeoutMs = 4000;

        // Tests point a Standalone at a local server through this variable;
        // set but empty, there is no check at all (nothing leaves the machine).
        const juce::String serverVariable { "ORVANE_UPDATE_SERVER" };
        constexpr int maxVersionLength = 16;
    }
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
      updateServer (juce::SystemStats::getEnvironmentVariable (Update::serverVariable, OvWeb::server))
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
        case loadJob:   doLoad();   break;
        case exportJob: doExport(); break;
        default:                    break;
    }

    busy = false;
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
    post ([text] (OrvaneAudioProcessor& p)
    {
        {
            const juce::ScopedLock sl (p.infoLock);
            p.status = text;
        }
        ++p.statusSerial;
    });
}

//==============================================================================
// Host state: a single-line XML element inside the framework's binary block.
void OrvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (StateXml::tag);
    xml.setAttribute (StateXml::gain, (double) getGainDb());
    xml.setAttribute (StateXml::peakTarget, (double) peakTarget.load());

    for (int g = 0; g < OvMeasure::numGroups; ++g)
        xml.setAttribute (StateXml::lineAttr (g), lineShown[(size_t) g] ? 1 : 0);

    for (int g = 0; g < OvMeasure::numGroups; ++g)
        xml.setAttribute (StateXml::selAttr (g), lineChoice[(size_t) g].load());

    juce::String path;
    {
        const juce::ScopedLock sl (infoLock);
        path = currentFile.getFullPathName();
    }
    xml.setAttribute (StateXml::file, path);

    copyXmlToBinary (xml, destData);
}

void OrvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = SafeXml::parse (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (StateXml::tag.toString()))
        return;

    const auto gain = juce::jlimit (OvGain::minDb, OvGain::maxDb,
                                    (float) SafeXml::number (*xml, StateXml::gain, 0.0));
    if (! juce::approximatelyEqual (gain, getGainDb()))
        gainParam->setValueNotifyingHost (gainParam->convertTo0to1 (gain));

    peakTarget = juce::jlimit (OvTarget::minDb, OvTarget::maxDb,
                               (float) SafeXml::number (*xml, StateXml::peakTarget, (double) OvTarget::defaultDb));
    refreshCap();

    readLineSelection (*xml);

    // Only a full path names a file; anything else would be resolved against
    // whatever folder the host happens to run in.
    const auto path = xml->getStringAttribute (StateXml::file);
    if (juce::File::isAbsolutePath (path) && OvAudioFile::isRegularFile (juce::File (path)))
        requestLoad (juce::File (path), LoadGain::keep);
}

// The line selection as both the host state and the settings file store it:
// missing attributes take the defaults, choices are held within their group.
void OrvaneAudioProcessor::readLineSelection (const juce::XmlElement& xml)
{
    for (int g = 0; g < OvMeasure::numGroups; ++g)
    {
        lineShown[(size_t) g] = xml.getBoolAttribute (StateXml::lineAttr (g), OvLines::defaultShown[(size_t) g]);
        lineChoice[(size_t) g] = limitChoice (xml.getIntAttribute (StateXml::selAttr (g), OvLines::defaultChoice[(size_t) g]));
    }
}

//==============================================================================
juce::File OrvaneAudioProcessor::settingsFile()
{
    const auto dir = juce::File::getSpecialLocation (juce::File::userMusicDirectory)
                         .getChildFile (SettingsXml::parentFolder)
                         .getChildFile (SettingsXml::folder);
    if (! dir.isDirectory())
        dir.createDirectory();

    return dir.getChildFile (SettingsXml::fileName);
}

void OrvaneAudioProcessor::readGlobalSettings()
{
    const auto xml = SafeXml::parse (settingsFile());
    if (xml == nullptr)
        return;

    darkMode = xml->getBoolAttribute (SettingsXml::darkMode, false);
    hideInfo = xml->getBoolAttribute (SettingsXml::hideInfo, false);
    hoverValues = xml->getBoolAttribute (SettingsXml::hoverValues, true);
    playFromStart = xml->getBoolAttribute (SettingsXml::playFromStart, true);
    updateSeen = xml->getStringAttribute (SettingsXml::updateSeen);
    uiZoom = juce::jlimit (SettingsXml::minZoom, SettingsXml::maxZoom,
                           (float) SafeXml::number (*xml, SettingsXml::uiZoom, 1.0));

    readLineSelection (*xml);
}

void OrvaneAudioProcessor::saveGlobalSettings()
{
    juce::XmlElement xml (SettingsXml::tag);
    xml.setAttribute (SettingsXml::darkMode, darkMode ? 1 : 0);
    xml.setAttribute (SettingsXml::hideInfo, hideInfo ? 1 : 0);
    xml.setAttribute (SettingsXml::hoverValues, hoverValues ? 1 : 0);
    xml.setAttribute (SettingsXml::playFromStart, playFromStart ? 1 : 0);
    xml.setAttribute (SettingsXml::updateSeen, updateSeen);
    xml.setAttribute (SettingsXml::uiZoom, (double) uiZoom);

    for (int g = 0; g < OvMeasure::numGroups; ++g)
    {
        xml.setAttribute (StateXml::lineAttr (g), lineShown[(size_t) g] ? 1 : 0);
        xml.setAttribute (StateXml::selAttr (g), lineChoice[(size_t) g].load());
    }

    // Written to a temporary file beside it, then moved over it; a failure
    // leaves the previous file as it was.
    xml.writeTo (settingsFile());
}

//==============================================================================
int OrvaneAudioProcessor::versionKey (const juce::String& version)
{
    const auto tokens = juce::StringArray::fromTokens (version.trim(), ".", {});
    const auto part = [&] (int i) { return i < tokens.size() ? tokens[i].getIntValue() : 0; };

    // Computed wide and held at the ends of the int range, so that an absurdly
    // high version still counts as newer instead of wrapping round.
    const auto key = ((juce::int64) part (0) * 1000 + part (1)) * 1000 + part (2);
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), key);
}

void OrvaneAudioProcessor::checkForUpdate()
{
    if (updateCheckStarted.exchange (true) || updateServer.isEmpty())
        return;

    juce::WeakReference<OrvaneAudioProcessor> weak { this };
    const juce::URL url (updateServer + Update::versionPath);

    juce::Thread::launch ([weak, url]
    {
        const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                 .withConnectionTimeoutMs (Update::connectionTimeoutMs);
        const auto stream = url.createInputStream (options);
        if (stream == nullptr)
            return;

        const auto text = stream->readEntireStreamAsString().trim();
        if (text.isEmpty() || text.length() > Update::maxVersionLength)
            return;

        postTo (weak, [text] (OrvaneAudioProcessor& p)
        {
            const auto latest = versionKey (text);
            if (latest > versionKey (Update::runningVersion))
            {
                p.latestVersion = text;
                p.updateAvailable = latest > versionKey (p.updateSeen);
            }
        });
    });
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrvaneAudioProcessor();
}
