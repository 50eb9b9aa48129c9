#pragma once

#include "cli/Shard.h"

#include <juce_core/juce_core.h>

#include <optional>

// What became of a run's files, counted as each is reported, and the line
// on standard error that sums the run up.
namespace OvCli
{
    struct Tally
    {
        int files = 0;                            // this run's (its shard's)
        int read = 0, passed = 0, failed = 0;     // read by this run; check's verdicts on them
        int unreadable = 0;
        int skipped = 0, skippedPassed = 0, skippedFailed = 0;   // recorded by an earlier run, as it judged them
        double audioSeconds = 0.0;                // of the files read

        // "orvane-cli: 1200 files: 1180 read (1175 passed, 5 failed), 12
        // unreadable, 8 skipped (8 passed, 0 failed); 83 h 24 min of audio in
        // 21 min 12 s", with the verdicts for check only and the shard when
        // there is one. (Any thread.)
        juce::String summary (bool verdicts, std::optional<Shard> shard, double wallSeconds) const;
    };

    // A length of time as the summary gives it: "4.2 s", "21 min 12 s",
    // "83 h 24 min". (Any thread.)
    juce::String spokenDuration (double seconds);
}
