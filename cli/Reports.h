#pragma once

#include "cli/Cli.h"
#include "analysis/AnalysisResult.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// What orvane-cli prints of a file, as text or one JSON line each: analyze's
// readings, check's verdict, a failure; and analyze's series file. A file is
// named by its path as the system's bytes, printed as printedName prints it.
// (Message thread, all of them.)
namespace OvCli
{
    // A reading with its unit; nothing for no value.
    juce::String withUnit (const juce::String& value, const char* unit);

    // A file's readings. `path` is the file's, or empty for the album.
    juce::String readingsReport (const Options& o, const OvAnalysis& a, const std::string& path);

    // check's verdict on a file (or, for an empty `path`, the album): each
    // limit set, the reading, the limit, and by how much the reading misses it.
    struct Verdict
    {
        juce::String report;
        bool passes = true;
    };
    Verdict verdictOn (const Options& o, const OvAnalysis& a, const std::string& path);

    // A file that failed, in a JSON report: the line in place of its readings.
    juce::String failureJson (const std::string& path, const juce::String& reason);

    // The nine series of a file, one row per point, as CSV; the target is
    // replaced only once the file is complete.
    juce::Result writeSeries (const juce::File& target, const OvAnalysis& a);

    // The files read, as one programme, in the order given: every series one
    // after the other, the maxima over all, the integrated loudness over all
    // the gating blocks and the loudness range over all the short-term values.
    OvAnalysis albumOf (const std::vector<const OvAnalysis*>& files);
}
