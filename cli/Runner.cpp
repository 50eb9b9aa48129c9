#include "cli/Runner.h"
#include "cli/Plot.h"
#include "cli/PrintedName.h"
#include "cli/Reports.h"
#include "processor/StatusTexts.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace OvCli;

void OvCli::printOut (const juce::String& s) { std::fputs (s.toRawUTF8(), stdout); }
void OvCli::printErr (const juce::String& s) { std::fputs (s.toRawUTF8(), stderr); }

namespace
{
    constexpr int pollMs = 2;
    constexpr double progressEverySeconds = 0.2;
    constexpr double progressAfterSeconds = 1.0;   // a shorter run shows none
    constexpr int skipsPerTick = 256;              // (a run resumed near its end answers Ctrl-C and draws progress meanwhile)

    // The run's options as the records need them: JSON reports, and none of
    // the files (a copy of a hundred thousand paths would be no use).
    Options recordOptions (Options& o)
    {
        std::vector<std::string> files;
        std::swap (files, o.files);
        auto asJson = o;
        std::swap (files, o.files);
        asJson.json = true;
        return asJson;
    }
}

juce::String OvCli::FileRun::newStatus() const
{
    if (proc->statusSerial == serialBefore)
        return {};
    return proc->statusText();
}

juce::String OvCli::FileRun::jobFailure (const juce::String& otherwise) const
{
    if (const auto reason = proc->failureReason(); reason.isNotEmpty())
        return reason;
    const auto status = newStatus();
    return status.isNotEmpty() ? status : otherwise;
}

void OvCli::FileRun::fail (const juce::String& reason)
{
    noteFailure (reason);
    finish();
}

void OvCli::FileRun::noteFailure (const juce::String& reason)
{
    if (whyFailed.isEmpty())
        whyFailed = reason;
    err << "orvane-cli: " << printedName (path) << ": " << reason << "\n";
    if (json && out.isEmpty())
        out << failureJson (path, reason);
    failed = true;
}

void OvCli::FileRun::finish()
{
    proc.reset();
    input = output = {};   // (a folder of thousands keeps no handle open past its file)
    stage = Stage::done;
}

//==============================================================================
OvCli::Runner::Runner (Options options, std::function<void (int)> whenDone)
    : asJson (recordOptions (options)), o (std::move (options)), done (std::move (whenDone)),
      showProgress (! o.quiet && isatty (fileno (stderr)) != 0),
      atOnce (juce::jmax (1, (int) std::min ((size_t) o.jobs, o.files.size()))),
      threadsPerFile (juce::jmax (1, o.jobs / atOnce))
{
    tally.files = (int) o.files.size();
    if (! o.results.empty())
    {
        auto opened = ResultsFile::open (o.results);
        if (! opened)
        {
            printErr ("orvane-cli: " + opened.reason() + "\n");
            done (exitFailed);
            return;
        }
        results = std::move (*opened);
    }
    if (o.csvFile.file() != juce::File())
    {
        table = std::make_unique<CsvTable> (o);
        if (const auto opened = table->open (o.csvFile.file()); opened.failed())
        {
            printErr ("orvane-cli: " + o.csvFile.naming (OvReason::cannotWrite (o.csvFile.file(), opened).reason, o.csvFile.file()) + "\n");
            done (exitFailed);
            return;
        }
    }
    startTimer (pollMs);
    timerCallback();
}

void OvCli::Runner::timerCallback()
{
    // A termination signal ends the run as Ctrl-C does.
    if (terminatedBy != 0)
        return juce::JUCEApplicationBase::quit();

    int running = 0;
    for (auto& run : runs)
        if (run.stage == Stage::loading || run.stage == Stage::exporting)
        {
            advance (run);
            running += run.stage == Stage::done ? 0 : 1;
        }

    // The next files, while a thread is free for one (a file an earlier run
    // recorded needs none).
    for (int skips = 0; running < atOnce && next < o.files.size() && skips < skipsPerTick;)
    {
        auto& run = runs.emplace_back();
        run.path = o.files[next++];
        run.json = o.json;
        if (skipRecorded (run))
        {
            ++skips;
            continue;
        }
        start (run);
        running += run.stage == Stage::done ? 0 : 1;
    }

    if (results != nullptr)
        results->syncIfDue();
    printFinished();
    progress();

    if (next == o.files.size() && runs.empty())
    {
        stopTimer();
        finishRun();
    }
}

