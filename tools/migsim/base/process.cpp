#include "migsim/base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "migsim/base/cleanup.h"

extern char** environ;

namespace migsim {

namespace {

struct FileActions {
  posix_spawn_file_actions_t a;
  FileActions() { posix_spawn_file_actions_init(&a); }
  ~FileActions() { posix_spawn_file_actions_destroy(&a); }
};

struct Attributes {
  posix_spawnattr_t a;
  Attributes() { posix_spawnattr_init(&a); }
  ~Attributes() { posix_spawnattr_destroy(&a); }
};

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (const std::string& s : strings) p.push_back(const_cast<char*>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

}  // namespace

pid_t Spawn(const SpawnRequest& request) {
  if (request.argv.empty()) throw std::runtime_error("no program to run");
  const std::string& program = request.argv[0];
  FileActions actions;
  for (const ChildFd& c : request.fds) {
    int r = c.from >= 0
                ? posix_spawn_file_actions_adddup2(&actions.a, c.from, c.fd)
                : posix_spawn_file_actions_addopen(&actions.a, c.fd, c.path.c_str(), c.flags, 0644);
    if (r != 0) throw std::runtime_error("cannot run " + program + ": " + std::strerror(r));
  }
  if (!request.cwd.empty()) {
    int r = posix_spawn_file_actions_addchdir_np(&actions.a, request.cwd.c_str());
    if (r != 0) throw std::runtime_error("cannot run " + program + ": " + std::strerror(r));
  }
  Attributes attributes;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes.a, &none);
  posix_spawnattr_setflags(&attributes.a, POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv = Pointers(request.argv);
  std::vector<char*> env = request.env ? Pointers(*request.env) : std::vector<char*>();
  char** envp = request.env ? env.data() : environ;

  // An interruption between the start and the registration would leave the child running.
  std::optional<InterruptionsHeld> held;
  if (request.killOnInterrupt) held.emplace();
  pid_t pid = -1;
  int r = request.searchPath
              ? posix_spawnp(&pid, program.c_str(), &actions.a, &attributes.a, argv.data(), envp)
              : posix_spawn(&pid, program.c_str(), &actions.a, &attributes.a, argv.data(), envp);
  if (r != 0) throw std::runtime_error("cannot run " + program + ": " + std::strerror(r));
  if (request.killOnInterrupt) KillOnInterrupt(pid);
  return pid;
}

int WaitForChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      int e = errno;
      ForgetChild(child);
      throw std::runtime_error(std::string("cannot wait for a child process: ") + std::strerror(e));
    }
  }
  ForgetChild(child);
  return status;
}

int ExitCode(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

std::vector<std::string> EnvironmentWith(
    const std::vector<std::pair<std::string, std::string>>& set) {
  auto setHere = [&set](const std::string& name, size_t from) {
    for (size_t k = from; k < set.size(); ++k)
      if (set[k].first == name) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (!setHere(v.substr(0, v.find('=')), 0)) env.push_back(v);
  }
  for (size_t k = 0; k < set.size(); ++k)
    if (!setHere(set[k].first, k + 1)) env.push_back(set[k].first + "=" + set[k].second);
  return env;
}

}  // namespace migsim
