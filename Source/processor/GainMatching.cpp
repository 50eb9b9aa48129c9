/*
 * Derives Gain limits from the current analysis. refreshCap turns the peak target minus the file's
 * true peak into gainCap, which setGainLimited, matchTarget and isMatched read, so gainCap changes
 * only when refreshCap runs. matchLoudness instead sets Gain from the integrated loudness, and the
 * two WithGain readers add the current Gain to the file's readings.
 */
#include "processor/PluginProcessor.h"

#include <cmath>

// The gain-cap arithmetic that ties Gain to the analysed file.
void OrvaneAudioProcessor::refreshCap()
{
    const auto current = getAnalysis();
    auto cap = OvGain::maxDb;

    if (current != nullptr && current->maxima[OvMeasure::truePeak] > ovNoValueDb)
    {
        // A target of -1 dB and a peak of -4.3 dBTP give a cap of 3.3 dB, which is then held
        // within the Gain range and snapped to its step.
        cap = juce::jlimit (OvGain::minDb, OvGain::maxDb, peakTarget.load() - current->maxima[OvMeasure::truePeak]);
        cap = gainParam->getNormalisableRange().snapToLegalValue (cap);
    }

    gainCap = cap;
}

void OrvaneAudioProcessor::setPeakTarget (float dB)
{
    peakTarget = juce::jlimit (OvTarget::minDb, OvTarget::maxDb, dB);
    refreshCap();
}

void OrvaneAudioProcessor::setGainLimited (float dB)
{
    // A Gain already above the cap may stay or fall, but it cannot rise any further.
    const auto upper = juce::jmax (getGainDb(), gainCap.load());
    setGainDb (dB < OvGain::minDb ? OvGain::minDb : juce::jmin (dB, upper));
}

void OrvaneAudioProcessor::matchTarget()
{
    if (getAnalysis() == nullptr || busy)
        return;

    const auto gain = getGainDb();
    // A second press while Gain is within tolerance of the cap undoes the first, returning to the
    // Gain held before the match.
    if (std::abs (gain - gainCap.load()) <= OvGain::matchToleranceDb)
    {
        setGainDb (gainBeforeMatch);
    }
    else
    {
        gainBeforeMatch = gain;
        setGainDb (gainCap);
    }
}

std::optional<OrvaneAudioProcessor::LoudnessMatch> OrvaneAudioProcessor::matchLoudness (float targetLufs, float ceilingDbtp)
{
    const auto current = getAnalysis();
    if (current == nullptr || current->numPoints == 0 || current->maxima[OvMeasure::lufsIntegrated] <= ovNoValueDb)
        return {};

    // Gain moves in the parameter's steps: a Gain the ceiling bounds is
    // rounded down onto a step, so that the peak never passes the ceiling.
    const auto& range = gainParam->getNormalisableRange();
    const auto peak = current->maxima[OvMeasure::truePeak];
    const auto wanted = targetLufs - current->maxima[OvMeasure::lufsIntegrated];

    const auto onStep = [&] (float dB, float roundingUp)
    {
        // Counts steps from range.start and adds roundingUp before flooring. With 0.5 this rounds
        // to the nearest step, so 3.26 dB above the start with 0.1 dB steps becomes 3.3.
        return range.start + range.interval * std::floor ((dB - range.start) / range.interval + roundingUp);
    };

    LoudnessMatch match;
    auto gain = onStep (wanted, 0.5f);
    if (peak > ovNoValueDb && peak + wanted > ceilingDbtp)
    {
        // How far the ceiling pulled Gain below the loudness match. A target of -14, an integrated
        // reading of -17.26 and a peak of -2 with a ceiling of -1 want 3.26 dB but allow only 1,
        // so 2.26.
        match.loweredForCeilingDb = wanted - (ceilingDbtp - peak);
        gain = onStep (ceilingDbtp - peak, OvGain::exportHeadroomDb);
    }

    const auto held = juce::jlimit (range.start, range.end, gain);
    match.heldByRangeDb = std::abs (held - gain);
    setGainDb (held);
    match.gainDb = getGainDb();
    return match;
}

bool OrvaneAudioProcessor::isMatched() const
{
    return fileLoaded && getAnalysis() != nullptr && std::abs (gainCap.load() - getGainDb()) < OvGain::matchToleranceDb;
}

std::optional<float> OrvaneAudioProcessor::filePeakWithGain() const
{
    const auto current = getAnalysis();
    if (current == nullptr || current->maxima[OvMeasure::truePeak] <= ovNoValueDb)
        return {};
    return current->maxima[OvMeasure::truePeak] + getGainDb();
}

std::optional<float> OrvaneAudioProcessor::integratedWithGain() const
{
    const auto current = getAnalysis();
    if (current == nullptr || current->numPoints == 0 || current->maxima[OvMeasure::lufsIntegrated] <= ovNoValueDb)
        return {};
    return current->maxima[OvMeasure::lufsIntegrated] + getGainDb();
}
