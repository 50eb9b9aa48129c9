#pragma once

#include <juce_core/juce_core.h>

#include "analysis/AudioFileReader.h"
#include "analysis/Measures.h"

#include <array>
#include <optional>
#include <vector>

// How every level is shown: nothing at or below the floor, otherwise two
// decimals, "+" above +0.005, magnitudes below 0.005 as 0.00, no unit.
juce::String ovValueText (float dB);

// The immutable result of one load: written once by the load job, published
// behind a shared pointer and never changed afterwards, so readers need no lock
// once they hold their own copy of the pointer.
struct OvAnalysis
{
    juce::String fileName;
    double sampleRate = 0.0;
    double lengthSeconds = 0.0;
    double secondsPerPoint = 0.01;
    int numChannels = 0;   // the channels measured: every one of the file's, up to eight
    int numPoints = 0;
    std::array<std::vector<float>, OvMeasure::count> series;
    std::array<float, OvMeasure::count> maxima = OvMeasure::filledWith (ovNoValueDb);
    // The peak meters' highest levels after the last whole block (they
    // count toward the maxima and begin at numPoints * secondsPerPoint; no
    // value for the other measurements, or where the audio ends on a
    // block's end).
    std::array<float, OvMeasure::count> lastPartialBlock = OvMeasure::filledWith (ovNoValueDb);
    int fileChannels = 0;   // the file's own channel count (the first numChannels of them are measured)

    // What each channel measured is and how much it counts toward loudness,
    // and its own maxima (the peaks and RMS; no value for loudness).
    OvChannelRoles channelRoles;
    std::vector<std::array<float, OvMeasure::count>> channelMaxima;
    juce::String codec;     // as the reader names it

    // The file read, as it was then, and its audio's checksum: what an
    // export must find again.
    OvAudioFile::Identity source;
    juce::uint64 audioChecksum = 0;

    // What readings over several files together need: the mean square of
    // each 400 ms gating block, in order, and the sum of the 10 ms blocks'
    // mean squares (unweighted) with their count.
    std::vector<double> gatingBlocks;
    double rawEnergy = 0.0;
    int rawBlocks = 0;
};

// The file's channels, which were measured and how each counts toward
// loudness, in one line for a reader comparing with another meter: "6 (L R
// C LFE Ls Rs), loudness weights 1 1 1 0 1.41 1.41"; a lone channel counted
// on both sides as it plays; a layout the file does not state, read in the
// standard order. (Any thread.)
juce::String ovChannelsMeasured (const OvAnalysis& a);

// A channel's loudness weight as it is written: "1", "0", "1.41".
juce::String ovWeightText (double weight);

// Readings over gating blocks and block energies gathered from several files:
// the integrated loudness (both gates over all the blocks, in the order
// Integrated RMS from block energies gathered over one or several files.
float ovIntegratedRms (double rawEnergy, double rawBlocks);

// Loudness range (LU) of a whole file, from its short-term loudness series,
// every point of it: the values of -70 LUFS and above, then of those the
// ones no more than 20 LU below their mean energy, spread from the 10th to
// the 95th percentile. Nothing when no value passes the gates (silence, or a
// file shorter than the 3 s window).
std::optional<float> ovLoudnessRange (const std::vector<float>& shortTerm);
