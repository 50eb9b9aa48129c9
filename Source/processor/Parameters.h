#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "analysis/AnalysisResult.h"

#include <array>
#include <iterator>

// The one host parameter, "gain": output gain in dB.
namespace OvGain
{
    inline constexpr const char* paramId = "gain";
    inline constexpr int paramVersion = 1;
    inline constexpr const char* name = "Gain";
    constexpr float minDb = -24.0f;
    constexpr float maxDb = 24.0f;
    constexpr float stepDb = 0.01f;
    constexpr float defaultDb = 0.0f;

    // Ramp applied when the gain changes, so that moving it never clicks.
    constexpr double rampSeconds = 0.02;

    // How close Gain must be to the cap to count as matched, and how far the
    // analysed peak plus Gain may pass 0 dBTP for an export.
    constexpr float matchToleranceDb = 0.001f;
    constexpr float exportHeadroomDb = 0.0001f;

    // dB to a linear factor; -100 dB and below are silence.
    inline float toLinear (float db) noexcept { return juce::Decibels::decibelsToGain (db); }
}

// Target Peak Max, where Match Target puts the file's highest true peak (dBTP).
namespace OvTarget
{
    constexpr float minDb = -30.0f;
    constexpr float maxDb = -0.1f;
    constexpr float defaultDb = -0.1f;
}

// Which line of each group the visualizer draws, until the user chooses.
namespace OvLines
{
    inline constexpr bool defaultShown[] { true, false, false };   // True Peak only
    inline constexpr int defaultChoice[] { 0, 2, 1 };              // True, Integrated, 300 ms
    static_assert (std::size (defaultShown) == OvMeasure::numGroups && std::size (defaultChoice) == OvMeasure::numGroups, "one per group");

    // The attributes under which the host state and the settings file both
    // store the selection.
    inline juce::String shownAttribute (int group) { return "line" + juce::String (group); }
    inline juce::String choiceAttribute (int group) { return "sel" + juce::String (group); }

    // A line choice as stored or asked for, held within its group.
    inline int limitChoice (int group, int choice) noexcept { return juce::jlimit (0, OvMeasure::choicesIn (group) - 1, choice); }
}

// The product's web server, set when building: the update check, the
// website and the download page all live on it.
namespace OvWeb
{
    inline const juce::String host { ORVANE_WEB_HOST };
    inline const juce::String server { "https://" + host };

    // The website as the main menu shows it (no scheme) and opens it.
    inline const juce::String websiteLabel { host + "/orvane" };
    inline const juce::String website { "https://" + websiteLabel };
    inline const juce::String downloadPage { server + "/orvane/download.html" };
}
