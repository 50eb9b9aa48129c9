/*
 * Tests the processor's update check. versionKey turns version text into an integer key.
 * checkForUpdate fetches a version string from updateServer (here a local HTTP server) and then
 * sets latestVersion and updateAvailable, which the tests see only after pumping messages. The
 * tests also check that a second call sends no second request, and that a refused connection or a
 * destroyed processor changes nothing.
 */
#include "processor/PluginProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST (UpdateCheck, VersionKeys)
{
    // The expected keys read as major × 1,000,000 + minor × 1,000 + patch. For example, "1.2"
    // gives 1,002,000, a minor of 1000 carries into 2,000,000, parts past the third are ignored,
    // and "99999.0.0" clamps to int max.
    const std::pair<const char*, int> cases[] {
        { "1.0.0", 1000000 }, { "1.2", 1002000 }, { "", 0 }, { " 1.0.1\n", 1000001 },
        { "1.0.1-beta", 1000001 }, { "v1.1.0", 1000 }, { "2", 2000000 }, { "1..5", 1000005 },
        { "1.1000.0", 2000000 }, { "1.2.3.4", 1002003 }, { "99999.0.0", std::numeric_limits<int>::max() },
    };
    for (const auto& [text, key] : cases)
        EXPECT_EQ (OrvaneAudioProcessor::versionKey (text), key) << "\"" << text << "\"";
}

TEST (UpdateCheck, AgainstALocalServer)
{
    struct Case
    {
        const char* body;
        const char* seen;
        const char* latest;
        bool available;
    };
    // seen is the version already shown. A body equal to it is stored but not flagged available,
    // while bodies keyed at or below "1.0.0", or longer than 16 characters, leave latestVersion
    // empty.
    const Case cases[] {
        { "1.0.1", "", "1.0.1", true },
        { "1.0.1", "1.0.1", "1.0.1", false },
        { "1.0.2", "1.0.1", "1.0.2", true },
        { " 1.0.1\n", "", "1.0.1", true },
        { "1.0", "", "", false },
        { "1.0.0", "", "", false },
        { "0.9.9", "", "", false },
        { "v1.1.0", "", "", false },
        { "2", "", "2", true },
        { "1.0.1xxxxxxxxxxxx", "", "", false },   // 17 characters: not a version
        { "1.0.1xxxxxxxxxxx", "", "1.0.1xxxxxxxxxxx", true },   // 16 still counts
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        ovtest::LocalHttpServer server (c.body);
        OrvaneAudioProcessor p;
        p.updateServer = server.baseUrl();
        p.updateSeen = c.seen;

        p.checkForUpdate();
        p.checkForUpdate();   // only once per processor
        ASSERT_TRUE (ovtest::pumpMessagesUntil ([&] { return server.requestsServed() > 0; }, 10000));
        // Waits up to 5 s only when a result is expected; otherwise a short wait shows that none
        // arrives.
        ovtest::pumpMessagesUntil ([&] { return p.latestVersion.isNotEmpty(); }, c.latest[0] != 0 ? 5000 : 300);

        EXPECT_EQ (p.latestVersion, c.latest);
        EXPECT_EQ (p.updateAvailable.load(), c.available);
        EXPECT_EQ (server.requestsServed(), 1);
    }
}

TEST (UpdateCheck, NoServerChangesNothing)
{
    // A port that nothing listens on: the connection is refused at once.
    juce::String base;
    {
        // The server closes at the end of this scope, so its URL points at a port with no
        // listener.
        ovtest::LocalHttpServer closed ("");
        base = closed.baseUrl();
    }

    OrvaneAudioProcessor p;
    p.updateServer = base;
    p.checkForUpdate();
    EXPECT_TRUE (p.updateCheckStarted);
    ovtest::pumpMessages (500);
    EXPECT_TRUE (p.latestVersion.isEmpty());
    EXPECT_FALSE (p.updateAvailable);
}

TEST (UpdateCheck, ResultAfterTheProcessorIsGoneIsDropped)
{
    ovtest::LocalHttpServer server ("1.0.1");
    {
        OrvaneAudioProcessor p;
        p.updateServer = server.baseUrl();
        p.checkForUpdate();
    }
    ovtest::pumpMessagesUntil ([&] { return server.requestsServed() > 0; }, 10000);
    // Delivering the posted result after the processor is destroyed must do nothing.
    ovtest::pumpMessages (200);   // the posted result finds no processor
}
