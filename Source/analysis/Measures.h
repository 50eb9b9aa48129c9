#pragma once

#include <array>
#include <iterator>

// Every level is a 32-bit float in dB; this is both the floor and the mark
// for "no value".
constexpr float ovNoValueDb = -120.0f;

// The nine measurements: one table, one row each, that everything showing,
// naming, saving or reporting a measurement reads. A row's place is its
// index in OvAnalysis::series and OvAnalysis::maxima; it belongs to one of
// the three line groups, where it has a choice (the value a saved project
// or settings file keeps for the group's line: numbered from 0 in each
// group, and never changed) and a place in the group's menu.
namespace OvMeasure
{
    constexpr int numGroups = 3;
    constexpr int count = 9;

    enum Index
    {
        truePeak = 0, peak5ms = 1, peak10ms = 2,                 // True Peak group
        lufsMomentary = 3, lufsShortTerm = 4, lufsIntegrated = 5, // LUFS group
        rms50ms = 6, rms300ms = 7, rmsIntegrated = 8              // RMS group
    };

    // How a measurement is made: a peak meter over each 10 ms block (true
    // peak, or a quasi-peak meter with an integration time); loudness or
    // plain mean square over a window of the last blocks; or either over the
    // whole file so far.
    enum class Kind { peakMeter, windowedLoudness, windowedRms, integratedLoudness, integratedRms };

    struct Row
    {
        Index index;
        int group, choice, menuPosition;
        Kind kind;
        int windowMs;              // the window (a whole number of 10 ms blocks), or a quasi-peak meter's integration time; 0 for none
        const char* menuLabel;     // its line menu's label ("5 ms")
        const char* title;         // what the line's help calls it ("Peak 5 ms")
        const char* description;   // the line's help, after its title or label
        const char* reportLabel;   // its reading in orvane-cli's text report ("5 ms max")
        const char* unit;          // ... and the reading's unit there
        const char* key;           // its reading's JSON key ("peak5msMax")
        const char* seriesKey;     // its column in a series' CSV ("peak5ms")
        bool isMaximum;            // false: the whole file's value (integrated), which a file's reading is the last of, not the largest
    };

    inline constexpr Row rows[] {
        { truePeak, 0, 0, 0, Kind::peakMeter, 0, "True", "True Peak", "Highest level of the reconstructed waveform, including peaks between samples, in dBTP (ITU BS.1770).",
          "True Peak max", "dBTP", "truePeakMax", "truePeak", true },
        { peak5ms, 0, 1, 1, Kind::peakMeter, 5, "5 ms", "Peak 5 ms", "Peak meter with a 5 ms integration time, in dB (IEC 60268-10 Type I).",
          "5 ms max", "dBFS", "peak5msMax", "peak5ms", true },
        { peak10ms, 0, 2, 2, Kind::peakMeter, 10, "10 ms", "Peak 10 ms", "Peak meter with a 10 ms integration time, in dB (IEC 60268-10 Type II).",
          "10 ms max", "dBFS", "peak10msMax", "peak10ms", true },
        { lufsMomentary, 1, 0, 0, Kind::windowedLoudness, 400, "400 ms", "LUFS 400 ms", "Perceived loudness over the last 400 ms, in LUFS (ITU BS.1770). EBU R 128 calls this Momentary.",
          "Momentary max", "LUFS", "momentaryMax", "momentary", true },
        { lufsShortTerm, 1, 1, 1, Kind::windowedLoudness, 3000, "3 s", "LUFS 3 s", "Perceived loudness over the last 3 s, in LUFS (ITU BS.1770). EBU R 128 calls this Short-term.",
          "Short-term max", "LUFS", "shortTermMax", "shortTerm", true },
        { lufsIntegrated, 1, 2, 2, Kind::integratedLoudness, 0, "Integrated", "LUFS Integrated", "Perceived loudness of the whole file, in LUFS (ITU BS.1770).",
          "Integrated LUFS", "LUFS", "integratedLufs", "integratedLufs", false },
        { rms50ms, 2, 0, 0, Kind::windowedRms, 50, "50 ms", "RMS 50 ms", "Average level over the last 50 ms with no ear weighting, in dBFS.",
          "RMS 50 ms max", "dBFS", "rms50msMax", "rms50ms", true },
        { rms300ms, 2, 1, 1, Kind::windowedRms, 300, "300 ms", "RMS 300 ms", "Average level over the last 300 ms with no ear weighting, in dBFS. Similar to a VU meter's response time.",
          "RMS 300 ms max", "dBFS", "rms300msMax", "rms300ms", true },
        { rmsIntegrated, 2, 2, 2, Kind::integratedRms, 0, "Integrated", "RMS Integrated", "Average level of the whole file with no ear weighting, in dBFS.",
          "RMS Integrated", "dBFS", "rmsIntegrated", "rmsIntegrated", false },
    };
    static_assert (std::size (rows) == count, "one row per measurement");

