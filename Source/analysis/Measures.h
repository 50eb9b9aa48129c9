#pragma once

// Where each of the nine measurements lives in OvAnalysis::series and
// OvAnalysis::maxima: line group × 3 + choice within the group.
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

    // The groups' names, as the window and the readings show them.
    inline constexpr const char* groupNames[numGroups] { "True Peak", "LUFS", "RMS" };
}

// Every level is a 32-bit float in dB; this is both the floor and the mark
// for "no value".
constexpr float ovNoValueDb = -120.0f;
