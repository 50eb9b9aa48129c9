#include "cli/CommandLine.h"
#include "cli/Reports.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

// orvane-cli's check, in-process: the limits its presets set and how it
// judges and reports readings, on readings made up for each case.

namespace
{
    const std::string path = "/nowhere/x.wav";

    // check's verdict with these options on a file of these readings.
    OvCli::Verdict verdictOf (std::vector<std::string> options, const OvAnalysis& a)
    {
        options.insert (options.begin(), "check");
        options.push_back (path);
        const auto read = OvCli::readCommandLine (options);
        EXPECT_TRUE (read.usageError.isEmpty()) << read.usageError;
        return OvCli::verdictOn (read.options, a, path);
    }

    // The criteria of a JSON verdict.
    juce::Array<juce::var> criteriaOf (const OvCli::Verdict& v)
    {
        const auto parsed = juce::JSON::parse (v.report);
        return *parsed["criteria"].getArray();
    }

    // A file's readings, made up: `points` 10 ms points, every series at no
    // value until `level` sets a stretch.
    OvAnalysis madeUp (int points, double seconds)
    {
        OvAnalysis a;
        a.fileName = "x.wav";
        a.sampleRate = 48000.0;
        a.numChannels = a.fileChannels = 2;
        a.channelRoles.channels = { { "L", 1.0 }, { "R", 1.0 } };
        a.numPoints = points;
        a.lengthSeconds = seconds;
        for (auto& s : a.series)
            s.assign ((size_t) points, ovNoValueDb);
        return a;
    }

    // Points [from, to) of a series at a level; its maximum raised to it.
    void level (OvAnalysis& a, int m, int from, int to, float v)
    {
        std::fill (a.series[(size_t) m].begin() + from, a.series[(size_t) m].begin() + to, v);
        a.maxima[(size_t) m] = std::max (a.maxima[(size_t) m], v);
    }
}

// Each preset holds its standard's limits: a file just inside every limit
// passes, one just outside a limit fails that limit alone, and the preset
// sets no other limit. A limit moved by a tenth turns one case round.
TEST (Check, EachPresetHoldsItsStandardsLimits)
{
    struct Preset { const char* name; float integrated, tolerance, maxTruePeak; std::optional<float> maxShortTerm; };
    const Preset presets[] {
        { "ebu-r128", -23.0f, 0.5f, -1.0f, {} },
        { "ebu-r128-s1", -23.0f, 0.5f, -1.0f, -18.0f },
        { "atsc-a85", -24.0f, 2.0f, -2.0f, {} },
        { "streaming-14", -14.0f, 1.0f, -1.0f, {} },
        { "streaming-16", -16.0f, 1.0f, -1.0f, {} },
    };
    constexpr float by = 0.05f;

    for (const auto& p : presets)
    {
        // Where the preset sets no short-term limit, 0 LUFS, over any it could.
        const auto shortTermLimit = p.maxShortTerm.value_or (0.0f);
        struct Case { const char* what; float integrated, truePeak, shortTerm; const char* fails; };
        const Case cases[] {
            { "inside every limit", p.integrated, p.maxTruePeak - by, shortTermLimit - by, nullptr },
            { "just inside the band's top", p.integrated + p.tolerance - by, p.maxTruePeak - by, shortTermLimit - by, nullptr },
            { "just over the band", p.integrated + p.tolerance + by, p.maxTruePeak - by, shortTermLimit - by, "integratedLufs" },
            { "just inside the band's bottom", p.integrated - p.tolerance + by, p.maxTruePeak - by, shortTermLimit - by, nullptr },
            { "just under the band", p.integrated - p.tolerance - by, p.maxTruePeak - by, shortTermLimit - by, "integratedLufs" },
            { "true peak just over", p.integrated, p.maxTruePeak + by, shortTermLimit - by, "truePeakMax" },
            { "short-term just over", p.integrated, p.maxTruePeak - by, shortTermLimit + by, p.maxShortTerm ? "shortTermMax" : nullptr },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (p.name) + ": " + c.what);
            // Ten seconds; a loudness range of some 20 LU and a momentary
            // maximum of 0 LUFS, which no preset allows a limit on.
            auto a = madeUp (1000, 10.0);
            a.maxima[OvMeasure::lufsIntegrated] = c.integrated;
            level (a, OvMeasure::truePeak, 0, 1000, c.truePeak);
            for (int k = 299; k < 1000; ++k)
                level (a, OvMeasure::lufsShortTerm, k, k + 1, c.shortTerm - 40.0f * (float) (999 - k) / 700.0f);
            level (a, OvMeasure::lufsMomentary, 500, 510, 0.0f);

            const auto verdict = verdictOf ({ "--json", "--preset", p.name }, a);
            std::set<juce::String> keys, failed;
            for (const auto& criterion : criteriaOf (verdict))
            {
                keys.insert (criterion["reading"].toString());
                if (! (bool) criterion["pass"])
                    failed.insert (criterion["reading"].toString());
            }
            std::set<juce::String> limited { "integratedLufs", "truePeakMax" };
            if (p.maxShortTerm)
                limited.insert ("shortTermMax");
            EXPECT_EQ (keys, limited);
            EXPECT_EQ (failed, c.fails == nullptr ? std::set<juce::String>() : std::set<juce::String> { c.fails });
            EXPECT_EQ (verdict.passes, c.fails == nullptr);
        }
    }
}

