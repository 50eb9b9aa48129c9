#include "analysis/PartFile.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <csignal>

#include <unistd.h>

namespace
{
    const juce::String partMark { ".orvane-part" };
    std::atomic<int> partsMade { 0 };   // two writers in one process never share a name
}

juce::File OvPartFile::beside (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileNameWithoutExtension() + "." + juce::String ((int) ::getpid()) + "-"
                                  + juce::String (++partsMade) + partMark + target.getFileExtension());
}

void OvPartFile::removeStale (const juce::File& target)
{
    // Names are compared as the bytes they are: a folder may hold names that
    // are not UTF-8 (no part file's), which are never made into strings.
    const auto prefix = ("." + target.getFileNameWithoutExtension() + ".").toStdString();
    const auto suffix = (partMark + target.getFileExtension()).toStdString();
    const auto isNumber = [] (const std::string& s, size_t most)
    {
        return ! s.empty() && s.size() <= most && s.find_first_not_of ("0123456789") == std::string::npos;
    };

    std::error_code error;
    for (std::filesystem::directory_iterator entry (target.getParentDirectory().getFullPathName().toStdString(), error), end;
         ! error && entry != end; entry.increment (error))
    {
        // Exactly the name of a part file of this target: "PID-N" between.
        const auto name = entry->path().filename().string();
        if (name.size() <= prefix.size() + suffix.size() || name.compare (0, prefix.size(), prefix) != 0
            || name.compare (name.size() - suffix.size(), suffix.size(), suffix) != 0 || ! entry->is_regular_file (error))
            continue;
        const auto middle = name.substr (prefix.size(), name.size() - prefix.size() - suffix.size());
        const auto dash = middle.find ('-');
        if (dash == std::string::npos || ! isNumber (middle.substr (0, dash), 9) || ! isNumber (middle.substr (dash + 1), 10))
            continue;
        if (::kill ((pid_t) std::stoi (middle.substr (0, dash)), 0) != 0 && errno == ESRCH)
        {
            std::error_code ignored;
            std::filesystem::remove (entry->path(), ignored);   // its writer is gone
        }
    }
}
