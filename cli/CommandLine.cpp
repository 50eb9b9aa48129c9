/*
 * Builds orvane-cli's command line with CLI11 and turns it into a checked Options. The CommandLine
 * struct binds analyze, check, plot and match, with their options, ranges and exclusions, straight
 * to the fields of one Options while parsing. readCommandLine then runs four steps in a fixed
 * order. settle records the command, the shard and which of Gain and LUFS were given. checkFiles
 * makes paths absolute, expands folders, applies the shard and vets every output. settleLimits
 * fills limits from a preset and settles plot's picture. Any failure becomes a usage error with
 * the command's help, and help or version only mark the read finished.
 */
#include "cli/CommandLine.h"
#include "cli/Plot.h"
#include "cli/PrintedName.h"
#include "editor/PluginEditor.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace OvCli;

namespace
{
    // The command line as the parser knows it: its four commands, their
    // options with types, ranges and help texts, and which exclude which.
    struct CommandLine
    {
        CLI::App app { "Orvane's readings, Match Target and export, without a window.", "orvane-cli" };
        // The four subcommands, set by the constructor. settle, messageFor and helpFor dereference
        // them without checks, so all four are non-null once constructed.
        CLI::App* analyze = nullptr;
        CLI::App* check = nullptr;
        CLI::App* plot = nullptr;
        CLI::App* match = nullptr;

        // Each option writes straight into a field of o as parsing goes, so o must outlive the
        // parse; readCommandLine passes its own read.options for this.
        explicit CommandLine (Options& o);

        // What was asked for, once parsed: the command and what the parser
        // counts.
        void settle (Options& o) const;

        // The parser's errors in the tool's own words.
        juce::String messageFor (const CLI::ParseError& e, const std::vector<std::string>& args) const;
        // With forCommand, the help of whichever subcommand was parsed; otherwise, or when none
        // was, the whole tool's help.
        std::string helpFor (bool forCommand) const;
    };

    // Delivery standards `check` knows by name: the integrated loudness and its
    // tolerance, the highest true peak, and where the standard sets one, the
    // highest short-term loudness. (Their source documents are named in the
    // README.)
    struct Preset
    {
        const char* name;
        float integrated, tolerance, maxTruePeak;
        // Empty where the standard sets no short-term limit; settleLimits then leaves any
        // --max-short-term as given, or absent.
        std::optional<float> maxShortTerm;
    };
    // Matched by exact name in settleLimits. The same names feed --preset's membership check and
    // its help text.
    const Preset presets[] {
        { "ebu-r128", -23.0f, 0.5f, -1.0f, {} },
        { "ebu-r128-s1", -23.0f, 0.5f, -1.0f, -18.0f },
        { "atsc-a85", -24.0f, 2.0f, -2.0f, {} },
        { "streaming-14", -14.0f, 1.0f, -1.0f, {} },
        { "streaming-16", -16.0f, 1.0f, -1.0f, {} },
    };

    // (The checks below take paths as the system's bytes: see SystemPath.)

