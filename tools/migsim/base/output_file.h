// A result file (--junit, --html, a report a run leaves for its parent), written whole, and
// never in place of something that is not a result file: a regular file (or nothing) at the
// path is replaced at one go, a stream (a character device such as /dev/null, a pipe, or a
// link to one such as /dev/stdout) is written in place, and anything else (a link to a file,
// a folder, a socket) is refused.
#pragma once

#include <filesystem>
#include <string>

namespace migsim {

// Throws UsageError when `file` could not be written by WriteOutputFile: a link to a file, a
// folder, another kind, or a new file in a folder that does not exist. For a check before the
// work whose result it will hold.
void CheckOutputFile(const std::filesystem::path& file);

// Writes `text` to `file` (/dev/stdout, /dev/stderr and /dev/fd/N: to that descriptor). Throws
// UsageError when it cannot, or when the path holds what it may not replace; nothing at the path is
// changed then.
void WriteOutputFile(const std::filesystem::path& file, const std::string& text);

}  // namespace migsim
