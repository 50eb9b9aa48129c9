#include "cli/CommandLine.h"
#include "cli/CsvTable.h"
#include "cli/PrintedName.h"
#include "cli/Reports.h"
#include "cli/Results.h"
#include "cli/Shard.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>

// orvane-cli over an archive, in-process: the shards' rule, the results
// file and the table's fields and rows.

// The hash is pinned: machines that ran other builds must still agree on
// which shard takes a file. Every file falls in exactly one of N parts, and
// the parts are about even.
TEST (Archive, ShardsCoverEveryFileOnceAndEvenly)
{
    EXPECT_EQ (OvCli::Shard::hashOf (""), 0xcbf29ce484222325ull);
    EXPECT_EQ (OvCli::Shard::hashOf ("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ (OvCli::Shard::hashOf ("foobar"), 0x85944171f73967e8ull);

    std::vector<std::string> paths;
    for (int d = 0; d < 30; ++d)
        for (int f = 0; f < 100; ++f)
            paths.push_back ("disc" + std::to_string (d) + "/take" + std::to_string (f) + ".wav");

    for (const int n : { 1, 2, 3, 7, 64 })
    {
        std::vector<int> perPart ((size_t) n, 0);
        for (const auto& p : paths)
        {
            int parts = 0;
            for (int k = 1; k <= n; ++k)
                if (OvCli::Shard { k, n }.takes (p))
                {
                    ++parts;
                    ++perPart[(size_t) k - 1];
                }
            ASSERT_EQ (parts, 1) << p << " in " << n;
        }
        const auto even = (double) paths.size() / n;
        for (const auto count : perPart)
            EXPECT_NEAR (count, even, 4.0 * std::sqrt (even)) << "of " << n;
    }
}

TEST (Archive, ShardIsKOfNWithKFromOneToN)
{
    struct Case { const char* text; int k, n; };
    const Case cases[] { { "1/1", 1, 1 }, { "3/8", 3, 8 }, { "8/8", 8, 8 }, { "100000/100000", 100000, 100000 },
                         { "0/3", 0, 0 }, { "4/3", 0, 0 }, { "3", 0, 0 }, { "1/0", 0, 0 }, { "-1/3", 0, 0 }, { "1/100001", 0, 0 },
                         { " 1/2", 0, 0 }, { "1/2/3", 0, 0 }, { "a/b", 0, 0 }, { "/", 0, 0 }, { "1.5/3", 0, 0 } };
    for (const auto& c : cases)
    {
        const auto shard = OvCli::Shard::parse (c.text);
        EXPECT_EQ (shard.has_value(), c.k > 0) << c.text;
        if (shard)
            EXPECT_TRUE (shard->k == c.k && shard->n == c.n) << c.text;
    }
}

// A field with a comma, a quote or a line break is quoted, its quotes
// doubled; any other is left as it is.
TEST (Archive, CsvFieldsQuotedAsRfc4180)
{
    struct Case { const char* text; const char* field; };
    const Case cases[] {
        { "plain.wav", "plain.wav" },
        { "", "" },
        { " spaced ", " spaced " },
        { "-23.5", "-23.5" },
        { "a,b.wav", "\"a,b.wav\"" },
        { "say \"hi\".wav", "\"say \"\"hi\"\".wav\"" },
        { "two\nlines", "\"two\nlines\"" },
        { "cr\ronly", "\"cr\ronly\"" },
        { "crlf\r\n", "\"crlf\r\n\"" },
        { "\"", "\"\"\"\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (OvCli::csvField (c.text), juce::String (c.field)) << c.text;
}

// A check's row, from the record the run writes: the readings, the verdict,
// and each limit passed, missed (by how much) or not measured; an unreadable
// file's row holds its error alone.
TEST (Archive, CsvRowOfACheckRecord)
{
    const std::string path = "/nowhere/x.wav";
    const auto read = OvCli::readCommandLine ({ "check", "--json", "--preset", "ebu-r128", "--max-lra", "5", path });
    ASSERT_TRUE (read.usageError.isEmpty()) << read.usageError;
    const OvCli::CsvTable table (read.options);

    OvAnalysis a;
    a.sampleRate = 48000.0;
    a.numChannels = a.fileChannels = 2;
    a.channelRoles.channels = { { "L", 1.0 }, { "R", 1.0 } };
    a.numPoints = 1000;
    a.lengthSeconds = 10.0;
    a.channelMaxima.assign (2, OvMeasure::filledWith (ovNoValueDb));
    for (auto& s : a.series)
        s.assign (1000, ovNoValueDb);   // (no short-term loudness: no loudness range)
    a.maxima[OvMeasure::lufsIntegrated] = -10.0f;
    a.maxima[OvMeasure::truePeak] = -3.0f;

    const auto cellsOf = [] (const juce::String& row)
    {
        EXPECT_TRUE (row.endsWith ("\r\n"));
        return juce::StringArray::fromTokens (row.trimCharactersAtEnd ("\r\n"), ",", "");
    };
    const auto header = cellsOf (table.header());
    const auto row = cellsOf (table.rowOf (juce::JSON::parse (OvCli::recordLine (read.options, a, path))));
    ASSERT_EQ (row.size(), header.size()) << table.header();
    const auto cell = [&] (const char* heading) { return row[header.indexOf (heading)]; };

    EXPECT_EQ (cell ("path"), juce::String (path));
    EXPECT_EQ (cell ("duration (s)"), "10");
    EXPECT_EQ (cell ("True Peak max (dBTP)"), "-3");
    EXPECT_EQ (cell ("Loudness Range (LU)"), "");
    EXPECT_EQ (cell ("verdict"), "FAIL");
    EXPECT_EQ (cell ("Integrated (-23.00 LUFS +/- 0.50 LU)"), "12.5");
    EXPECT_EQ (cell ("True Peak max (<= -1.00 dBTP)"), "pass");
    EXPECT_EQ (cell ("Loudness Range (<= 5.00 LU)"), "not measured: silent: no short-term loudness above -70 LUFS");
    EXPECT_EQ (cell ("error"), "");

    const auto failed = cellsOf (table.rowOf (juce::JSON::parse (OvCli::failureJson (path, "empty file"))));
    EXPECT_EQ (failed.joinIntoString ("|"), juce::String (path) + juce::String::repeatedString ("|", header.size() - 1) + "empty file");
}

// What a line of a results file records: a whole line of ours, to its
// identity at the end; anything else is no record.
TEST (Archive, RecordKeysOfWholeLinesOnly)
{
    struct Case { const char* line; const char* path; juce::int64 size, modifiedNs; };
    const Case cases[] {
        { R"({"file":"/a/b.wav","name":"b.wav","sizeBytes":10,"modifiedNs":20})", "/a/b.wav", 10, 20 },
        { R"({"file":"/a/q\"uo\\te.wav","x":{"sizeBytes":1},"sizeBytes":7,"modifiedNs":-5})", "/a/q\"uo\\te.wav", 7, -5 },
        { R"({"file":"/a/b.wav","name":"b.wav","sizeBytes":10,"modifiedNs":2)", nullptr, 0, 0 },   // cut short
        { R"({"file":"/a/b.wav","name":"b.wav","sizeBytes":10})", nullptr, 0, 0 },
        { R"({"file":"/a/b.wav","sizeBytes":1x,"modifiedNs":20})", nullptr, 0, 0 },
        { R"({"file":"/a/b.wav","sizeBytes":10,"modifiedNs":20}})", nullptr, 0, 0 },
        { R"({"file":null,"album":true,"sizeBytes":10,"modifiedNs":20})", nullptr, 0, 0 },
        { R"({"file":"/a/b.wav)", nullptr, 0, 0 },
        { "RIFF\x10\0\0\0WAVE", nullptr, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto key = OvCli::keyOf (c.line);
        ASSERT_EQ (key.has_value(), c.path != nullptr) << c.line;
        if (key)
            EXPECT_TRUE (key->printedPath == c.path && key->identity == (OvCli::FileIdentity { c.size, c.modifiedNs })) << c.line;
    }
}

// A results file is read for the files it records as they are now; the half
// line a killed writer left is cut off; what is appended is there for the
// next run; it is one run's alone; and a file that is not one is refused,
// untouched.
TEST (Archive, ResultsFileResumesFromWholeRecords)
{
    ovtest::TempFolder temp;
    const auto fileAt = [&] (const char* name, const char* content)
    {
        const auto f = temp / name;
        EXPECT_TRUE (f.replaceWithText (content, false, false, "\n"));
        return f.getFullPathName().toStdString();
    };
    const auto kept = fileAt ("kept.wav", "audio"), changed = fileAt ("changed.wav", "audio"), fresh = fileAt ("fresh.wav", "audio");
    const auto recordOf = [] (const std::string& path, OvCli::FileIdentity id)
    {
        return "{\"file\":\"" + path + "\",\"sampleRate\":48000,\"sizeBytes\":" + std::to_string (id.sizeBytes)
               + ",\"modifiedNs\":" + std::to_string (id.modifiedNs) + "}\n";
    };
    const auto keptNow = *OvCli::identityNow (kept), changedNow = *OvCli::identityNow (changed);
    const auto whole = recordOf (kept, keptNow) + "not a record\n" + recordOf (changed, { changedNow.sizeBytes + 1, changedNow.modifiedNs });
    const auto results = fileAt ("results.jsonl", (whole + "{\"file\":\"" + fresh + "\",\"sampleRa").c_str());

    {
        auto opened = OvCli::ResultsFile::open (results);
        ASSERT_TRUE (opened) << opened.reason();
        auto& file = **opened;
        EXPECT_EQ (file.recorded(), 2u);
        EXPECT_EQ (juce::File (results).loadFileAsString(), juce::String (whole));
        EXPECT_EQ ((int) file.recordOf (kept)["sampleRate"], 48000);
        EXPECT_TRUE (file.recordOf (changed).isVoid());
        EXPECT_TRUE (file.recordOf (fresh).isVoid());

        const auto again = OvCli::ResultsFile::open (results);
        ASSERT_FALSE (again);
        EXPECT_TRUE (again.reason().endsWith ("is in use by another run")) << again.reason();

        EXPECT_TRUE (file.append (recordOf (fresh, *OvCli::identityNow (fresh))));
    }
    auto reopened = OvCli::ResultsFile::open (results);
    ASSERT_TRUE (reopened) << reopened.reason();
    EXPECT_EQ ((*reopened)->recorded(), 3u);
    EXPECT_TRUE ((*reopened)->recordOf (fresh).isObject());

    const auto wav = fileAt ("notes.wav", "RIFF and so on, no newline");
    const auto refused = OvCli::ResultsFile::open (wav);
    ASSERT_FALSE (refused);
    EXPECT_TRUE (refused.reason().endsWith ("is not a results file: it does not start with a record")) << refused.reason();
    EXPECT_EQ (juce::File (wav).loadFileAsString(), "RIFF and so on, no newline");
}
