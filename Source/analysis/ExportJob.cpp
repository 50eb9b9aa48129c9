// The export job, run on the processor's worker thread, and what it offers
// the window.
#include "processor/PluginProcessor.h"
#include "processor/StatusTexts.h"
#include "analysis/AudioFileReader.h"
#include "analysis/PartFile.h"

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
bool OrvaneAudioProcessor::canExport() const
{
    if (busy)
        return false;

    const auto current = getAnalysis();
    return current != nullptr
        && current->maxima[OvMeasure::truePeak] > ovNoValueDb
        && current->maxima[OvMeasure::truePeak] + getGainDb() <= OvGain::exportHeadroomDb;
}

juce::File OrvaneAudioProcessor::defaultExportFile() const
{
    const juce::ScopedLock sl (infoLock);
    if (currentFile.getFullPathName().isEmpty())
        return {};

    return currentFile.getParentDirectory()
               .getNonexistentChildFile (currentFile.getFileNameWithoutExtension() + exportSuffix, exportExtension, false);
}

juce::File OrvaneAudioProcessor::asWavFile (const juce::File& chosen)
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
}

// Writes the loaded file again, read afresh from disk, with the Gain captured
// at the request, as a 24-bit WAV at the file's own rate and channel count.
// The WAV goes to a temporary file beside the target and replaces the target
// only once it is complete, so a failure (or a target that is the source
// itself) never costs the user a file they already have. What is read must
// be what was analysed, or the Gain would be another file's: the same file
// on disk (device, inode, size, modification time) and the same audio (its
// checksum, taken anew as it is read); otherwise nothing is written.
void OrvaneAudioProcessor::doExport()
{
    juce::File source;
    {
        const juce::ScopedLock sl (infoLock);
        source = currentFile;
    }
    const auto analysed = getAnalysis();
    jassert (analysed != nullptr);   // (canExport asks for one)
    jobProgress = 0.0f;

    auto opening = OvAudioFile::open (source);
    if (! opening)
        return setFailure (couldNotRead, opening.failure());
    auto reader = std::move (*opening);
    if (analysed == nullptr || reader->identity != analysed->source)
        return setFailure (couldNotRead, OvReason::changedSinceAnalysed());

    // A folder, pipe or device is never replaced by the export.
    if (exportTarget.exists() && ! OvAudioFile::isRegularFile (exportTarget))
        return setFailure (couldNotWrite, cannotWrite (exportTarget, "not a regular file"));

    OvPartFile::removeStale (exportTarget);
    juce::TemporaryFile temp (exportTarget, OvPartFile::beside (exportTarget));
    juce::FileOutputStream* output = nullptr;
    auto writer = wavWriterFor (temp.getFile(), exportTarget, reader->sampleRate, reader->numChannels, output);
    if (! writer)
        return setFailure (couldNotWrite, writer.failure());

    if (! writeGained (*reader, **writer, *output))
        return;   // the temporary file goes; the target stays as it was
    if (reader->audioChecksum() != analysed->audioChecksum)
        return setFailure (couldNotRead, OvReason::changedSinceAnalysed());

    // Flushing reveals a full disk that buffered writes did not; deleting the
    // writer then completes the header.
    (*writer)->flush();
    const auto written = output->getStatus().wasOk();
    const auto whyNot = cannotWrite (exportTarget, output->getStatus());
    writer->reset();
    reader.reset();

    if (! written)
        return setFailure (couldNotWrite, whyNot);
    if (! temp.overwriteTargetFileWithTemporary())
        return setFailure (couldNotWrite, cannotWrite (exportTarget, "it could not be replaced"));

    setStatus (exported);
}

// The audio, read to its end as the load read it, times the export's Gain,
// into the writer. False when not all of it went: the status then says why
// (none when the job was asked to stop).
bool OrvaneAudioProcessor::writeGained (OvAudioFile& reader, juce::AudioFormatWriter& writer, const juce::FileOutputStream& output)
{
    const auto gain = OvGain::toLinear (exportGainDb);
    const auto expected = (double) std::max ((juce::int64) 1, reader.expectedLength);
    const auto channels = reader.numChannels;
    juce::AudioBuffer<float> buffer (channels, exportChunk);

    for (juce::int64 s = 0;; s += exportChunk)
    {
        if (threadShouldExit())
            return false;

        const auto got = reader.read (buffer.getArrayOfWritePointers(), channels, exportChunk);
        if (! got || s + *got < 1)
        {
            setFailure (couldNotRead, got ? OvReason::noAudio() : got.failure());
            return false;
        }

        buffer.applyGain (0, *got, gain);
        if (! writer.writeFromAudioSampleBuffer (buffer, 0, *got))
        {
            setFailure (couldNotWrite, cannotWrite (exportTarget, output.getStatus()));
            return false;
        }
        jobProgress = (float) juce::jmin (0.99, (double) (s + *got) / expected);

        if (*got < exportChunk)
            return true;
    }
}
