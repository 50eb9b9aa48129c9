/*
 * Drives the processor directly, without a host, and checks its output sample by sample. The
 * helpers put it into the state a finished load leaves through OvProcessorAccess, set its bus
 * width and prepare it, then run processBlock on a copy of the input. The tests then read the
 * output, the playing flag, the cursor and play positions and the job. The gain is set before
 * prepare wherever a test needs it at once, because a prepare jumps straight to the current gain,
 * as the gain test shows.
 */
#include "processor/PluginProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
    using Proc = OrvaneAudioProcessor;

    // Gives the processor a loaded, analysed file whose playback audio is
    // `audio`, as the load job leaves it.
    void loadAudio (Proc& p, juce::AudioBuffer<float> audio)
    {
        // Only the path is recorded; nothing is read from it, since the audio comes from the
        // buffer set two lines below.
        OvProcessorAccess::setFile (p, juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("song.wav"));
        OvProcessorAccess::setAnalysis (p, std::make_shared<OvAnalysis>());
        OvProcessorAccess::setPlayback (p, std::move (audio));
        // StartPlaybackNeedsALoadedAndAnalysedFile shows that this flag alone is not enough: with
        // a null analysis, startPlayback still refuses.
        p.fileLoaded = true;
    }

    // A file whose sample i on channel c is (c + 1) * 1000 + i, so that every
    // output sample tells where it came from.
    juce::AudioBuffer<float> rampAudio (int channels, int samples)
    {
        juce::AudioBuffer<float> audio (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                audio.setSample (c, i, (float) ((c + 1) * 100000 + i));
        return audio;
    }

    // The parameter takes a normalised value: -24..+24 dB maps to 0..1, so 6 dB becomes 30 / 48 =
    // 0.625.
    void setGain (Proc& p, float db) { p.gainParam->setValueNotifyingHost (p.gainParam->convertTo0to1 (db)); }

    // Configures the processor's buses to `channels` in and out and prepares it.
    void prepare (Proc& p, int channels, double rate = 48000.0, int block = 512)
    {
        // canonicalChannelSet gives mono for 1 and stereo for 2; the processor refuses any other
        // width. The ASSERT inside a void helper only returns from prepare, so the test itself
        // carries on.
        const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
        Proc::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (rate, block);
    }

    // The buffer is taken by value, so the caller keeps its input unchanged to compare against.
    juce::AudioBuffer<float> process (Proc& p, juce::AudioBuffer<float> buffer)
    {
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        return buffer;
    }
}

TEST (Processor, IdentityAndGainParameter)
{
    Proc p;
    EXPECT_EQ (p.getName(), "Orvane");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (p.acceptsMidi() || p.producesMidi() || p.isMidiEffect());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    ASSERT_EQ (p.getParameters().size(), 1);
    auto* gain = p.gainParam;
    EXPECT_EQ (gain->getParameterID(), "gain");
    EXPECT_EQ (gain->getVersionHint(), 1);
    EXPECT_EQ (gain->getName (64), "Gain");
    EXPECT_EQ (gain->range.start, -24.0f);
    EXPECT_EQ (gain->range.end, 24.0f);
    EXPECT_EQ (gain->range.interval, 0.01f);
    EXPECT_EQ (gain->get(), 0.0f);
    EXPECT_TRUE (gain->isAutomatable());
    // Called through the base class, getText takes the normalised value; with a 0.01 interval,
    // 3.456 dB reads "3.46".
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (gain)->getText (gain->convertTo0to1 (3.456f), 64), "3.46");

    // No thread runs until a job is requested.
    EXPECT_FALSE (p.isThreadRunning());
    EXPECT_EQ (p.getThreadName(), "Orvane");
}

