// orvane-cli: the product's main job without a window. It drives the real
// processor and its jobs (load, analysis, Match Target, export) from a JUCE
// message loop, exactly as the plug-in does, and prints the readings.
//
//   orvane-cli analyze [--json] [--series OUT.csv] [-j N] FILE...
//   orvane-cli match FILE [--target DB | --gain DB | --lufs L [--peak-max P]] [--out OUT.wav]

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "processor/StatusTexts.h"
#include "analysis/AudioFileReader.h"
#include "analysis/DecodeAndMeter.h"
#include "analysis/Gating.h"
#include "analysis/PartFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr int exitOk = 0;
    constexpr int exitFailed = 1;
    constexpr int exitUsage = 2;
    constexpr int exitCheckFailed = 3;
    constexpr int maxRanges = 100;   // time ranges listed per broken limit; the rest are counted
    constexpr int pollMs = 2;
    constexpr double progressEverySeconds = 0.2;
    constexpr double progressAfterSeconds = 1.0;   // a shorter run shows none
    const std::string versionText { "orvane-cli " ORVANE_VERSION };   // the product's one version

    // The signal that asked the run to end (SIGTERM, SIGHUP), noted by its
    // handler and acted on by the run's next tick. (Ctrl-C is the
    // framework's: it ends the message loop itself.)
    volatile std::sig_atomic_t terminatedBy = 0;
    extern "C" void noteTermination (int sig) { terminatedBy = sig; }
    constexpr int exitInterrupted = 128 + SIGINT;   // the shell's status for a run Ctrl-C ended

    // The nine maxima in measurement order, as text labels, their units in
    // the text, and JSON keys.
    struct MaximumName { const char* label; const char* unit; const char* key; };
    const MaximumName maximumNames[OvMeasure::count] {
        { "True Peak max", "dBTP", "truePeakMax" },
        { "5 ms max", "dBFS", "peak5msMax" },
        { "10 ms max", "dBFS", "peak10msMax" },
        { "Momentary max", "LUFS", "momentaryMax" },
        { "Short-term max", "LUFS", "shortTermMax" },
        { "Integrated LUFS", "LUFS", "integratedLufs" },
        { "RMS 50 ms max", "dBFS", "rms50msMax" },
        { "RMS 300 ms max", "dBFS", "rms300msMax" },
        { "RMS Integrated", "dBFS", "rmsIntegrated" },
    };

    // The window at 100 %: its design-to-pixel factor and its visualizer.
    float scaleAt100() { return (float) OvWindowShape::sizeAtZoom (1.0f).x / OvDesign::width; }
    juce::Rectangle<int> plotAt100() { return OrvaneAudioProcessorEditor::plotBoundsFor (scaleAt100()); }

    // A reading with its unit; nothing for no value.
    juce::String withUnit (const juce::String& value, const char* unit)
    {
        return value.isEmpty() ? value : value + " " + unit;
    }

    // Where a maximum first occurs: the time of the first point of its
    // series that reaches it (each maximum is the largest of its points).
    // Nothing for the two integrated readings, which are no maximum, or for
    // no value.
    std::optional<double> firstReached (const OvAnalysis& a, int m)
    {
        if (m == OvMeasure::lufsIntegrated || m == OvMeasure::rmsIntegrated || a.maxima[(size_t) m] <= ovNoValueDb)
            return {};
        const auto& points = a.series[(size_t) m];
        for (size_t k = 0; k < points.size() && (int) k < a.numPoints; ++k)
            if (points[k] >= a.maxima[(size_t) m])
                return (double) k * a.secondsPerPoint;
        return {};
    }

    // Delivery standards `check` knows by name: the integrated loudness and its
    // tolerance, the highest true peak, and where the standard sets one, the
    // highest short-term loudness. (Their source documents are named in the
    // README.)
    struct Preset
    {
        const char* name;
        float integrated, tolerance, maxTruePeak;
        std::optional<float> maxShortTerm;
    };
    const Preset presets[] {
        { "ebu-r128", -23.0f, 0.5f, -1.0f, {} },
        { "ebu-r128-s1", -23.0f, 0.5f, -1.0f, -18.0f },
        { "atsc-a85", -24.0f, 2.0f, -2.0f, {} },
        { "streaming-14", -14.0f, 1.0f, -1.0f, {} },
        { "streaming-16", -16.0f, 1.0f, -1.0f, {} },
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

    // An existing file made read-only (for us, or for everyone: even where
    // we may write anything) is not replaced: a new file in its place would
    // not keep that protection.
    bool isReadOnly (const juce::File& f)
    {
        struct stat st;
        if (! f.existsAsFile() || ::stat (f.getFullPathName().toRawUTF8(), &st) != 0)
            return false;
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access (f.getFullPathName().toRawUTF8(), W_OK) != 0;
    }

    // The whole argument as one finite decimal number within lo .. hi: an
    // optional sign, digits, at most one point, nothing else.
    std::optional<float> decimalInRange (const std::string& text, double lo, double hi)
    {
        const auto* p = text.c_str();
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

        // Compared as the float it becomes, against bounds that are floats
        // themselves: -0.1 is the documented -0.1, not a hair beyond it.
        const auto v = (float) std::strtod (p, nullptr);
        if (! (v >= (float) lo && v <= (float) hi))
            return {};
        return v;
    }

    void printOut (const juce::String& s) { std::fputs (s.toRawUTF8(), stdout); }
    void printErr (const juce::String& s) { std::fputs (s.toRawUTF8(), stderr); }

    // What each number on the command line may be: one plain decimal within
    // its range (a whole number for -j), or a usage error naming the range.
    struct NumberRule
    {
        const char* option;
        double lo, hi;
        const char* needs;
    };

    const NumberRule targetRule { "--target", OvTarget::minDb, OvTarget::maxDb, "a number of dBTP from -30 to -0.1" };
    const NumberRule gainRule { "--gain", OvGain::minDb, OvGain::maxDb, "a number of dB from -24 to +24" };
    const NumberRule lufsRule { "--lufs", -60.0, 0.0, "a number of LUFS from -60 to 0" };
    const NumberRule peakMaxRule { "--peak-max", OvTarget::minDb, 0.0, "a number of dBTP from -30 to 0" };
    const NumberRule jobsRule { "-j", 1.0, 256.0, "a whole number from 1 to 256" };
    const NumberRule integratedRule { "--integrated", -60.0, 0.0, "a number of LUFS from -60 to 0" };
    const NumberRule toleranceRule { "--tolerance", 0.0, 20.0, "a number of LU from 0 to 20" };
    const NumberRule maxTruePeakRule { "--max-true-peak", -60.0, 10.0, "a number of dBTP from -60 to +10" };
    const NumberRule maxLraRule { "--max-lra", 0.0, 60.0, "a number of LU from 0 to 60" };
    const NumberRule maxLoudnessRule { "--max-short-term", -60.0, 10.0, "a number of LUFS from -60 to +10" };
    const NumberRule maxMomentaryRule { "--max-momentary", -60.0, 10.0, "a number of LUFS from -60 to +10" };
    constexpr float defaultPeakMaxDbtp = -1.0f;

    CLI::Validator decimalCheck (const NumberRule& rule)
    {
        return { [&rule] (std::string& text) { return decimalInRange (text, rule.lo, rule.hi) ? std::string() : std::string ("needs ") + rule.needs; },
                 "", rule.option };
    }

    CLI::Validator wholeNumberCheck (const NumberRule& rule)
    {
        return { [&rule] (std::string& text)
                 {
                     const auto digitsOnly = ! text.empty() && text.size() <= 3
                                             && std::all_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
                     const auto v = digitsOnly ? std::atoi (text.c_str()) : 0;
                     return v >= rule.lo && v <= rule.hi ? std::string() : std::string ("needs ") + rule.needs;
                 },
                 "", rule.option };
    }

    struct Options
    {
        std::string command;
        std::vector<std::string> files;
        bool json = false, quiet = false, album = false;
        std::string series;
        float target = OvTarget::defaultDb, gain = 0.0f, lufs = 0.0f, peakMax = defaultPeakMaxDbtp;
        bool hasGain = false, hasLufs = false;

        // plot: the picture's size, palette and lines.
        std::string size, lines, choices;   // (no size: the visualizer's at 100 %)
        bool dark = false;
        int width = 0, height = 0;
        std::array<bool, OvMeasure::numGroups> shown { true, true, true };
        std::array<int, OvMeasure::numGroups> choice { OvLines::defaultChoice[0], OvLines::defaultChoice[1], OvLines::defaultChoice[2] };

        // check: the limits, from a preset and the explicit options over it.
        std::string preset;
        std::optional<float> integrated, tolerance, maxTruePeak, maxLra, maxShortTerm, maxMomentary;
        std::string out;
        int jobs = juce::jmax (1, juce::SystemStats::getNumCpus());

        juce::File seriesFile, outFile;
    };

    // The command line as the parser knows it: its two commands, their
    // options with types, ranges and help texts, and which exclude which.
    struct CommandLine
    {
        CLI::App app { "Orvane's readings, Match Target and export, without a window.", "orvane-cli" };
        CLI::App* analyze = nullptr;
        CLI::App* check = nullptr;
        CLI::App* plot = nullptr;
        CLI::App* match = nullptr;

        explicit CommandLine (Options& o)
        {
            app.require_subcommand (1);
            app.set_version_flag ("--version", versionText, "Prints the tool's version and exits.");
            app.footer ("Exit status: 0 when every file succeeded, 1 when any failed, 2 for usage errors.");

            analyze = app.add_subcommand ("analyze", "Prints sample rate, channels, duration, the nine maxima and the "
                                                     "loudness range of each file.");
            analyze->add_flag ("--json", o.json, "One JSON object per file instead of text.");
            analyze->add_option ("--series", o.series, "Also writes the nine series of a single file, one row per point.")
                ->type_name ("CSV");
            analyze->add_option ("-j,--jobs", o.jobs, "Threads to use: that many files at once, or one file on all of "
                                                     "them (default: the number of cores).")
                ->type_name ("N")->check (wholeNumberCheck (jobsRule));
            analyze->add_flag ("--album", o.album, "After the files, one report for all of them as one programme.");
            analyze->add_option ("files", o.files, "Audio files: WAV, AIFF, FLAC, Ogg Vorbis, MP3.")
                ->type_name ("FILE")->required();

            check = app.add_subcommand ("check", "Reads each file like analyze, then judges it against a delivery "
                                                 "standard: PASS or FAIL, and each reading with its limit and by how much "
                                                 "it misses. Exit status 3 when any file fails.");
            std::string presetNames;
            for (const auto& preset : presets)
                presetNames += std::string (presetNames.empty() ? "" : ", ") + preset.name;
            check->add_option ("--preset", o.preset, "A delivery standard by name: " + presetNames + ".")
                ->type_name ("NAME")->check (CLI::IsMember ([] { std::vector<std::string> v; for (const auto& p : presets) v.push_back (p.name); return v; }()));
            const auto limit = [&] (const char* name, std::optional<float>& into, const NumberRule& rule, const char* help)
            {
                check->add_option_function<std::string> (name, [&into] (const std::string& text) { into = decimalInRange (text, -1.0e9, 1.0e9); }, help)
                    ->type_name ("N")->check (decimalCheck (rule));
            };
            limit ("--integrated", o.integrated, integratedRule, "The integrated loudness wanted (LUFS); with --tolerance.");
            limit ("--tolerance", o.tolerance, toleranceRule, "How far the integrated loudness may be from it (LU, default 1.0).");
            limit ("--max-true-peak", o.maxTruePeak, maxTruePeakRule, "The highest true peak allowed (dBTP).");
            limit ("--max-lra", o.maxLra, maxLraRule, "The largest loudness range allowed (LU).");
            limit ("--max-short-term", o.maxShortTerm, maxLoudnessRule, "The highest short-term loudness allowed (LUFS).");
            limit ("--max-momentary", o.maxMomentary, maxMomentaryRule, "The highest momentary loudness allowed (LUFS).");
            check->add_flag ("--json", o.json, "One JSON object per file instead of text.");
            check->add_flag ("--album", o.album, "After the files, judges all of them as one programme too.");
            check->add_option ("-j,--jobs", o.jobs, "Threads to use, as for analyze.")
                ->type_name ("N")->check (wholeNumberCheck (jobsRule));
            check->add_option ("files", o.files, "Audio files: WAV, AIFF, FLAC, Ogg Vorbis, MP3.")
                ->type_name ("FILE")->required();
            check->footer ("Exit status: 0 when every file passes, 3 when any fails a limit, 1 when any cannot be read, "
                           "2 for usage errors. Explicit limits override the preset's.");

            plot = app.add_subcommand ("plot", "Draws each file's lines over its whole length as the window's visualizer "
                                               "does, with a caption of its name and key readings, as a PNG.");
            plot->add_option ("files", o.files, "Audio files: WAV, AIFF, FLAC, Ogg Vorbis, MP3.")->type_name ("FILE")->required();
            plot->add_option ("--out", o.out, "The PNG file; a folder when there are several files (one NAME.png each).")
                ->type_name ("OUT")->required();
            plot->add_option ("--size", o.size, "Width x height in pixels, from 200x100 to 8192x4096 (default "
                                                + std::to_string (plotAt100().getWidth()) + "x" + std::to_string (plotAt100().getHeight())
                                                + ", the window's visualizer at 100 %).")->type_name ("WxH");
            plot->add_flag ("--dark", o.dark, "The dark palette.");
            plot->add_option ("--lines", o.lines, "The line groups drawn: any of true-peak, lufs, rms, comma-separated "
                                                  "(default all three).")->type_name ("LIST");
            plot->add_option ("--choices", o.choices, "Each group's line, as in the window's line menus: true, 5ms or 10ms; "
                                                      "400ms, 3s or integrated; 50ms, 300ms or integrated (default true,3s,300ms).")
                ->type_name ("A,B,C");

            match = app.add_subcommand ("match", "Sets Gain so the file's highest true peak lands on the target (default "
                                                 "-0.1 dBTP) and exports a gained 24-bit WAV (default NAME_OV.wav beside the file).");
            match->add_option ("file", o.files, "An audio file.")->type_name ("FILE")->required()->expected (1);
            auto* target = match->add_option ("--target", o.target, "Where the highest true peak lands (-30 to -0.1 dBTP).")
                               ->type_name ("DB")->check (decimalCheck (targetRule));
            auto* gain = match->add_option ("--gain", o.gain, "Exports with this Gain instead (-24 to +24 dB).")
                             ->type_name ("DB")->check (decimalCheck (gainRule));
            auto* lufs = match->add_option ("--lufs", o.lufs, "Sets Gain so the integrated loudness lands here (-60 to 0 LUFS), "
                                                              "under the --peak-max ceiling.")
                             ->type_name ("L")->check (decimalCheck (lufsRule));
            match->add_option ("--peak-max", o.peakMax, "The true-peak ceiling for --lufs (-30 to 0 dBTP, default -1.0).")
                ->type_name ("P")->check (decimalCheck (peakMaxRule))->needs (lufs);
            match->add_option ("--out", o.out, "Exports to exactly this file, which must end in .wav.")->type_name ("OUT.wav");
            for (auto* command : { analyze, check, plot, match })
            {
                command->add_flag ("-q,--quiet", o.quiet, "No progress line on a terminal.");
                command->set_version_flag ("--version", versionText, "Prints the tool's version and exits.");
                command->footer (command->get_footer() + (command->get_footer().empty() ? "" : "\n") + versionText);
            }
            target->excludes (gain);
            lufs->excludes (target);
            lufs->excludes (gain);
        }

        // The parser's errors in the tool's own words.
        juce::String messageFor (const CLI::ParseError& e, const std::vector<std::string>& args) const
        {
            const juce::String what (e.what());
            const auto* command = analyze->parsed() ? analyze : check->parsed() ? check : plot->parsed() ? plot : match->parsed() ? match : nullptr;

            if (dynamic_cast<const CLI::ValidationError*> (&e) != nullptr)
                return what.replaceFirstOccurrenceOf (": ", " ");
            if (dynamic_cast<const CLI::ExcludesError*> (&e) != nullptr)
                return what.replace (" excludes ", " and ") + " exclude each other";
            if (dynamic_cast<const CLI::RequiresError*> (&e) != nullptr)
                return what.replace (" requires ", " needs ");
            if (dynamic_cast<const CLI::ArgumentMismatch*> (&e) != nullptr)
            {
                const auto name = what.upToFirstOccurrenceOf (":", false, false);
                return name == "file" ? juce::String ("match takes a single file") : name + " needs a value";
            }
            if (command == nullptr)
                return args.empty() ? juce::String ("no command given") : "unknown command: " + juce::String (args.front());
            if (dynamic_cast<const CLI::RequiredError*> (&e) != nullptr)
                return "no file given";
            if (dynamic_cast<const CLI::ExtrasError*> (&e) != nullptr)
            {
                const auto extra = what.fromFirstOccurrenceOf (": ", false, false).upToFirstOccurrenceOf (" ", false, false);
                if (command == match && ! extra.startsWith ("-"))
                    return "match takes a single file";
                return "unknown option for " + juce::String (command->get_name()) + ": " + extra;
            }
            return what;
        }

        std::string helpFor (bool forCommand) const
        {
            if (forCommand && analyze->parsed())
                return analyze->help();
            if (forCommand && check->parsed())
                return check->help();
            if (forCommand && plot->parsed())
                return plot->help();
            if (forCommand && match->parsed())
                return match->help();
            return app.help();
        }
    };

    // plot's picture: its size, and the lines and choices by name.
    juce::String settlePicture (Options& o)
    {
        const auto at100 = plotAt100();
        const juce::String size (o.size.empty() ? juce::String (at100.getWidth()) + "x" + juce::String (at100.getHeight()) : juce::String (o.size));
        const auto w = size.upToFirstOccurrenceOf ("x", false, true), h = size.fromFirstOccurrenceOf ("x", false, true);
        if (! w.containsOnly ("0123456789") || ! h.containsOnly ("0123456789") || w.isEmpty() || h.isEmpty() || w.length() > 5 || h.length() > 5)
            return "--size needs WIDTHxHEIGHT in pixels";
        o.width = w.getIntValue();
        o.height = h.getIntValue();
        if (o.width < 200 || o.height < 100 || o.width > 8192 || o.height > 4096)
            return "--size needs from 200x100 to 8192x4096";

        const char* groupNames[OvMeasure::numGroups] { "true-peak", "lufs", "rms" };
        if (! o.lines.empty())
        {
            o.shown = { false, false, false };
            for (const auto& name : juce::StringArray::fromTokens (juce::String (o.lines), ",", {}))
            {
                const auto g = juce::StringArray (groupNames, OvMeasure::numGroups).indexOf (name.trim(), true);
                if (g < 0)
                    return "--lines takes true-peak, lufs and rms: not " + name;
                o.shown[(size_t) g] = true;
            }
        }
        if (! o.choices.empty())
        {
            const auto names = juce::StringArray::fromTokens (juce::String (o.choices), ",", {});
            if (names.size() != OvMeasure::numGroups)
                return "--choices takes one line for each of the three groups";
            for (int g = 0; g < OvMeasure::numGroups; ++g)
            {
                int found = -1;
                for (int c = 0; c < OvMeasure::choicesPerGroup; ++c)
                    if (OrvaneAudioProcessorEditor::choiceName (g, c).removeCharacters (" ").equalsIgnoreCase (names[g].trim()))
                        found = c;
                if (found < 0)
                    return "--choices: no line " + names[g] + " in the " + juce::String (groupNames[g]) + " group";
                o.choice[(size_t) g] = found;
            }
        }
        return {};
    }

    // check's limits: the preset's, each replaced by an explicit one.
    juce::String settleLimits (Options& o)
    {
        if (o.command == "plot")
            return settlePicture (o);
        if (o.command != "check")
            return {};
        for (const auto& preset : presets)
            if (o.preset == preset.name)
            {
                o.integrated = o.integrated.value_or (preset.integrated);
                o.tolerance = o.tolerance.value_or (preset.tolerance);
                o.maxTruePeak = o.maxTruePeak.value_or (preset.maxTruePeak);
                if (preset.maxShortTerm.has_value())
                    o.maxShortTerm = o.maxShortTerm.value_or (*preset.maxShortTerm);
            }
        if (o.tolerance.has_value() && ! o.integrated.has_value())
            return "--tolerance needs --integrated or a --preset";
        if (o.integrated.has_value() && ! o.tolerance.has_value())
            o.tolerance = 1.0f;
        if (! (o.integrated || o.maxTruePeak || o.maxLra || o.maxShortTerm || o.maxMomentary))
            return "check needs a --preset or at least one limit";
        return {};
    }

    // The audio files in a folder and the folders in it, as the window would
    // take them (by their names' endings, in any case), sorted by path.
    // Links to folders are not followed, so no folder is walked twice and a
    // link loop ends nothing; nothing in the folder is opened here.
    std::vector<std::string> audioFilesIn (const std::string& folder)
    {
        namespace fs = std::filesystem;
        std::vector<std::string> found;
        std::error_code error;
        for (fs::recursive_directory_iterator it (folder, fs::directory_options::skip_permission_denied, error), end;
             ! error && it != end; it.increment (error))
        {
            std::error_code ignored;
            if (it->is_regular_file (ignored) && OrvaneAudioProcessor::isAudioFile (juce::StringArray (juce::String::fromUTF8 (it->path().filename().c_str()))))
                found.push_back (it->path().string());
        }
        std::sort (found.begin(), found.end());
        return found;
    }

    // What the parser cannot see: which files the outputs may replace.
    juce::String checkFiles (Options& o)
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        for (auto& f : o.files)
            f = cwd.getChildFile (juce::String::fromUTF8 (f.c_str())).getFullPathName().toStdString();

        // A folder stands for the audio files in it.
        if (o.command != "match")
        {
            std::vector<std::string> files;
            for (const auto& f : o.files)
            {
                if (! juce::File (juce::String::fromUTF8 (f.c_str())).isDirectory())
                {
                    files.push_back (f);
                    continue;
                }
                const auto inside = audioFilesIn (f);
                if (inside.empty())
                    return "no audio files in the folder " + juce::String::fromUTF8 (f.c_str());
                files.insert (files.end(), inside.begin(), inside.end());
            }
            o.files = std::move (files);
        }

        if (! o.series.empty())
        {
            o.seriesFile = cwd.getChildFile (juce::String::fromUTF8 (o.series.c_str()));
            if (o.files.size() != 1)
                return "--series takes a single file";
            if (! isWritableTarget (o.seriesFile))
                return "--series must name a file, not a folder or device: " + o.seriesFile.getFullPathName();
            if (isReadOnly (o.seriesFile))
                return "--series names a read-only file: " + o.seriesFile.getFullPathName();
            for (const auto& f : o.files)
                if (sameFile (o.seriesFile, juce::File (f)))
                    return "--series would overwrite the input " + juce::String (f);
        }

        // A picture goes where it is told: a PNG file, or a folder for several.
        if (o.command == "plot")
        {
            o.outFile = cwd.getChildFile (juce::String::fromUTF8 (o.out.c_str()));
            if (o.files.size() > 1 ? ! o.outFile.isDirectory() : o.outFile.isDirectory() || ! o.outFile.getFileName().endsWithIgnoreCase (".png"))
                return o.files.size() > 1 ? "--out must name a folder for several files: " + o.outFile.getFullPathName()
                                          : "--out must name a .png file: " + o.outFile.getFullPathName();
            for (const auto& f : o.files)
            {
                const auto target = o.files.size() > 1 ? o.outFile.getChildFile (juce::File (f).getFileNameWithoutExtension() + ".png") : o.outFile;
                if (sameFile (target, juce::File (f)))
                    return "--out would overwrite the input " + juce::String (f);
                if (! isWritableTarget (target) || isReadOnly (target))
                    return "--out cannot replace " + target.getFullPathName();
            }
            return {};
        }

        // The export goes exactly where it is told, as a WAV file.
        if (! o.out.empty())
        {
            o.outFile = cwd.getChildFile (juce::String::fromUTF8 (o.out.c_str()));
            if (! o.outFile.getFileName().endsWithIgnoreCase (".wav") || o.outFile.getFileName().length() <= 4)
                return "--out must name a .wav file: " + o.outFile.getFullPathName();
            if (! isWritableTarget (o.outFile))
                return "--out must name a file, not a folder or device: " + o.outFile.getFullPathName();
            for (const auto& f : o.files)
                if (sameFile (o.outFile, juce::File (f)))
                    return "--out would overwrite the input " + juce::String (f);
            if (isReadOnly (o.outFile))
                return "--out names a read-only file: " + o.outFile.getFullPathName();
        }
        return {};
    }

    //==========================================================================
    // One file through its own processor: load (and analyse), then, for
    // match, Gain and export. Its report is kept until every file before it
    // has been printed, so that output comes in the order of the arguments.
    struct FileRun
    {
        enum class Stage { waiting, loading, exporting, done };

        juce::File file, target;
        std::unique_ptr<OrvaneAudioProcessor> proc;
        Stage stage = Stage::waiting;
        int serialBefore = 0;
        bool settled = false, failed = false, missesSpec = false;
        bool json = false;    // a JSON report: a failure is reported in it too
        juce::String out, err;
        std::shared_ptr<const OvAnalysis> kept;   // for the album's readings
        bool isAlbum = false;                      // the album's own report

        juce::String newStatus() const
        {
            if (proc->statusSerial == serialBefore)
                return {};
            return proc->statusText();
        }

        // Why the file's job failed: the job's own reason, else its status.
        juce::String jobFailure (const juce::String& otherwise) const
        {
            const auto reason = proc->failureReason();
            return reason.isNotEmpty() ? reason : newStatus().isNotEmpty() ? newStatus() : otherwise;
        }

        // "orvane-cli: FILE: REASON" on standard error, and in a JSON report
        // the file's object with "error" in place of readings.
        void fail (const juce::String& reason)
        {
            noteFailure (reason);
            finish();
        }

        void noteFailure (const juce::String& reason)
        {
            err << "orvane-cli: " << file.getFullPathName() << ": " << reason << "\n";
            if (json && ! failed)
                out << "{\"file\":" << jsonString (file.getFullPathName()) << ",\"name\":" << jsonString (file.getFileName())
                    << ",\"error\":" << jsonString (reason) << "}\n";
            failed = true;
        }

        void finish()
        {
            proc.reset();
            stage = Stage::done;
        }
    };

    // Runs the files, as many at once as there are threads to give, each
    // advanced by the runner's timer on the message thread.
    class Runner : private juce::Timer
    {
    public:
        Runner (Options options, std::function<void (int)> whenDone)
            : o (std::move (options)), done (std::move (whenDone)), showProgress (! o.quiet && isatty (fileno (stderr)) != 0),
              atOnce (juce::jmin (o.jobs, (int) o.files.size())),
              threadsPerFile (juce::jmax (1, o.jobs / atOnce))
        {
            for (const auto& f : o.files)
            {
                FileRun run;
                run.file = juce::File (juce::String::fromUTF8 (f.c_str()));
                run.json = o.json;
                runs.push_back (std::move (run));
            }
            startTimer (pollMs);
            timerCallback();
        }

    private:
        using Stage = FileRun::Stage;

        void timerCallback() override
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

        void start (FileRun& run)
        {
            // The tool neither reads nor writes the user's preferences, and
            // never plays: its loads keep no audio, so any host rate will do.
            run.proc = std::make_unique<OrvaneAudioProcessor> (OrvaneAudioProcessor::GlobalSettings::ignore);
            run.proc->keepPlayback = false;
            run.proc->loadThreads = threadsPerFile;
            run.proc->prepareToPlay (44100.0, 512);

            run.serialBefore = run.proc->statusSerial;
            run.stage = Stage::loading;
            run.proc->requestLoad (run.file);
        }

        void advance (FileRun& run)
        {
            if (run.proc->busy || run.proc->isThreadRunning())
                return;

            // The job has ended; give the posted follow-ups (a status, the
            // new file's Gain) one turn of the message loop before reading
            // the outcome. A finished analysis needs none of them.
            const auto analysed = o.command != "match" && run.stage == Stage::loading && run.proc->getAnalysis() != nullptr;
            if (! run.settled && ! analysed)
            {
                run.settled = true;
                return;
            }
            run.settled = false;

            if (run.stage == Stage::loading)
                loaded (run);
            else
                exported (run);
        }

        void loaded (FileRun& run)
        {
            const auto analysis = run.proc->getAnalysis();
            if (analysis == nullptr)
                return run.fail (run.jobFailure (OvStatus::couldNotRead));

            if (o.album)
                run.kept = analysis;
            if (o.command == "analyze")
            {
                report (run, *analysis);
                return run.finish();
            }
            if (o.command == "check")
            {
                judge (run, *analysis);
                return run.finish();
            }
            if (o.command == "plot")
            {
                draw (run, *analysis);
                return run.finish();
            }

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
                return run.fail (analysis->maxima[OvMeasure::truePeak] <= ovNoValueDb
                                     ? "the file is silent: nothing to match or export"
                                     : "export refused: the highest true peak plus Gain " + ovValueText (p.getGainDb())
                                           + " dB would pass 0 dBTP");

            if (loudness.has_value())
                run.out << loudnessNote (*loudness);

            run.target = o.outFile != juce::File() ? o.outFile : p.defaultExportFile();
            run.serialBefore = p.statusSerial;
            run.stage = Stage::exporting;
            p.requestExport (run.target);
        }

        juce::String loudnessNote (const OrvaneAudioProcessor::LoudnessMatch& m) const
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

        void exported (FileRun& run)
        {
            const auto status = run.newStatus();
            if (status != OvStatus::exported)
                return run.fail (run.jobFailure (OvStatus::couldNotWrite));

            auto& p = *run.proc;
            run.out = run.file.getFileName() + " -> " + run.target.getFullPathName() + "\n"
                      + "  Gain             " + ovValueText (p.getGainDb()) + " dB\n"
                      + "  File Peak Max    " + withUnit (ovValueText (p.filePeakWithGain().value_or (ovNoValueDb)), "dBTP") + "\n"
                      + "  Integrated LUFS  " + withUnit (ovValueText (p.integratedWithGain().value_or (ovNoValueDb)), "LUFS") + "\n"
                      + run.out;
            run.finish();
        }

        // The files read, as one programme: every series one after the
        // other, the maxima over all, the integrated loudness over all the
        // gating blocks and the loudness range over all the short-term
        // values. Gathered in the order of the files' paths, so that the
        // readings do not depend on the order of the arguments or on -j.
        // (The times of maxima and of stretches over a limit are left out:
        // the programme's order is not the files' order.)
        void reportAlbum()
        {
            std::vector<const FileRun*> read;
            for (const auto& run : runs)
                if (run.kept != nullptr && ! run.failed)
                    read.push_back (&run);
            if (read.empty())
                return;
            std::sort (read.begin(), read.end(), [] (const FileRun* a, const FileRun* b)
                       { return std::strcmp (a->file.getFullPathName().toRawUTF8(), b->file.getFullPathName().toRawUTF8()) < 0; });

            OvAnalysis album;
            album.fileName = "Album (" + juce::String ((int) read.size()) + " files)";
            album.secondsPerPoint = read.front()->kept->secondsPerPoint;
            album.sampleRate = read.front()->kept->sampleRate;
            double rawBlocks = 0.0;
            for (const auto* run : read)
            {
                const auto& a = *run->kept;
                album.lengthSeconds += a.lengthSeconds;
                album.numChannels = std::max (album.numChannels, a.numChannels);
                album.fileChannels = std::max (album.fileChannels, a.fileChannels);
                album.numPoints += a.numPoints;
                for (int m = 0; m < OvMeasure::count; ++m)
                {
                    album.series[(size_t) m].insert (album.series[(size_t) m].end(), a.series[(size_t) m].begin(),
                                                     a.series[(size_t) m].begin() + std::min ((size_t) a.numPoints, a.series[(size_t) m].size()));
                    album.maxima[(size_t) m] = std::max (album.maxima[(size_t) m], a.maxima[(size_t) m]);
                }
                album.gatingBlocks.insert (album.gatingBlocks.end(), a.gatingBlocks.begin(), a.gatingBlocks.end());
                album.rawEnergy += a.rawEnergy;
                rawBlocks += a.rawBlocks;
            }
            album.maxima[OvMeasure::lufsIntegrated] = ovIntegratedLoudness (album.gatingBlocks);
            album.maxima[OvMeasure::rmsIntegrated] = ovIntegratedRms (album.rawEnergy, rawBlocks);

            FileRun albumRun { juce::File() };
            albumRun.isAlbum = true;
            if (o.command == "check")
                judge (albumRun, album);
            else
                report (albumRun, album);
            if (albumRun.missesSpec)
                albumMisses = true;
            printOut (albumRun.out);
            if (std::fflush (stdout) != 0 || std::ferror (stdout) != 0)
                reportLost = true;
        }

        // plot: the window's visualizer, drawn by its own code into an image
        // of the asked size (no display needed), the file's name and key
        // readings in its top-left corner, written as a PNG.
        void draw (FileRun& run, const OvAnalysis& a)
        {
            auto& p = *run.proc;
            for (int g = 0; g < OvMeasure::numGroups; ++g)
            {
                p.lineShown[(size_t) g] = o.shown[(size_t) g];
                p.lineChoice[(size_t) g] = o.choice[(size_t) g];
            }
            ov = o.dark ? ovDark : ovLight;

            PlotView plot (p);
            plot.showsControls = false;
            // Scaled as the window's visualizer would be at this width. The
            // caption takes a strip along the bottom.
            plot.scale = scaleAt100() * (float) o.width / (float) plotAt100().getWidth();
            const auto captionHeight = juce::jmin (o.height / 4, juce::roundToInt (60.0f * plot.scale));
            plot.setBounds (0, 0, o.width, o.height - captionHeight);

            juce::Image image (juce::Image::RGB, o.width, o.height, true);
            {
                juce::Graphics g (image);
                g.fillAll (ov.background);
                plot.paintEntireComponent (g, false);

                const auto range = ovLoudnessRange (a.series[OvMeasure::lufsShortTerm]);
                const auto reading = [&] (const char* label, const juce::String& value, const char* unit)
                {
                    return value.isEmpty() ? juce::String() : juce::String ("   ") + label + " " + value + " " + unit;
                };
                const auto caption = a.fileName
                                     + reading ("Integrated", ovValueText (a.maxima[OvMeasure::lufsIntegrated]), "LUFS")
                                     + reading ("True Peak max", ovValueText (a.maxima[OvMeasure::truePeak]), "dBTP")
                                     + reading ("Loudness Range", range.has_value() ? juce::String (*range, 2) : juce::String(), "LU");
                const auto margin = juce::jmax (4, juce::roundToInt (20.0f * plot.scale));
                g.setColour (ov.text);
                g.setFont (ovScaledFont (plot.scale, 30.0f));
                g.drawText (caption, juce::Rectangle<int> (margin, o.height - captionHeight, o.width - 2 * margin, captionHeight),
                            juce::Justification::centredLeft, true);
            }

            const auto target = o.files.size() > 1 ? o.outFile.getChildFile (run.file.getFileNameWithoutExtension() + ".png") : o.outFile;
            OvPartFile::removeStale (target);
            juce::TemporaryFile temp (target, OvPartFile::beside (target));
            {
                juce::FileOutputStream out (temp.getFile());
                const auto encoded = out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
                out.flush();
                if (! encoded || out.getStatus().failed())
                    return run.fail (OvReason::cannotWrite (target, out.getStatus()).reason);
            }
            if (! temp.overwriteTargetFileWithTemporary())
                return run.fail (OvReason::cannotWrite (target, "it could not be replaced").reason);
            run.out << run.file.getFileName() << " -> " << target.getFullPathName() << "\n";
        }

        // How a file was measured, so that a reading that disagrees with
        // another meter's can be explained: the decoder, what it trims, the
        // channels measured, the true-peak oversampling at the file's rate,
        // the gates and the windows.
        static juce::String measurement (const OvAnalysis& a)
        {
            const auto lossy = a.codec == "mp3" || a.codec == "vorbis";
            const auto step = OvTruePeak::stepFor (a.sampleRate);
            juce::String m;
            m << "{\"decoder\":" << jsonString (OvAudioFile::decoderVersion())
              << ",\"codec\":" << jsonString (a.codec)
              << ",\"gapless\":" << jsonString (lossy ? "the encoder's delay and padding removed, as the file's headers give them"
                                                       : "nothing to remove: the format keeps every sample")
              << ",\"channelsMeasured\":" << a.numChannels << ",\"fileChannels\":" << a.fileChannels
              << ",\"channelsWeighted\":" << jsonString ("the first two, each weight 1.0 (a mono file counts as the same "
                                                           "signal on both, as it plays)")
              << ",\"truePeakOversampling\":" << (step == 1 ? 4 : step == 2 ? 2 : 1)
              << ",\"gates\":{\"absoluteLufs\":-70,\"relativeLu\":-10}"
              << ",\"loudnessRangeGates\":{\"absoluteLufs\":-70,\"relativeLu\":-20,\"percentiles\":[10,95]}"
              << ",\"windowsMs\":{\"point\":10,\"peak\":[5,10],\"momentary\":400,\"shortTerm\":3000,"
                 "\"gatingBlock\":400,\"gatingStep\":100,\"rms\":[50,300]}}";
            return m;
        }

        // check's verdict: each limit set, the reading, the limit, and by how
        // much the reading misses it (nothing where it passes).
        void judge (FileRun& run, const OvAnalysis& a)
        {
            struct Range { double from, to; };
            struct Criterion
            {
                const char* label; const char* key; std::optional<float> reading; juce::String limit, unit; float miss;
                std::vector<Range> ranges {};   // where the file breaks it (at most maxRanges of them)
                int moreRanges = 0;             // and how many more
            };
            std::vector<Criterion> criteria;
            const auto reading = [&] (int m) -> std::optional<float>
            {
                const auto v = a.maxima[(size_t) m];
                return v > ovNoValueDb && std::isfinite (v) ? std::optional<float> (v) : std::nullopt;
            };
            const auto atMost = [&] (const char* label, const char* key, std::optional<float> value, std::optional<float> max, const char* unit)
            {
                if (! max.has_value())
                    return;
                const auto miss = value.has_value() ? std::max (0.0f, *value - *max) : 0.0f;
                criteria.push_back ({ label, key, value, "<= " + juce::String (*max, 2) + " " + unit, unit, miss });
            };

            // The stretches of points of a series above a limit, from the
            // start of the first point to the end of the last.
            const auto rangesAbove = [&] (Criterion& c, int m, float max)
            {
                const auto& points = a.series[(size_t) m];
                const auto n = std::min ((int) points.size(), a.numPoints);
                for (int k = 0; k < n;)
                {
                    if (! (points[(size_t) k] > max))
                    {
                        ++k;
                        continue;
                    }
                    const auto start = k;
                    while (k < n && points[(size_t) k] > max)
                        ++k;
                    if ((int) c.ranges.size() < maxRanges)
                        c.ranges.push_back ({ start * a.secondsPerPoint, k * a.secondsPerPoint });
                    else
                        ++c.moreRanges;
                }
            };

            if (o.integrated.has_value())
            {
                const auto v = reading (OvMeasure::lufsIntegrated);
                // No integrated loudness (silence, under 0.4 s) cannot meet a loudness target.
                const auto off = v.has_value() ? *v - *o.integrated : std::numeric_limits<float>::infinity();
                criteria.push_back ({ "Integrated", "integratedLufs", v,
                                      juce::String (*o.integrated, 2) + " LUFS +/- " + juce::String (*o.tolerance, 2) + " LU", "LUFS",
                                      std::abs (off) > *o.tolerance + 0.005f ? off : 0.0f });
            }
            atMost ("True Peak max", "truePeakMax", reading (OvMeasure::truePeak), o.maxTruePeak, "dBTP");
            atMost ("Loudness Range", "loudnessRange", ovLoudnessRange (a.series[OvMeasure::lufsShortTerm]), o.maxLra, "LU");
            atMost ("Short-term max", "shortTermMax", reading (OvMeasure::lufsShortTerm), o.maxShortTerm, "LUFS");
            atMost ("Momentary max", "momentaryMax", reading (OvMeasure::lufsMomentary), o.maxMomentary, "LUFS");
            for (auto& c : criteria)
            {
                if (c.miss == 0.0f || run.isAlbum)
                    continue;
                const auto key = juce::String (c.key);
                if (key == "truePeakMax") rangesAbove (c, OvMeasure::truePeak, *o.maxTruePeak);
                if (key == "shortTermMax") rangesAbove (c, OvMeasure::lufsShortTerm, *o.maxShortTerm);
                if (key == "momentaryMax") rangesAbove (c, OvMeasure::lufsMomentary, *o.maxMomentary);
            }

            const auto passes = std::all_of (criteria.begin(), criteria.end(), [] (const Criterion& c) { return c.miss == 0.0f; });
            run.missesSpec = ! passes;
            const auto missText = [] (const Criterion& c)
            {
                if (c.miss == 0.0f)
                    return juce::String ("passes");
                if (! std::isfinite (c.miss))
                    return juce::String ("fails: no reading");
                const auto lu = juce::String (std::abs (c.miss), 2);
                return "misses by " + juce::String (c.miss > 0.0f ? "+" : "-") + lu + (juce::String (c.unit) == "dBTP" ? " dB" : " LU");
            };

            if (o.json)
            {
                juce::String line;
                line << "{\"file\":" << (run.isAlbum ? juce::String ("null,\"album\":true") : jsonString (run.file.getFullPathName()))
                     << ",\"name\":" << jsonString (a.fileName)
                     << ",\"pass\":" << (passes ? "true" : "false") << ",\"criteria\":[";
                for (size_t i = 0; i < criteria.size(); ++i)
                {
                    const auto& c = criteria[i];
                    line << (i > 0 ? "," : "") << "{\"reading\":\"" << c.key << "\",\"value\":"
                         << (c.reading.has_value() ? exactNumber (*c.reading) : juce::String ("null"))
                         << ",\"limit\":" << jsonString (c.limit) << ",\"pass\":" << (c.miss == 0.0f ? "true" : "false")
                         << ",\"missesBy\":" << (c.miss == 0.0f || ! std::isfinite (c.miss) ? juce::String ("null") : exactNumber (c.miss));
                    if (! c.ranges.empty())
                    {
                        line << ",\"ranges\":[";
                        for (size_t r = 0; r < c.ranges.size(); ++r)
                            line << (r > 0 ? "," : "") << "[" << juce::String (c.ranges[r].from, 2) << "," << juce::String (c.ranges[r].to, 2) << "]";
                        line << "],\"moreRanges\":" << c.moreRanges;
                    }
                    line << "}";
                }
                line << "]}\n";
                run.out << line;
                return;
            }

            juce::String text;
            text << a.fileName << ": " << (passes ? "PASS" : "FAIL") << "\n";
            for (const auto& c : criteria)
                text << "  " << juce::String (c.label).paddedRight (' ', 17)
                     << juce::String (c.reading.has_value() ? juce::String (*c.reading, 2) + " " + c.unit : juce::String ("none")).paddedRight (' ', 14)
                     << "limit " << c.limit.paddedRight (' ', 26) << missText (c) << "\n";
            for (const auto& c : criteria)
                if (! c.ranges.empty())
                {
                    text << "    " << c.label << " over the limit at";
                    for (size_t r = 0; r < c.ranges.size(); ++r)
                        text << (r > 0 ? "," : "") << " " << juce::String (c.ranges[r].from, 2) << "-" << juce::String (c.ranges[r].to, 2) << " s";
                    if (c.moreRanges > 0)
                        text << " and " << c.moreRanges << " more";
                    text << "\n";
                }
            run.out << text;
        }

        void report (FileRun& run, const OvAnalysis& a)
        {
            const auto range = ovLoudnessRange (a.series[OvMeasure::lufsShortTerm]);

            if (o.json)
            {
                juce::String line;
                line << "{\"file\":" << (run.isAlbum ? juce::String ("null,\"album\":true") : jsonString (run.file.getFullPathName()))
                     << ",\"name\":" << jsonString (a.fileName)
                     << ",\"sampleRate\":" << exactNumber ((float) a.sampleRate)
                     << ",\"channels\":" << a.fileChannels
                     << ",\"analysedChannels\":" << a.numChannels
                     << ",\"durationSeconds\":" << juce::String (a.lengthSeconds, 6);
                for (int m = 0; m < OvMeasure::count; ++m)
                {
                    line << ",\"" << maximumNames[m].key << "\":" << jsonNumber (a.maxima[(size_t) m]);
                    if (const auto at = run.isAlbum ? std::nullopt : firstReached (a, m))
                        line << ",\"" << maximumNames[m].key << "AtSeconds\":" << juce::String (*at, 2);
                    if (m == OvMeasure::lufsIntegrated)
                        line << ",\"loudnessRange\":" << (range.has_value() ? exactNumber (*range) : juce::String ("null"));
                }
                line << ",\"points\":" << a.numPoints
                     << ",\"secondsPerPoint\":" << juce::String (a.secondsPerPoint, 9);
                if (! run.isAlbum)
                    line << ",\"measurement\":" << measurement (a);
                line << "}\n";
                run.out << line;
            }
            else
            {
                // A label, then its value in a column; a label alone for no value.
                const auto line = [] (const juce::String& label, const juce::String& value)
                {
                    return "  " + (value.isEmpty() ? label : label.paddedRight (' ', 17) + value) + "\n";
                };

                juce::String text;
                text << a.fileName << "\n"
                     << line ("Sample rate", juce::String (a.sampleRate, 0) + " Hz")
                     << line ("Channels", juce::String (a.fileChannels)
                                              + (a.fileChannels > a.numChannels ? " (first " + juce::String (a.numChannels) + " analysed)" : juce::String()))
                     << line ("Duration", juce::String (a.lengthSeconds, 2) + " s");
                for (int m = 0; m < OvMeasure::count; ++m)
                {
                    const auto at = run.isAlbum ? std::nullopt : firstReached (a, m);
                    text << line (maximumNames[m].label, withUnit (ovValueText (a.maxima[(size_t) m]), maximumNames[m].unit)
                                                             + (at.has_value() ? "  at " + juce::String (*at, 2) + " s" : juce::String()));
                    if (m == OvMeasure::lufsIntegrated)
                        text << line ("Loudness Range", range.has_value() ? juce::String (*range, 2) + " LU" : juce::String());
                }
                run.out << text;
            }

            if (o.seriesFile != juce::File())
                if (const auto written = writeSeries (a); written.failed())
                    run.noteFailure (OvReason::cannotWrite (o.seriesFile, written).reason);
        }

        // Written beside the target and moved over it once complete, so that
        // a full disk never leaves a half-written file in its place.
        juce::Result writeSeries (const OvAnalysis& a) const
        {
            OvPartFile::removeStale (o.seriesFile);
            juce::TemporaryFile temp (o.seriesFile, OvPartFile::beside (o.seriesFile));
            if (const auto written = writeSeriesTo (temp.getFile(), a); written.failed())
                return written;
            return temp.overwriteTargetFileWithTemporary() ? juce::Result::ok() : juce::Result::fail ("it could not be replaced");
        }

        juce::Result writeSeriesTo (const juce::File& file, const OvAnalysis& a) const
        {
            juce::FileOutputStream csv (file);
            if (! csv.openedOk())
                return csv.getStatus();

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
            return csv.getStatus();
        }

        // Reports go out in the order of the arguments, as each file before
        // them is done.
        void printFinished()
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
        void progress()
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
            const auto what = run.stage == Stage::exporting ? "Exporting" : "Analyzing";
            printErr (juce::String ("\r\033[K") + juce::String (printed) + "/" + juce::String (runs.size()) + " files, "
                      + what + " " + run.file.getFileName() + " " + juce::String (juce::roundToInt (share * 100.0f)) + "%, "
                      + clock (elapsed) + " elapsed" + (whole > 0.01 ? ", " + clock (elapsed / whole - elapsed) + " to go" : juce::String()));
            progressShown = true;
        }

        void clearProgress()
        {
            if (progressShown)
                printErr ("\r\033[K");
            progressShown = false;
        }

        const Options o;
        std::function<void (int)> done;
        const bool showProgress;
        const int atOnce, threadsPerFile;
        std::vector<FileRun> runs;
        size_t printed = 0;
        bool progressShown = false, reportLost = false, albumMisses = false;
        double lastProgress = 0.0;
        const double startedAt = juce::Time::getMillisecondCounterHiRes() / 1000.0;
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
        for (const auto sig : { SIGTERM, SIGHUP })
            std::signal (sig, noteTermination);

        Options options;
        CommandLine commandLine (options);

        std::vector<std::string> args;
        for (const auto& a : getCommandLineParameterArray())
            args.push_back (a.toStdString());

        std::vector<const char*> argv { "orvane-cli" };
        for (const auto& a : args)
            argv.push_back (a.c_str());

        try
        {
            commandLine.app.parse ((int) argv.size(), argv.data());
        }
        catch (const CLI::CallForHelp& e)
        {
            commandLine.app.exit (e);
            return finish (exitOk);
        }
        catch (const CLI::CallForVersion& e)
        {
            commandLine.app.exit (e);
            return finish (exitOk);
        }
        catch (const CLI::ParseError& e)
        {
            return usageError (commandLine.messageFor (e, args), commandLine.helpFor (true));
        }

        options.command = commandLine.analyze->parsed() ? "analyze" : commandLine.check->parsed() ? "check"
                          : commandLine.plot->parsed() ? "plot" : "match";
        options.hasGain = commandLine.match->count ("--gain") > 0;
        options.hasLufs = commandLine.match->count ("--lufs") > 0;

        if (const auto error = checkFiles (options); error.isNotEmpty())
            return usageError (error, commandLine.helpFor (true));
        if (const auto error = settleLimits (options); error.isNotEmpty())
            return usageError (error, commandLine.helpFor (true));

        runner = std::make_unique<Runner> (std::move (options), [this] (int code) { finish (code); });
    }

    // Ended before the run finished (Ctrl-C, SIGTERM, SIGHUP): the jobs
    // stop and take their unfinished files with them, and the status says so.
    void shutdown() override
    {
        if (! finished)
        {
            const int sig = terminatedBy != 0 ? (int) terminatedBy : SIGINT;
            printErr ("\norvane-cli: interrupted\n");
            setApplicationReturnValue (sig == SIGINT ? exitInterrupted : 128 + sig);
        }
        runner.reset();
    }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    void usageError (const juce::String& message, const std::string& help)
    {
        printErr ("orvane-cli: " + message + "\n\n" + juce::String (help));
        finish (exitUsage);
    }

    void finish (int code)
    {
        finished = true;
        std::fflush (stdout);
        setApplicationReturnValue (code);
        quit();
    }

    std::unique_ptr<Runner> runner;
    bool finished = false;
};

// JUCE's own application start-up (what START_JUCE_APPLICATION expands to,
// which refuses to appear in a build that also makes plug-ins).
int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new OrvaneCli(); };
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
