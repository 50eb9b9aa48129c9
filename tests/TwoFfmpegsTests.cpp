// One process, two FFmpegs: a host that has loaded the system's own FFmpeg
// and decoded a file with it, then loads Orvane's VST3 and LV2 plug-ins,
// which carry FFmpeg inside. Neither may bind to the other's copy: the
// system's decode stays exact, and each plug-in reads the file through its
// own, loads it and passes audio at +6 dB to the sample.

#include "PluginHostTests.h"

#include <juce_audio_formats/juce_audio_formats.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <dlfcn.h>

#include <cmath>
#include <optional>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int frames = 48000;

    // Full-scale 16-bit steps that a decoder gets exactly right or not at all.
    int sampleAt (int channel, int i) { return ((i * 7919 + channel * 104729) % 65536) - 32768; }

    juce::File writeFlac (const juce::File& dir)
    {
        const auto wav = dir.getChildFile ("tone.wav"), flac = dir.getChildFile ("tone.flac");
        {
            // As whole numbers, so that nothing is rounded on the way in.
            std::vector<int> channels[2];
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                    channels[c].push_back (sampleAt (c, i) * 65536);
            const int* data[] { channels[0].data(), channels[1].data(), nullptr };
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), rate, 2, 16, {}, 0));
            EXPECT_NE (writer, nullptr);
            writer->write (data, frames);
        }
        juce::ChildProcess sox;
        EXPECT_TRUE (sox.start (juce::StringArray { "sox", wav.getFullPathName(), flac.getFullPathName() }));
        sox.waitForProcessToFinish (30000);
        EXPECT_EQ (sox.getExitCode(), 0u);
        return flac;
    }

    // The system's FFmpeg, loaded as a host that uses it would (opened at run
    // time, so that this program also runs where it is not installed).
    struct SystemFfmpeg
    {
        SystemFfmpeg()
        {
            avutil = dlopen ("libavutil.so.57", RTLD_NOW | RTLD_GLOBAL);
            avcodec = dlopen ("libavcodec.so.59", RTLD_NOW | RTLD_GLOBAL);
            avformat = dlopen ("libavformat.so.59", RTLD_NOW | RTLD_GLOBAL);
        }
        bool loaded() const { return avutil != nullptr && avcodec != nullptr && avformat != nullptr; }

        template <typename F> F* get (void* lib, const char* name) const { return reinterpret_cast<F*> (dlsym (lib, name)); }

        // Decodes with the system's libavformat and libavcodec; counts the
        // samples that differ from what was written (-1 if it could not decode).
        int mismatches (const juce::File& file) const
        {
            const auto openInput = get<decltype (avformat_open_input)> (avformat, "avformat_open_input");
            const auto findInfo = get<decltype (avformat_find_stream_info)> (avformat, "avformat_find_stream_info");
            const auto readFrame = get<decltype (av_read_frame)> (avformat, "av_read_frame");
            const auto closeInput = get<decltype (avformat_close_input)> (avformat, "avformat_close_input");
            const auto findDecoder = get<decltype (avcodec_find_decoder)> (avcodec, "avcodec_find_decoder");
            const auto allocContext = get<decltype (avcodec_alloc_context3)> (avcodec, "avcodec_alloc_context3");
            const auto toContext = get<decltype (avcodec_parameters_to_context)> (avcodec, "avcodec_parameters_to_context");
            const auto open = get<decltype (avcodec_open2)> (avcodec, "avcodec_open2");
            const auto sendPacket = get<decltype (avcodec_send_packet)> (avcodec, "avcodec_send_packet");
            const auto receiveFrame = get<decltype (avcodec_receive_frame)> (avcodec, "avcodec_receive_frame");
            const auto freeContext = get<decltype (avcodec_free_context)> (avcodec, "avcodec_free_context");
            const auto packetAlloc = get<decltype (av_packet_alloc)> (avcodec, "av_packet_alloc");
            const auto packetUnref = get<decltype (av_packet_unref)> (avcodec, "av_packet_unref");
            const auto packetFree = get<decltype (av_packet_free)> (avcodec, "av_packet_free");
            const auto frameAlloc = get<decltype (av_frame_alloc)> (avutil, "av_frame_alloc");
            const auto frameFree = get<decltype (av_frame_free)> (avutil, "av_frame_free");

            AVFormatContext* format = nullptr;
            if (openInput (&format, file.getFullPathName().toRawUTF8(), nullptr, nullptr) < 0)
                return -1;
            findInfo (format, nullptr);
            const auto* codec = findDecoder (format->streams[0]->codecpar->codec_id);
            auto* context = allocContext (codec);
            toContext (context, format->streams[0]->codecpar);
            open (context, codec, nullptr);

            auto* packet = packetAlloc();
            auto* frame = frameAlloc();
            int wrong = 0, at = 0;
            const auto drain = [&]
            {
                const bool planar = context->sample_fmt == AV_SAMPLE_FMT_S16P;
                while (receiveFrame (context, frame) == 0)
                    for (int i = 0; i < frame->nb_samples; ++i, ++at)
                        for (int c = 0; c < 2; ++c)
                        {
                            const auto* data = reinterpret_cast<const int16_t*> (frame->extended_data[planar ? c : 0]);
                            wrong += (planar ? data[i] : data[i * 2 + c]) != sampleAt (c, at);
                        }
            };
            while (readFrame (format, packet) >= 0)
            {
                sendPacket (context, packet);
                packetUnref (packet);
                drain();
            }
            sendPacket (context, nullptr);
            drain();
            frameFree (&frame);
            packetFree (&packet);
            freeContext (&context);
            closeInput (&format);
            return at == frames ? wrong : -1;
        }

        void* avutil = nullptr;
        void* avcodec = nullptr;
        void* avformat = nullptr;
    };

    // The plug-in's own state travels inside each format's host state as the
    // framework's base64 text ("SIZE.DATA"): in the VST3's component block,
    // and as the LV2's state string. Where it starts, in the host's state.
    int stateTextStart (const juce::String& hostState)
    {
        const auto marker = hostState.indexOf ("<IComponent>") >= 0 ? hostState.indexOf ("<IComponent>") : hostState.indexOf ("StateString");
        if (marker < 0)
            return -1;
        for (int i = marker; i < hostState.length(); ++i)
            if (juce::CharacterFunctions::isDigit (hostState[i]))
                return i;
        return -1;
    }

    int stateTextEnd (const juce::String& hostState, int start)
    {
        static const juce::String digitsAndBase64 ("0123456789.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+");
        int end = start;
        while (end < hostState.length() && digitsAndBase64.containsChar (hostState[end]))
            ++end;
        return end;
    }

    // The host's state as text: the VST3's is an XML element in the framework's
    // binary block, the LV2's a Turtle document.
    struct HostState
    {
        juce::String text;
        bool binaryXml = false;
    };

    HostState hostStateOf (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
            return { xml->toString(), true };
        return { state.toString(), false };
    }

    void restoreHostState (juce::AudioPluginInstance& plugin, const HostState& state)
    {
        if (state.binaryXml)
        {
            juce::MemoryBlock block;
            if (const auto xml = juce::parseXML (state.text))
                juce::AudioProcessor::copyXmlToBinary (*xml, block);
            plugin.setStateInformation (block.getData(), (int) block.getSize());
        }
        else
        {
            plugin.setStateInformation (state.text.toRawUTF8(), (int) state.text.getNumBytesAsUTF8());
        }
    }

    // The plug-in's own bytes, found in the host's state.
    struct OwnStateInHost
    {
        HostState host;
        int start = -1, end = -1;
        juce::MemoryBlock own;
    };

    std::optional<OwnStateInHost> locateOwnState (juce::AudioPluginInstance& plugin)
    {
        OwnStateInHost found { hostStateOf (plugin) };
        found.start = stateTextStart (found.host.text);
        if (found.start < 0)
            return {};
        found.end = stateTextEnd (found.host.text, found.start);
        if (! found.own.fromBase64Encoding (found.host.text.substring (found.start, found.end)))
            return {};
        return found;
    }

    // The plug-in's own state (its XML element), read through the host.
    std::unique_ptr<juce::XmlElement> ownState (juce::AudioPluginInstance& plugin)
    {
        const auto found = locateOwnState (plugin);
        return found ? juce::AudioProcessor::getXmlFromBinary (found->own.getData(), (int) found->own.getSize()) : nullptr;
    }

    juce::String fileInState (juce::AudioPluginInstance& plugin)
    {
        const auto xml = ownState (plugin);
        return xml != nullptr ? xml->getStringAttribute ("file") : juce::String();
    }

    // Restores `xml` as the plug-in's own state, through the host's state (what
    // follows the plug-in's bytes in the format's block is kept as it is).
    bool restoreOwnState (juce::AudioPluginInstance& plugin, const juce::XmlElement& xml)
    {
        auto found = locateOwnState (plugin);
        if (! found)
            return false;

        // copyXmlToBinary's block: a magic number, the text's size, the text.
        const auto* own = static_cast<const char*> (found->own.getData());
        const auto oldSize = 8 + (size_t) juce::ByteOrder::littleEndianInt (own + 4) + 1;
        juce::MemoryBlock replaced;
        juce::AudioProcessor::copyXmlToBinary (xml, replaced);
        replaced.append (own + oldSize, found->own.getSize() - oldSize);

        auto& text = found->host.text;
        text = text.substring (0, found->start) + replaced.toBase64Encoding() + text.substring (found->end);
        restoreHostState (plugin, found->host);
        return true;
    }

    // Where the process finds `symbol` for anyone who asks by name (the
    // first library loaded that exports it), and whether the plug-in in
    // `bundle` exports it too.
    std::string libraryServing (const char* symbol)
    {
        Dl_info info {};
        const auto* address = dlsym (RTLD_DEFAULT, symbol);
        return address != nullptr && dladdr (address, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
    }

    bool pluginExports (const juce::String& bundle, const char* symbol)
    {
        for (const auto& binary : juce::File (bundle).findChildFiles (juce::File::findFiles, true, "*.so"))
            if (auto* handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD))
            {
                const bool exported = dlsym (handle, symbol) != nullptr;
                dlclose (handle);
                if (exported)
                    return true;
            }
        return false;
    }
}