    bool isDirectory (const std::string& path)
    {
        struct stat st;
        // stat follows links, so a link to a folder counts as a folder; a path that cannot be
        // stat'd is not one.
        return ::stat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode);
    }

    // True when both name the same file (through links, or a second name
    // for the same data), or the same path where a file does not exist yet.
    bool sameFile (const std::string& a, const std::string& b)
    {
        struct stat sa, sb;
        // When both exist, the device and inode decide, so two links to one file match. Otherwise
        // only identical strings match, so "/a/out.csv" named twice still collides before it
        // exists.
        if (::stat (a.c_str(), &sa) == 0 && ::stat (b.c_str(), &sb) == 0)
            return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
        return a == b;
    }

    // The input that `target` is (through links, or a second name for the
    // same data), if any. (A target not yet there is none; its one look at
    // the disk is then all this costs.)
    std::optional<std::string> inputAt (const std::string& target, const std::vector<std::string>& inputs)
    {
        struct stat st, input;
        // A target with no file behind it cannot be any input, so no input is looked at.
        if (::stat (target.c_str(), &st) != 0)
            return {};
        for (const auto& f : inputs)
            if (::stat (f.c_str(), &input) == 0 && input.st_dev == st.st_dev && input.st_ino == st.st_ino)
                return f;
        return {};
    }

    // Where an output may go: a new file, or a regular file to replace, but
    // never a folder, pipe or device (or a link to nothing).
    bool isWritableTarget (const std::string& path)
    {
        struct stat st;
        // lstat sees a link itself. A path with no entry at all is a new file and may be written.
        // A link to nothing has an entry, but the stat below then fails, so it is refused.
        if (::lstat (path.c_str(), &st) != 0)
            return true;
        // stat follows a link to its target, and only a regular file there may be replaced.
        return ::stat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode);
    }

    // An existing file made read-only (for us, or for everyone: even where
    // we may write anything) is not replaced: a new file in its place would
    // not keep that protection.
    bool isReadOnly (const std::string& path)
    {
        struct stat st;
        // A missing path or a folder is not read-only here; isWritableTarget rejects folders on
        // its own.
        if (::stat (path.c_str(), &st) != 0 || S_ISDIR (st.st_mode))
            return false;
        // A file is refused either when no write bit is set for anyone or when access() denies
        // this process write permission.
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access (path.c_str(), W_OK) != 0;
    }

    // A name ending in `ending` (ASCII), in any case.
    bool endsWithIgnoringCase (const std::string& name, std::string_view ending)
    {
        // A name shorter than the ending never matches. Otherwise its tail is compared byte by
        // byte after tolower, so "Take.PNG" matches ".png".
        return name.size() >= ending.size()
               && std::equal (ending.begin(), ending.end(), name.end() - (std::ptrdiff_t) ending.size(),
                              [] (char a, char b) { return std::tolower ((unsigned char) a) == std::tolower ((unsigned char) b); });
    }

    // An output is created through the framework, whose strings hold UTF-8
    // only: its name must be UTF-8 (its folder need not be).
    juce::String outputNamed (const char* option, const std::string& path, SystemPath& into)
    {
        // Only the last path component is tested for UTF-8, so a folder with non-UTF-8 bytes still
        // passes.
        if (! isUtf8 (fileNameOf (path)))
            return juce::String (option) + " needs a name in UTF-8: " + printedName (path);
        into = SystemPath (path);
        // into is assigned before this test. An empty juce::File means SystemPath could not reach
        // the path, and problem() gives the reason for the message.
        if (into.file() == juce::File())
            return juce::String (option) + " cannot be reached: " + printedName (path) + ": " + into.problem();
        return {};
    }

    // The whole argument as one finite decimal number within lo .. hi: an
    // optional sign, digits, at most one point, nothing else.
    std::optional<float> decimalInRange (const std::string& text, double lo, double hi)
    {
        const auto* p = text.c_str();
        // A leading sign is skipped by starting the scan at index 1; only digits and points may
        // follow.
        int i = (p[0] == '+' || p[0] == '-') ? 1 : 0, digits = 0, points = 0;
        // Anything else ends the parse. "-1.5" passes with 2 digits and 1 point. "1e3" fails at
        // 'e', "." has no digits and "1.2.3" has two points.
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
        // The negated test rejects NaN as well as values out of range. Both bounds are cast to
        // float first: -0.1 read as a float equals hi (double -0.1 made float), so it passes.
        if (! (v >= (float) lo && v <= (float) hi))
            return {};
        return v;
    }

    // What each number on the command line may be: one plain decimal within
    // its range (a whole number for -j), or a usage error naming the range.
    struct NumberRule
    {
        const char* option;
        double lo, hi;
        // The tail of the error message, after "needs ".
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

    CLI::Validator decimalCheck (const NumberRule& rule)
    {
        // An empty string means valid; any other string is CLI11's error text. rule is captured by
        // reference, which holds because every NumberRule is a namespace-scope constant.
        return { [&rule] (std::string& text) { return decimalInRange (text, rule.lo, rule.hi) ? std::string() : std::string ("needs ") + rule.needs; },
                 "", rule.option };
    }

    CLI::Validator wholeNumberCheck (const NumberRule& rule)
    {
        return { [&rule] (std::string& text)
                 {
                     // At most three digits, so atoi cannot overflow. Any other text becomes 0,
                     // below -j's lowest value of 1, and is refused. "8" gives 8; "0010", "-1" and
                     // "2.0" all fail.
                     const auto digitsOnly = ! text.empty() && text.size() <= 3
                                             && std::all_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
                     const auto v = digitsOnly ? std::atoi (text.c_str()) : 0;
                     return v >= rule.lo && v <= rule.hi ? std::string() : std::string ("needs ") + rule.needs;
                 },
                 "", rule.option };
    }

    // --shard: part K of N.
    CLI::Validator shardCheck()
    {
        return { [] (std::string& text)
                 {
                     // An empty result from Shard::parse marks text that is not a valid K/N.
                     return Shard::parse (text) ? std::string()
                                                : "needs K/N, whole numbers with 1 <= K <= N <= " + std::to_string (Shard::mostParts) + " (part K of N)";
                 },
                 "", "--shard" };
    }

    // A line as --choices names it: its menu label without spaces, in lower
    // case ("300ms").
    juce::String choiceKey (int group, int choice)
    {
        return OrvaneAudioProcessorEditor::choiceName (group, choice).removeCharacters (" ").toLowerCase();
    }

    // plot's styles by name: the report (its default) and the window's.
    const char* const reportStyle = "report";
    const char* const windowStyle = "window";

    // For example, 1600 and 900 give "1600x900".
    std::string sizeText (int width, int height) { return std::to_string (width) + "x" + std::to_string (height); }

    // The limits check judges and plot draws: a preset, and each limit on
    // its own, over the preset's.
    void addLimits (CLI::App& command, Options& o)
    {
        std::string presetNames;
        for (const auto& preset : presets)
            presetNames += std::string (presetNames.empty() ? "" : ", ") + preset.name;
        command.add_option ("--preset", o.preset, "A delivery standard by name: " + presetNames + ".")
            ->type_name ("NAME")->check (CLI::IsMember ([] { std::vector<std::string> v; for (const auto& p : presets) v.push_back (p.name); return v; }()));
        const auto limit = [&] (const char* name, std::optional<float>& into, const NumberRule& rule, const char* help)
        {
            // The check below holds the text to the rule's range first. The callback only
            // converts, with bounds wide enough that any checked text gives a value.
            command.add_option_function<std::string> (name, [&into] (const std::string& text) { into = decimalInRange (text, -1.0e9, 1.0e9); }, help)
                ->type_name ("N")->check (decimalCheck (rule));
        };
        limit ("--integrated", o.integrated, integratedRule, "The integrated loudness wanted (LUFS); with --tolerance.");
        limit ("--tolerance", o.tolerance, toleranceRule, "How far the integrated loudness may be from it (LU, default 1.0).");
        limit ("--max-true-peak", o.maxTruePeak, maxTruePeakRule, "The highest true peak allowed (dBTP).");
        limit ("--max-lra", o.maxLra, maxLraRule, "The largest loudness range allowed (LU).");
        limit ("--max-short-term", o.maxShortTerm, maxLoudnessRule, "The highest short-term loudness allowed (LUFS).");
        limit ("--max-momentary", o.maxMomentary, maxMomentaryRule, "The highest momentary loudness allowed (LUFS).");
    }

    // plot's help for --lines and --choices: the names they take, and what
    // is drawn without them, read from the options' own starting values.
    std::string linesHelp()
    {
        // Defaults come from a fresh Options, so the help follows any change to the starting
        // values.
        const Options defaults;
        juce::StringArray groups, shown;
        for (int g = 0; g < OvMeasure::numGroups; ++g)
        {
            groups.add (OvMeasure::groupKeys[g]);
            if (defaults.shown[(size_t) g])
                shown.add (OvMeasure::groupKeys[g]);
        }
        return ("The line groups drawn: any of " + groups.joinIntoString (", ") + ", comma-separated (default "
                + shown.joinIntoString (",") + ").").toStdString();
    }

    std::string choicesHelp()
    {
        const Options defaults;
        juce::StringArray groups, chosen;
        for (int g = 0; g < OvMeasure::numGroups; ++g)
        {
            juce::StringArray lines;
            // The names are listed in menu order, which can differ from the choice indices that
            // --choices matches against.
            for (int place = 0; place < OvMeasure::choicesIn (g); ++place)
                lines.add (choiceKey (g, OvMeasure::choiceOf (OvMeasure::atMenuPosition (g, place))));
            // Every name but the last is joined with ", ", and the last follows " or ": a, b and c
            // read "a, b or c".
            groups.add (lines.joinIntoString (", ", 0, lines.size() - 1) + " or " + lines[lines.size() - 1]);
            chosen.add (choiceKey (g, defaults.choice[(size_t) g]));
        }
        return ("Each group's line, as in the window's line menus: " + groups.joinIntoString ("; ") + " (default "
                + chosen.joinIntoString (",") + ").").toStdString();
    }

    // plot's picture: its style and size, and the lines and choices by name.
    juce::String settlePicture (Options& o)
    {
        // Set before anything can fail, because settleLimits reads windowStyle after this returns.
        o.windowStyle = o.style == windowStyle;
        if (o.windowStyle && ! o.size.empty())
            return "--size is the report's: --style window is the window's visualizer at its own size";
        const auto at100 = plotAt100();
        // The window style always uses the plot's size at 100 %; the report uses --size, or its
        // default size when none is given.
        const juce::String size (o.windowStyle ? sizeText (at100.getWidth(), at100.getHeight())
                                 : o.size.empty() ? sizeText (reportDefault.width, reportDefault.height) : o.size);
        // The third argument ignores case, so "1600X900" also splits. Without an 'x', w is the
        // whole text and h is empty, which the next test rejects.
        const auto w = size.upToFirstOccurrenceOf ("x", false, true), h = size.fromFirstOccurrenceOf ("x", false, true);
        // Each side must be 1 to 5 digits, so getIntValue cannot overflow. "0x900" still passes
        // here and is left to the range test.
        if (! w.containsOnly ("0123456789") || ! h.containsOnly ("0123456789") || w.isEmpty() || h.isEmpty() || w.length() > 5 || h.length() > 5)
            return "--size needs WIDTHxHEIGHT in pixels";
        o.width = w.getIntValue();
        o.height = h.getIntValue();
        // Only the report has a range; the window's size comes from plotAt100 and is not checked
        // again.
        if (! o.windowStyle && (o.width < reportSmallest.width || o.height < reportSmallest.height
                                || o.width > reportLargest.width || o.height > reportLargest.height))
            return "--size needs from " + sizeText (reportSmallest.width, reportSmallest.height) + " to "
                   + sizeText (reportLargest.width, reportLargest.height);

        if (! o.lines.empty())
        {
            // --lines replaces the default set: every group is hidden, and then each group named
            // is shown. A repeated name does no harm.
            o.shown = { false, false, false };
            for (const auto& name : juce::StringArray::fromTokens (juce::String (o.lines), ",", {}))
            {
                // The name is trimmed and compared ignoring case, so " LUFS" finds the lufs group.
                const auto g = juce::StringArray (OvMeasure::groupKeys, OvMeasure::numGroups).indexOf (name.trim(), true);
                if (g < 0)
                    return "--lines takes true-peak, lufs and rms: not " + name;
                o.shown[(size_t) g] = true;
            }
        }
        if (! o.choices.empty())
        {
            const auto names = juce::StringArray::fromTokens (juce::String (o.choices), ",", {});
            // The names go in group order, one per group, so their count must be exactly
            // numGroups.
            if (names.size() != OvMeasure::numGroups)
                return "--choices takes one line for each of the three groups";
            for (int g = 0; g < OvMeasure::numGroups; ++g)
            {
                int found = -1;
                // Every choice of the group is searched by index; if two keys matched, the last
                // would win.
                for (int c = 0; c < OvMeasure::choicesIn (g); ++c)
                    if (choiceKey (g, c).equalsIgnoreCase (names[g].trim()))
                        found = c;
                if (found < 0)
                    return "--choices: no line " + names[g] + " in the " + juce::String (OvMeasure::groupKeys[g]) + " group";
                o.choice[(size_t) g] = found;
            }
        }
        return {};
    }

    // The audio files in a folder and the folders in it, as the window would
    // take them (by their names' endings, in any case), sorted by path.
    // Links to folders are not followed, so no folder is walked twice and a
    // link loop ends nothing; nothing in the folder is opened here. Names
    // stay the system's bytes: only an ending is ever made a string.
    std::vector<std::string> audioFilesIn (const std::string& folder)
    {
        namespace fs = std::filesystem;
        std::vector<std::string> found;
        std::error_code error;
        // skip_permission_denied passes over folders that cannot be read. Without
        // follow_directory_symlink, links to folders are not entered. The first iteration error
        // ends the walk, keeping what was found so far.
        for (fs::recursive_directory_iterator it (folder, fs::directory_options::skip_permission_denied, error), end;
             ! error && it != end; it.increment (error))
        {
            std::error_code ignored;
            const auto name = it->path().filename().string();
            // The ending starts at the last '.': "a.b.WAV" gives ".WAV". With no '.', rfind gives
            // npos, min clamps it to the size, and the ending is empty.
            const auto ending = name.substr (std::min (name.rfind ('.'), name.size()));
            // is_regular_file follows links and reports errors into ignored, so an entry that
            // cannot be examined is skipped, not fatal.
            if (it->is_regular_file (ignored) && isUtf8 (ending)
                && OrvaneAudioProcessor::isAudioFile (juce::StringArray (juce::String::fromUTF8 (ending.data(), (int) ending.size()))))
                found.push_back (it->path().string());
        }
        // Sorted by the path's bytes, so the order does not depend on the order the folder is
        // listed in.
        std::sort (found.begin(), found.end());
        return found;
    }
}

