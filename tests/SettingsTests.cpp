/*
 * Checks the global preferences file, which each processor reads when constructed and rewrites
 * with saveGlobalSettings. The fixture deletes the file around each test, so the cases start clean
 * and leave nothing behind. The tests cover the defaults, clamping and rejected values, the
 * attributes and their written order, whole-file overwrites and malformed or unusual files, each
 * read by a fresh processor.
 */
#include "processor/PluginProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
    using Proc = OrvaneAudioProcessor;

    // Each test starts without a settings file and leaves none behind.
    class Settings : public testing::Test
    {
    protected:
        void SetUp() override { Proc::settingsFile().deleteFile(); }
        void TearDown() override { Proc::settingsFile().deleteFile(); }

        static void writeSettings (const juce::String& xml) { Proc::settingsFile().replaceWithText (xml); }
    };
}

TEST_F (Settings, DefaultsWithoutAFile)
{
    // Removing the whole folder shows that constructing a processor recreates it.
    Proc::settingsFile().getParentDirectory().deleteRecursively();

    Proc p;
    EXPECT_FALSE (p.darkMode);
    EXPECT_FALSE (p.hideInfo);
    EXPECT_TRUE (p.hoverValues);
    EXPECT_TRUE (p.playFromStart);
    EXPECT_EQ (p.uiZoom, 1.0f);
    EXPECT_EQ (p.updateSeen, "");
    EXPECT_TRUE (p.lineShown[0]);
    EXPECT_FALSE (p.lineShown[1]);
    EXPECT_FALSE (p.lineShown[2]);
    EXPECT_EQ (p.lineChoice[0].load(), 0);
    EXPECT_EQ (p.lineChoice[1].load(), 2);
    EXPECT_EQ (p.lineChoice[2].load(), 1);

    // The folder is made on the way, under the user's music folder.
    const auto file = Proc::settingsFile();
    EXPECT_TRUE (file.getParentDirectory().isDirectory());
    EXPECT_EQ (file.getFileName(), "settings.xml");
    EXPECT_EQ (file.getParentDirectory().getFileName(), "Orvane");
    EXPECT_EQ (file.getParentDirectory().getParentDirectory().getFileName(), "Audio Music Apps");
    EXPECT_TRUE (file.isAChildOf (juce::File::getSpecialLocation (juce::File::userHomeDirectory)));
}

