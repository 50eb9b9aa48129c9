#include "processor/PluginProcessor.h"
#include "processor/SafeXml.h"
#include "analysis/AudioFileReader.h"

namespace
{
    // Host state: one element, its attributes in the order they are written.
    namespace StateXml
    {
        const juce::Identifier tag { "ORVANE" };
        const juce::Identifier gain { "gain" };
        const juce::Identifier peakTarget { "peakTarget" };
        const juce::Identifier file { "file" };
    }
}

//==============================================================================
// Host state: a single-line XML element inside the framework's binary block.
void OrvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (StateXml::tag);
    xml.setAttribute (StateXml::gain, (double) getGainDb());
    xml.setAttribute (StateXml::peakTarget, (double) peakTarget.load());

    for (int g = 0; g < OvMeasure::numGroups; ++g)
        xml.setAttribute (OvLines::shownAttribute (g), lineShown[(size_t) g] ? 1 : 0);

    for (int g = 0; g < OvMeasure::numGroups; ++g)
        xml.setAttribute (OvLines::choiceAttribute (g), lineChoice[(size_t) g].load());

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
    const auto xml = OvSafeXml::parse (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (StateXml::tag.toString()))
        return;

    const auto gain = juce::jlimit (OvGain::minDb, OvGain::maxDb,
                                    (float) OvSafeXml::number (*xml, StateXml::gain, 0.0));
    // Reported to the host even where it is already the value: a host that
    // learns a parameter only from the plug-in's messages (an LV2 property)
    // may hold another since it last heard.
    gainParam->setValueNotifyingHost (gainParam->convertTo0to1 (gain));

    peakTarget = juce::jlimit (OvTarget::minDb, OvTarget::maxDb,
                               (float) OvSafeXml::number (*xml, StateXml::peakTarget, (double) OvTarget::defaultDb));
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
        lineShown[(size_t) g] = xml.getBoolAttribute (OvLines::shownAttribute (g), OvLines::defaultShown[(size_t) g]);
        lineChoice[(size_t) g] = OvLines::limitChoice (g, xml.getIntAttribute (OvLines::choiceAttribute (g), OvLines::defaultChoice[(size_t) g]));
    }
}
