#pragma once

namespace juce { class AudioFormatManager; }

namespace ovtest
{
    // Adds the framework's FLAC and Ogg Vorbis writers (and readers) to
    // `formats`, for the tests' own files. Any thread.
    void registerTestCodecs (juce::AudioFormatManager& formats);
}
