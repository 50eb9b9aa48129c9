/*
 * Builds the display text for levels, loudness weights and the measured-channel line, and computes
 * the whole-file loudness range and integrated RMS. The functions share no state, and each works
 * only from the values it is given.
 */
#include "analysis/AnalysisResult.h"
#include "analysis/MeterHalves.h"
#include "analysis/MeterMath.h"

#include <algorithm>
#include <iterator>
#include <cmath>

using namespace OvMeterMath;

juce::String ovValueText (float dB)
{
    if (dB <= ovNoValueDb)
        return {};

    constexpr double shownAsZero = 0.005;
    // Magnitudes below 0.005 are forced to zero so that they print as "0.00" without a sign:
    // -0.004 gives "0.00", and 0.006 gives "+0.01".
    const auto r = std::abs (dB) < shownAsZero ? 0.0 : (double) dB;
    return (r > shownAsZero ? "+" : "") + juce::String (r, 2);
}

juce::String ovWeightText (double weight)
{
    // Trailing zeros go first, then a bare point: 1.0 becomes "1.00", then "1.", then "1"; 0.0
    // becomes "0"; 1.414 stays "1.41".
    return juce::String (weight, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

juce::String ovChannelsMeasured (const OvAnalysis& a)
{
    const auto& roles = a.channelRoles.channels;
    jassert ((int) roles.size() == a.numChannels);

    juce::StringArray names, weights;
    for (const auto& role : roles)
    {
        names.add (role.name);
        weights.add (ovWeightText (role.weight));
    }

    auto line = juce::String (a.fileChannels);
    if (a.fileChannels > a.numChannels)
        line << ", the first " << a.numChannels << " measured";
    if (a.channelRoles.guessed)
        line << (a.fileChannels <= ovMaxMeteredChannels ? ", no layout stated: read in the standard order" : ", no layout stated");
    line << " (" << names.joinIntoString (" ") << ")";
    if (a.numChannels == 1)
        return line + ", counted on left and right as it plays: +3.01 LU over a reading of one channel";
    return line + ", loudness weights " + weights.joinIntoString (" ");
}

//==============================================================================
std::optional<float> ovLoudnessRange (const std::vector<float>& shortTerm)
{
    constexpr double absoluteGateLufs = -70.0;
    constexpr double relativeGateLu = -20.0;
    constexpr double lowPercentile = 0.10, highPercentile = 0.95;

    std::vector<double> gated;
    double energy = 0.0;
    for (const auto v : shortTerm)
    {
        // No-value markers are dropped before the -70 absolute gate, so they never reach the
        // energy sum.
        if (v > ovNoValueDb && v >= absoluteGateLufs)
        {
            gated.push_back (v);
            energy += std::pow (10.0, v / 10.0);
        }
    }
    if (gated.empty())
        return {};

    // The relative gate is the gated values' mean energy in dB minus 20 LU. For -20 and -30, the
    // mean of 0.01 and 0.001 is 0.0055, about -22.6 dB, so the gate is about -42.6 and both values
    // stay.
    const auto relativeGate = 10.0 * std::log10 (energy / (double) gated.size()) + relativeGateLu;
    gated.erase (std::remove_if (gated.begin(), gated.end(), [&] (double v) { return v < relativeGate; }), gated.end());
    std::sort (gated.begin(), gated.end());

    // Nearest rank, counted from the first value.
    const auto at = [&] (double p) { return gated[(size_t) ((double) (gated.size() - 1) * p + 0.5)]; };
    // With 11 values, the 95th percentile is index 10 (9.5+0.5) and the 10th is index 1 (1.0+0.5).
    return (float) (at (highPercentile) - at (lowPercentile));
}

float ovIntegratedRms (double rawEnergy, double rawBlocks)
{
    // With zero blocks, or a mean below the floor, the result is ovNoValueDb.
    return rawBlocks > 0.0 ? std::max (rmsDb (rawEnergy / rawBlocks), ovNoValueDb) : ovNoValueDb;
}
