#pragma once

#include "cli/Cli.h"

#include <CLI/CLI.hpp>

namespace OvCli
{
    // The command line as the parser knows it: its four commands, their
    // options with types, ranges and help texts, and which exclude which.
    struct CommandLine
    {
        CLI::App app { "Orvane's readings, Match Target and export, without a window.", "orvane-cli" };
        CLI::App* analyze = nullptr;
        CLI::App* check = nullptr;
        CLI::App* plot = nullptr;
        CLI::App* match = nullptr;

        explicit CommandLine (Options& o);

        // What was asked for, once parsed: the command and what the parser
        // counts.
        void settle (Options& o) const;

        // The parser's errors in the tool's own words.
        juce::String messageFor (const CLI::ParseError& e, const std::vector<std::string>& args) const;
        std::string helpFor (bool forCommand) const;
    };

    // What the parser cannot see, each an error for the user or nothing:
    // which files the outputs may replace (folders stand for the audio
    // files in them); plot's picture and check's limits.
    juce::String checkFiles (Options& o);
    juce::String settleLimits (Options& o);
}
