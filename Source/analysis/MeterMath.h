#pragma once

#include "analysis/Measures.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The meters' constants and their conversions to dB, shared by the parts of
// the engine.
namespace OvMeterMath
{
    // The windows are the measurements' own (OvMeasure::rows), in blocks of
    // 10 ms; a gating block every 100 ms.
    inline constexpr int msPerBlock = 10;
    inline constexpr int blocksPerGatingStep = 10;

    inline constexpr double loudnessOffset = -0.691;
    inline constexpr float sineRmsCorrection = 3.0103f;   // a full-scale sine reads 0 dBFS RMS
    inline constexpr double minMeanSquare = 1e-12;
    inline constexpr float minPeak = 0.000001f;

    // The mean square of -70 LUFS, below which a block never counts for the
    // first gating pass.
    inline constexpr double absThreshold = 1.1724653045822981e-7;
    inline constexpr double relativeGate = 0.1;   // 10 LU below the mean

    // IEC quasi-peak meters: fall rate (their integration times are the
    // measurements' windows).
    inline constexpr double ppm5DecayExponent = -0.5882352941176471;    // 20 dB in 1.7 s
    inline constexpr double ppm10DecayExponent = -0.42857142857142855;  // 24 dB in 2.8 s

    inline int roundHalfAway (double x) noexcept { return (int) std::lround (x); }

    // Interpolated peaks of samples near the largest float can pass it; held
    // there, every reading stays a finite number.
    inline float peakDb (float linear) noexcept
    {
        return linear > minPeak ? 20.0f * std::log10 (std::min (linear, std::numeric_limits<float>::max())) : ovNoValueDb;
    }

    inline float loudnessDb (double meanSquare) noexcept
    {
        return meanSquare > minMeanSquare ? (float) (10.0 * std::log10 (meanSquare) + loudnessOffset) : ovNoValueDb;
    }

    inline float rmsDb (double meanSquare) noexcept
    {
        return meanSquare > minMeanSquare ? (float) (10.0 * std::log10 (meanSquare)) + sineRmsCorrection : ovNoValueDb;
    }

}
