#pragma once

#include "analysis/AnalysisResult.h"
#include "analysis/Failure.h"
#include "cli/Cli.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// What a run over an archive keeps of each file it has read, so that a later
// run need not read it again: one line per file in the results file
// (--results), appended as the file completes.
namespace OvCli
{
    // A file as a record knows it: its size and modification time, as it was
    // read (the reader's own identity of it) or as it is now.
    struct FileIdentity
    {
        juce::int64 sizeBytes = 0, modifiedNs = 0;
        bool operator== (const FileIdentity&) const = default;
    };

    // The file at `path` (the system's bytes) as it is on its disk now;
    // nothing when it cannot be reached. (Any thread.)
    std::optional<FileIdentity> identityNow (const std::string& path);

    // A file's record: its JSON report line (for check, the verdict, with the
    // file's readings as analyze gives them under "readings"), with the file's
    // identity as it was read appended, ,"sizeBytes":N,"modifiedNs":N, and a
    // newline. `asJson` are the run's options with JSON reports.
    // (Message thread.)
    juce::String recordLine (const Options& asJson, const OvAnalysis& a, const std::string& path);

    // What a line of a results file says of its file: the path as printed
    // and its identity; nothing for a line that is not a whole record (a
    // half line, another file's text). (Any thread.)
    struct RecordKey
    {
        std::string printedPath;
        FileIdentity identity;
    };
    std::optional<RecordKey> keyOf (std::string_view line);

    // True when a record (parsed) is a record of `command`'s: check's hold a
    // verdict, analyze's none. (Any thread.)
    bool isRecordOf (const juce::var& record, const std::string& command);

    // The results file of a run, open for appending and held by this run
    // alone. Opening it reads which files it records; a half line at its end
    // (left by a process killed as it wrote) is cut off, and so read again.
    // Each line is written whole, with one write; the lines are flushed to
    // the disk at most a second after they are written (`syncIfDue`), and
    // when it closes. (Message thread, all of it.)
    class ResultsFile
    {
    public:
        static OvResult<std::unique_ptr<ResultsFile>> open (const std::string& path);
        ~ResultsFile();

        // How many files it records.
        size_t recorded() const { return records.size(); }

        // The record of the file at `path`, parsed, when it holds one and the
        // file is as it was then (the same size and modification time);
        // otherwise a void var.
        juce::var recordOf (const std::string& path) const;

        // Appends a record (a line from recordLine); on failure nothing of it
        // stays in the file.
        OvResult<bool> append (const juce::String& line);

        void syncIfDue();

        static constexpr double syncEverySeconds = 1.0;

    private:
        struct Where
        {
            FileIdentity identity;
            juce::int64 offset = 0;   // the line's, in the file
            int length = 0;
        };

        ResultsFile (std::string path, int fd);

        const std::string path;
        const int fd;
        juce::int64 length = 0;
        std::unordered_map<std::string, Where> records;   // by the printed path
        bool unsynced = false;
        double lastSync = 0.0;
    };
}