// A file an earlier run recorded as it is now is not read again: its verdict
// and its row are the record's.
bool OvCli::Runner::skipRecorded (FileRun& run)
{
    if (results == nullptr)
        return false;
    const auto record = results->recordOf (run.path);
    if (! isRecordOf (record, o.command))
        return false;
    run.skipped = true;
    run.missesSpec = o.command == "check" && ! (bool) record["pass"];
    if (table != nullptr)
        run.row = table->rowOf (record);
    run.stage = Stage::done;
    return true;
}

void OvCli::Runner::start (FileRun& run)
{
    run.input = SystemPath (run.path);
    if (run.input.file() == juce::File())
        return run.fail (run.input.problem());

    // The tool neither reads nor writes the user's preferences, and
    // never plays: its loads keep no audio, so any host rate will do.
    run.proc = std::make_unique<OrvaneAudioProcessor> (OrvaneAudioProcessor::GlobalSettings::ignore);
    run.proc->keepPlayback = false;
    run.proc->loadThreads = threadsPerFile;
    run.proc->prepareToPlay (44100.0, 512);

    run.serialBefore = run.proc->statusSerial;
    run.stage = Stage::loading;
    run.proc->requestLoad (run.input.file());
}

void OvCli::Runner::advance (FileRun& run)
{
    if (run.proc->busy || run.proc->isThreadRunning())
        return;

    // The job has ended. What it posted to the message thread (a status,
    // the new file's Gain) is delivered before anything posted from now on,
    // so the outcome is read once a note posted now has come back. A
    // finished analysis needs none of it.
    const auto analysed = o.command != "match" && run.stage == Stage::loading && run.proc->getAnalysis() != nullptr;
    if (! analysed)
    {
        if (run.delivered == nullptr)
        {
            run.delivered = std::make_shared<std::atomic<bool>> (false);
            juce::MessageManager::callAsync ([delivered = run.delivered] { *delivered = true; });
        }
        if (! *run.delivered)
            return;
    }
    run.delivered.reset();

    if (run.stage == Stage::loading)
        loaded (run);
    else
        exported (run);
}

void OvCli::Runner::loaded (FileRun& run)
{
    const auto analysis = run.proc->getAnalysis();
    if (analysis == nullptr)
        return run.fail (run.jobFailure (OvStatus::couldNotRead));

    run.read = true;
    run.seconds = analysis->lengthSeconds;
    if (o.album)
        run.kept = analysis;
    if (o.command == "analyze")
    {
        run.out << readingsReport (o, *analysis, run.path);
        keepRecord (run, *analysis);
        const auto& series = o.seriesFile.file();
        if (series != juce::File())
            if (const auto written = writeSeries (series, *analysis); written.failed())
                run.noteFailure (o.seriesFile.naming (OvReason::cannotWrite (series, written).reason, series));
        return run.finish();
    }
    if (o.command == "check")
    {
        const auto verdict = verdictOn (o, *analysis, run.path);
        run.out << verdict.report;
        run.missesSpec = ! verdict.passes;
        keepRecord (run, *analysis);
        return run.finish();
    }
    if (o.command == "plot")
    {
        const auto written = writePlot (o, *run.proc, *analysis, run.path);
        if (! written)
            return run.fail (o.outFile.naming (written.reason(), pictureFor (o, run.path)));
        run.out << printedName (fileNameOf (run.path)) << " -> " << printedName (o.outFile.bytesOf (*written)) << "\n";
        return run.finish();
    }
    startExport (run, *analysis);
}