TEST_F (Settings, ReadingLimitsAndIgnoresTheTag)
{
    struct Case { const char* xml; std::function<void (Proc&)> check; };
    // The root tag's name is ignored. uiZoom is clamped to 0.75..1.5, and "big" ends at the lower
    // limit, unlike nan and -inf, which keep 1.0. Out-of-range selections keep their defaults (2
    // and 0). "Y" reads as true, and "0" and "no" as false.
    const Case cases[] {
        { R"(<Whatever darkMode="true"/>)", [] (Proc& p) { EXPECT_TRUE (p.darkMode); } },
        { R"(<OrvaneSettings uiZoom="2"/>)", [] (Proc& p) { EXPECT_EQ (p.uiZoom, 1.5f); } },
        { R"(<OrvaneSettings uiZoom="0.5"/>)", [] (Proc& p) { EXPECT_EQ (p.uiZoom, 0.75f); } },
        { R"(<OrvaneSettings uiZoom="1.1"/>)", [] (Proc& p) { EXPECT_EQ (p.uiZoom, 1.1f); } },
        { R"(<OrvaneSettings uiZoom="big"/>)", [] (Proc& p) { EXPECT_EQ (p.uiZoom, 0.75f); } },
        // Not a finite number: read as absent, and never written back.
        { R"(<OrvaneSettings uiZoom="nan"/>)", [] (Proc& p)
          {
              EXPECT_EQ (p.uiZoom, 1.0f);
              p.saveGlobalSettings();
              EXPECT_FALSE (Proc::settingsFile().loadFileAsString().containsIgnoreCase ("nan"));
          } },
        { R"(<OrvaneSettings uiZoom="-inf"/>)", [] (Proc& p) { EXPECT_EQ (p.uiZoom, 1.0f); } },
        { R"(<OrvaneSettings sel1="9" sel0="-1" line2="Y"/>)",
          [] (Proc& p) { EXPECT_EQ (p.lineChoice[1].load(), 2); EXPECT_EQ (p.lineChoice[0].load(), 0); EXPECT_TRUE (p.lineShown[2]); } },
        { R"(<OrvaneSettings updateSeen="1.0.4" hoverValues="0" playFromStart="no"/>)",
          [] (Proc& p) { EXPECT_EQ (p.updateSeen, "1.0.4"); EXPECT_FALSE (p.hoverValues); EXPECT_FALSE (p.playFromStart); } },
        { "not xml <<", [] (Proc& p) { EXPECT_EQ (p.uiZoom, 1.0f); EXPECT_TRUE (p.hoverValues); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        // Each case writes the file, then constructs a fresh processor, which reads it during
        // construction.
        writeSettings (c.xml);
        Proc p;
        c.check (p);
    }
}

TEST_F (Settings, SaveWritesEveryAttributeInOrder)
{
    Proc p;
    p.darkMode = true;
    p.uiZoom = 1.25f;
    p.updateSeen = "1.0.3";
    p.lineShown[1] = true;
    p.lineChoice[2] = 2;
    p.saveGlobalSettings();

    const auto text = Proc::settingsFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<OrvaneSettings ")) << text;

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    const juce::StringArray order { "darkMode", "hideInfo", "hoverValues", "playFromStart", "updateSeen", "uiZoom",
                                    "line0", "sel0", "line1", "sel1", "line2", "sel2" };
    // Booleans are written as 1 and 0, and values left at their defaults, such as hoverValues, are
    // written too.
    const juce::StringArray values { "1", "0", "1", "1", "1.0.3", "1.25", "1", "0", "1", "2", "0", "2" };
    ASSERT_EQ (xml->getNumAttributes(), order.size());
    for (int i = 0; i < order.size(); ++i)
    {
        EXPECT_EQ (xml->getAttributeName (i), order[i]);
        EXPECT_EQ (xml->getAttributeValue (i), values[i]) << order[i];
    }

    // A new instance starts from what the last one saved; no temporary
    // files are left beside it.
    Proc next;
    EXPECT_TRUE (next.darkMode);
    EXPECT_EQ (next.uiZoom, 1.25f);
    EXPECT_EQ (next.lineChoice[2].load(), 2);
    // Only settings.xml remains in the folder after saving.
    EXPECT_EQ (Proc::settingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (Settings, LastWriterWinsForEveryPreference)
{
    Proc first, second;
    first.playFromStart = false;
    // Each save writes every preference, not just the changed ones: the second save overwrites
    // first's playFromStart = false with its own true.
    first.saveGlobalSettings();
    second.hideInfo = true;
    second.saveGlobalSettings();

    Proc third;
    EXPECT_TRUE (third.hideInfo);
    EXPECT_TRUE (third.playFromStart);   // the second instance's own value
}

TEST_F (Settings, HostileFilesGiveTheDefaults)
{
    // Each must leave every preference at its default, without hanging or
    // crashing (a deep document exhausts the parser's stack; a pipe or a link
    // to a device never ends).
    const auto file = Proc::settingsFile();
    // 100000 nested elements. The other cases are content inside a real root, a 70000-character
    // attribute, an external entity naming a sibling file that holds "1", a FIFO, a link to
    // /dev/zero and a directory where the file belongs.
    const auto deep = juce::String::repeatedString ("<a>", 100000) + juce::String::repeatedString ("</a>", 100000);
    const auto secret = file.getSiblingFile ("secret.txt");
    secret.replaceWithText ("1");

    const std::function<void()> cases[] {
        [&] { file.replaceWithText (deep); },
        [&] { file.replaceWithText (R"(<OrvaneSettings darkMode="1">)" + deep + "</OrvaneSettings>"); },
        [&] { file.replaceWithText (R"(<OrvaneSettings darkMode="1" updateSeen=")" + juce::String::repeatedString ("9", 70000) + R"("/>)"); },
        [&] { file.replaceWithText ("<!DOCTYPE s [<!ENTITY e SYSTEM \"" + secret.getFullPathName() + "\">]><OrvaneSettings darkMode=\"&e;\"/>"); },
        [&] { ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0); },
        [&] { ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (file, true)); },
        [&] { ASSERT_TRUE (file.createDirectory()); },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        // Deleting recursively clears whichever file, pipe, link or directory the previous case
        // left.
        file.deleteRecursively();
        cases[i]();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        Proc p;
        // Construction must finish within two seconds, so a blocking read or an endless one fails
        // the test rather than hanging it.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
        EXPECT_FALSE (p.darkMode);
        EXPECT_EQ (p.updateSeen, "");
    }
    file.deleteRecursively();
    secret.deleteFile();
}
