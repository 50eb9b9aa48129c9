// The framework's FLAC and Ogg Vorbis codecs, for writing the tests' own
// files: the product reads every file through FFmpeg and is built without
// them, so this file alone switches them on (and parses the framework's
// headers for itself).

#include <juce_audio_formats/juce_audio_formats.h>

static_assert (JUCE_USE_FLAC && JUCE_USE_OGGVORBIS, "this file is compiled with the framework's FLAC and Ogg Vorbis codecs");

#include <juce_audio_formats/codecs/juce_FlacAudioFormat.cpp>
#include <juce_audio_formats/codecs/juce_OggVorbisAudioFormat.cpp>

#include "TestCodecs.h"

namespace ovtest
{
    void registerTestCodecs (juce::AudioFormatManager& formats)
    {
        formats.registerFormat (new juce::FlacAudioFormat(), false);
        formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
    }
}