CommandLine::CommandLine (Options& o)
{
    // Exactly one command must be given; settle relies on this when it falls back to match.
    app.require_subcommand (1);
    app.set_version_flag ("--version", versionText, "Prints the tool's version and exits.");
    app.footer ("Exit status: 0 when every file succeeded, 1 when any failed, 2 for usage errors.");

    analyze = app.add_subcommand ("analyze", "Prints sample rate, channels, duration, the nine maxima and the "
                                             "loudness range of each file.");
    analyze->add_flag ("--json", o.json, "One JSON object per file instead of text.");
    analyze->add_option ("--series", o.series, "Also writes the nine series of a single file, one row per point.")
        ->type_name ("CSV");
    // Without -j, jobs keeps Options' default, the number of CPUs and at least 1.
    analyze->add_option ("-j,--jobs", o.jobs, "Threads to use: that many files at once, or one file on all of "
                                             "them (default: the number of cores).")
        ->type_name ("N")->check (wholeNumberCheck (jobsRule));
    analyze->add_flag ("--album", o.album, "After the files, one report for all of them as one programme.");
    analyze->add_option ("files", o.files, "Audio files: WAV, AIFF, FLAC, Ogg Vorbis, MP3.")
        ->type_name ("FILE")->required();

    check = app.add_subcommand ("check", "Reads each file like analyze, then judges it against a delivery "
                                         "standard: PASS or FAIL, and each reading with its limit and by how much "
                                         "it misses. Exit status 3 when any file fails.");
    addLimits (*check, o);
    check->add_flag ("--json", o.json, "One JSON object per file instead of text.");
    check->add_flag ("--album", o.album, "After the files, judges all of them as one programme too.");
    check->add_option ("-j,--jobs", o.jobs, "Threads to use, as for analyze.")
        ->type_name ("N")->check (wholeNumberCheck (jobsRule));
    check->add_option ("files", o.files, "Audio files: WAV, AIFF, FLAC, Ogg Vorbis, MP3.")
        ->type_name ("FILE")->required();
    check->footer ("Exit status: 0 when every file passes, 3 when any fails a limit, 1 when any cannot be read, "
                   "2 for usage errors. Explicit limits override the preset's.");

    // Over an archive: a run that resumes, a part of the inputs for one of
    // several machines, a table of the whole run.
    for (auto* command : { analyze, check })
    {
        // --album is found by name, so it must already be added to both commands before this loop;
        // --results and --shard then exclude it.
        auto* album = command->get_option ("--album");
        command->add_option ("--results", o.results, "Appends each file's JSON line to FILE as the file completes; a later run "
                                                     "with the same FILE skips the files recorded there, unchanged since, and "
                                                     "counts them in its summary.")
            ->type_name ("FILE.jsonl")->excludes (album);
        command->add_option ("--shard", o.shardText, "Takes part K of N of the files, by a hash of each path below the argument "
                                                     "that named it: N runs given the same arguments share the files without "
                                                     "overlap.")
            ->type_name ("K/N")->check (shardCheck())->excludes (album);
        command->add_option ("--csv", o.csv, command == check ? "Writes a table of the run to FILE: one row per file with its path, "
                                                                "duration, rate, channels, readings, verdict and each limit."
                                                              : "Writes a table of the run to FILE: one row per file with its path, "
                                                                "duration, rate, channels and readings.")
            ->type_name ("FILE.csv");
    }

    plot = app.add_subcommand ("plot", "Draws each file's lines over its whole length with the window's visualizer's "
                                       "drawing, as a PNG for a report: on a dB scale and a time axis, with a legend and "
                                       "a caption of its name and key readings; with a preset or limits, each limit, the "
                                       "stretches over it and check's verdict.");
    plot->add_option ("files", o.files, "Audio files: WAV, AIFF, FLAC, Ogg Vorbis, MP3.")->type_name ("FILE")->required();
    plot->add_option ("--out", o.out, "The PNG file; a folder when there are several files (one NAME.png each).")
        ->type_name ("OUT")->required();
    // plotAt100 runs while the parser is built, so the help shows the real size of the window's
    // visualizer.
    plot->add_option ("--style", o.style, "report (default), or window: exactly the window's visualizer at 100 % ("
                                          + sizeText (plotAt100().getWidth(), plotAt100().getHeight())
                                          + "), with nothing around it.")
        ->type_name ("STYLE")->check (CLI::IsMember ({ reportStyle, windowStyle }));
    plot->add_option ("--size", o.size, "The whole report's width x height in pixels, from "
                                        + sizeText (reportSmallest.width, reportSmallest.height) + " to "
                                        + sizeText (reportLargest.width, reportLargest.height) + " (default "
                                        + sizeText (reportDefault.width, reportDefault.height) + ").")->type_name ("WxH");
    plot->add_flag ("--dark", o.dark, "The dark palette.");
    plot->add_option ("--lines", o.lines, linesHelp())->type_name ("LIST");
    plot->add_option ("--choices", o.choices, choicesHelp())->type_name ("A,B,C");
    addLimits (*plot, o);
    plot->footer ("Limits as check takes them; explicit limits override the preset's. The picture is written "
                  "whatever the verdict.");

    match = app.add_subcommand ("match", "Sets Gain so the file's highest true peak lands on the target (default "
                                         "-0.1 dBTP) and exports a gained 24-bit WAV (default NAME_OV.wav beside the file).");
    // expected(1) makes a second positional an extra; messageFor turns that into "match takes a
    // single file".
    match->add_option ("file", o.files, "An audio file.")->type_name ("FILE")->required()->expected (1);
    auto* target = match->add_option ("--target", o.target, "Where the highest true peak lands (-30 to -0.1 dBTP).")
                       ->type_name ("DB")->check (decimalCheck (targetRule));
    auto* gain = match->add_option ("--gain", o.gain, "Exports with this Gain instead (-24 to +24 dB).")
                     ->type_name ("DB")->check (decimalCheck (gainRule));
    auto* lufs = match->add_option ("--lufs", o.lufs, "Sets Gain so the integrated loudness lands here (-60 to 0 LUFS), "
                                                      "under the --peak-max ceiling.")
                     ->type_name ("L")->check (decimalCheck (lufsRule));
    // needs(lufs) makes --peak-max without --lufs a RequiresError.
    match->add_option ("--peak-max", o.peakMax, "The true-peak ceiling for --lufs (-30 to 0 dBTP, default -1.0).")
        ->type_name ("P")->check (decimalCheck (peakMaxRule))->needs (lufs);
    match->add_option ("--out", o.out, "Exports to exactly this file, which must end in .wav.")->type_name ("OUT.wav");
    for (auto* command : { analyze, check, plot, match })
    {
        command->add_flag ("-q,--quiet", o.quiet, "No progress line on a terminal.");
        command->set_version_flag ("--version", versionText, "Prints the tool's version and exits.");
        // The version goes below any existing footer, on its own line, and becomes the whole
        // footer where there was none.
        command->footer (command->get_footer() + (command->get_footer().empty() ? "" : "\n") + versionText);
    }
    target->excludes (gain);
    lufs->excludes (target);
    lufs->excludes (gain);
}

