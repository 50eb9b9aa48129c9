#pragma once

#include "analysis/KeptAudio.h"

#include <vector>

// The playback copy at the host's rate, made while the file decodes: fed the
// decoded channels chunk by chunk, in order, it gives every value the
// framework's LagrangeInterpolator gives when it runs once over each whole
// channel (four-point Lagrange, the same arithmetic in the same order, zeros
// read past the end). The channels share where each output lies and its
// factors. With the decoded audio let go chunk by chunk, its copy is the
// only whole-file buffer of a resampled load.
class OvPlaybackResampler
{
public:
    static constexpr int maxChannels = 2;

    // `expectedInputLength`: the frames the file says it holds (see OvKeptAudio).
    OvPlaybackResampler (double fileToHostRatio, int channels, int chunkFrames, juce::int64 expectedInputLength);

    // The next n frames of every channel (std::bad_alloc when memory runs out).
    void feed (const float* const* audio, int n);

    // Once `inputLength` frames have been fed: the copy's length at the
    // host's rate, ceil (inputLength / ratio), and the copy itself.
    static juce::int64 lengthFor (juce::int64 inputLength, double ratio);
    juce::AudioBuffer<float> finish (juce::int64 inputLength);

private:
    static constexpr int taps = 5;
    static constexpr int block = 256;   // outputs worked out together

    // Outputs from `input` (per channel), whose element 0 is the newest
    // input already taken (elements -3 .. -1 the three before it, the one
    // before those never read by a first output), `available` further
    // inputs after it. Stops when the next output needs an input that has
    // not arrived (all of them then taken), or at `limit` outputs.
    void produce (const float* const* input, int available, juce::int64 limit);
    void store (const float* const* values, int n);
    const float* const* withRecent (const float* const* audio, int n);

    double ratio;
    int channels;
    double position = 1.0;                      // where the next output lies, in input frames after the newest one taken
    float recent[maxChannels][taps - 1] {};     // each channel's four newest inputs taken, oldest first
    OvKeptAudio out;
    int outChunkFrames;
    juce::int64 produced = 0;
    std::vector<float> scratch[maxChannels];    // the four newest inputs, then a chunk
    const float* scratchInput[maxChannels] {};
};
