// The Wine side of the Wine engine's machine: the template prefix made once for each Wine
// version (wineboot -i), the environment of a run's Wine processes, and their end.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace migsim {

// Whether the first Wine process of a prefix starts Wine's session (wineboot --init: its
// services, devices and desktop). Making the template needs it; a run does not: setuphost.exe
// uses none of them, the template already holds what wineboot writes when it installs, and
// without them a process starts in about a fifth of the time.
enum class WineSession { Start, Skip };

// The environment of every Wine process of a run. Wine makes its server's folder (socket and
// lock) under TMPDIR: `tmp` is a folder of the run's own, gone with it.
std::vector<std::string> WineEnvironment(const std::filesystem::path& prefix,
                                         const std::string& locale,
                                         const std::filesystem::path& tmp, WineSession session);

// Runs a program (looked up in PATH) to its end; its output goes to `log` (appended). Returns
// its exit status, or 128 + the signal that ended it.
int RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& log, const std::filesystem::path& cwd = {});

// The last 2,000 bytes of a log, as "\nWine said:\n..."; empty for an empty log.
std::string LogTail(const std::filesystem::path& log);

// The template prefix of this Wine version, made once (said so on standard error) and kept in
// the cache folder; `scratch` takes the logs of its making.
std::filesystem::path TemplatePrefix(const std::filesystem::path& scratch);

// Ends the run's Wine processes (every process whose environment names `prefix`) at once and
// waits for their end through process file descriptors. False when there are none (Linux
// before 5.3): the caller then asks wineserver.
bool EndWineProcesses(const std::filesystem::path& prefix);

// Every path below a folder, links not followed, with "/" after folders.
std::set<std::string> Listing(const std::filesystem::path& root);
// An entry of a folder whose name equals `name` without regard to ASCII case; empty if none.
std::filesystem::path FindNoCase(const std::filesystem::path& folder, const std::string& name);

}  // namespace migsim