void CommandLine::settle (Options& o) const
{
    // After a successful parse exactly one command was given, so a run where none of the first
    // three was parsed is match.
    o.command = analyze->parsed() ? "analyze" : check->parsed() ? "check" : plot->parsed() ? "plot" : "match";
    // Counting shows whether --gain was given, which its default of 0.0 alone would not.
    o.hasGain = match->count ("--gain") > 0;
    o.hasLufs = match->count ("--lufs") > 0;
    if (! o.shardText.empty())
        o.shard = Shard::parse (o.shardText);
}

juce::String CommandLine::messageFor (const CLI::ParseError& e, const std::vector<std::string>& args) const
{
    const auto what = printedName (e.what());   // (it may quote an argument)
    // Null when the error came before any command was recognised.
    const auto* command = analyze->parsed() ? analyze : check->parsed() ? check : plot->parsed() ? plot : match->parsed() ? match : nullptr;

    // The first ": " becomes a space, so the option and its "needs ..." read as one phrase.
    if (dynamic_cast<const CLI::ValidationError*> (&e) != nullptr)
        return what.replaceFirstOccurrenceOf (": ", " ");
    if (dynamic_cast<const CLI::ExcludesError*> (&e) != nullptr)
        return what.replace (" excludes ", " and ") + " exclude each other";
    if (dynamic_cast<const CLI::RequiresError*> (&e) != nullptr)
        return what.replace (" requires ", " needs ");
    if (dynamic_cast<const CLI::ArgumentMismatch*> (&e) != nullptr)
    {
        // The option's name is taken from the message's text before its first colon.
        const auto name = what.upToFirstOccurrenceOf (":", false, false);
        return name == "file" ? juce::String ("match takes a single file") : name + " needs a value";
    }
    if (command == nullptr)
        return args.empty() ? juce::String ("no command given") : "unknown command: " + printedName (args.front());
    if (dynamic_cast<const CLI::RequiredError*> (&e) != nullptr)
        return "no file given";
    if (dynamic_cast<const CLI::ExtrasError*> (&e) != nullptr)
    {
        // The extra argument is the first word after ": ".
        const auto extra = what.fromFirstOccurrenceOf (": ", false, false).upToFirstOccurrenceOf (" ", false, false);
        // Under match, an extra that is not an option is a second file.
        if (command == match && ! extra.startsWith ("-"))
            return "match takes a single file";
        return "unknown option for " + juce::String (command->get_name()) + ": " + extra;
    }
    return what;
}

