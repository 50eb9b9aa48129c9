/*
 * Keeps the window and line preferences in one per-user XML file under the music folder.
 * readGlobalSettings copies its attributes into the processor's members and takes defaults for any
 * that are missing. saveGlobalSettings writes all of them back, line selection included, so each
 * save replaces the whole file with the current values.
 */
#include "processor/PluginProcessor.h"
#include "processor/SafeXml.h"

namespace
{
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
}

//==============================================================================
juce::File OrvaneAudioProcessor::settingsFile()
{
    // Each call creates the folder when it is missing, so the first save has a folder to write
    // into.
    const auto dir = juce::File::getSpecialLocation (juce::File::userMusicDirectory)
                         .getChildFile (SettingsXml::parentFolder)
                         .getChildFile (SettingsXml::folder);
    if (! dir.isDirectory())
        dir.createDirectory();

    return dir.getChildFile (SettingsXml::fileName);
}

void OrvaneAudioProcessor::readGlobalSettings()
{
    const auto xml = OvSafeXml::parse (settingsFile());
    // A missing or unreadable file leaves every setting as it already was, line selection
    // included.
    if (xml == nullptr)
        return;

    darkMode = xml->getBoolAttribute (SettingsXml::darkMode, false);
    hideInfo = xml->getBoolAttribute (SettingsXml::hideInfo, false);
    hoverValues = xml->getBoolAttribute (SettingsXml::hoverValues, true);
    playFromStart = xml->getBoolAttribute (SettingsXml::playFromStart, true);
    updateSeen = xml->getStringAttribute (SettingsXml::updateSeen);
    // Zoom is held within 0.75 to 1.5, so a hand-edited value of 3 reads as 1.5.
    uiZoom = juce::jlimit (SettingsXml::minZoom, SettingsXml::maxZoom,
                           (float) OvSafeXml::number (*xml, SettingsXml::uiZoom, 1.0));

    readLineSelection (*xml);
}

void OrvaneAudioProcessor::saveGlobalSettings()
{
    juce::XmlElement xml (SettingsXml::tag);
    // Flags are written as 1 and 0, which getBoolAttribute reads back as true and false.
    xml.setAttribute (SettingsXml::darkMode, darkMode ? 1 : 0);
    xml.setAttribute (SettingsXml::hideInfo, hideInfo ? 1 : 0);
    xml.setAttribute (SettingsXml::hoverValues, hoverValues ? 1 : 0);
    xml.setAttribute (SettingsXml::playFromStart, playFromStart ? 1 : 0);
    xml.setAttribute (SettingsXml::updateSeen, updateSeen);
    xml.setAttribute (SettingsXml::uiZoom, (double) uiZoom);

    for (int g = 0; g < OvMeasure::numGroups; ++g)
    {
        // One shown flag and one choice per line group, under the same attribute names that
        // readLineSelection reads.
        xml.setAttribute (OvLines::shownAttribute (g), lineShown[(size_t) g] ? 1 : 0);
        xml.setAttribute (OvLines::choiceAttribute (g), lineChoice[(size_t) g].load());
    }

    // Written to a temporary file beside it, then moved over it; a failure
    // leaves the previous file as it was.
    xml.writeTo (settingsFile());
}
