/*
 * Tests how the processor saves and restores its host state block. The block is a four-byte
 * marker, a four-byte length, the UTF-8 XML text, and a closing zero byte. The helpers in the
 * anonymous namespace build, read and apply such blocks. The tests check the default layout, a
 * byte-exact round trip, lenient reading of odd attributes, rejection of malformed blocks, and
 * that a restored project keeps its gain when its file is reloaded.
 */
#include "processor/PluginProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
    using Proc = OrvaneAudioProcessor;

    juce::MemoryBlock stateOf (Proc& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    juce::String textOf (const juce::MemoryBlock& block)
    {
        // Skips the 8 header bytes, then takes size minus 9 bytes, which drops the header and the
        // trailing zero; a 20-byte text sits in a 29-byte block.
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    }

    // A block in the host's layout around the given XML text.
    juce::MemoryBlock blockWith (const juce::String& xml)
    {
        juce::MemoryOutputStream out;
        // writeInt writes little-endian, the same order the default-block test reads back with
        // ByteOrder::littleEndianInt.
        out.writeInt (0x21324356);
        out.writeInt ((int) xml.getNumBytesAsUTF8());
        out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        // The terminator is not counted in the length field, so length equals block size minus 9.
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    // Applies the whole block as the host would, with no trimming or validation here.
    void restore (Proc& p, const juce::MemoryBlock& block) { p.setStateInformation (block.getData(), (int) block.getSize()); }
}

TEST (HostState, DefaultInstanceWritesTheDocumentedBlock)
{
    Proc p;
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length field covers only the XML text, not the 8 header bytes or the final zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = textOf (block);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVANE ")) << text;
    // The text is checked to be on a single line, with no carriage return or newline.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    const juce::StringArray order { "gain", "peakTarget", "line0", "line1", "line2", "sel0", "sel1", "sel2", "file" };
    // Empty entries skip the numeric check: peakTarget is checked exactly below, and file must be
    // an empty string.
    const juce::StringArray values { "0", "", "1", "0", "0", "0", "2", "1", "" };
    ASSERT_EQ (xml->getNumAttributes(), order.size());
    for (int i = 0; i < order.size(); ++i)
    {
        EXPECT_EQ (xml->getAttributeName (i), order[i]);
        if (values[i].isNotEmpty())
            EXPECT_EQ (xml->getAttributeValue (i).getDoubleValue(), values[i].getDoubleValue()) << order[i];
    }
    // The float target widened to double, not the short text -0.1.
    EXPECT_NE (xml->getStringAttribute ("peakTarget"), "-0.1");
    // Read back as double and narrowed to float, the stored text gives exactly -0.1f, because the
    // float was widened rather than rounded to a short decimal.
    EXPECT_EQ ((float) xml->getDoubleAttribute ("peakTarget"), -0.1f);
    EXPECT_EQ (xml->getStringAttribute ("file"), "");
}

TEST (HostState, RoundTripIsByteExact)
{
    Proc first;
    first.gainParam->setValueNotifyingHost (first.gainParam->convertTo0to1 (-3.27f));
    first.peakTarget = -1.5f;
    first.lineShown[1] = true;
    first.lineChoice[2] = 0;
    const auto block = stateOf (first);

    Proc second;
    restore (second, block);
    // Saving the restored instance must reproduce every byte, so each written field, gain
    // included, survives the trip through the normalized parameter.
    EXPECT_EQ (stateOf (second), block);
    EXPECT_EQ (second.getGainDb(), first.getGainDb());
}

TEST (HostState, ReaderIsLenient)
{
    // The .wav file holds text, not audio; the restore only queues a load, and this test never
    // runs that load.
    const auto existing = juce::File::createTempFile (".wav");
    existing.replaceWithText ("not audio");

    struct Case
    {
        const char* what;
        juce::String xml;
        std::function<void (Proc&)> check;
    };

    // The cases show gain clamped to ±24 dB and the target to -30..-0.1 dB. Non-finite numbers
    // count as missing, and sel values are limited to 0..2. Booleans are read by their first
    // character, and sel1=" 1x" still reads as 1. The tag name is matched without regard to case.
    const Case cases[] {
        { "lower-case tag, clamped gain and target",
          R"(<orvane gain="30" peakTarget="0"/>)",
          [] (Proc& p) { EXPECT_EQ (p.getGainDb(), 24.0f); EXPECT_EQ (p.peakTarget.load(), -0.1f); } },
        { "low target and gain clamp the other way",
          R"(<ORVANE gain="-99" peakTarget="-45"/>)",
          [] (Proc& p) { EXPECT_EQ (p.getGainDb(), -24.0f); EXPECT_EQ (p.peakTarget.load(), -30.0f); } },
        { "numbers that are not finite read as absent",
          R"(<ORVANE gain="nan" peakTarget="inf"/>)",
          [] (Proc& p) { EXPECT_EQ (p.getGainDb(), 0.0f); EXPECT_EQ (p.peakTarget.load(), -0.1f); } },
        { "choices limited to 0 .. 2",
          R"(<ORVANE sel0="1" sel1="7" sel2="-3"/>)",
          [] (Proc& p) { EXPECT_EQ (p.lineChoice[0].load(), 1); EXPECT_EQ (p.lineChoice[1].load(), 2); EXPECT_EQ (p.lineChoice[2].load(), 0); } },
        { "booleans by their first character, missing ones by default",
          R"(<ORVANE line0="0" line1="yes" sel1=" 1x"/>)",
          [] (Proc& p) { EXPECT_FALSE (p.lineShown[0]); EXPECT_TRUE (p.lineShown[1]); EXPECT_FALSE (p.lineShown[2]); EXPECT_EQ (p.lineChoice[1].load(), 1); } },
        { "missing attributes take the defaults",
          R"(<ORVANE/>)",
          [] (Proc& p) { EXPECT_EQ (p.getGainDb(), 0.0f); EXPECT_TRUE (p.lineShown[0]); EXPECT_EQ (p.lineChoice[1].load(), 2); EXPECT_EQ (p.lineChoice[2].load(), 1); } },
        { "a file that was moved away: the rest still applies",
          R"(<ORVANE gain="2.5" file="/nonexistent/moved.wav"/>)",
          [] (Proc& p) { EXPECT_EQ (p.getGainDb(), 2.5f); EXPECT_EQ (p.job.load(), noJob); } },
        { "an existing file is loaded",
          "<ORVANE file=\"" + existing.getFullPathName() + "\"/>",
          [&] (Proc& p) { EXPECT_EQ (p.job.load(), loadJob); EXPECT_EQ (OvProcessorAccess::pendingFile (p), existing); } },
        { "another tag changes nothing",
          R"(<OTHER gain="5"/>)",
          [] (Proc& p) { EXPECT_EQ (p.getGainDb(), 0.0f); } },
    };

    // Each case starts from a fresh processor, so any attribute a case leaves out shows its
    // default.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Proc p;
        restore (p, blockWith (c.xml));
        c.check (p);
    }

    existing.deleteFile();
}

