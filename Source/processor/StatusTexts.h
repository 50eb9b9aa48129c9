#pragma once

#include <juce_core/juce_core.h>

// The texts the processor's status shows after a job.
namespace OvStatus
{
    inline const juce::String couldNotRead { "Couldn't read file" };
    inline const juce::String couldNotWrite { "Couldn't write file" };
    inline const juce::String exported { "Exported" };

    // What a running job is called (the window's banner, the tool's progress).
    inline const juce::String analyzing { "Analyzing" };
    inline const juce::String exporting { "Exporting" };
}
