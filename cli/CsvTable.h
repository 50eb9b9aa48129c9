#pragma once

#include "cli/Cli.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>
#include <vector>

// The summary of a run as a table a spreadsheet opens (--csv): a header,
// then one row per file, in the order of the reports.
namespace OvCli
{
    // One field as RFC 4180 has it: in double quotes, with each of its quotes
    // doubled, when it holds a comma, a double quote, a carriage return or a
    // line feed; as it is otherwise. (Any thread.)
    juce::String csvField (std::string_view text);

    // The table's columns for a run: the file's path, duration, rate and
    // channels, the nine readings and the loudness range; for check its
    // verdict and one column per limit (`pass`, the miss as the JSON gives
    // it, or `not measured: REASON`); and why a file could not be read.
    // A row is made from the file's record (recordLine), or its failure's
    // JSON line: so a file recorded by an earlier run has its row as it
    // had then. (Message thread.)
    class CsvTable
    {
    public:
        explicit CsvTable (const Options& o);

        juce::String header() const;
        juce::String rowOf (const juce::var& record) const;

        // Writing it: to a part file beside the target, row by row, moved
        // over the target once complete; a run that ends before leaves the
        // target as it was.
        juce::Result open (const juce::File& target);
        void add (const juce::String& row);
        juce::Result finish();

    private:
        enum class Where { file, reading, verdict, criterion, error };
        struct Column
        {
            juce::String heading;
            Where where;
            const char* key = "";
        };
        std::vector<Column> columns;

        std::unique_ptr<juce::TemporaryFile> part;
        std::unique_ptr<juce::FileOutputStream> stream;
    };
}