// The integrated loudness misses by how far it lies outside the band,
// signed as it lies, and the text names the band. A reading that prints as
// the band's edge is inside it.
TEST (Check, IntegratedMissesByItsDistanceOutsideTheBand)
{
    struct Case { float reading; const char* options; std::optional<float> missesBy; const char* text; };
    const Case cases[] {
        { -22.44f, "-23 0.5", 0.06f, "misses by +0.06 LU (allowed -23.50 to -22.50 LUFS)" },
        { -23.62f, "-23 0.5", -0.12f, "misses by -0.12 LU (allowed -23.50 to -22.50 LUFS)" },
        { -10.0f, "-16 1", 5.0f, "misses by +5.00 LU (allowed -17.00 to -15.00 LUFS)" },
        { -22.496f, "-23 0.5", {}, "passes" },
        { -16.0f, "-16 0", {}, "passes" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.reading) + " against " + c.options);
        auto a = madeUp (1000, 10.0);
        a.maxima[OvMeasure::lufsIntegrated] = c.reading;
        const auto limits = juce::StringArray::fromTokens (c.options, false);
        const std::vector<std::string> options { "--integrated", limits[0].toStdString(), "--tolerance", limits[1].toStdString() };

        auto json = options;
        json.insert (json.begin(), "--json");
        const auto criterion = criteriaOf (verdictOf (json, a))[0];
        EXPECT_EQ ((bool) criterion["pass"], ! c.missesBy.has_value());
        if (c.missesBy)
            EXPECT_NEAR ((double) criterion["missesBy"], *c.missesBy, 1e-4);
        else
            EXPECT_TRUE (criterion["missesBy"].isVoid());

        const auto text = verdictOf (options, a).report;
        EXPECT_TRUE (text.contains (juce::String (c.text) + "\n")) << text;
    }
}

// A peak meter's maximum can lie in the samples after the last whole
// block: it is found there, from where the points end, and is over a limit
// there, on its own or at the end of a stretch running up to the last point.
TEST (Check, APeakAfterTheLastWholeBlockHasATimeAndARange)
{
    struct Run { int from, to; };
    struct Case
    {
        const char* what;
        int points;
        std::vector<Run> over;       // stretches of points at -3 dBTP (the rest at -40)
        float partial;               // the samples after the last whole block
        double at;                   // where the true peak is first reached
        std::vector<juce::Range<double>> ranges;   // over -6 dBTP
        int moreRanges;
    };
    const Case cases[] {
        { "only there", 100, {}, -3.0f, 1.00, { { 1.00, 1.01 } }, 0 },
        { "higher there, joining a stretch up to the last point", 100, { { 95, 100 } }, -2.0f, 1.00, { { 0.95, 1.01 } }, 0 },
        { "as high earlier, apart from it", 100, { { 50, 60 } }, -3.0f, 0.50, { { 0.50, 0.60 }, { 1.00, 1.01 } }, 0 },
        { "under the limit there", 100, { { 95, 100 } }, -20.0f, 0.95, { { 0.95, 1.00 } }, 0 },
        { "joining a stretch beyond the listed ones", 202, {}, -3.0f, 0.01, {}, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto a = madeUp (c.points, c.points / 100.0 + 0.006);
        level (a, OvMeasure::truePeak, 0, c.points, -40.0f);
        auto over = c.over;
        if (c.moreRanges > 0)   // every other point, the last one too: 101 stretches
            for (int k = 1; k < c.points; k += 2)
                over.push_back ({ k, k + 1 });
        for (const auto& r : over)
            level (a, OvMeasure::truePeak, r.from, r.to, -3.0f);
        a.lastPartialBlock[OvMeasure::truePeak] = c.partial;
        a.maxima[OvMeasure::truePeak] = std::max (a.maxima[OvMeasure::truePeak], c.partial);

        OvCli::Options analyze;
        analyze.json = true;
        const auto readings = juce::JSON::parse (OvCli::readingsReport (analyze, a, path));
        EXPECT_NEAR ((double) readings["truePeakMaxAtSeconds"], c.at, 1e-9);

        const auto criterion = criteriaOf (verdictOf ({ "--json", "--max-true-peak", "-6" }, a))[0];
        const auto& ranges = *criterion["ranges"].getArray();
        EXPECT_EQ ((int) criterion["moreRanges"], c.moreRanges);
        if (c.moreRanges > 0)
        {
            // The last listed stretch is the 100th point's, as it was.
            ASSERT_EQ (ranges.size(), 100);
            EXPECT_DOUBLE_EQ ((double) ranges.getLast()[1], 2.00);
            continue;
        }
        ASSERT_EQ (ranges.size(), (int) c.ranges.size());
        for (int r = 0; r < ranges.size(); ++r)
        {
            EXPECT_DOUBLE_EQ ((double) ranges[r][0], c.ranges[(size_t) r].getStart());
            EXPECT_DOUBLE_EQ ((double) ranges[r][1], c.ranges[(size_t) r].getEnd());
        }
    }
}
