// The Wine side of the Wine engine's machine: the template prefix made once for each Wine
// version, the environment of a run's Wine processes, and their end.
#include "migsim/setup/wine_prefix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "migsim/base/files.h"
#include "migsim/base/maker.h"
#include "migsim/base/process.h"
#include "migsim/base/text_codec.h"
#include "migsim/setup/engine.h"

extern char** environ;

namespace fs = std::filesystem;

namespace migsim {

std::string WineLocaleFor(unsigned codePage) {
  // One locale for each ANSI code page of the era; scripts/setup-machine.sh makes them.
  switch (codePage) {
    case 874: return "th_TH.UTF-8";
    case 932: return "ja_JP.UTF-8";
    case 936: return "zh_CN.UTF-8";
    case 949: return "ko_KR.UTF-8";
    case 950: return "zh_TW.UTF-8";
    case 1250: return "pl_PL.UTF-8";
    case 1251: return "ru_RU.UTF-8";
    case 1252: return "C.UTF-8";
    case 1253: return "el_GR.UTF-8";
    case 1254: return "tr_TR.UTF-8";
    case 1255: return "he_IL.UTF-8";
    case 1256: return "ar_SA.UTF-8";
    case 1257: return "lt_LT.UTF-8";
    case 1258: return "vi_VN.UTF-8";
    default: return "";
  }
}

std::vector<std::string> WineEnvironment(const fs::path& prefix, const std::string& locale,
                                         const fs::path& tmp, WineSession session) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    std::string name = v.substr(0, v.find('='));
    if (name == "WINEPREFIX" || name == "WINEDEBUG" || name == "WINEDLLOVERRIDES" ||
        name == "WINEARCH" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
        name.rfind("LC_", 0) == 0 || name == "LANG" || name == "LANGUAGE" || name == "TMPDIR")
      continue;
    env.push_back(v);
  }
  env.push_back("WINEPREFIX=" + prefix.string());
  env.push_back("WINEDEBUG=-all");
  env.push_back(session == WineSession::Start ? "WINEDLLOVERRIDES=mscoree,mshtml="
                                              : "WINEDLLOVERRIDES=mscoree,mshtml=;wineboot.exe=d");
  env.push_back("WINEARCH=win32");
  env.push_back("LC_ALL=" + locale);
  std::error_code ec;
  fs::create_directories(tmp, ec);
  env.push_back("TMPDIR=" + tmp.string());
  return env;
}

int RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& log, const fs::path& cwd) {
  SpawnRequest request;
  request.argv = argv;
  request.searchPath = true;
  request.env = env;
  request.cwd = cwd;
  request.fds = {ChildFd::Open(0, "/dev/null", O_RDONLY),
                 ChildFd::Open(1, log, O_WRONLY | O_CREAT | O_APPEND), ChildFd::Dup(2, 1)};
  request.killOnInterrupt = true;
  return ExitCode(WaitForChild(Spawn(request)));
}

namespace {

// Every process whose environment names the run's prefix: the run's Wine server and the
// processes Wine starts for itself (services, devices), which outlive setuphost. Each as a
// process file descriptor, opened before its environment is read, so that a process number
// used again cannot be taken for one of them.
std::vector<int> WineProcessesOf(const fs::path& prefix) {
  const std::string entry = "WINEPREFIX=" + prefix.string();
  std::vector<int> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid()) continue;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) continue;
    std::ifstream in(e.path() / "environ", std::ios::binary);
    std::string variable;
    bool ours = false;
    while (!ours && std::getline(in, variable, '\0')) ours = variable == entry;
    if (ours)
      found.push_back(pidfd);
    else
      close(pidfd);
  }
  return found;
}

}  // namespace

// Ends the run's Wine processes at once and waits for their very end, not in polling steps.
// The prefix is thrown away, so nothing of the server's state is worth its graceful stop (it
// flushes the registry and gives the services half a second, and `wineserver -k` notices the
// end by polling). Returns false when it cannot be done so (no process file descriptors): the
// caller then asks wineserver.
bool EndWineProcesses(const fs::path& prefix) {
  int probe = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  if (probe < 0) return false;
  close(probe);
  std::vector<int> pidfds = WineProcessesOf(prefix);
  std::vector<pollfd> waiting;
  for (int fd : pidfds) {
    if (syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0)
      waiting.push_back({fd, POLLIN, 0});
  }
  // A process file descriptor becomes readable when its process has ended.
  while (!waiting.empty()) {
    int r = poll(waiting.data(), waiting.size(), 10000);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [](const pollfd& p) { return p.revents != 0; }),
                  waiting.end());
  }
  for (int fd : pidfds) close(fd);
  return true;
}

