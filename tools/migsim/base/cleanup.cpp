#include "migsim/base/cleanup.h"
#include "migsim/base/files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace migsim {

namespace {

// What the handler reads: fixed arrays, so that it needs no allocation and no lock. The main
// thread changes them with the three signals blocked.
constexpr int MaxFolders = 8;
constexpr int MaxChildren =
    320;  // every run of a fleet (-j 256 at most) and a Wine run's processes
constexpr size_t MaxPath = 4096;
constexpr double ChildrenGrace = 5;  // seconds a child has to end after the signal
char folders[MaxFolders][MaxPath];
volatile sig_atomic_t folderUsed[MaxFolders];
volatile pid_t children[MaxChildren];
pid_t ownerPid = 0;
const int Signals[] = {SIGINT, SIGTERM, SIGHUP};

struct Dirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

bool IsMarker(const char* name) { return strncmp(name, ".migsim-", 8) == 0; }

// Removes `name` in the folder `parent` and everything under it, with system calls only (the
// handler may have interrupted anything, malloc included). Links are removed, not followed.
// In the top folder the markers (.migsim-...) go last, so that a folder killed while it is
// removed still carries its marker and a later run knows it for a leftover. True when it is
// gone.
bool RemoveAt(int parent, const char* name, int depth) {
  if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  if (depth > 512) return false;
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Entries removed while the folder is read may make the reading skip others: read it again
  // until a pass finds nothing, or removes nothing.
  for (int phase = depth == 0 ? 0 : 1; phase < 2; ++phase) {
    for (bool again = true; again;) {
      again = false;
      lseek(fd, 0, SEEK_SET);
      alignas(8) char buffer[4096];
      long n;
      while ((n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < n;) {
          const Dirent64* d = reinterpret_cast<const Dirent64*>(buffer + at);
          at += d->reclen;
          if (d->name[0] == '.' && (d->name[1] == 0 || (d->name[1] == '.' && d->name[2] == 0)))
            continue;
          if (phase == 0 && IsMarker(d->name)) continue;
          if (RemoveAt(fd, d->name, depth + 1)) again = true;
        }
      }
    }
  }
  close(fd);
  return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

void RemoveTree(const char* path) {
  char parent[MaxPath];
  size_t len = strnlen(path, MaxPath - 1);
  size_t slash = len;
  while (slash > 0 && path[slash - 1] != '/') --slash;
  if (slash == 0 || slash == len) return;  // registered paths are absolute folders
  memcpy(parent, path, slash);
  parent[slash] = 0;
  int fd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  RemoveAt(fd, path + slash, 0);
  close(fd);
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The children get the signal too, and a bounded time to clean up after themselves (a run of
// a fleet removes its own working copy); those still there then are killed.
void EndChildren(int sig) {
  bool any = false;
  for (int i = 0; i < MaxChildren; ++i)
    if (children[i] > 0) any |= kill(children[i], sig) == 0;
  for (double deadline = Now() + ChildrenGrace; any && Now() < deadline;) {
    any = false;
    for (int i = 0; i < MaxChildren; ++i) {
      if (children[i] <= 0) continue;
      pid_t r = waitpid(children[i], nullptr, WNOHANG);
      if (r == 0)
        any = true;
      else
        children[i] = 0;  // ended, or not ours to wait for
    }
    if (any) {
      timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  for (int i = 0; i < MaxChildren; ++i)
    if (children[i] > 0) kill(children[i], SIGKILL);
  for (int i = 0; i < MaxChildren; ++i)
    if (children[i] > 0) waitpid(children[i], nullptr, 0);
}

void OnInterrupt(int sig) {
  int saved = errno;
  // A forked child between fork and exec has these handlers too; only the owner cleans up.
  if (getpid() == ownerPid) {
    EndChildren(sig);
    for (int i = 0; i < MaxFolders; ++i)
      if (folderUsed[i]) RemoveTree(folders[i]);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  errno = saved;
  raise(sig);  // delivered with its default action once the handler returns
}

// Field 22 of /proc/PID/stat, the process's start time; "" when there is no such process.
std::string StartTime(pid_t pid) {
  std::string stat = ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 1));
  std::string f;
  for (int i = 3; i <= 22 && fields >> f; ++i) {
    if (i == 22) return f;
  }
  return "";
}

// Removes a marked folder with its marker last, so that a kill in the middle leaves a folder
// that the next run still knows for a leftover.
void RemoveMarked(const fs::path& folder, const std::string& marker) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != marker) fs::remove_all(it->path(), ec);
  fs::remove_all(folder, ec);
}

bool Digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

InterruptionsHeld::InterruptionsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : Signals) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

InterruptionsHeld::~InterruptionsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void InstallInterruptCleanup() {
  ownerPid = getpid();
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int s : Signals) sigaddset(&sa.sa_mask, s);
  for (int s : Signals) {
    struct sigaction old {};
    sigaction(s, nullptr, &old);
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
}

int RemoveOnInterrupt(const fs::path& folder) {
  std::string p = fs::absolute(folder).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.size() >= MaxPath) return -1;
  InterruptionsHeld blocked;
  for (int i = 0; i < MaxFolders; ++i) {
    if (folderUsed[i]) continue;
    memcpy(folders[i], p.c_str(), p.size() + 1);
    folderUsed[i] = 1;
    return i;
  }
  return -1;
}

void ForgetOnInterrupt(int slot) {
  if (slot < 0 || slot >= MaxFolders) return;
  InterruptionsHeld blocked;
  folderUsed[slot] = 0;
}

void KillOnInterrupt(pid_t child) {
  InterruptionsHeld blocked;
  for (int i = 0; i < MaxChildren; ++i)
    if (children[i] <= 0) {
      children[i] = child;
      return;
    }
}

void ForgetChild(pid_t child) {
  InterruptionsHeld blocked;
  for (int i = 0; i < MaxChildren; ++i)
    if (children[i] == child) children[i] = 0;
}

std::string ProcessTag() {
  static const std::string tag = std::to_string(getpid()) + "-" + StartTime(getpid());
  return tag;
}

bool ProcessAlive(const std::string& tag) {
  size_t dash = tag.find('-');
  if (dash == std::string::npos) return true;
  std::string pid = tag.substr(0, dash), start = tag.substr(dash + 1);
  if (!Digits(pid) || !Digits(start) || pid.size() > 9) return true;  // not ours to judge
  return StartTime(static_cast<pid_t>(std::stol(pid))) == start;
}

MarkedFolder::MarkedFolder(const fs::path& parent, const std::string& prefix,
                           const std::string& marker)
    : marker_(marker) {
  // No interruption between making the folder and registering it.
  InterruptionsHeld blocked;
  std::string pattern = (parent / (prefix + ProcessTag() + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot create a folder in " + parent.string() + ": " +
                             std::strerror(errno));
  path_ = pattern;
  slot_ = RemoveOnInterrupt(path_);
  std::ofstream m(path_ / marker_, std::ios::binary);
  m << "migsim " << ProcessTag() << "\n";
  if (!m.flush()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
    ForgetOnInterrupt(slot_);
    throw std::runtime_error("cannot write in " + parent.string());
  }
}

MarkedFolder::~MarkedFolder() {
  if (released_) return;
  std::error_code ec;
  if (keep_) {
    fs::remove(path_ / marker_, ec);
  } else {
    RemoveMarked(path_, marker_);
  }
  ForgetOnInterrupt(slot_);
}

void MarkedFolder::Release() {
  released_ = true;
  ForgetOnInterrupt(slot_);
}

int RemoveLeftovers(const fs::path& folder, const std::string& prefix, const std::string& marker) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::string rest = name.substr(prefix.size());
    size_t last = rest.rfind('-');
    if (last == std::string::npos || rest.size() - last != 7) continue;  // -XXXXXX
    std::string tag = rest.substr(0, last);
    size_t dash = tag.find('-');
    if (dash == std::string::npos || !Digits(tag.substr(0, dash)) || !Digits(tag.substr(dash + 1)))
      continue;
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    if (ProcessAlive(tag)) continue;
    std::error_code e2;
    bool marked = fs::is_regular_file(fs::symlink_status(it->path() / marker, e2));
    if (!marked && !fs::is_empty(it->path(), e2)) continue;
    RemoveMarked(it->path(), marker);
    if (!fs::exists(fs::symlink_status(it->path(), e2))) ++removed;
  }
  return removed;
}

const TemporaryKind WorkingCopy{"migsim-", ".migsim-work"};
const TemporaryKind UnpackedArchive{"migsim-archive-", ".migsim-archive"};
const TemporaryKind FleetReports{"migsim-fleet-", ".migsim-fleet"};
const TemporaryKind ComparedMachines{"migsim-compare-", ".migsim-compare"};

void RemoveTemporaryLeftovers() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return;
  for (const TemporaryKind* kind :
       {&WorkingCopy, &UnpackedArchive, &FleetReports, &ComparedMachines})
    RemoveLeftovers(temp, kind->prefix, kind->marker);
}

}  // namespace migsim
