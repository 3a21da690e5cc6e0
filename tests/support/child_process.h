// Programs the tests run (the built migsim, sha256sum), started as migsim starts its own.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ChildLaunch {
  std::vector<std::string> argv;  // argv[0] is the program, looked up in PATH
  std::vector<std::pair<std::string, std::string>> env;  // set for the child
  std::filesystem::path cwd;  // its working folder; this process's when empty
  // Its standard output and error are kept in files here while it runs (and read back);
  // they go to /dev/null when empty.
  std::filesystem::path outputFolder;
  // The largest file the child may write; a write beyond it fails with EFBIG, as on a full
  // disk, instead of ending the child with SIGXFSZ.
  rlim_t fileSizeLimit = RLIM_INFINITY;
  // Called once the child runs, before it is waited for (to signal it, say).
  std::function<void(pid_t)> whileRunning;
};

struct ChildRun {
  int status = -1;  // exit status, or -1 when a signal ended it
  int signal = 0;   // the signal that ended it, or 0
  std::string out, err;
};

ChildRun RunChild(const ChildLaunch& launch);

// The SHA-256 of a file as sha256sum prints it (lower-case hex), or "" when it cannot say.
std::string Sha256Sum(const std::filesystem::path& file);