TEST (Processor, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    // Only matching mono or stereo pairs are accepted; mismatched widths, wider sets and a
    // disabled input are all refused.
    const Case cases[] {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::disabled(), Set::stereo(), false },
    };

    Proc p;
    for (const auto& c : cases)
    {
        Proc::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// No file is loaded, so the host's audio passes through scaled. The gain was set before prepare,
// so even sample 0 already carries the full +6 dB.
TEST (Processor, PassesHostAudioTimesGainWhileStopped)
{
    Proc p;
    setGain (p, 6.0f);
    prepare (p, 2);

    const auto in = ovtest::noise (2, 512);
    const auto out = process (p, in);
    const auto g = juce::Decibels::decibelsToGain (6.0f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_FLOAT_EQ (out.getSample (c, i), in.getSample (c, i) * g) << c << ":" << i;
}

TEST (Processor, PlaybackReplacesHostAudioOnEveryBusWidth)
{
    // Which file channel each output channel carries: a mono file fills every
    // output, a stereo file on a mono bus plays its left channel only.
    struct Case { int busChannels, fileChannels; std::vector<int> sourceOfOutput; };
    const Case cases[] {
        { 2, 1, { 0, 0 } },
        { 2, 2, { 0, 1 } },
        { 1, 2, { 0 } },
        { 1, 1, { 0 } },
    };

    for (const auto& c : cases)
    {
        Proc p;
        setGain (p, -6.0f);
        prepare (p, c.busChannels);
        loadAudio (p, rampAudio (c.fileChannels, 4096));
        // From cursor 100, output sample i carries file sample 100 + i of its source channel. For
        // a stereo file on a stereo bus, channel 1 sample 0 is expected to be 200100 * g. The
        // noise input is replaced, not mixed in.
        p.setCursor (100);
        p.startPlayback();

        const auto out = process (p, ovtest::noise (c.busChannels, 256));
        const auto g = juce::Decibels::decibelsToGain (-6.0f);

        for (int ch = 0; ch < c.busChannels; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_FLOAT_EQ (out.getSample (ch, i), ((c.sourceOfOutput[(size_t) ch] + 1) * 100000 + 100 + i) * g)
                    << "bus " << c.busChannels << ", file " << c.fileChannels << ", channel " << ch << ", sample " << i;

        // The cursor plus one block: 100 + 256 = 356.
        EXPECT_EQ (p.playPos.load(), 356);
    }
}

TEST (Processor, StopsAtTheExactEndOfTheFile)
{
    Proc p;
    // A 1000-sample file in 512-sample blocks: the first block plays file samples 0..511, and the
    // second plays 512..999 followed by 24 zeros.
    prepare (p, 2, 44100.0, 512);
    loadAudio (p, rampAudio (2, 1000));
    p.setCursor (0);
    p.startPlayback();

    const auto first = process (p, ovtest::noise (2, 512));
    EXPECT_TRUE (p.playing);
    EXPECT_EQ (p.playPos.load(), 512);
    // The gain stays at its 0 dB default, so file values come out unchanged: 200000 + 511.
    EXPECT_EQ (first.getSample (1, 511), 200511.0f);

    const auto second = process (p, ovtest::noise (2, 512));
    for (int i = 0; i < 488; ++i)
        ASSERT_EQ (second.getSample (0, i), (float) (100000 + 512 + i));
    for (int i = 488; i < 512; ++i)
        ASSERT_EQ (second.getSample (0, i), 0.0f) << i;

    EXPECT_FALSE (p.playing);
    // Reaching the end stops playback and puts playPos back to the cursor, which is 0 here.
    EXPECT_EQ (p.playPos.load(), p.cursorPos.load());

    // Stopped again: the host's audio passes.
    const auto in = ovtest::noise (2, 512, 7);
    const auto third = process (p, in);
    // At 0 dB the host's sample passes through bit for bit.
    EXPECT_EQ (third.getSample (0, 5), in.getSample (0, 5));
}

TEST (Processor, StopKeepsOrMovesTheCursorByPlayFromStart)
{
    for (const bool fromStart : { true, false })
    {
        Proc p;
        p.playFromStart = fromStart;
        prepare (p, 2, 48000.0, 500);
        loadAudio (p, rampAudio (2, 48000));
        p.setCursor (10000);
        p.startPlayback();

        // 40 blocks of 500 samples from 10000 reach 30000.
        for (int i = 0; i < 40; ++i)
            process (p, juce::AudioBuffer<float> (2, 500));
        ASSERT_EQ (p.playPos.load(), 30000);

        p.stopPlayback();
        EXPECT_FALSE (p.playing);
        // With playFromStart, stopping returns the cursor to where playback began; without it, the
        // cursor stays where playback stopped.
        EXPECT_EQ (p.cursorPos.load(), fromStart ? 10000 : 30000) << "playFromStart " << fromStart;

        p.startPlayback();
        EXPECT_EQ (p.playPos.load(), fromStart ? 10000 : 30000);

        // Rewind both stops playback and zeroes the cursor and the play position, whatever
        // playFromStart says.
        p.rewindPlayback();
        EXPECT_FALSE (p.playing);
        EXPECT_EQ (p.cursorPos.load(), 0);
        EXPECT_EQ (p.playPos.load(), 0);
    }
}

TEST (Processor, SetCursorMovesPlaybackOnlyWhilePlaying)
{
    Proc p;
    prepare (p, 2);
    loadAudio (p, rampAudio (2, 10000));

    p.setCursor (300);
    EXPECT_EQ (p.cursorPos.load(), 300);
    EXPECT_EQ (p.playPos.load(), 0);

    p.startPlayback();
    p.setCursor (5000);
    EXPECT_EQ (p.playPos.load(), 5000);
    // The first output sample is channel 0 file sample 5000, that is 100000 + 5000.
    EXPECT_EQ (process (p, juce::AudioBuffer<float> (2, 16)).getSample (0, 0), 105000.0f);
}

TEST (Processor, GainChangeRampsGeometricallyThenHolds)
{
    Proc p;
    prepare (p, 1, 48000.0, 2048);
    setGain (p, 6.0f);

    juce::AudioBuffer<float> ones (1, 2048);
    for (int i = 0; i < 2048; ++i)
        ones.setSample (0, i, 1.0f);

    const auto out = process (p, ones);
    const auto target = juce::Decibels::decibelsToGain (6.0f);
    // The ramp lasts 960 samples, 20 ms at 48 kHz, starting from the 0 dB gain prepare left. Each
    // step multiplies by target^(1/960), so sample i carries ratio^(i + 1) and sample 959 reaches
    // the target.
    const auto ratio = std::exp (std::log ((double) target) / 960.0);

    // Each sample's gain is the previous one times a constant ratio (within
    // the float rounding that accumulates along the ramp).
    for (int i = 0; i < 960; ++i)
        ASSERT_NEAR (out.getSample (0, i) / std::pow (ratio, i + 1), 1.0, 1e-4) << i;
    for (int i = 960; i < 2048; ++i)
        ASSERT_EQ (out.getSample (0, i), target) << i;

    // A new prepare jumps to the current gain without a ramp.
    setGain (p, -12.0f);
    p.prepareToPlay (48000.0, 2048);
    EXPECT_EQ (process (p, ones).getSample (0, 0), juce::Decibels::decibelsToGain (-12.0f));
}

TEST (Processor, StartPlaybackNeedsALoadedAndAnalysedFile)
{
    Proc p;
    prepare (p, 2);
    p.startPlayback();
    EXPECT_FALSE (p.playing);

    // The load job has opened the file but not yet published its analysis.
    loadAudio (p, rampAudio (2, 1000));
    // A null analysis alone blocks playback, even though a file and playback audio are present.
    OvProcessorAccess::setAnalysis (p, nullptr);
    p.startPlayback();
    EXPECT_FALSE (p.playing);
}

TEST (Processor, BusyPlayLockGivesSilenceAndHoldsPosition)
{
    Proc p;
    prepare (p, 2);
    loadAudio (p, rampAudio (2, 10000));
    p.setCursor (1000);
    p.startPlayback();

    std::atomic<bool> locked { false }, release { false };
    // The thread holds playLock, which the audio thread only try-locks, so processBlock finds it
    // busy. The two spin loops make sure the lock is taken before processing and released only
    // after it.
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (OvProcessorAccess::playLock (p));
        locked = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! locked)
        std::this_thread::yield();

    const auto out = process (p, ovtest::noise (2, 512));
    release = true;
    holder.join();

    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (p.playing);
    // A block that finds the lock busy leaves the state as it was: still playing and still at
    // 1000.
    EXPECT_EQ (p.playPos.load(), 1000);
}

TEST (Processor, SampleRateChangeReloadsOnlyWhenItMatters)
{
    Proc p;
    prepare (p, 2, 44100.0);
    loadAudio (p, rampAudio (2, 1000));
    p.startPlayback();

    // A half-hertz change neither stops playback nor starts a job.
    p.prepareToPlay (44100.5, 512);
    ovtest::pumpMessages();
    EXPECT_TRUE (p.playing);
    EXPECT_EQ (p.job.load(), noJob);

    p.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (p.playing);
    EXPECT_EQ (p.hostSampleRate.load(), 48000.0);
    // The change to 48 kHz stops playback at once and records the new rate. Pumping messages then
    // lets the processor start a load job for the same file.
    ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return p.job.load() == loadJob; }));
    EXPECT_EQ (OvProcessorAccess::pendingFile (p), p.loadedFile().file);
}

