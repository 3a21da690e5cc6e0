#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "migsim/base/files.h"
#include "migsim/base/process.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// posix_spawn has no action for resource limits or signal dispositions: the child takes
// this process's at the start. Both are set here for the moment of the start and put back.
class ChildLimits {
 public:
  explicit ChildLimits(rlim_t fileSize) {
    if (fileSize == RLIM_INFINITY) return;
    active_ = true;
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit r = saved_;
    r.rlim_cur = fileSize;  // the soft limit only, so that it can be raised back
    setrlimit(RLIMIT_FSIZE, &r);
    savedXfsz_ = signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across exec
  }
  ~ChildLimits() {
    if (!active_) return;
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, savedXfsz_);
  }
  ChildLimits(const ChildLimits&) = delete;
  ChildLimits& operator=(const ChildLimits&) = delete;

 private:
  bool active_ = false;
  rlimit saved_{};
  sighandler_t savedXfsz_ = SIG_DFL;
};

}  // namespace

ChildRun RunChild(const ChildLaunch& launch) {
  migsim::SpawnRequest request;
  request.argv = launch.argv;
  request.searchPath = true;
  request.env = migsim::EnvironmentWith(launch.env);
  request.cwd = launch.cwd;
  fs::path outFile, errFile;
  if (launch.outputFolder.empty()) {
    request.fds = {migsim::ChildFd::Open(1, "/dev/null", O_WRONLY),
                   migsim::ChildFd::Open(2, "/dev/null", O_WRONLY)};
  } else {
    outFile = launch.outputFolder / ".child-stdout";
    errFile = launch.outputFolder / ".child-stderr";
    request.fds = {migsim::ChildFd::Open(1, outFile, O_WRONLY | O_CREAT | O_TRUNC),
                   migsim::ChildFd::Open(2, errFile, O_WRONLY | O_CREAT | O_TRUNC)};
  }
  pid_t pid;
  {
    ChildLimits limits(launch.fileSizeLimit);
    pid = migsim::Spawn(request);
  }
  if (launch.whileRunning) launch.whileRunning(pid);
  int status = migsim::WaitForChild(pid);
  ChildRun run;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  if (!launch.outputFolder.empty()) {
    run.out = migsim::ReadFileOrEmpty(outFile);
    run.err = migsim::ReadFileOrEmpty(errFile);
    std::error_code ec;
    fs::remove(outFile, ec);
    fs::remove(errFile, ec);
  }
  return run;
}

std::string Sha256Sum(const fs::path& file) {
  ScratchFolder scratch("sha256sum");
  ChildLaunch launch;
  launch.argv = {"sha256sum", "--", file.string()};
  launch.outputFolder = scratch.path();
  ChildRun run = RunChild(launch);
  if (run.status != 0 || run.out.size() < 64) return "";
  return run.out.substr(0, 64);
}
