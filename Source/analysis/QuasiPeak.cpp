/*
 * Finds a quasi-peak meter's attack factor by bisection and keeps each answer for the process.
 * calibrate looks it up under a mutex, keyed by rate, integration time and decay, and calls search
 * only on a miss. search meters a rectified 5 kHz sine, once over one integration time and once
 * over a quarter second.
 */
#include "analysis/QuasiPeak.h"
#include "analysis/MeterMath.h"

#include <algorithm>
#include <iterator>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

using namespace OvMeterMath;

double OvPpm::calibrate (double sampleRate, double integrationMs, double decay)
{
    // The search takes milliseconds and its answer depends on nothing else:
    // each one is kept, for the next file at the same rate.
    static std::mutex lock;
    static std::map<std::array<double, 3>, double> found;
    const std::array<double, 3> key { sampleRate, integrationMs, decay };
    // The lock is held through the search, so a second caller with the same key waits and then
    // finds the kept answer.
    const std::lock_guard<std::mutex> l (lock);
    if (const auto known = found.find (key); known != found.end())
        return known->second;
    return found[key] = search (sampleRate, integrationMs, decay);
}

double OvPpm::search (double sampleRate, double integrationMs, double decay)
{
    // For example, 10 ms at 48 kHz gives a burst of 480 samples.
    const auto burst = roundHalfAway (integrationMs * 0.001 * sampleRate);
    if (sampleRate < 12000.0 || burst < 4)
        return 1.0;

    // A full-scale 5 kHz sine, rectified.
    std::vector<double> signal ((size_t) roundHalfAway (0.25 * sampleRate));
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = std::abs (std::sin ((double) i * 31415.926535897932 / sampleRate));

    const auto highestLevel = [&] (double attack, size_t samples)
    {
        OvPpm meter { attack, decay, 0.0 };
        double highest = 0.0;
        for (size_t i = 0; i < samples; ++i)
        {
            meter.process (signal[i]);
            highest = std::max (highest, meter.level);
        }
        return highest;
    };

    constexpr double minus2dB = 0.7943282347242815;
    double lo = 0.0, hi = 1.0;

    for (int i = 0; i < 40; ++i)
    {
        const auto mid = (lo + hi) / 2.0;
        const auto burstReading = highestLevel (mid, (size_t) burst);
        const auto steadyReading = highestLevel (mid, signal.size());

        // A burst reading more than 2 dB low means the attack is too slow, so the lower bound
        // rises; 40 halvings leave an interval about 1e-12 wide.
        if (burstReading / steadyReading < minus2dB)
            lo = mid;
        else
            hi = mid;
    }

    return (lo + hi) / 2.0;
}
