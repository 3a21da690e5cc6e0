// Child processes of migsim and of its tests: one way to start them (posix_spawn with file
// actions) and one way to wait for them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace migsim {

// A descriptor of the child: opened from a file (`path`, `flags`, mode 0644 when made) or
// a copy of one of this process's (`from`).
struct ChildFd {
  int fd = -1;
  std::filesystem::path path;
  int flags = 0;
  int from = -1;

  static ChildFd Open(int fd, const std::filesystem::path& path, int flags) {
    return {fd, path, flags, -1};
  }
  static ChildFd Dup(int fd, int from) { return {fd, {}, 0, from}; }
};

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program
  bool searchPath = false;        // look argv[0] up in PATH
  // The whole environment; this process's when absent.
  std::optional<std::vector<std::string>> env;
  std::filesystem::path cwd;  // the child's working folder; this process's when empty
  std::vector<ChildFd> fds;   // set up in order, before the program starts
  // Killed on SIGINT, SIGTERM or SIGHUP (see cleanup.h) until WaitForChild has it; registered
  // before any such signal can arrive.
  bool killOnInterrupt = false;
};

// Starts a child. The child starts with no signal blocked, whatever this process holds
// back; it keeps this process's ignored signals and resource limits, as with exec.
// Throws std::runtime_error naming the program when it cannot be started (not found, not
// executable, a file of `fds` that cannot be opened).
pid_t Spawn(const SpawnRequest& request);

// Waits for a child (EINTR retried) and returns its wait status; forgets it for
// interruptions. Throws std::runtime_error when there is no such child.
int WaitForChild(pid_t child);

// The exit status of a wait status, or 128 + the signal that ended it.
int ExitCode(int waitStatus);

// This process's environment with the given variables set (replaced or added; of a name
// given twice, the later value).
std::vector<std::string> EnvironmentWith(
    const std::vector<std::pair<std::string, std::string>>& set);

}  // namespace migsim