std::string CommandLine::helpFor (bool forCommand) const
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

namespace
{
    // The limits of check and plot: the preset's, each replaced by an
    // explicit one. (And plot's picture.)
    juce::String settleLimits (Options& o)
    {
        // plot's picture is settled first, so a size or line error is reported before any limit
        // error.
        if (o.command == "plot")
            if (const auto error = settlePicture (o); error.isNotEmpty())
                return error;
        // Only check and plot take limits; analyze and match return here.
        if (o.command != "check" && o.command != "plot")
            return {};
        for (const auto& preset : presets)
            if (o.preset == preset.name)
            {
                // Each preset value fills only a limit not given explicitly. "--preset ebu-r128
                // --tolerance 1" gives integrated -23, tolerance 1 and a true peak of -1.
                o.integrated = o.integrated.value_or (preset.integrated);
                o.tolerance = o.tolerance.value_or (preset.tolerance);
                o.maxTruePeak = o.maxTruePeak.value_or (preset.maxTruePeak);
                if (preset.maxShortTerm.has_value())
                    o.maxShortTerm = o.maxShortTerm.value_or (*preset.maxShortTerm);
            }
        // A tolerance alone has no loudness to be measured against.
        if (o.tolerance.has_value() && ! o.integrated.has_value())
            return "--tolerance needs --integrated or a --preset";
        // An integrated loudness given without a tolerance gets 1.0 LU, as --tolerance's help
        // says.
        if (o.integrated.has_value() && ! o.tolerance.has_value())
            o.tolerance = 1.0f;
        const auto anyLimit = o.integrated || o.maxTruePeak || o.maxLra || o.maxShortTerm || o.maxMomentary;
        if (o.command == "check" && ! anyLimit)
            return "check needs a --preset or at least one limit";
        // windowStyle is only ever set by settlePicture, so this applies to plot alone.
        if (o.windowStyle && anyLimit)
            return "limits are drawn in the report: --style window is the window's visualizer alone";
        return {};
    }

