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
    : o (std::move (options)), done (std::move (whenDone)), showProgress (! o.quiet && isatty (fileno (stderr)) != 0),
      atOnce (juce::jmin (o.jobs, (int) o.files.size())),
      threadsPerFile (juce::jmax (1, o.jobs / atOnce))
{
    for (const auto& f : o.files)
    {
        FileRun run;
        run.path = f;
        run.json = o.json;
        runs.push_back (std::move (run));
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
    {
        if (run.stage == Stage::waiting && running < atOnce)
            start (run);
        if (run.stage == Stage::loading || run.stage == Stage::exporting)
        {
            advance (run);
            running += run.stage == Stage::done ? 0 : 1;
        }
    }

    printFinished();
    progress();

    if (printed == runs.size())
    {
        stopTimer();
        clearProgress();
        if (o.album)
            reportAlbum();
        if (reportLost)
            printErr ("orvane-cli: couldn't write the report\n");
        const auto any = [this] (auto test) { return std::any_of (runs.begin(), runs.end(), test); };
        done (reportLost || any ([] (const FileRun& r) { return r.failed; }) ? exitFailed
              : albumMisses || any ([] (const FileRun& r) { return r.missesSpec; }) ? exitCheckFailed
              : exitOk);
    }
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

    if (o.album)
        run.kept = analysis;
    if (o.command == "analyze")
    {
        run.out << readingsReport (o, *analysis, run.path);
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

// The files read, as one programme (albumOf), gathered in the order of the
// files' paths, so that the readings do not depend on the order of the
// arguments or on -j. (The times of maxima and of stretches over a limit
// are left out: the programme's order is not the files' order.)
void OvCli::Runner::reportAlbum()
{
    std::vector<const FileRun*> read;
    for (const auto& run : runs)
        if (run.kept != nullptr && ! run.failed)
            read.push_back (&run);
    if (read.empty())
        return;
    std::sort (read.begin(), read.end(), [] (const FileRun* a, const FileRun* b) { return a->path < b->path; });

    std::vector<const OvAnalysis*> files;
    for (const auto* run : read)
        files.push_back (run->kept.get());
    const auto album = albumOf (files);

    if (o.command == "check")
    {
        const auto verdict = verdictOn (o, album, std::string());
        albumMisses = ! verdict.passes;
        printOut (verdict.report);
    }
    else
    {
        printOut (readingsReport (o, album, std::string()));
    }
    if (std::fflush (stdout) != 0 || std::ferror (stdout) != 0)
        reportLost = true;
}

// Reports go out in the order of the arguments, as each file before
// them is done.
void OvCli::Runner::printFinished()
{
    while (printed < runs.size() && runs[printed].stage == Stage::done)
    {
        const auto& run = runs[printed++];
        if (run.out.isNotEmpty() || run.err.isNotEmpty())
            clearProgress();
        printOut (run.out);
        if (std::fflush (stdout) != 0 || std::ferror (stdout) != 0)
            reportLost = true;   // (a full disk, a closed pipe: the report did not arrive)
        printErr (run.err);
    }
}

// One line on a terminal, redrawn in place once the run has lasted a
// second: the files done of all, the current file's share, the time
// so far and the time still to go (from the share of the whole done).
void OvCli::Runner::progress()
{
    if (! showProgress || printed >= runs.size())
        return;
    const auto now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    if (now - startedAt < progressAfterSeconds || now - lastProgress < progressEverySeconds)
        return;

    const auto& run = runs[printed];
    if (run.proc == nullptr)
        return;
    lastProgress = now;
    const auto share = juce::jlimit (0.0f, 1.0f, run.proc->jobProgress.load());
    const auto whole = ((double) printed + share) / (double) runs.size();
    const auto elapsed = now - startedAt;
    const auto clock = [] (double seconds)
    {
        const auto t = juce::jmax (0, juce::roundToInt (seconds));
        return juce::String (t / 60) + ":" + juce::String (t % 60).paddedLeft ('0', 2);
    };
    const auto what = run.stage == Stage::exporting ? OvStatus::exporting : OvStatus::analyzing;
    printErr (juce::String ("\r\033[K") + juce::String (printed) + "/" + juce::String (runs.size()) + " files, "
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