TEST (HostState, ShortOrEmptyBlocksChangeNothing)
{
    Proc p;
    p.gainParam->setValueNotifyingHost (p.gainParam->convertTo0to1 (4.0f));
    const auto before = stateOf (p);

    // Empty text still yields the 4-byte marker, the 4-byte length and the zero byte.
    const juce::MemoryBlock emptyText = blockWith ({});
    EXPECT_EQ (emptyText.getSize(), 9u);

    juce::MemoryBlock wrongMagic = blockWith (R"(<ORVANE gain="1"/>)");
    // Flipping the low bit of the first byte breaks the marker while keeping a valid length and
    // XML.
    static_cast<char*> (wrongMagic.getData())[0] ^= 1;

    // A document nested 100000 deep would exhaust the parser's stack; one
    // with a DTD could read other files through its entities.
    const auto deep = blockWith (R"(<ORVANE gain="1">)" + juce::String::repeatedString ("<a>", 100000)
                                 + juce::String::repeatedString ("</a>", 100000) + "</ORVANE>");
    const auto dtd = blockWith ("<!DOCTYPE o [<!ENTITY e SYSTEM \"/dev/zero\">]><ORVANE gain=\"&e;\"/>");

    // Every rejected block must leave the saved state byte-identical to the state before it, gain
    // 4 dB included.
    for (const auto& block : { juce::MemoryBlock(), emptyText, wrongMagic, blockWith ("not xml <"), deep, dtd })
    {
        restore (p, block);
        EXPECT_EQ (stateOf (p), before);
    }
    // A null pointer with zero size is also ignored.
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (stateOf (p), before);
}

TEST (HostState, AProjectBroughtBackKeepsItsGain)
{
    // A file matched at +3.2 dB, saved with the project.
    ovtest::TempFolder dir;
    const auto file = dir / "song.wav";
    // A one-second stereo 48 kHz test tone is written, and the saved instance then loads it.
    ASSERT_TRUE (ovtest::writeAudioFile (file, ovtest::sine (2, 48000, 48000.0, 1000.0, -6.0f), 48000.0));
    Proc saved;
    ovtest::load (saved, file);
    saved.setPeakTarget (-2.8f);
    saved.matchTarget();
    // The expected +3.2 dB is the -2.8 dB target minus the tone's peak of about -6 dB.
    ASSERT_NEAR (saved.getGainDb(), 3.2f, 0.011f);
    const auto block = stateOf (saved);

    // Reopened: the restore loads the file again and the Gain stays.
    Proc reopened;
    restore (reopened, block);
    // Waits for the load that the restore queued; only after it does the analysis exist.
    ovtest::finishJob (reopened);
    ASSERT_NE (reopened.getAnalysis(), nullptr);
    EXPECT_EQ (reopened.getGainDb(), saved.getGainDb());
    // The gain limit is restored alongside the gain, so the match still holds.
    EXPECT_EQ (reopened.gainCap.load(), saved.gainCap.load());
    EXPECT_TRUE (reopened.isMatched());

    // The host then runs at another rate: the file is read again for
    // playback at that rate, and the Gain still stays.
    reopened.prepareToPlay (44100.0, 512);
    reopened.prepareToPlay (96000.0, 512);
    // Waits until the rate change has started a reread, so finishJob below waits for that job and
    // not an idle state.
    ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return reopened.busy.load(); }));
    ovtest::finishJob (reopened);
    EXPECT_EQ (reopened.getGainDb(), saved.getGainDb());

    // A load the user asks for starts at 0 dB, as always.
    ovtest::load (reopened, file);
    EXPECT_EQ (reopened.getGainDb(), 0.0f);
}
