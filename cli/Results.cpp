/*
 * Keeps a run's results file: one JSON record per line, each ending in the file's size and
 * modification time. `open` takes an exclusive lock, scans the whole file once and indexes each
 * record by printed path to its offset and length, cutting off a trailing half line. `recordOf`
 * rereads and parses one indexed line only while the file on disk still has the recorded identity.
 * `append` writes each line with one write and truncates back to `length` if it fails, so `length`
 * must always equal the file's end; `syncIfDue` and the destructor flush to the disk.
 */
#include "cli/Results.h"
#include "cli/PrintedName.h"
#include "cli/Reports.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<OvCli::FileIdentity> OvCli::identityNow (const std::string& path)
{
    // (As the reader takes it when it opens the file: through any link.)
    struct stat info;
    if (::stat (path.c_str(), &info) != 0)
        return {};
    // Nanoseconds since the epoch from seconds and nanoseconds: 2 s and 5 ns give 2000000005.
    return FileIdentity { (juce::int64) info.st_size, (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
}

juce::String OvCli::recordLine (const Options& asJson, const OvAnalysis& a, const std::string& path)
{
    jassert (asJson.json && ! path.empty());
    // Trims the trailing newline, then drops the last character, the `}`, so that more fields can
    // follow before the brace is written again.
    const auto open = [] (const juce::String& jsonLine) { return jsonLine.trimEnd().dropLastCharacters (1); };   // (less its closing brace)
    // For check, the verdict's fields come first and the whole readings object is nested under
    // "readings", its newline trimmed.
    const auto report = asJson.command == "check"
                            ? open (verdictOn (asJson, a, path).report) + ",\"readings\":" + readingsReport (asJson, a, path).trimEnd()
                            : open (readingsReport (asJson, a, path));
    return report + ",\"sizeBytes\":" + juce::String (a.source.size) + ",\"modifiedNs\":" + juce::String (a.source.modifiedNs) + "}\n";
}

std::optional<OvCli::RecordKey> OvCli::keyOf (std::string_view line)
{
    // The path: the first field's JSON string, read to its closing quote.
    constexpr std::string_view head = "{\"file\":\"";
    if (line.substr (0, head.size()) != head)
        return {};
    auto end = head.size();
    // A backslash skips two bytes, so an escaped quote inside the path is not taken as its end.
    while (end < line.size() && line[end] != '"')
        end += line[end] == '\\' ? 2 : 1;
    if (end >= line.size())
        return {};
    // Takes the string with both quotes: from the opening quote at head.size()-1; with a 9-byte
    // head and path `ab` closing at 11, substr(8, 4) is `"ab"`.
    const auto quoted = line.substr (head.size() - 1, end - head.size() + 2);
    if (! isUtf8 (quoted))
        return {};   // (no path of ours: they are printed as UTF-8)
    const auto path = juce::JSON::fromString (juce::String::fromUTF8 (quoted.data(), (int) quoted.size()));
    if (! path.isString())
        return {};

    // The identity: the last two fields, whole numbers, then the line's end.
    const auto number = [&line] (size_t& at, std::string_view mark, juce::int64& into)
    {
        if (line.substr (at, mark.size()) != mark)
            return false;
        const auto* first = line.data() + at + mark.size();
        const auto [next, error] = std::from_chars (first, line.data() + line.size(), into);
        at = (size_t) (next - line.data());
        return error == std::errc() && next != first;
    };
    // The last occurrence, so the fields read are the ones at the line's end.
    auto at = line.rfind (",\"sizeBytes\":");
    FileIdentity identity;
    // Both numbers must follow in order and nothing but `}` may come after them; any trailing text
    // rejects the line.
    if (at == std::string_view::npos || ! number (at, ",\"sizeBytes\":", identity.sizeBytes)
        || ! number (at, ",\"modifiedNs\":", identity.modifiedNs) || line.substr (at) != "}")
        return {};
    return RecordKey { path.toString().toStdString(), identity };
}

bool OvCli::isRecordOf (const juce::var& record, const std::string& command)
{
    if (! record.isObject() || ! record["file"].isString())
        return false;
    const auto judged = record["pass"].isBool();
    // check records need a boolean "pass" and a "readings" object; analyze records need no "pass"
    // but a "sampleRate".
    return command == "check" ? judged && record["readings"].isObject() : ! judged && ! record["sampleRate"].isVoid();
}

//==============================================================================
OvCli::ResultsFile::ResultsFile (std::string p, int d) : path (std::move (p)), fd (d) {}

OvCli::ResultsFile::~ResultsFile()
{
    if (unsynced)
        ::fdatasync (fd);
    ::close (fd);   // (and with it the lock)
}

OvResult<std::unique_ptr<OvCli::ResultsFile>> OvCli::ResultsFile::open (const std::string& path)
{
    const auto named = printedName (path);
    const auto failure = [&named] (const char* what, int error) { return OvFailure { juce::String (what) + " " + named + ": " + juce::String (std::strerror (error)) }; };

    // With O_APPEND every write lands at the end; the reads use pread at explicit offsets.
    const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return failure ("cannot open", errno);
    std::unique_ptr<ResultsFile> file (new ResultsFile (path, fd));
    // LOCK_NB makes a second run on the same file fail at once instead of waiting.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? OvFailure { named + " is in use by another run" } : failure ("cannot lock", errno);

    // Line by line, keeping of each record only its file's path, identity
    // and place: a hundred thousand records take a few megabytes.
    std::vector<char> chunk (1 << 20);
    std::string pending;                   // the line being read, from `lineStart`
    juce::int64 read = 0, lineStart = 0;
    for (;;)
    {
        const auto n = ::pread (fd, chunk.data(), chunk.size(), read);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure ("cannot read", errno);
        if (n == 0)
            break;
        // Never a file of something else: it would be cut and written to.
        if (read == 0 && (n < 2 || chunk[0] != '{' || chunk[1] != '"'))
            return OvFailure { named + " is not a results file: it does not start with a record" };
        read += n;
        pending.append (chunk.data(), (size_t) n);

        size_t start = 0;
        for (auto newline = pending.find ('\n'); newline != std::string::npos; newline = pending.find ('\n', start))
        {
            if (const auto key = keyOf (std::string_view (pending).substr (start, newline - start)))
                file->records[key->printedPath] = { key->identity, lineStart + (juce::int64) start, (int) (newline + 1 - start) };
            start = newline + 1;
        }
        lineStart += (juce::int64) start;
        // The unfinished tail stays in `pending` and is joined with the next chunk.
        pending.erase (0, start);
    }

    // What follows the last whole line was cut short as it was written.
    if (lineStart < read && ::ftruncate (fd, lineStart) != 0)
        return failure ("cannot cut the half line off", errno);
    file->length = lineStart;
    return file;
}

juce::var OvCli::ResultsFile::recordOf (const std::string& file) const
{
    const auto found = records.find (printedName (file).toStdString());
    // A changed or unreachable file gives a void var, so the caller reads the file again.
    if (found == records.end() || identityNow (file) != found->second.identity)
        return {};
    std::string line ((size_t) found->second.length, '\0');
    // The read includes the newline; a short read or invalid UTF-8 counts as no record.
    if (::pread (fd, line.data(), line.size(), found->second.offset) != (ssize_t) line.size() || ! isUtf8 (line))
        return {};
    juce::var record;
    if (juce::JSON::parse (juce::String::fromUTF8 (line.data(), (int) line.size()), record).failed() || ! record.isObject())
        return {};
    return record;
}

OvResult<bool> OvCli::ResultsFile::append (const juce::String& line)
{
    const auto* bytes = line.toRawUTF8();
    const auto size = line.getNumBytesAsUTF8();
    jassert (size > 0 && bytes[size - 1] == '\n');

    auto written = ::write (fd, bytes, size);
    while (written < 0 && errno == EINTR)
        written = ::write (fd, bytes, size);
    if (written != (ssize_t) size)
    {
        // A write that returns fewer bytes than asked sets no errno, so it is reported as a full
        // disk.
        const auto error = written < 0 ? errno : ENOSPC;   // (a short write: the disk filled)
        // Cuts back to the end before this write, removing any part of the line that was written.
        [[maybe_unused]] const auto cut = ::ftruncate (fd, length);
        return OvFailure { "cannot write " + printedName (path) + ": " + juce::String (std::strerror (error)) };
    }
    length += (juce::int64) size;
    unsynced = true;
    syncIfDue();
    return true;
}

void OvCli::ResultsFile::syncIfDue()
{
    const auto now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    // Syncs at most once per `syncEverySeconds`; lines written since then are flushed by a later
    // call or by the destructor.
    if (! unsynced || now - lastSync < syncEverySeconds)
        return;
    ::fdatasync (fd);
    lastSync = now;
    unsynced = false;
}
