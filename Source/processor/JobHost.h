#pragma once

#include "analysis/Failure.h"

#include <juce_core/juce_core.h>

#include <atomic>

// What a job (a load, an export) asks of the processor that runs it: its one
// way back up, so that a job knows nothing else of the processor. Called on
// the worker thread, by the job running there.
class OvJobHost
{
public:
    virtual ~OvJobHost() = default;

    // Whether the job is to stop (asked between chunks).
    virtual bool shouldStop() const = 0;

    // How far the job has got, 0 to 1, for progress displays.
    virtual std::atomic<float>& progress() = 0;

    // The job's end: the status the window shows, and why when it failed
    // (what the command-line tool prints). A stop (OvFailure::stop) shows
    // nothing.
    virtual void finish (const juce::String& status, const OvFailure& why = {}) = 0;
};
