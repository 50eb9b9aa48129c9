/*
 * Turns a run's records into a CSV table: the constructor fixes the column list from the options,
 * header() and rowOf() render lines against that list, and open(), add() and finish() write them.
 * Calls must go open, then add for each row, then finish, since add and finish expect the stream
 * that open makes. The target is only replaced in finish, after every row is flushed.
 */
#include "cli/CsvTable.h"
#include "cli/Reports.h"
#include "analysis/PartFile.h"

#include <cstdio>
#include <string>

using namespace OvCli;

namespace
{
    // The columns every row has besides the path and the nine readings, as
    // the record names them.
    struct Reading { const char* heading; const char* key; };
    constexpr Reading leading[] {
        { "duration (s)", "durationSeconds" },
        { "sample rate (Hz)", "sampleRate" },
        { "channels", "channels" },
    };
    constexpr Reading loudnessRange { "Loudness Range (LU)", "loudnessRange" };   // after the integrated loudness, as in the reports

    constexpr const char* rowEnd = "\r\n";   // (RFC 4180's)

    // A value of a record in a cell: text as it is, a number with the digits
    // its JSON has (no more than 15 of them), none for null.
    juce::String cellOf (const juce::var& v)
    {
        if (v.isVoid() || v.isUndefined())
            return {};
        // A double keeps at most 15 significant digits, so 0.1 prints as "0.1" and 1.0/3 as
        // "0.333333333333333"; other values, integers among them, go through toString.
        if (v.isDouble())
        {
            char text[40];
            std::snprintf (text, sizeof (text), "%.15g", (double) v);
            return text;
        }
        return v.toString();
    }
}

juce::String OvCli::csvField (std::string_view text)
{
    // Only text holding a comma, quote, CR or LF is quoted, so `a,b` becomes `"a,b"` and `say
    // "hi"` becomes `"say ""hi"""`.
    if (text.find_first_of (",\"\r\n") == std::string_view::npos)
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    std::string quoted = "\"";
    for (const auto c : text)
        quoted += c == '"' ? std::string ("\"\"") : std::string (1, c);
    quoted += "\"";
    return juce::String::fromUTF8 (quoted.data(), (int) quoted.size());
}

OvCli::CsvTable::CsvTable (const Options& o)
{
    columns.push_back ({ "path", Where::file, "file" });
    for (const auto& r : leading)
        columns.push_back ({ r.heading, Where::reading, r.key });
    for (const auto& row : OvMeasure::rows)
    {
        columns.push_back ({ juce::String (row.reportLabel) + " (" + row.unit + ")", Where::reading, row.key });
        // The loudness range column is placed right after the integrated loudness, so the columns
        // follow the reports' order.
        if (row.index == OvMeasure::lufsIntegrated)
            columns.push_back ({ loudnessRange.heading, Where::reading, loudnessRange.key });
    }
    if (o.command == "check")
    {
        // Each limit the run sets, as check names it: judged on no file,
        // for their names and limits alone.
        columns.push_back ({ "verdict", Where::verdict, "pass" });
        for (const auto& c : judge (o, OvAnalysis(), true).criteria)
            columns.push_back ({ juce::String (c.label) + " (" + c.limit + ")", Where::criterion, c.key });
    }
    // The error column is always last; a record with no error leaves it empty.
    columns.push_back ({ "error", Where::error, "error" });
}

juce::String OvCli::CsvTable::header() const
{
    juce::StringArray cells;
    for (const auto& c : columns)
        cells.add (csvField (c.heading.toStdString()));
    return cells.joinIntoString (",") + rowEnd;
}

juce::String OvCli::CsvTable::rowOf (const juce::var& record) const
{
    // check's records hold the readings under their own key.
    const auto& readings = record["readings"].isObject() ? record["readings"] : record;
    // The cell for one limit comes from the criterion whose "reading" matches the column key. It
    // gives "pass", or the not-measured reason, or the miss. A record with no matching criterion,
    // such as a failure line, gives an empty cell.
    const auto criterionCell = [&record] (const char* key) -> juce::String
    {
        if (const auto* criteria = record["criteria"].getArray())
            for (const auto& c : *criteria)
                if (c["reading"].toString() == key)
                {
                    if ((bool) c["pass"])
                        return "pass";
                    if (c["notMeasured"].isString())
                        return "not measured: " + c["notMeasured"].toString();
                    return cellOf (c["missesBy"]);
                }
        return {};
    };

    juce::StringArray cells;
    for (const auto& c : columns)
    {
        // Only a boolean "pass" gives PASS or FAIL, so a failure line's verdict cell stays empty.
        const auto text = c.where == Where::file      ? cellOf (record[c.key])
                        : c.where == Where::reading   ? cellOf (readings[c.key])
                        : c.where == Where::verdict   ? (record[c.key].isBool() ? juce::String ((bool) record[c.key] ? "PASS" : "FAIL") : juce::String())
                        : c.where == Where::criterion ? criterionCell (c.key)
                                                      : cellOf (record[c.key]);
        cells.add (csvField (text.toStdString()));
    }
    return cells.joinIntoString (",") + rowEnd;
}

juce::Result OvCli::CsvTable::open (const juce::File& target)
{
    // Any stale part file is cleared before a new one is made beside the target.
    OvPartFile::removeStale (target);
    part = std::make_unique<juce::TemporaryFile> (target, OvPartFile::beside (target));
    stream = std::make_unique<juce::FileOutputStream> (part->getFile());
    // If the part file cannot be opened, its status is returned and no header is written.
    if (! stream->openedOk())
        return stream->getStatus();
    // The header goes first, so every table starts with it before any row.
    add (header());
    return juce::Result::ok();
}

void OvCli::CsvTable::add (const juce::String& row)
{
    jassert (stream != nullptr);
    stream->write (row.toRawUTF8(), row.getNumBytesAsUTF8());
}

juce::Result OvCli::CsvTable::finish()
{
    jassert (stream != nullptr);
    stream->flush();
    // The status is read after the flush so that a write error from any row is caught. The stream
    // is then closed before the part file is moved over the target.
    const auto status = stream->getStatus();
    stream.reset();
    if (status.failed())
        return status;
    return part->overwriteTargetFileWithTemporary() ? juce::Result::ok() : juce::Result::fail ("it could not be replaced");
}