    constexpr bool rowsInIndexOrder()
    {
        for (int m = 0; m < count; ++m)
            if (rows[m].index != m)
                return false;
        return true;
    }
    static_assert (rowsInIndexOrder(), "a row's place is its index");

    constexpr int groupOf (int measure) noexcept { return rows[measure].group; }
    constexpr int choiceOf (int measure) noexcept { return rows[measure].choice; }

    // How many lines a group offers.
    constexpr int choicesIn (int group) noexcept
    {
        int n = 0;
        for (const auto& r : rows)
            n += r.group == group ? 1 : 0;
        return n;
    }

    // The measurement a group's choice is, and the one at a place in its
    // menu (-1 for none).
    constexpr int index (int group, int choice) noexcept
    {
        for (const auto& r : rows)
            if (r.group == group && r.choice == choice)
                return r.index;
        return -1;
    }

    constexpr int atMenuPosition (int group, int position) noexcept
    {
        for (const auto& r : rows)
            if (r.group == group && r.menuPosition == position)
                return r.index;
        return -1;
    }

    // Every group's choices and menu places run from 0 without a gap.
    constexpr bool groupsAreWhole()
    {
        for (int g = 0; g < numGroups; ++g)
            for (int c = 0; c < choicesIn (g); ++c)
                if (index (g, c) < 0 || atMenuPosition (g, c) < 0)
                    return false;
        for (const auto& r : rows)
            if (r.group < 0 || r.group >= numGroups)
                return false;
        return true;
    }
    static_assert (groupsAreWhole(), "each group's choices and menu places are 0, 1, 2 ...");

    // The most lines any group offers.
    constexpr int mostChoices()
    {
        int most = 0;
        for (int g = 0; g < numGroups; ++g)
            most = choicesIn (g) > most ? choicesIn (g) : most;
        return most;
    }

    constexpr bool isWindowed (Kind k) noexcept { return k == Kind::windowedLoudness || k == Kind::windowedRms; }

    // Loudness sums the channels, each by its weight, into one reading; the
    // peaks and RMS are read on every channel too.
    constexpr bool isLoudness (Kind k) noexcept { return k == Kind::windowedLoudness || k == Kind::integratedLoudness; }
    constexpr bool isPerChannel (Kind k) noexcept { return ! isLoudness (k); }

    constexpr bool windowsAreWholeBlocks()
    {
        for (const auto& r : rows)
            if (isWindowed (r.kind) && (r.windowMs <= 0 || r.windowMs % 10 != 0))
                return false;
        return true;
    }
    static_assert (windowsAreWholeBlocks(), "a window is a whole number of 10 ms blocks");

    // The groups' names, as the window and the readings show them, and as
    // the command line takes them.
    inline constexpr const char* groupNames[] { "True Peak", "LUFS", "RMS" };
    inline constexpr const char* groupKeys[] { "true-peak", "lufs", "rms" };
    static_assert (std::size (groupNames) == numGroups && std::size (groupKeys) == numGroups, "one name per group");

    // A value for every measurement (no value, to start with).
    constexpr std::array<float, count> filledWith (float value)
    {
        std::array<float, count> values {};
        for (auto& v : values)
            v = value;
        return values;
    }
}