std::string LogTail(const fs::path& log) {
  std::string text = ReadFileOrEmpty(log);
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text.empty() ? "" : "\nWine said:\n" + text;
}

namespace {

std::string WineVersion(const fs::path& scratch) {
  fs::path out = scratch / "wine-version.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  if (RunToEnd({"wine", "--version"}, env, out) != 0)
    throw std::runtime_error(
        "cannot run 'wine --version': is Wine installed? "
        "(scripts/setup-machine.sh installs it)");
  std::string v = ReadFileOrEmpty(out);
  std::string safe;
  for (char c : v) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')
      safe += c;
    else if (c == ' ' || c == '~' || c == '(' || c == ')')
      safe += (safe.empty() || safe.back() == '-') ? "" : "-";
  }
  while (!safe.empty() && safe.back() == '-') safe.pop_back();
  if (safe.empty()) throw std::runtime_error("'wine --version' printed nothing");
  return safe;
}

}  // namespace

fs::path TemplatePrefix(const fs::path& scratch) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path root = cache && *cache ? fs::path(cache)
                  : home && *home ? fs::path(home) / ".cache"
                                  : fs::temp_directory_path();
  root /= "migsim";
  fs::create_directories(root);
  fs::path prefix = root / ("wine-template-" + WineVersion(scratch) + "-win32");
  fs::path ready = prefix / "migsim-template-ready";
  std::error_code ec;
  if (fs::exists(ready, ec)) return prefix;

  // One maker at a time; the others wait and then find it made.
  fs::path lockFile = root / (prefix.filename().string() + ".lock");
  int lock = open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
  if (lock < 0) throw std::runtime_error("cannot open " + lockFile.string());
  // The first run of a Wine version takes a while: say what it is doing.
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::cerr << "migsim: waiting for another migsim that is making the Wine prefix template "
              << prefix.string() << "\n";
    flock(lock, LOCK_EX);
  }
  try {
    if (!fs::exists(ready, ec)) {
      auto start = std::chrono::steady_clock::now();
      std::cerr << "migsim: making the Wine prefix template " << prefix.string()
                << " with wineboot -i (once for this Wine version; about 15 s)...\n";
      std::string pattern = (root / (prefix.filename().string() + ".making-XXXXXX")).string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
      fs::path making = pattern;
      fs::remove(making);  // wineboot makes the folder itself
      fs::path log = scratch / "wineboot.log";
      std::vector<std::string> env =
          WineEnvironment(making, "C.UTF-8", scratch / "t", WineSession::Start);
      int status = RunToEnd({"wineboot", "-i"}, env, log);
      RunToEnd({"wineserver", "-w"}, env, log);
      if (status != 0 || !fs::exists(making / "system.reg") ||
          !fs::exists(making / "drive_c" / "windows" / "system32" / "kernel32.dll")) {
        fs::remove_all(making, ec);
        throw std::runtime_error("'wineboot -i' could not make a Wine prefix" + LogTail(log));
      }
      std::ofstream(making / "migsim-template-ready") << "made by migsim with wineboot -i\n";
      fs::remove_all(prefix, ec);
      fs::rename(making, prefix);
      std::cerr << "migsim: the Wine prefix template is ready ("
                << std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - start)
                       .count()
                << " s)\n";
    }
  } catch (...) {
    flock(lock, LOCK_UN);
    close(lock);
    throw;
  }
  flock(lock, LOCK_UN);
  close(lock);
  return prefix;
}

std::set<std::string> Listing(const fs::path& root) {
  std::set<std::string> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).string();
    paths.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
  }
  return paths;
}

fs::path FindNoCase(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (EqualNoCase(e.path().filename().string(), name)) return e.path();
  return fs::path();
}

void PrepareWineTemplate() {
  std::string pattern = (fs::temp_directory_path() / "migsim-wine-prepare-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  fs::path scratch = pattern;
  try {
    TemplatePrefix(scratch);
  } catch (...) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
    throw;
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
}

}  // namespace migsim
