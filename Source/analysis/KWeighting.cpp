/*
 * Designs the two K-weighting stages for a sample rate from K = tan(constant / rate). Each
 * coefficient is divided by a0, because OvBiquad::process assumes a leading denominator
 * coefficient of 1.
 */
#include "analysis/KWeighting.h"

#include <cmath>

OvBiquad OvBiquad::kWeightingShelf (double fs) noexcept
{
    const auto K = std::tan (5284.078578647628 / fs);
    const auto Q = 0.7071752369554196;
    const auto Vh = 1.5848647011308556;
    const auto Vb = 1.2587209302325617;
    const auto a0 = 1.0 + K / Q + K * K;

    OvBiquad s;
    // Tracing these coefficients, the gain at DC is 1 (both sums come to 4K²/a0) and the gain at
    // the Nyquist frequency is Vh.
    s.b0 = (Vh + Vb * K / Q + K * K) / a0;
    s.b1 = 2.0 * (K * K - Vh) / a0;
    s.b2 = (Vh - Vb * K / Q + K * K) / a0;
    s.a1 = 2.0 * (K * K - 1.0) / a0;
    s.a2 = (1.0 - K / Q + K * K) / a0;
    return s;
}

OvBiquad OvBiquad::kWeightingHighPass (double fs) noexcept
{
    const auto K = std::tan (119.8061151453059 / fs);
    const auto Q = 0.5003270373238773;
    const auto a0 = 1.0 + K / Q + K * K;

    // The numerator is normalised by a0 too: unity gain at the Nyquist
    // frequency at every rate.
    OvBiquad s;
    // The numerator coefficients sum to zero, which puts a zero at DC.
    s.b0 = 1.0 / a0;
    s.b1 = -2.0 / a0;
    s.b2 = 1.0 / a0;
    s.a1 = 2.0 * (K * K - 1.0) / a0;
    s.a2 = (1.0 - K / Q + K * K) / a0;
    return s;
}
