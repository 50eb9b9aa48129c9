#include "analysis/PartFile.h"

#include <atomic>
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
    const auto prefix = "." + target.getFileNameWithoutExtension() + ".";
    const auto suffix = partMark + target.getFileExtension();
    for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false, "*", juce::File::findFiles))
    {
        // Exactly the name of a part file of this target: "PID-N" between.
        const auto name = entry.getFile().getFileName();
        if (! name.startsWith (prefix) || ! name.endsWith (suffix) || name.length() <= prefix.length() + suffix.length())
            continue;
        const auto middle = name.substring (prefix.length(), name.length() - suffix.length());
        const auto writer = middle.upToFirstOccurrenceOf ("-", false, false);
        const auto count = middle.fromFirstOccurrenceOf ("-", false, false);
        if (writer.isEmpty() || count.isEmpty() || ! writer.containsOnly ("0123456789") || ! count.containsOnly ("0123456789")
            || writer.length() > 9)
            continue;
        if (::kill ((pid_t) writer.getIntValue(), 0) != 0 && errno == ESRCH)
            entry.getFile().deleteFile();   // its writer is gone
    }
}