// match: Gain as asked, then the export.
void OvCli::Runner::startExport (FileRun& run, const OvAnalysis& analysis)
{
    auto& p = *run.proc;
    std::optional<OrvaneAudioProcessor::LoudnessMatch> loudness;
    if (o.hasLufs)
    {
        loudness = p.matchLoudness (o.lufs, o.peakMax);
        if (! loudness.has_value())
            return run.fail ("the file has no integrated loudness (silent, or shorter than 0.4 s): nothing to match");
    }
    else if (o.hasGain)
        p.setGainDb (o.gain);
    else
    {
        p.setPeakTarget (o.target);
        p.matchTarget();
    }

    if (! p.canExport())
        return run.fail (analysis.maxima[OvMeasure::truePeak] <= ovNoValueDb
                             ? "the file is silent: nothing to match or export"
                             : "export refused: the highest true peak plus Gain " + ovValueText (p.getGainDb())
                                   + " dB would pass 0 dBTP");

    if (loudness.has_value())
        run.out << loudnessNote (*loudness);

    // (The default is found beside the input through the folder that
    // reached it.)
    const auto explicitOut = o.outFile.file() != juce::File();
    run.output = explicitOut ? o.outFile : run.input;
    run.target = explicitOut ? o.outFile.file() : p.defaultExportFile();
    run.serialBefore = p.statusSerial;
    run.stage = Stage::exporting;
    p.requestExport (run.target);
}

juce::String OvCli::Runner::loudnessNote (const OrvaneAudioProcessor::LoudnessMatch& m) const
{
    juce::String note;
    if (m.loweredForCeilingDb > 0.0f)
        note << "  Peak ceiling     Gain lowered " << juce::String (m.loweredForCeilingDb, 2)
             << " dB below the loudness target, to keep the true peak at or below "
             << juce::String (o.peakMax, 2) << " dBTP\n";
    if (m.heldByRangeDb > 0.0f)
        note << "  Gain range       Gain held at " << ovValueText (m.gainDb) << " dB, "
             << juce::String (m.heldByRangeDb, 2) << " dB further from the loudness target\n";
    return note;
}

void OvCli::Runner::exported (FileRun& run)
{
    const auto status = run.newStatus();
    if (status != OvStatus::exported)
        return run.fail (run.output.naming (run.jobFailure (OvStatus::couldNotWrite), run.target));

    auto& p = *run.proc;
    run.out = printedName (fileNameOf (run.path)) + " -> " + printedName (run.output.bytesOf (run.target)) + "\n"
              + "  Gain             " + ovValueText (p.getGainDb()) + " dB\n"
              + "  File Peak Max    " + withUnit (ovValueText (p.filePeakWithGain().value_or (ovNoValueDb)), "dBTP") + "\n"
              + "  Integrated LUFS  " + withUnit (ovValueText (p.integratedWithGain().value_or (ovNoValueDb)), "LUFS") + "\n"
              + run.out;
    run.finish();
}

// A file read: its record, appended to the results as the file completes
// (so that a run cut short keeps it), and its row of the table.
void OvCli::Runner::keepRecord (FileRun& run, const OvAnalysis& analysis)
{
    if (results == nullptr && table == nullptr)
        return;
    const auto line = recordLine (asJson, analysis, run.path);
    if (results != nullptr)
        if (const auto appended = results->append (line); ! appended)
            run.noteFailure (appended.reason());
    if (table != nullptr)
        run.row = table->rowOf (juce::JSON::parse (line));
}

