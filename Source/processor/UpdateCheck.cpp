#include "processor/PluginProcessor.h"

namespace
{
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
juce::String OrvaneAudioProcessor::defaultUpdateServer()
{
    return juce::SystemStats::getEnvironmentVariable (Update::serverVariable, OvWeb::server);
}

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
