#pragma once

#include "cli/Cli.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace OvCli
{
    // The command line read (the tool's arguments, without its name, as the
    // system's bytes): the options to run with, each file checked and every
    // limit settled; or the help or version, already printed (`finished`);
    // or a usage error, to print with the help. (Message thread.)
    struct CommandLineRead
    {
        Options options;
        bool finished = false;
        juce::String usageError;
        std::string help;
    };
    CommandLineRead readCommandLine (const std::vector<std::string>& args);
}
