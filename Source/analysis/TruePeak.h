#pragma once

// One channel's true-peak detector: the 4-phase, 12-tap interpolation filter
// of the loudness standard, evaluated at 4x, 2x or 1x depending on the rate.
struct OvTruePeak
{
    static constexpr int numPhases = 4;
    static constexpr int numTaps = 12;
    static constexpr int historySize = 16;
    static const double coef[numPhases][numTaps];

    int step = 1;                      // phase step: 1 (4x), 2 (2x) or 0 (sample peak only)
    float history[historySize] {};     // the most recent input samples
    int writeIndex = 0;                // next slot (kept below historySize, so any length of input is fine)

    static int stepFor (double sampleRate) noexcept;
    void reset() noexcept;
};

// One channel's pass over n samples (at most a block) within one block: the
// block's highest true peak so far in `blockPeak`. `scratch` holds at least
// numTaps + 2 n + 16 floats.
void ovTruePeakRun (OvTruePeak& detector, float& blockPeak, float* scratch, const float* x, int n) noexcept;
