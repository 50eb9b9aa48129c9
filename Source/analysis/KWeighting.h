#pragma once

// One second-order filter stage, transposed direct form II, in double.
struct OvBiquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process (double x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void reset() noexcept { z1 = z2 = 0.0; }

    // The two stages of the K-weighting curve, designed for the sample rate.
    static OvBiquad kWeightingShelf (double sampleRate) noexcept;
    static OvBiquad kWeightingHighPass (double sampleRate) noexcept;
};
