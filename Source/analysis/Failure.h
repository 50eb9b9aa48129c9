#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <utility>
#include <variant>

// Why opening, reading, loading or exporting a file did not succeed, in a
// few words a user can act on ("cut short: 12.3 s of 180.0 s present",
// "sample rate 7999 Hz outside 8 kHz to 384 kHz", "not a regular file").
// The window shows its own status texts for every failure; the
// command-line tool shows the reason. A job that was asked to stop fails
// too, and no one needs telling.
struct OvFailure
{
    juce::String reason;
    bool stopped = false;

    static OvFailure stop() { return { "stopped", true }; }
};

// What an operation gives: its value, or why there is none.
template <typename T>
class [[nodiscard]] OvResult
{
public:
    OvResult (T value) : state (std::in_place_index<0>, std::move (value)) {}
    OvResult (OvFailure failure) : state (std::in_place_index<1>, std::move (failure)) {}

    bool ok() const noexcept { return state.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // The value (ok() only).
    T& operator*() { return std::get<0> (state); }
    const T& operator*() const { return std::get<0> (state); }
    T* operator->() { return &std::get<0> (state); }
    const T* operator->() const { return &std::get<0> (state); }

    // Why there is no value (! ok() only).
    const OvFailure& failure() const { return std::get<1> (state); }
    const juce::String& reason() const { return failure().reason; }

private:
    std::variant<T, OvFailure> state;
};

namespace OvReason
{
    // A time in a file as the reasons give it: "12.3 s".
    inline juce::String seconds (double s) { return juce::String (s, 1) + " s"; }

    // The digits it takes to print two times differently (up to 6).
    inline int digitsToTell (double a, double b)
    {
        int digits = 1;
        while (digits < 6 && juce::String (a, digits) == juce::String (b, digits))
            ++digits;
        return digits;
    }

    // Two times that differ, with as many digits as it takes to show that
    // they do: "5.3 s of 8.0 s", "0.998 s of 1.000 s".
    inline juce::String secondsOf (double part, double whole)
    {
        // (Nor does a time that is not 0 print as 0.)
        const auto digits = std::max ({ digitsToTell (part, whole), part > 0.0 ? digitsToTell (part, 0.0) : 1,
                                        whole > 0.0 ? digitsToTell (whole, 0.0) : 1 });
        return juce::String (part, digits) + " s of " + juce::String (whole, digits) + " s";
    }

    // Reasons more than one step gives.
    inline OvFailure outOfMemory() { return { "out of memory" }; }
    inline OvFailure noAudio() { return { "no audio" }; }
    inline OvFailure longerThan (juce::int64 frames) { return { "longer than " + juce::String (frames) + " frames" }; }
    inline OvFailure changedSinceAnalysed() { return { "changed since it was analysed" }; }

    // "cannot write /path/song_OV.wav: No space left on device"
    inline OvFailure cannotWrite (const juce::File& target, const juce::String& why)
    {
        return { "cannot write " + target.getFullPathName() + ": " + why };
    }

    // ... with the error of the stream that wrote it (a write can fail
    // without one: an encoder that gave up).
    inline OvFailure cannotWrite (const juce::File& target, const juce::Result& status)
    {
        return cannotWrite (target, status.failed() ? status.getErrorMessage() : juce::String ("write failed"));
    }
}
