#pragma once

// What the in-process hosts share: the two plug-in formats and where their
// bundles are (the build's, or others named by ORVANE_VST3_BUNDLE and
// ORVANE_LV2_BUNDLE, as where a package installed them).

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace ovhost
{
    struct Format
    {
        const char* name;
        std::function<std::unique_ptr<juce::AudioPluginFormat>()> create;
        const char* builtBundle;
        const char* bundleVariable;

        juce::String bundle() const
        {
            const auto* named = std::getenv (bundleVariable);
            return juce::File (named != nullptr && *named != 0 ? named : builtBundle).getFullPathName();
        }
    };

    inline const std::vector<Format>& formats()
    {
        static const std::vector<Format> all {
            { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, ORVANE_VST3_BUNDLE, "ORVANE_VST3_BUNDLE" },
            { "LV2",  [] { return std::make_unique<juce::LV2PluginFormat>(); },  ORVANE_LV2_BUNDLE,  "ORVANE_LV2_BUNDLE" },
        };
        return all;
    }

    inline void PrintTo (const Format& format, std::ostream* os) { *os << format.name; }
}
