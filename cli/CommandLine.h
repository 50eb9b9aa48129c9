#pragma once

#include "cli/Cli.h"

#include <juce_core/juce_core.h>

namespace OvCli
{
    // The command line read (the tool's arguments, without its name): the
    // options to run with, each file checked and every limit settled; or
    // the help or version, already printed (`finished`); or a usage error,
    // to print with the help.
    struct CommandLineRead
    {
        Options options;
        bool finished = false;
        juce::String usageError;
        std::string help;
    };
    CommandLineRead readCommandLine (const juce::StringArray& args);
}