// The files read, as one programme (albumOf), gathered in the order of the
// files' paths, so that the readings do not depend on the order of the
// arguments or on -j. (The times of maxima and of stretches over a limit
// are left out: the programme's order is not the files' order.)
void OvCli::Runner::reportAlbum()
{
    if (album.empty())
        return;
    std::sort (album.begin(), album.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<const OvAnalysis*> files;
    for (const auto& file : album)
        files.push_back (file.second.get());
    const auto albumReadings = albumOf (files);

    if (o.command == "check")
    {
        const auto verdict = verdictOn (o, albumReadings, std::string());
        albumMisses = ! verdict.passes;
        printOut (verdict.report);
    }
    else
    {
        printOut (readingsReport (o, albumReadings, std::string()));
    }
    if (std::fflush (stdout) != 0 || std::ferror (stdout) != 0)
        reportLost = true;
}

// Reports go out in the order of the arguments, as each file before
// them is done.
void OvCli::Runner::printFinished()
{
    while (! runs.empty() && runs.front().stage == Stage::done)
    {
        const auto& run = runs.front();
        if (run.out.isNotEmpty() || run.err.isNotEmpty())
            clearProgress();
        printOut (run.out);
        if (std::fflush (stdout) != 0 || std::ferror (stdout) != 0)
            reportLost = true;   // (a full disk, a closed pipe: the report did not arrive)
        printErr (run.err);
        count (run);
        runs.pop_front();
        ++printed;
    }
}

// A file reported: what became of it, for the summary and the exit status,
// its analysis for the album and its row of the table.
void OvCli::Runner::count (const FileRun& run)
{
    const auto judged = o.command == "check" ? 1 : 0;
    anyFailed = anyFailed || run.failed;
    anyMisses = anyMisses || run.missesSpec;
    if (run.skipped)
    {
        ++tally.skipped;
        (run.missesSpec ? tally.skippedFailed : tally.skippedPassed) += judged;
    }
    else if (run.read)
    {
        ++tally.read;
        tally.audioSeconds += run.seconds;
        (run.missesSpec ? tally.failed : tally.passed) += judged;
    }
    else
    {
        ++tally.unreadable;
    }

    if (run.kept != nullptr && ! run.failed)
        album.push_back ({ run.path, run.kept });
    if (table != nullptr)
        table->add (run.row.isNotEmpty() ? run.row : table->rowOf (juce::JSON::parse (failureJson (run.path, run.whyFailed))));
}

// Every file reported: the album, the table put in place, the summary (of a
// run over more than one file, or one that skipped any) and the status.
void OvCli::Runner::finishRun()
{
    clearProgress();
    if (o.album)
        reportAlbum();
    if (reportLost)
        printErr ("orvane-cli: couldn't write the report\n");

    auto tableLost = false;
    if (table != nullptr)
        if (const auto written = table->finish(); written.failed())
        {
            printErr ("orvane-cli: " + o.csvFile.naming (OvReason::cannotWrite (o.csvFile.file(), written).reason, o.csvFile.file()) + "\n");
            tableLost = true;
        }
    results.reset();   // (its last lines to the disk)

    if ((o.command == "analyze" || o.command == "check") && (o.namedFiles > 1 || tally.skipped > 0))
        printErr (tally.summary (o.command == "check", o.shard, juce::Time::getMillisecondCounterHiRes() / 1000.0 - startedAt));
    done (reportLost || tableLost || anyFailed ? exitFailed : albumMisses || anyMisses ? exitCheckFailed : exitOk);
}

// One line on a terminal, redrawn in place once the run has lasted a
// second: the files done of all, the current file's share, the time
// so far and the time still to go (from the share of the whole done).
void OvCli::Runner::progress()
{
    if (! showProgress || runs.empty())
        return;
    const auto now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    if (now - startedAt < progressAfterSeconds || now - lastProgress < progressEverySeconds)
        return;

    const auto& run = runs.front();
    if (run.proc == nullptr)
        return;
    lastProgress = now;
    const auto share = juce::jlimit (0.0f, 1.0f, run.proc->jobProgress.load());
    const auto whole = ((double) printed + share) / (double) o.files.size();
    const auto elapsed = now - startedAt;
    const auto clock = [] (double seconds)
    {
        const auto t = juce::jmax (0, juce::roundToInt (seconds));
        return juce::String (t / 60) + ":" + juce::String (t % 60).paddedLeft ('0', 2);
    };
    const auto what = run.stage == Stage::exporting ? OvStatus::exporting : OvStatus::analyzing;
    printErr (juce::String ("\r\033[K") + juce::String (printed) + "/" + juce::String (o.files.size()) + " files, "
              + what + " " + printedName (fileNameOf (run.path)) + " " + juce::String (juce::roundToInt (share * 100.0f)) + "%, "
              + clock (elapsed) + " elapsed" + (whole > 0.01 ? ", " + clock (elapsed / whole - elapsed) + " to go" : juce::String()));
    progressShown = true;
}

void OvCli::Runner::clearProgress()
{
    if (progressShown)
        printErr ("\r\033[K");
    progressShown = false;
}