TEST (Processor, ProcessBlockAllocatesNothing)
{
    if (! ovtest::AllocationCounter::available())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    Proc p;
    prepare (p, 2, 48000.0, 512);
    loadAudio (p, rampAudio (2, 100000));
    auto buffer = ovtest::noise (2, 512);
    juce::MidiBuffer midi;

    const auto countAllocations = [&]
    {
        ovtest::AllocationCounter counter;
        p.processBlock (buffer, midi);
        return counter.count();
    };

    EXPECT_EQ (countAllocations(), 0) << "stopped";
    setGain (p, 3.0f);
    EXPECT_EQ (countAllocations(), 0) << "ramping";
    p.startPlayback();
    EXPECT_EQ (countAllocations(), 0) << "playing";
    // With 100000 samples, 100 remain after 99900, so this 512-sample block reaches the end and
    // stops playback within the counted call.
    p.setCursor (99900);
    EXPECT_EQ (countAllocations(), 0) << "reaching the end";
    EXPECT_FALSE (p.playing);

    // The counter itself works.
    ovtest::AllocationCounter counter;
    // make_unique allocates the vector object and then its storage for ten ints, hence at least
    // two allocations.
    auto v = std::make_unique<std::vector<int>> (10);
    EXPECT_GE (counter.count(), 2);
}

TEST (Processor, PostedActionsRunOnlyWhileTheProcessorLives)
{
    int ran = 0;
    {
        Proc p;
        p.post ([&] (Proc&) { ++ran; });
        ovtest::pumpMessages();
        EXPECT_EQ (ran, 1);

        // This action is posted just before the processor is destroyed; pumping afterwards does
        // not run it, so ran stays 1.
        p.post ([&] (Proc&) { ++ran; });
    }
    ovtest::pumpMessages();
    EXPECT_EQ (ran, 1);
}
