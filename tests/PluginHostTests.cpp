// Loads the built plug-ins through JUCE's own VST3 and LV2 hosting, the way a
// host does: scan the bundle, instantiate, prepare, automate the gain through
// the host parameter, process, and save and restore the state.

#include "PluginHostTests.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    class HostedPlugin : public testing::TestWithParam<ovhost::Format>
    {
    protected:
        void SetUp() override
        {
            format = GetParam().create();
            const auto bundle = GetParam().bundle();
            ASSERT_TRUE (juce::File (bundle).isDirectory()) << bundle;

            format->findAllTypesForFile (types, bundle);
            ASSERT_EQ (types.size(), 1) << "no plug-in found in " << bundle;
        }

        std::unique_ptr<juce::AudioPluginInstance> instantiate()
        {
            juce::String error;
            auto instance = format->createInstanceFromDescription (*types[0], rate, block, error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }

        static juce::AudioProcessorParameter* gainOf (juce::AudioPluginInstance& instance)
        {
            for (auto* param : instance.getParameters())
                if (param->getName (64) == "Gain")
                    return param;
            return nullptr;
        }

        std::unique_ptr<juce::AudioPluginFormat> format;
        juce::OwnedArray<juce::PluginDescription> types;
    };

    juce::AudioBuffer<float> noise (int samples, juce::int64 seed)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (2, samples);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);
        return buffer;
    }
}

TEST_P (HostedPlugin, DescribesItself)
{
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Orvane");
    EXPECT_FALSE (d.isInstrument);

    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
}

TEST_P (HostedPlugin, AppliesTheHostGainAfterTheRamp)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Orvane");

    plugin->enableAllBuses();
    plugin->setPlayConfigDetails (2, 2, rate, block);
    plugin->prepareToPlay (rate, block);

    auto* gain = gainOf (*plugin);
    ASSERT_NE (gain, nullptr);
    EXPECT_NEAR (gain->getValue(), 0.5f, 1e-6f);   // 0 dB in -24 .. +24

    // +6 dB, as a host's automation sets it: normalised (6 + 24) / 48.
    gain->setValueNotifyingHost (30.0f / 48.0f);

    juce::MidiBuffer midi;
    const auto linear = std::pow (10.0f, 6.0f / 20.0f);

    // The 20 ms ramp at 48 kHz lasts 960 samples: the third block is past it.
    for (int b = 0; b < 3; ++b)
    {
        const auto in = noise (block, b + 1);
        auto io = in;
        plugin->processBlock (io, midi);

        if (b == 2)
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    ASSERT_NEAR (io.getSample (c, i), in.getSample (c, i) * linear, 1e-6f) << c << ":" << i;
    }

    plugin->releaseResources();
}

TEST_P (HostedPlugin, RestoresItsStateInANewInstance)
{
    // Parameter changes travel with the audio callback in some formats (LV2
    // sends them as events), so both instances run a block as a host would.
    const auto runOneBlock = [] (juce::AudioPluginInstance& plugin)
    {
        plugin.prepareToPlay (rate, block);
        juce::AudioBuffer<float> io (2, block);
        io.clear();
        juce::MidiBuffer midi;
        plugin.processBlock (io, midi);
    };

    juce::MemoryBlock state;
    {
        auto first = instantiate();
        ASSERT_NE (first, nullptr);
        gainOf (*first)->setValueNotifyingHost (0.25f);   // -12 dB
        runOneBlock (*first);
        first->getStateInformation (state);
    }
    ASSERT_GT (state.getSize(), 0u);

    auto second = instantiate();
    ASSERT_NE (second, nullptr);
    EXPECT_NEAR (gainOf (*second)->getValue(), 0.5f, 1e-6f);
    second->setStateInformation (state.getData(), (int) state.getSize());

    // A VST3 host sees the restored Gain at once. An LV2 host learns a
    // parameter held as a property (as the framework's LV2 wrapper holds
    // them) only from the plug-in's messages in its next run, and after a
    // restore refreshes control ports alone: until a block has run it still
    // shows the value it had. The plug-in has no other way to tell it.
    const auto beforeABlock = gainOf (*second)->getValue();
    if (std::string (GetParam().name) == "VST3")
        EXPECT_NEAR (beforeABlock, 0.25f, 1e-6f);
    else
        EXPECT_NEAR (beforeABlock, 0.5f, 1e-6f);

    runOneBlock (*second);
    EXPECT_NEAR (gainOf (*second)->getValue(), 0.25f, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, testing::ValuesIn (ovhost::formats()),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
    // What the process has mapped: its shared libraries, and its resident memory in kB.
    std::pair<int, long> librariesAndResidentKb()
    {
        std::set<std::string> libraries;
        std::ifstream maps ("/proc/self/maps");
        for (std::string line; std::getline (maps, line);)
            if (const auto at = line.find ('/'); at != std::string::npos && line.find (".so", at) != std::string::npos)
                libraries.insert (line.substr (at));
        long kb = 0;
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("VmRSS:", 0) == 0)
                kb = std::stol (line.substr (6));
        return { (int) libraries.size(), kb };
    }

    // What a host gains with one instance of the plug-in in `formatName`:
    // libraries, memory, and the time to instantiate it. One JSON line.
    int printFootprint (const std::string& formatName)
    {
        for (const auto& f : ovhost::formats())
        {
            if (formatName != f.name)
                continue;
            auto format = f.create();
            juce::OwnedArray<juce::PluginDescription> types;
            format->findAllTypesForFile (types, f.bundle());
            if (types.size() != 1)
                return 1;
            const auto before = librariesAndResidentKb();
            const auto start = juce::Time::getMillisecondCounterHiRes();
            juce::String error;
            auto plugin = format->createInstanceFromDescription (*types[0], rate, block, error);
            const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
            if (plugin == nullptr)
                return 1;
            plugin->enableAllBuses();
            plugin->setPlayConfigDetails (2, 2, rate, block);
            plugin->prepareToPlay (rate, block);
            juce::AudioBuffer<float> io (2, block);
            io.clear();
            juce::MidiBuffer midi;
            plugin->processBlock (io, midi);
            const auto after = librariesAndResidentKb();
            std::printf ("{\"format\": \"%s\", \"librariesBefore\": %d, \"librariesAfter\": %d, \"residentKbGained\": %ld, \"instantiateMs\": %.1f}\n",
                         f.name, before.first, after.first, after.second - before.second, ms);
            return 0;
        }
        return 1;
    }
}

// orvane_host_tests [GTEST OPTIONS]       the tests
// orvane_host_tests --footprint VST3|LV2   what one instance costs a host (the bundle as the tests find it)
int main (int argc, char** argv)
{
    const bool footprint = argc == 3 && std::string (argv[1]) == "--footprint";
    if (! footprint)
        testing::InitGoogleTest (&argc, argv);

    // The hosted plug-ins read the user's settings: give them a home of their own.
    const auto home = juce::File::createTempFile ("orvane-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = footprint ? printFootprint (argv[2]) : RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