    // What the parser cannot see: which files the outputs may replace.
    juce::String checkFiles (Options& o)
    {
        // Every path is made absolute first; later comparisons and the shard's suffixes depend on
        // it.
        for (auto& f : o.files)
            f = absolutePath (f);

        // A folder stands for the audio files in it. A shard takes its part
        // of them all, each file by its path below the argument that named
        // it (a file named itself, by its name).
        if (o.command != "match")
        {
            std::vector<std::string> files;
            const auto take = [&o, &files] (std::string&& f, size_t below)
            {
                // Every file named is counted, whether or not the shard keeps it, so namedFiles is
                // the total before sharding.
                ++o.namedFiles;
                if (! o.shard || o.shard->takes (std::string_view (f).substr (below)))
                    files.push_back (std::move (f));
            };
            for (auto& f : o.files)
            {
                if (! isDirectory (f))
                {
                    // A file named itself is sharded by its name: "/music/a.wav" by "a.wav". The
                    // paths are absolute, so the '/' is always found.
                    const auto name = f.rfind ('/') + 1;
                    take (std::move (f), name);
                    continue;
                }
                auto inside = audioFilesIn (f);
                // A folder with no audio files in it stops the whole run as a usage error.
                if (inside.empty())
                    return "no audio files in the folder " + printedName (f);
                // The suffix begins after the folder and its separator: with "/m" or "/m/",
                // "/m/x/a.wav" is sharded by "x/a.wav".
                const auto below = f.size() + (f.back() == '/' ? 0 : 1);
                for (auto& found : inside)
                    take (std::move (found), below);
            }
            // Folders are replaced by their audio files and files outside the shard are dropped;
            // match keeps its single file untouched.
            o.files = std::move (files);
        }

        // The results file and the table are files of their own: neither an
        // input nor each other.
        for (const auto& [option, named] : { std::pair { "--results", &o.results }, std::pair { "--csv", &o.csv } })
        {
            if (named->empty())
                continue;
            *named = absolutePath (*named);
            // The tests run in this order: a file target, then its permissions, then a clash with
            // any input.
            if (! isWritableTarget (*named))
                return juce::String (option) + " must name a file, not a folder or device: " + printedName (*named);
            if (isReadOnly (*named))
                return juce::String (option) + " names a read-only file: " + printedName (*named);
            if (const auto input = inputAt (*named, o.files))
                return juce::String (option) + " would overwrite the input " + printedName (*input);
        }
        // Checked separately, since each was compared with the inputs but not with the other.
        if (! o.results.empty() && ! o.csv.empty() && sameFile (o.results, o.csv))
            return "--results and --csv name the same file: " + printedName (o.csv);
        // Only --csv gets a SystemPath here; --results stays a path string.
        if (! o.csv.empty())
            if (const auto error = outputNamed ("--csv", o.csv, o.csvFile); error.isNotEmpty())
                return error;

        if (! o.series.empty())
        {
            const auto series = absolutePath (o.series);
            // Counted after folders are expanded and the shard applied, so a folder holding one
            // audio file also qualifies.
            if (o.files.size() != 1)
                return "--series takes a single file";
            if (! isWritableTarget (series))
                return "--series must name a file, not a folder or device: " + printedName (series);
            if (isReadOnly (series))
                return "--series names a read-only file: " + printedName (series);
            for (const auto& f : o.files)
                if (sameFile (series, f))
                    return "--series would overwrite the input " + printedName (f);
            if (const auto error = outputNamed ("--series", series, o.seriesFile); error.isNotEmpty())
                return error;
        }

        // A picture goes where it is told: a PNG file, or a folder for several.
        if (o.command == "plot")
        {
            const auto out = absolutePath (o.out);
            const auto several = o.files.size() > 1;
            // Several files need an existing folder. A single file needs a path that is not a
            // folder and ends in .png, in any case.
            if (several ? ! isDirectory (out) : isDirectory (out) || ! endsWithIgnoringCase (out, ".png"))
                return several ? "--out must name a folder for several files: " + printedName (out)
                               : "--out must name a .png file: " + printedName (out);
            if (several)
                o.outFile = SystemPath (out);
            else if (const auto error = outputNamed ("--out", out, o.outFile); error.isNotEmpty())
                return error;
            if (o.outFile.file() == juce::File())
                return "--out cannot be reached: " + printedName (out) + ": " + o.outFile.problem();
            for (const auto& f : o.files)
            {
                // An empty juce::File from pictureFor marks a name that cannot be turned into a
                // picture's name.
                const auto picture = pictureFor (o, f);
                if (picture == juce::File())
                    return "--out: no picture can be named after a name that is not UTF-8: " + printedName (f);
                // The picture's name is mapped back to the system's bytes, so stat can compare it
                // with the input.
                const auto target = o.outFile.bytesOf (picture);
                if (sameFile (target, f))
                    return "--out would overwrite the input " + printedName (f);
                if (! isWritableTarget (target) || isReadOnly (target))
                    return "--out cannot replace " + printedName (target);
            }
            // plot returns here, so its --out is never put through the WAV tests below.
            return {};
        }

        // The export goes exactly where it is told, as a WAV file; by default
        // beside the input, named after it.
        if (! o.out.empty())
        {
            const auto out = absolutePath (o.out);
            // The name must have something before ".wav": a file named just ".wav" is refused.
            if (! endsWithIgnoringCase (out, ".wav") || fileNameOf (out).size() <= 4)
                return "--out must name a .wav file: " + printedName (out);
            if (! isWritableTarget (out))
                return "--out must name a file, not a folder or device: " + printedName (out);
            for (const auto& f : o.files)
                if (sameFile (out, f))
                    return "--out would overwrite the input " + printedName (f);
            if (isReadOnly (out))
                return "--out names a read-only file: " + printedName (out);
            return outputNamed ("--out", out, o.outFile);
        }
        // Without --out, the export's name is made from the input's name, which therefore must be
        // UTF-8.
        if (o.command == "match" && ! isUtf8 (fileNameOf (o.files.front())))
            return "match needs --out for a file whose name is not UTF-8: " + printedName (o.files.front());
        return {};
    }
}

