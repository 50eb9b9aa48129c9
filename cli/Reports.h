#pragma once

#include "cli/Cli.h"
#include "analysis/AnalysisResult.h"

#include <juce_core/juce_core.h>

#include <optional>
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

    // A stretch of a file, in seconds from its start.
    struct Range { double from, to; };

    // check's judgement of one limit: the reading it judges, the limit, and
    // by how much the reading misses it (0: it passes).
    struct Criterion
    {
        const char* label; const char* key; std::optional<float> reading; juce::String limit, unit; float miss;
        juce::String notMeasured {};    // why the file has no reading to judge, which fails the limit
        juce::String allowed {};        // a band's readings allowed ("-23.50 to -22.50 LUFS"), which the miss is counted from
        std::vector<Range> ranges {};   // where the file breaks a maximum: the first stretches, as check lists them
        int moreRanges = 0;             // and how many more

        // Where the limit lies among the levels, for a picture: the
        // measurement whose series it is drawn over (-1: none, as for the
        // loudness range) and the levels it allows (a maximum's from the
        // floor up).
        int measure = -1;
        juce::Range<float> levels {};

        bool passes() const { return miss == 0.0f && notMeasured.isEmpty(); }
    };

    // Every limit set in `o`, judged on a file (or the album), and whether
    // the file passes them all.
    struct Judgement
    {
        std::vector<Criterion> criteria;
        bool passes = true;
    };
    Judgement judge (const Options& o, const OvAnalysis& a, bool isAlbum);

    // Every stretch of points of measurement m above `max`, from the start
    // of the first point to the end of the last; and the samples after the
    // last whole block, where a peak meter reads too, as a stretch of their
    // own or the end of one running up to the last point.
    std::vector<Range> rangesAbove (const OvAnalysis& a, int m, float max);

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