TEST (TwoFfmpegs, TheSystemsAndOrvanesEachDecodeRightInOneProcess)
{
    const auto dir = juce::File::createTempFile ("orvane-two-ffmpegs");
    ASSERT_TRUE (dir.createDirectory());
    const auto flac = writeFlac (dir);

    // The system's FFmpeg first, as a host that uses it would.
    const SystemFfmpeg system;
    if (! system.loaded())
        GTEST_SKIP() << "the system's FFmpeg is not installed here";
    EXPECT_EQ (system.mismatches (flac), 0) << "the system's FFmpeg, before the plug-ins";

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    for (const auto& f : ovhost::formats())
    {
        SCOPED_TRACE (f.name);
        auto format = f.create();
        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile (types, f.bundle());
        ASSERT_EQ (types.size(), 1);
        juce::String error;
        auto plugin = format->createInstanceFromDescription (*types[0], rate, block, error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->enableAllBuses();
        plugin->setPlayConfigDetails (2, 2, rate, block);
        plugin->prepareToPlay (rate, block);

        // The file through the plug-in's own reader: a restored state names it,
        // at +6 dB.
        auto xml = ownState (*plugin);
        ASSERT_NE (xml, nullptr) << "no state of the plug-in's own in the host's";
        xml->setAttribute ("gain", 6.0);
        xml->setAttribute ("file", flac.getFullPathName());
        ASSERT_TRUE (restoreOwnState (*plugin, *xml));

        // Blocks run until the plug-in names the file as loaded (a file it
        // cannot read is dropped from its state), and past the gain's ramp.
        juce::MidiBuffer midi;
        const auto linear = std::pow (10.0f, 6.0f / 20.0f);
        bool exact = false;
        const auto until = juce::Time::getMillisecondCounter() + 20000;
        for (int b = 0; juce::Time::getMillisecondCounter() < until; ++b)
        {
            juce::AudioBuffer<float> io (2, block), in (2, block);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    in.setSample (c, i, (float) sampleAt (c, i + b) / 65536.0f);
            io.makeCopyOf (in);
            plugin->processBlock (io, midi);
            exact = b >= 4;
            for (int c = 0; c < 2 && exact; ++c)
                for (int i = 0; i < block && exact; ++i)
                    exact = std::abs (io.getSample (c, i) - in.getSample (c, i) * linear) <= 1e-6f;
            if (exact && fileInState (*plugin) == flac.getFullPathName())
                break;
            juce::Thread::sleep (5);   // a host's audio thread, between blocks
        }
        EXPECT_TRUE (exact) << "audio not at +6 dB";
        EXPECT_EQ (fileInState (*plugin), flac.getFullPathName());
        plugins.push_back (std::move (plugin));
    }

    // Whoever asks for FFmpeg by name gets the system's; the plug-ins offer
    // none of theirs.
    for (const auto* symbol : { "avcodec_find_decoder", "avformat_open_input", "av_log_set_callback" })
    {
        EXPECT_NE (libraryServing (symbol).find ("/libav"), std::string::npos) << symbol << " from " << libraryServing (symbol);
        for (const auto& f : ovhost::formats())
            EXPECT_FALSE (pluginExports (f.bundle(), symbol)) << f.name << " exports " << symbol;
    }

    // And the system's FFmpeg again, with both plug-ins loaded.
    EXPECT_EQ (system.mismatches (flac), 0) << "the system's FFmpeg, beside the plug-ins";

    plugins.clear();
    dir.deleteRecursively();
}