OvCli::CommandLineRead OvCli::readCommandLine (const std::vector<std::string>& args)
{
    CommandLineRead read;
    CommandLine commandLine (read.options);

    // The program's name goes first, since CLI11's parse takes argv[0] as the program and skips
    // it.
    std::vector<const char*> argv { "orvane-cli" };
    for (const auto& a : args)
        argv.push_back (a.c_str());

    // Records the message together with the parsed command's help, and returns the read as it
    // stands.
    const auto usageError = [&] (const juce::String& message)
    {
        read.usageError = message;
        read.help = commandLine.helpFor (true);
        return read;
    };

    try
    {
        commandLine.app.parse ((int) argv.size(), argv.data());
    }
    catch (const CLI::CallForHelp& e)
    {
        // CLI11 prints the help or version here; finished tells the caller the run is done without
        // error.
        commandLine.app.exit (e);
        read.finished = true;
        return read;
    }
    catch (const CLI::CallForVersion& e)
    {
        commandLine.app.exit (e);
        read.finished = true;
        return read;
    }
    catch (const CLI::ParseError& e)
    {
        return usageError (commandLine.messageFor (e, args));
    }

    // settle runs first because checkFiles reads the command and the shard. checkFiles runs before
    // settleLimits, so file errors are reported before limit errors.
    commandLine.settle (read.options);
    if (const auto error = checkFiles (read.options); error.isNotEmpty())
        return usageError (error);
    if (const auto error = settleLimits (read.options); error.isNotEmpty())
        return usageError (error);
    return read;
}
