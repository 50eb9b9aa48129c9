// orvane-cli: the product's main job without a window. It drives the real
// processor and its jobs (load, analysis, Match Target, export) from a JUCE
// message loop, exactly as the plug-in does, and prints the readings.
//
//   orvane-cli analyze [--json] [--series OUT.csv] FILE...
//   orvane-cli match FILE [--target DB | --gain DB] [--out OUT.wav]

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr int exitOk = 0;
    constexpr int exitFailed = 1;
    constexpr int exitUsage = 2;
    constexpr int pollMs = 20;
    constexpr double progressEverySeconds = 0.2;

    const char* const usage =
        "usage: orvane-cli analyze [--json] [--series OUT.csv] FILE...\n"
        "       orvane-cli match FILE [--target DB | --gain DB] [--out OUT.wav]\n"
        "\n"
        "analyze  prints sample rate, channels, duration and the nine maxima of each file\n"
        "         --json          one JSON object per file instead of text\n"
        "         --series CSV    also writes the nine series of a single file, one row per point\n"
        "match    sets Gain so the file's highest true peak lands on the target (-30 to -0.1,\n"
        "         default -0.1 dBTP) and exports a gained 24-bit WAV (default NAME_OV.wav beside\n"
        "         the file)\n"
        "         --gain DB       exports with this Gain instead (-24 to +24)\n"
        "         --out OUT.wav   exports to exactly this file, which must end in .wav\n"
        "\n"
        "Exit status: 0 when every file succeeded, 1 when any failed, 2 for usage errors.\n";

    // The nine maxima in measurement order, as text labels and JSON keys.
    struct MaximumName { const char* label; const char* key; };
    const MaximumName maximumNames[OvMeasure::count] {
        { "True Peak max", "truePeakMax" },
        { "5 ms max", "peak5msMax" },
        { "10 ms max", "peak10msMax" },
        { "Momentary max", "momentaryMax" },
        { "Short-term max", "shortTermMax" },
        { "Integrated LUFS", "integratedLufs" },
        { "RMS 50 ms max", "rms50msMax" },
        { "RMS 300 ms max", "rms300msMax" },
        { "RMS Integrated", "rmsIntegrated" },
    };

    // A float written with every digit it needs to read back the same; no
    // value (the floor) as JSON null or an empty CSV cell.
    juce::String exactNumber (float v)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.9g", (double) v);
        return text;
    }

    juce::String jsonNumber (float v) { return v <= ovNoValueDb || ! std::isfinite (v) ? "null" : exactNumber (v); }
    juce::String csvNumber (float v) { return v <= ovNoValueDb || ! std::isfinite (v) ? juce::String() : exactNumber (v); }

    // The length of the UTF-8 sequence at p, or 0 where the bytes are not
    // UTF-8 (stray continuation bytes, overlong forms, surrogates, > U+10FFFF).
    int utf8SequenceLength (const unsigned char* p)
    {
        const auto in = [&] (int i, unsigned char lo, unsigned char hi) { return p[i] >= lo && p[i] <= hi; };
        if (p[0] < 0x80) return 1;
        if (in (0, 0xc2, 0xdf)) return in (1, 0x80, 0xbf) ? 2 : 0;
        if (in (0, 0xe0, 0xef))
        {
            const auto second = p[0] == 0xe0 ? in (1, 0xa0, 0xbf) : p[0] == 0xed ? in (1, 0x80, 0x9f) : in (1, 0x80, 0xbf);
            return second && in (2, 0x80, 0xbf) ? 3 : 0;
        }
        if (in (0, 0xf0, 0xf4))
        {
            const auto second = p[0] == 0xf0 ? in (1, 0x90, 0xbf) : p[0] == 0xf4 ? in (1, 0x80, 0x8f) : in (1, 0x80, 0xbf);
            return second && in (2, 0x80, 0xbf) && in (3, 0x80, 0xbf) ? 4 : 0;
        }
        return 0;
    }

    // A JSON string of the text's own bytes. A file name may hold any bytes:
    // those that are not UTF-8 are shown as U+FFFD, never as another character.
    juce::String jsonString (const juce::String& s)
    {
        const auto* p = reinterpret_cast<const unsigned char*> (s.toRawUTF8());
        std::string out = "\"";

        while (*p != 0)
        {
            const auto n = utf8SequenceLength (p);
            if (n == 0)
            {
                out += "\\ufffd";
                ++p;
                continue;
            }

            if (n == 1 && (*p < 0x20 || *p == '"' || *p == '\\'))
            {
                char escaped[8];
                std::snprintf (escaped, sizeof (escaped), *p < 0x20 ? "\\u%04x" : "\\%c", *p);
                out += escaped;
            }
            else
            {
                out.append (reinterpret_cast<const char*> (p), (size_t) n);
            }
            p += n;
        }

        out += "\"";
        return juce::String::fromUTF8 (out.data(), (int) out.size());
    }

    // True when both name the same file (through links, or a second name
    // for the same data), or the same path where a file does not exist yet.
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        struct stat sa, sb;
        if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
            return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
        return a == b;
    }

    // Where an output may go: a new file, or a regular file to replace, but
    // never a folder, pipe or device.
    bool isWritableTarget (const juce::File& f)
    {
        return ! f.exists() && ! f.isSymbolicLink() ? true : OvAudioFile::isRegularFile (f);
    }

    // The whole argument as one finite decimal number within lo .. hi: an
    // optional sign, digits, at most one point, nothing else.
    std::optional<float> decimalInRange (const juce::String& text, double lo, double hi)
    {
        const auto* p = text.toRawUTF8();
        int i = (p[0] == '+' || p[0] == '-') ? 1 : 0, digits = 0, points = 0;
        for (; p[i] != 0; ++i)
        {
            if (p[i] >= '0' && p[i] <= '9')
                ++digits;
            else if (p[i] == '.')
                ++points;
            else
                return {};
        }
        if (digits == 0 || points > 1)
            return {};

        const auto v = std::strtod (p, nullptr);
        if (! (v >= lo && v <= hi))
            return {};
        return (float) v;
    }

    void printOut (const juce::String& s) { std::fputs (s.toRawUTF8(), stdout); }
    void printErr (const juce::String& s) { std::fputs (s.toRawUTF8(), stderr); }

    struct Options
    {
        juce::String command;
        juce::StringArray files;
        bool json = false;
        juce::File seriesFile;
        std::optional<float> target, gain;
        juce::File out;
    };

    // Parses the arguments; on a usage error returns the message.
    juce::String parse (const juce::StringArray& args, Options& o)
    {
        if (args.isEmpty())
            return "no command given";

        o.command = args[0];
        if (o.command != "analyze" && o.command != "match")
            return "unknown command: " + o.command;

        for (int i = 1; i < args.size(); ++i)
        {
            const auto& a = args[i];
            const auto needsValue = a == "--series" || a == "--target" || a == "--gain" || a == "--out";
            if (needsValue && i + 1 >= args.size())
                return a + " needs a value";

            const auto cwd = juce::File::getCurrentWorkingDirectory();
            if (a == "--json" && o.command == "analyze")
                o.json = true;
            else if (a == "--series" && o.command == "analyze")
                o.seriesFile = cwd.getChildFile (args[++i]);
            else if (a == "--target" && o.command == "match")
            {
                if (! (o.target = decimalInRange (args[++i], OvTarget::minDb, OvTarget::maxDb)))
                    return "--target needs a number of dBTP from -30 to -0.1";
            }
            else if (a == "--gain" && o.command == "match")
            {
                if (! (o.gain = decimalInRange (args[++i], OvGain::minDb, OvGain::maxDb)))
                    return "--gain needs a number of dB from -24 to +24";
            }
            else if (a == "--out" && o.command == "match")
                o.out = cwd.getChildFile (args[++i]);
            else if (a.startsWith ("-") && a != "-")
                return "unknown option for " + o.command + ": " + a;
            else
                o.files.add (cwd.getChildFile (a).getFullPathName());
        }

        if (o.files.isEmpty())
            return "no file given";
        if (o.command == "analyze" && o.seriesFile != juce::File() && o.files.size() != 1)
            return "--series takes a single file";
        if (o.command == "match" && o.files.size() != 1)
            return "match takes a single file";
        if (o.target.has_value() && o.gain.has_value())
            return "--target and --gain exclude each other";

        if (o.seriesFile != juce::File())
        {
            if (! isWritableTarget (o.seriesFile))
                return "--series must name a file, not a folder or device: " + o.seriesFile.getFullPathName();
            for (const auto& f : o.files)
                if (sameFile (o.seriesFile, juce::File (f)))
                    return "--series would overwrite the input " + f;
        }

        // The export goes exactly where it is told, as a WAV file.
        if (o.out != juce::File())
        {
            if (! o.out.getFileName().endsWithIgnoreCase (".wav") || o.out.getFileName().length() <= 4)
                return "--out must name a .wav file: " + o.out.getFullPathName();
            if (! isWritableTarget (o.out))
                return "--out must name a file, not a folder or device: " + o.out.getFullPathName();
        }
        return {};
    }

    // One file through the processor: load (and analyse), then, for match,
    // Match Target and export. Advanced by the runner's timer.
    class Runner : private juce::Timer
    {
    public:
        Runner (Options options, std::function<void (int)> whenDone)
            : o (std::move (options)), done (std::move (whenDone)), showProgress (isatty (fileno (stderr)) != 0)
        {
            startTimer (pollMs);
            startNextFile();
        }

    private:
        enum class Stage { loading, exporting };

        void startNextFile()
        {
            if (next >= o.files.size())
            {
                stopTimer();
                done (anyFailed ? exitFailed : exitOk);
                return;
            }

            file = juce::File (o.files[next++]);

            // The tool neither reads nor writes the user's preferences.
            proc = std::make_unique<OrvaneAudioProcessor> (OrvaneAudioProcessor::GlobalSettings::ignore);

            // Play the file at its own rate, as a host at that rate would:
            // the analysis needs no resampled copy. (A file the load refuses
            // is refused here too, without reading a sample.)
            auto audio = OvAudioFile::open (proc->formatManager, file);
            fileChannels = audio != nullptr ? audio->numChannels : 0;
            proc->prepareToPlay (audio != nullptr ? audio->sampleRate : 44100.0, 512);
            audio.reset();

            serialBefore = proc->statusSerial;
            stage = Stage::loading;
            proc->requestLoad (file);
        }

        void timerCallback() override
        {
            if (proc == nullptr)
                return;

            if (proc->busy || proc->isThreadRunning())
            {
                progress();
                return;
            }

            // The job has ended; give the posted follow-ups one turn of the
            // message loop before reading the outcome.
            if (! settled)
            {
                settled = true;
                return;
            }
            settled = false;
            clearProgress();

            if (stage == Stage::loading)
                loaded();
            else
                exported();
        }

        juce::String newStatus() const
        {
            if (proc->statusSerial == serialBefore)
                return {};
            const juce::ScopedLock sl (proc->infoLock);
            return proc->status;
        }

        void fail (const juce::String& message)
        {
            printErr (file.getFileName() + ": " + message + "\n");
            anyFailed = true;
            proc.reset();
            startNextFile();
        }

        void loaded()
        {
            const auto analysis = proc->getAnalysis();
            if (analysis == nullptr)
                return fail (newStatus().isNotEmpty() ? newStatus() : juce::String ("Couldn't read file"));

            if (o.command == "analyze")
            {
                report (*analysis);
                proc.reset();
                return startNextFile();
            }

            if (o.gain.has_value())
                proc->setGainDb (*o.gain);
            else
            {
                proc->setPeakTarget (o.target.value_or (OvTarget::defaultDb));
                proc->matchTarget();
            }

            if (! proc->canExport())
                return fail (analysis->maxima[OvMeasure::truePeak] <= ovNoValueDb
                                 ? "the file is silent: nothing to match or export"
                                 : "export refused: the highest true peak plus Gain " + ovValueText (proc->getGainDb())
                                       + " dB would pass 0 dBTP");

            target = o.out != juce::File() ? o.out : proc->defaultExportFile();
            serialBefore = proc->statusSerial;
            stage = Stage::exporting;
            proc->requestExport (target);
        }

        void exported()
        {
            const auto status = newStatus();
            if (status != "Exported")
                return fail (status.isNotEmpty() ? status : juce::String ("Couldn't write file"));

            printOut (file.getFileName() + " -> " + target.getFullPathName() + "\n"
                      + "  Gain             " + ovValueText (proc->getGainDb()) + " dB\n"
                      + "  File Peak Max    " + ovValueText (proc->filePeakWithGain().value_or (ovNoValueDb)) + "\n"
                      + "  Integrated LUFS  " + ovValueText (proc->integratedWithGain().value_or (ovNoValueDb)) + "\n");
            proc.reset();
            startNextFile();
        }

        void report (const OvAnalysis& a)
        {
            if (o.json)
            {
                juce::String line;
                line << "{\"file\":" << jsonString (file.getFullPathName())
                     << ",\"name\":" << jsonString (a.fileName)
                     << ",\"sampleRate\":" << exactNumber ((float) a.sampleRate)
                     << ",\"channels\":" << fileChannels
                     << ",\"analysedChannels\":" << a.numChannels
                     << ",\"durationSeconds\":" << juce::String (a.lengthSeconds, 6);
                for (int m = 0; m < OvMeasure::count; ++m)
                    line << ",\"" << maximumNames[m].key << "\":" << jsonNumber (a.maxima[(size_t) m]);
                line << ",\"points\":" << a.numPoints
                     << ",\"secondsPerPoint\":" << juce::String (a.secondsPerPoint, 9) << "}\n";
                printOut (line);
            }
            else
            {
                juce::String text;
                text << a.fileName << "\n"
                     << "  Sample rate      " << juce::String (a.sampleRate, 0) << " Hz\n"
                     << "  Channels         " << fileChannels
                     << (fileChannels > a.numChannels ? " (first " + juce::String (a.numChannels) + " analysed)" : juce::String()) << "\n"
                     << "  Duration         " << juce::String (a.lengthSeconds, 2) << " s\n";
                for (int m = 0; m < OvMeasure::count; ++m)
                    text << "  " << juce::String (maximumNames[m].label).paddedRight (' ', 17)
                         << ovValueText (a.maxima[(size_t) m]) << "\n";
                printOut (text.replace (" \n", "\n"));
            }

            if (o.seriesFile != juce::File() && ! writeSeries (a))
            {
                printErr (file.getFileName() + ": Couldn't write file " + o.seriesFile.getFullPathName() + "\n");
                anyFailed = true;
            }
        }

        // Written beside the target and moved over it once complete, so that
        // a full disk never leaves a half-written file in its place.
        bool writeSeries (const OvAnalysis& a) const
        {
            juce::TemporaryFile temp (o.seriesFile);
            if (! writeSeriesTo (temp.getFile(), a))
                return false;
            return temp.overwriteTargetFileWithTemporary();
        }

        bool writeSeriesTo (const juce::File& file, const OvAnalysis& a) const
        {
            juce::FileOutputStream csv (file);
            if (! csv.openedOk())
                return false;

            csv << "seconds";
            for (const auto& name : maximumNames)
                csv << "," << juce::String (name.key).upToLastOccurrenceOf ("Max", false, false);
            csv << "\n";

            for (int k = 0; k < a.numPoints; ++k)
            {
                csv << juce::String (k * a.secondsPerPoint, 4);
                for (int m = 0; m < OvMeasure::count; ++m)
                    csv << "," << csvNumber (a.series[(size_t) m][(size_t) k]);
                csv << "\n";
            }

            csv.flush();
            return csv.getStatus().wasOk();
        }

        void progress()
        {
            if (! showProgress)
                return;
            const auto now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
            if (now - lastProgress < progressEverySeconds)
                return;
            lastProgress = now;
            const auto what = stage == Stage::loading ? "Analyzing" : "Exporting";
            printErr (juce::String ("\r") + what + " " + file.getFileName() + " "
                      + juce::String (juce::roundToInt (proc->jobProgress * 100.0f)) + "%   ");
            progressShown = true;
        }

        void clearProgress()
        {
            if (progressShown)
                printErr ("\r\033[K");
            progressShown = false;
        }

        Options o;
        std::function<void (int)> done;
        const bool showProgress;
        std::unique_ptr<OrvaneAudioProcessor> proc;
        juce::File file, target;
        int next = 0, fileChannels = 0, serialBefore = 0;
        Stage stage = Stage::loading;
        bool settled = false, anyFailed = false, progressShown = false;
        double lastProgress = 0.0;
    };
}

class OrvaneCli : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "orvane-cli"; }
    const juce::String getApplicationVersion() override { return ORVANE_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        Options options;
        const auto args = getCommandLineParameterArray();
        if (args.contains ("--help") || args.contains ("-h"))
        {
            printOut (usage);
            return finish (exitOk);
        }

        if (const auto error = parse (args, options); error.isNotEmpty())
        {
            printErr ("orvane-cli: " + error + "\n\n" + usage);
            return finish (exitUsage);
        }

        runner = std::make_unique<Runner> (std::move (options), [this] (int code) { finish (code); });
    }

    void shutdown() override { runner.reset(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    void finish (int code)
    {
        std::fflush (stdout);
        setApplicationReturnValue (code);
        quit();
    }

    std::unique_ptr<Runner> runner;
};

// JUCE's own application start-up (what START_JUCE_APPLICATION expands to,
// which refuses to appear in a build that also makes plug-ins).
int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new OrvaneCli(); };
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
