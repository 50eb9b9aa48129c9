// orvane-cli: the product's main job without a window. It drives the real
// processor and its jobs (load, analysis, Match Target, export) from a JUCE
// message loop, exactly as the plug-in does, and prints the readings.
//
//   orvane-cli analyze [--json] [--series OUT.csv] [--album] [-j N] [ARCHIVE] FILE...
//   orvane-cli check [--preset NAME] [LIMITS] [--json] [--album] [-j N] [ARCHIVE] FILE...
//     ARCHIVE: [--results RESULTS.jsonl] [--shard K/N] [--csv TABLE.csv]
//   orvane-cli plot FILE... --out OUT.png|FOLDER [--style report|window] [--size WxH] [--dark] [--lines LIST] [--choices A,B,C] [--preset NAME] [LIMITS]
//   orvane-cli match FILE [--target DB | --gain DB | --lufs L [--peak-max P]] [--out OUT.wav]
//
// The parts: the command line and what it may ask for (CommandLine), the
// run of the files through their processors (Runner), what is printed of
// them (Reports) and plot's picture (Plot); over an archive, the records a
// run resumes from (Results), the shards (Shard), the table (CsvTable) and
// the summary line (Summary).

#include "cli/CommandLine.h"
#include "cli/Runner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

using namespace OvCli;

namespace
{
    extern "C" void noteTermination (int sig) { terminatedBy = sig; }

    // The arguments as the system gave them: the framework is never handed
    // them, since its strings would misread a name that is not UTF-8 (and
    // overrun memory copying some).
    std::vector<std::string> arguments;
}

class OrvaneCli : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "orvane-cli"; }
    const juce::String getApplicationVersion() override { return ORVANE_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        for (const auto sig : { SIGTERM, SIGHUP })
            std::signal (sig, noteTermination);

        auto read = readCommandLine (arguments);
        if (read.finished)
            return finish (exitOk);
        if (read.usageError.isNotEmpty())
            return usageError (read.usageError, read.help);

        runner = std::make_unique<Runner> (std::move (read.options), [this] (int code) { finish (code); });
    }

    // Ended before the run finished (Ctrl-C, SIGTERM, SIGHUP): the jobs
    // stop and take their unfinished files with them, and the status says so.
    void shutdown() override
    {
        if (! finished)
        {
            const int sig = terminatedBy != 0 ? (int) terminatedBy : SIGINT;
            printErr ("\norvane-cli: interrupted\n");
            setApplicationReturnValue (sig == SIGINT ? exitInterrupted : 128 + sig);
        }
        runner.reset();
    }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    void usageError (const juce::String& message, const std::string& help)
    {
        printErr ("orvane-cli: " + message + "\n\n" + juce::String (help));
        finish (exitUsage);
    }

    void finish (int code)
    {
        finished = true;
        std::fflush (stdout);
        setApplicationReturnValue (code);
        quit();
    }

    std::unique_ptr<Runner> runner;
    bool finished = false;
};

// JUCE's own application start-up (what START_JUCE_APPLICATION expands to,
// which refuses to appear in a build that also makes plug-ins), given the
// program's name alone.
int main (int argc, char* argv[])
{
    arguments.assign (argv + 1, argv + argc);
    const char* programOnly[] { argv[0], nullptr };
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new OrvaneCli(); };
    return juce::JUCEApplicationBase::main (1, programOnly);
}
