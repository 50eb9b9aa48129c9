// The export job, run on the processor's worker thread.
#include "processor/ExportJob.h"
#include "processor/Parameters.h"
#include "processor/StatusTexts.h"
#include "analysis/AudioFileReader.h"
#include "analysis/PartFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace OvStatus;

namespace
{
    constexpr int exportChunk = 32768;   // frames of every channel per read of the export; a stop request is honoured between chunks
    constexpr int exportStreamBuffer = 32768;
    constexpr int exportBitDepth = 24;

    const juce::String exportSuffix { "_OV" };
    const juce::String exportExtension { ".wav" };
}

//==============================================================================
juce::File OvExportJob::defaultTarget (const juce::File& source)
{
    if (source.getFullPathName().isEmpty())
        return {};

    return source.getParentDirectory().getNonexistentChildFile (source.getFileNameWithoutExtension() + exportSuffix, exportExtension, false);
}

juce::File OvExportJob::asWavFile (const juce::File& chosen)
{
    const auto name = chosen.getFileName();
    const auto dot = name.lastIndexOfChar ('.');
    return chosen.getSiblingFile ((dot < 0 ? name : name.substring (0, dot)) + exportExtension);
}

namespace
{
    using OvReason::cannotWrite;

    // A 24-bit WAV writer at the file's rate and channel count, onto a new
    // file (`temp`, which becomes `target`). `output` is the stream the
    // writer owns, for its status once flushed.
    OvResult<std::unique_ptr<juce::AudioFormatWriter>> wavWriterFor (const juce::File& temp, const juce::File& target, double rate,
                                                                    int channels, juce::FileOutputStream*& output)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp, exportStreamBuffer);
        if (stream->failedToOpen() || stream->getStatus().failed())
            return cannotWrite (target, stream->getStatus());

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels,
                                                                              exportBitDepth, {}, 0));
        if (writer == nullptr)
            return cannotWrite (target, "no " + juce::String (exportBitDepth) + "-bit WAV of " + juce::String (channels)
                                            + " channels at " + juce::String (rate) + " Hz");
        output = stream.release();   // the writer owns it now
        return writer;
    }

    // The audio, read to its end as the load read it, times the export's
    // Gain, into the writer. False when not all of it went: the host has
    // then been told why (nothing when the job was asked to stop).
    bool writeGained (const OvExportJob::Request& request, OvJobHost& host, OvAudioFile& reader, juce::AudioFormatWriter& writer,
                      const juce::FileOutputStream& output)
    {
        const auto gain = OvGain::toLinear (request.gainDb);
        const auto expected = (double) std::max ((juce::int64) 1, reader.expectedLength);
        const auto channels = reader.numChannels;
        juce::AudioBuffer<float> buffer (channels, exportChunk);

        for (juce::int64 s = 0;; s += exportChunk)
        {
            if (host.shouldStop())
            {
                host.finish ({}, OvFailure::stop());
                return false;
            }

            const auto got = reader.read (buffer.getArrayOfWritePointers(), channels, exportChunk);
            if (! got || s + *got < 1)
            {
                host.finish (couldNotRead, got ? OvReason::noAudio() : got.failure());
                return false;
            }

            buffer.applyGain (0, *got, gain);
            if (! writer.writeFromAudioSampleBuffer (buffer, 0, *got))
            {
                host.finish (couldNotWrite, cannotWrite (request.target, output.getStatus()));
                return false;
            }
            host.progress() = (float) juce::jmin (0.99, (double) (s + *got) / expected);

            if (*got < exportChunk)
                return true;
        }
    }
}

// Writes the analysed file again, read afresh from disk, with the request's
// Gain, as a 24-bit WAV at the file's own rate and channel count. The WAV
// goes to a temporary file beside the target and replaces the target only
// once it is complete, so a failure (or a target that is the source itself)
// never costs the user a file they already have. What is read must be what
// was analysed, or the Gain would be another file's: the same file on disk
// (device, inode, size, modification time) and the same audio (its
// checksum, taken anew as it is read); otherwise nothing is written.
void OvExportJob::run (const Request& request, OvJobHost& host)
{
    jassert (request.analysed != nullptr);
    const auto& target = request.target;
    host.progress() = 0.0f;

    auto opening = OvAudioFile::open (request.source);
    if (! opening)
        return host.finish (couldNotRead, opening.failure());
    auto reader = std::move (*opening);
    if (request.analysed == nullptr || reader->identity != request.analysed->source)
        return host.finish (couldNotRead, OvReason::changedSinceAnalysed());

    // A folder, pipe or device is never replaced by the export.
    if (target.exists() && ! OvAudioFile::isRegularFile (target))
        return host.finish (couldNotWrite, cannotWrite (target, "not a regular file"));

    OvPartFile::removeStale (target);
    juce::TemporaryFile temp (target, OvPartFile::beside (target));
    juce::FileOutputStream* output = nullptr;
    auto writer = wavWriterFor (temp.getFile(), target, reader->sampleRate, reader->numChannels, output);
    if (! writer)
        return host.finish (couldNotWrite, writer.failure());

    if (! writeGained (request, host, *reader, **writer, *output))
        return;   // the temporary file goes; the target stays as it was
    if (reader->audioChecksum() != request.analysed->audioChecksum)
        return host.finish (couldNotRead, OvReason::changedSinceAnalysed());

    // Flushing reveals a full disk that buffered writes did not; deleting the
    // writer then completes the header.
    (*writer)->flush();
    const auto written = output->getStatus().wasOk();
    const auto whyNot = cannotWrite (target, output->getStatus());
    writer->reset();
    reader.reset();

    if (! written)
        return host.finish (couldNotWrite, whyNot);
    if (! temp.overwriteTargetFileWithTemporary())
        return host.finish (couldNotWrite, cannotWrite (target, "it could not be replaced"));

    host.finish (exported);
}
