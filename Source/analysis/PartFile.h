#pragma once

#include <juce_core/juce_core.h>

// A file being written beside its target before it replaces it, named for
// the process writing it (".NAME.PID-N.orvane-part.EXT"): a later writer can
// tell one left by a process that died (its process gone) from one still
// being written, and removes it.
struct OvPartFile
{
    static juce::File beside (const juce::File& target);
    static void removeStale (const juce::File& target);
};
