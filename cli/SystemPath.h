#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

// A file's path as orvane-cli keeps it: the system's own bytes, from the
// command line or a folder's listing, never passed through the framework's
// strings. Those hold UTF-8 only, and read other bytes wrongly: as another
// character, as a slash, or as the end of the string (a name with a
// Latin-1 "à" in it would be cut short, and copying it overruns memory).
namespace OvCli
{
    // `path` made absolute against the working folder, with "." and ".."
    // steps and doubled or trailing slashes taken out, byte for byte
    // otherwise. (Any thread.)
    std::string absolutePath (const std::string& path);

    // The last step of a path: the file's (or folder's) name. (Any thread.)
    std::string fileNameOf (const std::string& path);

    // An absolute path, and the juce::File through which the framework
    // reaches the same file. A path that is all UTF-8 is handed over as it
    // is. One that is not is reached through an alias of digits alone,
    // /proc/self/fd/N: an open handle on the path up to the end of its last
    // step that is not UTF-8, the rest following as text. So a file in such
    // a folder is reached through the folder, and so are the files beside it
    // (an export); a file whose own name is not UTF-8 is reached itself, and
    // can be read that way, or written into when a folder, but not created
    // or replaced. The handle stays open while this or a copy of it lives.
    // (Message thread; or any thread, for an object of its own.)
    class SystemPath
    {
    public:
        SystemPath() = default;
        explicit SystemPath (std::string absolute);

        const std::string& bytes() const { return path; }

        // The framework's way to the path; none when it could not be opened
        // (`problem` says why).
        const juce::File& file() const { return reached; }
        juce::String problem() const;

        // A path of the framework's that lies through this one (the path
        // itself, or a file beside or below it in the same folder), as the
        // system's bytes.
        std::string bytesOf (const juce::File& f) const;

        // `text` from the framework (a reason that names `f`) with `f`
        // named in the printed form of its real path.
        juce::String naming (const juce::String& text, const juce::File& f) const;

    private:
        std::string path;
        juce::File reached;
        std::shared_ptr<const int> handle;   // the open handle behind the alias
        juce::String alias;                  // /proc/self/fd/N
        std::string aliased;                 // the bytes it stands for
        int error = 0;
    };
}
