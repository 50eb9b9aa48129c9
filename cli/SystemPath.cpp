#include "cli/SystemPath.h"
#include "cli/PrintedName.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

std::string OvCli::absolutePath (const std::string& path)
{
    namespace fs = std::filesystem;
    fs::path p (path);
    if (! p.is_absolute())
    {
        std::error_code error;
        p = fs::current_path (error) / p;
    }
    auto normal = p.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

std::string OvCli::fileNameOf (const std::string& path)
{
    return path.substr (path.rfind ('/') + 1);
}

OvCli::SystemPath::SystemPath (std::string absolute)
    : path (std::move (absolute))
{
    if (isUtf8 (path))
    {
        reached = juce::File (juce::String::fromUTF8 (path.data(), (int) path.size()));
        return;
    }

#if defined(__linux__)
    // The alias stands for the path up to the end of its last step that is
    // not UTF-8; the rest, UTF-8, follows it as text. (Opening a file through
    // the alias opens it anew, with an offset of its own, as its path would:
    // two readers of one file stay apart.)
    size_t lastInvalid = 0;
    for (size_t i = 0; i < path.size();)
    {
        const auto n = (size_t) utf8SequenceLength (std::string_view (path).substr (i));
        if (n == 0)
            lastInvalid = i;
        i += std::max<size_t> (n, 1);
    }
    const auto split = std::min (path.find ('/', lastInvalid), path.size());
    aliased = path.substr (0, split);
    const int fd = ::open (aliased.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
    {
        error = errno;
        return;
    }
    handle = std::shared_ptr<const int> (new int (fd), [] (const int* d) { ::close (*d); delete d; });
    alias = "/proc/self/fd/" + juce::String (fd);
    const auto rest = path.substr (split);
    reached = juce::File (alias + juce::String::fromUTF8 (rest.data(), (int) rest.size()));
#else
    error = EILSEQ;   // (no alias to reach it by)
#endif
}

juce::String OvCli::SystemPath::problem() const
{
    return error != 0 ? juce::String (std::strerror (error)) : juce::String();
}

std::string OvCli::SystemPath::bytesOf (const juce::File& f) const
{
    const auto full = f.getFullPathName();
    if (alias.isNotEmpty() && (full == alias || full.startsWith (alias + "/")))
        return aliased + full.substring (alias.length()).toStdString();
    return full.toStdString();
}

juce::String OvCli::SystemPath::naming (const juce::String& text, const juce::File& f) const
{
    const auto full = f.getFullPathName();
    return full.isEmpty() ? text : text.replace (full, printedName (bytesOf (f)));
}
