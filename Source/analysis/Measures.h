#pragma once

#include <array>
#include <iterator>

// Every level is a 32-bit float in dB; this is both the floor and the mark
// for "no value".
constexpr float ovNoValueDb = -120.0f;

// The nine measurements: one table, one row each, that everything showing,
// naming, saving or reporting a measurement reads. A row's place is its
// index in OvAnalysis::series and OvAnalysis::maxima, line group × 3 +
// choice within the group, which is also its place in its group's menu and
// the value a saved project keeps for the choice.
namespace OvMeasure
{
    constexpr int numGroups = 3;
    constexpr int choicesPerGroup = 3;
    constexpr int count = numGroups * choicesPerGroup;

    enum Index
    {
        truePeak = 0, peak5ms = 1, peak10ms = 2,                 // True Peak group
        lufsMomentary = 3, lufsShortTerm = 4, lufsIntegrated = 5, // LUFS group
        rms50ms = 6, rms300ms = 7, rmsIntegrated = 8              // RMS group
    };

    constexpr int index (int group, int choice) noexcept { return group * choicesPerGroup + choice; }
    constexpr int groupOf (int measure) noexcept { return measure / choicesPerGroup; }
    constexpr int choiceOf (int measure) noexcept { return measure % choicesPerGroup; }

    // How a measurement is made: a peak meter over each 10 ms block (true
    // peak, or a quasi-peak meter with an integration time); loudness or
    // plain mean square over a window of the last blocks; or over the whole
    // file so far.
    enum class Kind { peakMeter, windowedLoudness, windowedRms, integrated };

    struct Row
    {
        Index index;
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
        { truePeak, Kind::peakMeter, 0, "True", "True Peak", "Highest level of the reconstructed waveform, including peaks between samples, in dBTP (ITU BS.1770).",
          "True Peak max", "dBTP", "truePeakMax", "truePeak", true },
        { peak5ms, Kind::peakMeter, 5, "5 ms", "Peak 5 ms", "Peak meter with a 5 ms integration time, in dB (IEC 60268-10 Type I).",
          "5 ms max", "dBFS", "peak5msMax", "peak5ms", true },
        { peak10ms, Kind::peakMeter, 10, "10 ms", "Peak 10 ms", "Peak meter with a 10 ms integration time, in dB (IEC 60268-10 Type II).",
          "10 ms max", "dBFS", "peak10msMax", "peak10ms", true },
        { lufsMomentary, Kind::windowedLoudness, 400, "400 ms", "LUFS 400 ms", "Perceived loudness over the last 400 ms, in LUFS (ITU BS.1770). EBU R 128 calls this Momentary.",
          "Momentary max", "LUFS", "momentaryMax", "momentary", true },
        { lufsShortTerm, Kind::windowedLoudness, 3000, "3 s", "LUFS 3 s", "Perceived loudness over the last 3 s, in LUFS (ITU BS.1770). EBU R 128 calls this Short-term.",
          "Short-term max", "LUFS", "shortTermMax", "shortTerm", true },
        { lufsIntegrated, Kind::integrated, 0, "Integrated", "LUFS Integrated", "Perceived loudness of the whole file, in LUFS (ITU BS.1770).",
          "Integrated LUFS", "LUFS", "integratedLufs", "integratedLufs", false },
        { rms50ms, Kind::windowedRms, 50, "50 ms", "RMS 50 ms", "Average level over the last 50 ms with no ear weighting, in dBFS.",
          "RMS 50 ms max", "dBFS", "rms50msMax", "rms50ms", true },
        { rms300ms, Kind::windowedRms, 300, "300 ms", "RMS 300 ms", "Average level over the last 300 ms with no ear weighting, in dBFS. Similar to a VU meter's response time.",
          "RMS 300 ms max", "dBFS", "rms300msMax", "rms300ms", true },
        { rmsIntegrated, Kind::integrated, 0, "Integrated", "RMS Integrated", "Average level of the whole file with no ear weighting, in dBFS.",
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

    constexpr bool isWindowed (Kind k) noexcept { return k == Kind::windowedLoudness || k == Kind::windowedRms; }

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
