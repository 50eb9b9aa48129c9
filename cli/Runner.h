#pragma once

#include "cli/Cli.h"
#include "cli/CsvTable.h"
#include "cli/Results.h"
#include "cli/Summary.h"
#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace OvCli
{
    // One file through its own processor: load (and analyse), then, for
    // match, Gain and export. Its report is kept until every file before it
    // has been printed, so that output comes in the order of the arguments.
    struct FileRun
    {
        enum class Stage { waiting, loading, exporting, done };

        std::string path;          // the file's, as the system's bytes; it names the file in every output
        SystemPath input, output;  // how the processor reaches the file and the export's folder, while it runs
        juce::File target;         // the export, as the processor reaches it
        std::unique_ptr<OrvaneAudioProcessor> proc;
        Stage stage = Stage::waiting;
        int serialBefore = 0;
        bool failed = false, missesSpec = false;
        bool read = false;      // its readings were made ...
        bool skipped = false;   // ... or an earlier run recorded them, and it is not read again
        double seconds = 0.0;   // the audio read
        juce::String whyFailed; // (the first reason)
        juce::String row;       // its row of the run's table
        // Set on the message thread once all the job posted there has been
        // delivered (none while the job runs).
        std::shared_ptr<std::atomic<bool>> delivered;
        bool json = false;    // a JSON report: a failure is reported in it too
        juce::String out, err;
        std::shared_ptr<const OvAnalysis> kept;   // for the album's readings

        // The status the job set since it was asked for; nothing when none.
        juce::String newStatus() const;

        // Why the file's job failed: the job's own reason, else its status.
        juce::String jobFailure (const juce::String& otherwise) const;

        // "orvane-cli: FILE: REASON" on standard error and, in a JSON report
        // where the file has no line yet, its line with "error" in place of
        // readings; then the file is done, and lets go of its processor and
        // of what reached the file.
        void fail (const juce::String& reason);
        void noteFailure (const juce::String& reason);
        void finish();
    };

    // Runs the files, as many at once as there are threads to give, each
    // advanced by the runner's timer on the message thread; `whenDone` gets
    // the exit status. A file is taken up only when a thread is free for it,
    // and let go once reported: what a run holds grows with the files whose
    // reports wait for one before them, not with all of them. (Message
    // thread.)
    class Runner : private juce::Timer
    {
    public:
        Runner (Options options, std::function<void (int)> whenDone);

    private:
        using Stage = FileRun::Stage;

        void timerCallback() override;
        bool skipRecorded (FileRun& run);
        void start (FileRun& run);
        void advance (FileRun& run);
        void loaded (FileRun& run);
        void startExport (FileRun& run, const OvAnalysis& analysis);
        juce::String loudnessNote (const OrvaneAudioProcessor::LoudnessMatch& m) const;
        void exported (FileRun& run);
        void keepRecord (FileRun& run, const OvAnalysis& analysis);
        void reportAlbum();
        void printFinished();
        void count (const FileRun& run);
        void finishRun();
        void progress();
        void clearProgress();

        const Options asJson;   // the run's options with JSON reports, for the records (no files)
        const Options o;
        std::function<void (int)> done;
        const bool showProgress;
        const int atOnce, threadsPerFile;
        std::deque<FileRun> runs;   // from the first not yet reported to the last taken up
        size_t next = 0, printed = 0;
        std::unique_ptr<ResultsFile> results;
        std::unique_ptr<CsvTable> table;
        Tally tally;
        std::vector<std::pair<std::string, std::shared_ptr<const OvAnalysis>>> album;   // the files read, for --album
        bool progressShown = false, reportLost = false, albumMisses = false, anyFailed = false, anyMisses = false;
        double lastProgress = 0.0;
        const double startedAt = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    };
}
