// What a run leaves when it does not end well: --out is all or nothing (a failed write or a
// kill at any moment leaves no folder that looks complete), SIGINT, SIGTERM and SIGHUP take the
// working copy and the half-built --out with them, and the next run removes what a killed one
// left. Also the copies of large sparse files, and the limit on an image's data.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "migsim_run.h"
#include "support/child_process.h"

namespace fs = std::filesystem;

namespace {

struct Launch {
  std::vector<std::string> args{};
  fs::path tmpdir{};
  std::vector<std::pair<std::string, std::string>> env{};
  rlim_t fileSizeLimit = RLIM_INFINITY;
  int signal = 0;  // sent after `delayUs`, unless the run is over by then
  int delayUs = 0;
  // If given: instead of the delay, the signal waits until this is true, or the run is over.
  std::function<bool()> beforeSignal{};
  std::vector<std::string> tracer{};  // runs migsim when given (strace and its options)
};

struct Ended {
  int status = -1;  // exit status, or -1
  int signal = 0;   // the signal that ended it, or 0
  std::string err;
};

// Whether `pid` has not ended yet; it is not reaped, its waiter still finds it.
bool StillRunning(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Waits, without a time limit, until `state` holds or the run `pid` is over: a loaded
// machine is only slower to get there. True when the state was seen.
bool WaitFor(pid_t pid, const std::function<bool()>& state) {
  for (;;) {
    if (state()) return true;
    if (!StillRunning(pid)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

Ended Start(const Launch& l) {
  ChildLaunch launch;
  launch.argv = l.tracer;
  launch.argv.push_back(MIGSIM_BINARY);
  launch.argv.insert(launch.argv.end(), l.args.begin(), l.args.end());
  launch.env = {{"TMPDIR", l.tmpdir.string()}};
  launch.env.insert(launch.env.end(), l.env.begin(), l.env.end());
  launch.outputFolder = l.tmpdir;
  launch.fileSizeLimit = l.fileSizeLimit;
  if (l.signal && l.tracer.empty())  // else the tracer sends it
    launch.whileRunning = [&l](pid_t pid) {
      if (l.beforeSignal)
        WaitFor(pid, l.beforeSignal);
      else
        std::this_thread::sleep_for(std::chrono::microseconds(l.delayUs));
      kill(pid, l.signal);
    };
  ChildRun run = RunChild(launch);
  return {run.status, run.signal, run.err};
}

// Folders in `folder` whose names start with `prefix`.
std::vector<std::string> Named(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0) names.push_back(n);
  }
  return names;
}

// Whether strace is installed (scripts/setup-machine.sh installs it), and "" when it can
// trace here, else why not (no ptrace).
bool StraceInstalled() {
  for (std::string dirs = getenv("PATH") ? getenv("PATH") : ""; !dirs.empty();) {
    size_t colon = dirs.find(':');
    if (access((dirs.substr(0, colon) + "/strace").c_str(), X_OK) == 0) return true;
    dirs = colon == std::string::npos ? "" : dirs.substr(colon + 1);
  }
  return false;
}

std::string CannotTrace(const fs::path& scratch) {
  ChildLaunch probe;
  probe.argv = {"strace", "-qq", "-o", (scratch / "probe.log").string(), "true"};
  probe.outputFolder = scratch;
  ChildRun probed = RunChild(probe);
  return probed.status == 0 ? "" : "strace cannot trace here: " + probed.err;
}

// The environment of a run under strace: the sanitizers' leak check cannot work under a
// tracer (every other run has it).
std::pair<std::string, std::string> NoLeakCheck() {
  const char* asan = getenv("ASAN_OPTIONS");
  return {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"};
}

// us-1252 with many more files, so that a run takes long enough to be interrupted inside.
fs::path BigImage(const fs::path& scratch) {
  fs::path image = CopyImage("us-1252", scratch);
  std::string content(2048, 'x');
  for (int i = 0; i < 1500; ++i)
    WriteBytes(image / "drives/C/DATA" / ("F" + std::to_string(i / 100)) /
                   ("FILE" + std::to_string(i) + ".DAT"),
               content);
  return image;
}

class Interruption : public ::testing::Test {
 protected:
  ScratchFolder scratch;
};

TEST_F(Interruption, AFailedWriteOfTheOutLeavesNoOutAndNoWorkingCopy) {
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  fs::path out = scratch.path() / "outs" / "after";
  // The after-image's registry.reg is the largest file the run writes.
  Ended e =
      Start({{"upgrade", ShippedImage("us-1252").string(), "--out", out.string()}, tmp, {}, 1024});
  EXPECT_EQ(e.status, 2) << e.err;
  EXPECT_NE(e.err.find("cannot write"), std::string::npos) << e.err;
  EXPECT_FALSE(fs::exists(scratch.path() / "outs")) << "the folder made for --out stays";
  EXPECT_TRUE(Named(tmp, "migsim-").empty());
}

TEST_F(Interruption, ASignalTakesTheFoldersMadeForTheOutWithIt) {
  fs::path image = BigImage(scratch.path());
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  fs::path outs = scratch.path() / "new" / "outs";
  // The signal comes once the half-built --out is there, in folders the run made for it.
  bool sent = false;
  Launch l{{"upgrade", image.string(), "--out", (outs / "after").string()}, tmp};
  l.beforeSignal = [&] {
    std::error_code ec;
    return sent = fs::exists(outs, ec) && !fs::is_empty(outs, ec);
  };
  l.signal = SIGTERM;
  Ended e = Start(l);
  ASSERT_TRUE(sent) << "the half-built --out never appeared";
  if (e.signal != SIGTERM) GTEST_SKIP() << "the run was over before the signal";
  EXPECT_FALSE(fs::exists(scratch.path() / "new"));
  EXPECT_TRUE(Named(tmp, "migsim-").empty());
}

TEST_F(Interruption, AnOutThatCannotBeMadeIsRefusedBeforeTheRun) {
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  WriteBytes(scratch.path() / "file", "a file, not a folder\n");
  Ended e = Start({{"upgrade", ShippedImage("us-1252").string(), "--out",
                    (scratch.path() / "file" / "after").string()},
                   tmp});
  EXPECT_EQ(e.status, 2) << e.err;
  EXPECT_NE(e.err.find("cannot be written"), std::string::npos) << e.err;
  EXPECT_TRUE(Named(tmp, "migsim-").empty());
}

// A sweep of moments from the start of the run to its end: after each interruption no working
// copy and no half-built --out is left (for a kill: after the next run), and the --out is
// either missing or whole.
struct Stop {
  int signal;
  const char* name;
};

class Stopped : public ::testing::TestWithParam<Stop> {
 protected:
  // A test started in the background by a shell has SIGINT ignored, and its runs would keep
  // it so (migsim leaves an ignored signal ignored, as nohup asks): they start with the
  // default here, as from a terminal.
  Stopped() {
    struct sigaction old {};
    if (sigaction(GetParam().signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      signal(GetParam().signal, SIG_DFL);
  }
  ScratchFolder scratch;
};

TEST_P(Stopped, AtAnyMomentLeavesNothingHalfDone) {
  const Stop& s = GetParam();
  fs::path image = BigImage(scratch.path());
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  fs::path reference = scratch.path() / "reference";
  auto began = std::chrono::steady_clock::now();
  Ended whole = Start({{"upgrade", image.string(), "--out", reference.string()}, tmp});
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(whole.status, 0) << whole.err;
  auto expected = TreeContent(reference);

  fs::path outs = scratch.path() / "outs";
  fs::create_directories(outs);
  fs::path out = outs / "after";
  // One interrupted run and what it leaves: whether it was over before the signal, and whether
  // it left anything for the next run (a kill only).
  auto once = [&](Launch l) {
    l.args = {"upgrade", image.string(), "--out", out.string()};
    l.tmpdir = tmp;
    l.signal = s.signal;
    Ended e = Start(l);
    if (e.signal == 0) {
      EXPECT_EQ(e.status, 0) << e.err;
    } else {
      EXPECT_EQ(e.signal, s.signal);
    }
    bool over = fs::exists(out);
    if (over) {
      EXPECT_EQ(TreeContent(out), expected) << "a --out that is not whole";
    }
    bool partial = !Named(outs, ".after.migsim-partial-").empty() || !Named(tmp, "migsim-").empty();
    if (s.signal == SIGKILL) {
      // The next run removes what the killed one left.
      fs::remove_all(out);
      Ended next =
          Start({{"upgrade", ShippedImage("us-1252").string(), "--out", out.string()}, tmp});
      EXPECT_EQ(next.status, 0) << next.err;
      fs::remove_all(out);
    }
    EXPECT_EQ(Named(outs, ".after"), std::vector<std::string>{});
    EXPECT_EQ(Named(tmp, "migsim-"), std::vector<std::string>{});
    fs::remove_all(out);
    return std::pair{over, partial};
  };

  // The sweep, until a run ends before its signal; the moments grow past many times the
  // length of a whole run, however slow the machine.
  const long bound =
      10000000 + 20 * std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  bool sawWhole = false;
  for (long delay = 0; delay <= bound && !sawWhole;
       delay = delay < 1000 ? delay + 500 : delay * 3 / 2) {
    SCOPED_TRACE("after " + std::to_string(delay) + " us");
    Launch l;
    l.delayUs = static_cast<int>(delay);
    sawWhole = once(l).first;
    if (HasFailure()) return;
  }
  EXPECT_TRUE(sawWhole) << "no run lasted to its end";

  // And a signal that surely comes in the middle, made exact by strace's fault injection: at
  // the middle one of the folders a whole run makes (with mkdirat), counted in a traced run.
  if (!StraceInstalled()) FAIL() << "no strace (scripts/setup-machine.sh installs it)";
  if (std::string why = CannotTrace(scratch.path()); !why.empty()) GTEST_SKIP() << why;
  fs::path log = scratch.path() / "strace.log";
  Launch counted;
  counted.args = {"upgrade", image.string(), "--out", out.string()};
  counted.tmpdir = tmp;
  counted.env = {NoLeakCheck()};
  // Without -f, as below: strace counts the calls of each thread apart.
  counted.tracer = {"strace", "-qq", "-o", log.string(), "-e", "trace=mkdirat"};
  ASSERT_EQ(Start(counted).status, 0);
  fs::remove_all(out);
  std::string calls = ReadBytes(log);
  long folders = std::count(calls.begin(), calls.end(), '\n');
  ASSERT_GT(folders, 20) << calls;
  Launch middle;
  middle.env = {NoLeakCheck()};
  const std::string at =
      "inject=mkdirat:signal=" + std::string(s.name) + ":when=" + std::to_string(folders / 2);
  middle.tracer = {"strace", "-qq", "-o", log.string(), "-e", "trace=mkdirat", "-e", at};
  SCOPED_TRACE("at mkdirat " + std::to_string(folders / 2) + " of " + std::to_string(folders));
  auto [over, partial] = once(middle);
  EXPECT_FALSE(over) << "the run was over before the signal";
  if (s.signal == SIGKILL) {
    EXPECT_TRUE(partial) << "a kill in the middle left nothing for the next run to take";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopped,
                         ::testing::Values(Stop{SIGINT, "SIGINT"}, Stop{SIGTERM, "SIGTERM"},
                                           Stop{SIGHUP, "SIGHUP"}, Stop{SIGKILL, "SIGKILL"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A kill at each rename of a run (the module's file moves in the working copy, and the one
// that puts the --out in place), one run for each, made exact by strace's fault injection:
// the rename is where a half-done state would become a lasting one. The --out is missing or
// whole, and the next run takes all the killed one left.
TEST_F(Interruption, AKillAtEachRenameLeavesWhatTheNextRunTakes) {
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  if (!StraceInstalled()) FAIL() << "no strace (scripts/setup-machine.sh installs it)";
  if (std::string why = CannotTrace(scratch.path()); !why.empty()) GTEST_SKIP() << why;
  fs::path reference = scratch.path() / "reference";
  Ended whole =
      Start({{"upgrade", ShippedImage("us-1252").string(), "--out", reference.string()}, tmp});
  ASSERT_EQ(whole.status, 0) << whole.err;
  auto expected = TreeContent(reference);
  fs::path outs = scratch.path() / "outs";
  fs::create_directories(outs);
  fs::path out = outs / "after";
  // strace counts the calls of each system call apart: each of them in turn.
  int killed = 0;
  for (const std::string call : {"rename", "renameat", "renameat2"}) {
    for (int n = 1; n < 1000; ++n) {
      SCOPED_TRACE("killed at " + call + " " + std::to_string(n));
      ChildLaunch l;
      l.argv = {"strace",
                "-qq",
                "-o",
                (scratch.path() / "strace.log").string(),
                "-e",
                "trace=" + call,
                "-e",
                "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n),
                MIGSIM_BINARY,
                "upgrade",
                ShippedImage("us-1252").string(),
                "--out",
                out.string()};
      l.env = {{"TMPDIR", tmp.string()}, NoLeakCheck()};
      l.outputFolder = tmp;
      ChildRun r = RunChild(l);
      if (r.signal == 0) {
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(TreeContent(out), expected);
        fs::remove_all(out);
        break;  // the run makes fewer such calls
      }
      ASSERT_EQ(r.signal, SIGKILL) << r.err;
      ++killed;
      if (fs::exists(out)) {
        EXPECT_EQ(TreeContent(out), expected) << "a --out that is not whole";
        fs::remove_all(out);
      }
      Ended next =
          Start({{"upgrade", ShippedImage("us-1252").string(), "--out", out.string()}, tmp});
      ASSERT_EQ(next.status, 0) << next.err;
      fs::remove_all(out);
      EXPECT_EQ(Named(outs, ".after"), std::vector<std::string>{});
      EXPECT_EQ(Named(tmp, "migsim-"), std::vector<std::string>{});
      if (HasFailure()) return;
    }
  }
  // The module's moves and the --out's own rename at the least.
  EXPECT_GE(killed, 2);
}

// A leftover of a run still going on is not taken: only the process's own tag is looked at.
TEST_F(Interruption, TheNextRunLeavesTheWorkingCopiesOfLiveRunsAndOthers) {
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  std::string self = std::to_string(getpid());
  // This test process is alive, but its start time is not 1: a process id used again.
  fs::path reused = tmp / ("migsim-" + self + "-1-abcdef");
  WriteBytes(reused / ".migsim-work", "migsim\n");
  fs::path foreign = tmp / "migsim-notes";
  WriteBytes(foreign / "keep.txt", "mine\n");
  fs::path unmarked = tmp / "migsim-1-1-abcdef";  // pid 1's start time is not 1 either
  WriteBytes(unmarked / "keep.txt", "no marker\n");
  Ended e = Start({{"upgrade", ShippedImage("us-1252").string()}, tmp});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_FALSE(fs::exists(reused));
  EXPECT_TRUE(fs::exists(foreign / "keep.txt"));
  EXPECT_TRUE(fs::exists(unmarked / "keep.txt"));
}

// Whatever a run rehearses, it takes what killed runs of every kind left: an unpacked archive
// does not wait for the next archive run, nor a fleet's reports for the next fleet.
TEST_F(Interruption, AnyRunTakesTheLeftoversOfEveryKind) {
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  const std::pair<const char*, const char*> kinds[] = {{"migsim-", ".migsim-work"},
                                                       {"migsim-archive-", ".migsim-archive"},
                                                       {"migsim-fleet-", ".migsim-fleet"},
                                                       {"migsim-compare-", ".migsim-compare"}};
  std::vector<fs::path> left;
  for (const auto& [prefix, marker] : kinds) {
    // pid 1's start time is not 1: the process that made it is gone.
    fs::path folder = tmp / (std::string(prefix) + "1-1-abcdef");
    WriteBytes(folder / marker, "migsim\n");
    WriteBytes(folder / "image/machine.ini", "[Machine]\n");
    left.push_back(folder);
  }
  Ended e = Start({{"upgrade", ShippedImage("us-1252").string()}, tmp});
  ASSERT_EQ(e.status, 0) << e.err;
  for (const fs::path& folder : left) EXPECT_FALSE(fs::exists(folder)) << folder;
}

TEST_F(Interruption, AKeptWorkingCopyIsNoLeftover) {
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  Ended kept = Start({{"upgrade", ShippedImage("us-1252").string(), "--keep"}, tmp});
  ASSERT_EQ(kept.status, 0) << kept.err;
  ASSERT_EQ(Named(tmp, "migsim-").size(), 1u);
  Ended next = Start({{"upgrade", ShippedImage("us-1252").string()}, tmp});
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(Named(tmp, "migsim-").size(), 1u);
}

TEST_F(Interruption, ASparseFileStaysSparseInTheCopies) {
  fs::path image = CopyImage("us-1252", scratch.path());
  fs::path big = image / "drives/C/DISK.IMG";
  const off_t size = off_t{5} << 30;  // 5 GiB, nearly all of it a hole
  {
    int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "tail", 4, size - 4), 4);
    close(fd);
  }
  struct stat st {};
  ASSERT_EQ(stat(big.c_str(), &st), 0);
  if (st.st_blocks * 512 > (off_t{1} << 24)) GTEST_SKIP() << "this file system keeps no holes";
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  fs::path out = scratch.path() / "after";
  Ended e = Start({{"upgrade", image.string(), "--out", out.string()}, tmp});
  ASSERT_EQ(e.status, 0) << e.err;
  fs::path copy = out / "drives/C/DISK.IMG";
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_LT(st.st_blocks * 512, off_t{1} << 24);
  int fd = open(copy.c_str(), O_RDONLY);
  char head[4] = {}, tail[4] = {}, middle[4] = {1, 1, 1, 1};
  EXPECT_EQ(pread(fd, head, 4, 0), 4);
  EXPECT_EQ(pread(fd, middle, 4, size / 2), 4);
  EXPECT_EQ(pread(fd, tail, 4, size - 4), 4);
  close(fd);
  EXPECT_EQ(std::string(head, 4), "head");
  EXPECT_EQ(std::string(middle, 4), std::string(4, '\0'));
  EXPECT_EQ(std::string(tail, 4), "tail");
}

TEST_F(Interruption, AnImageBeyondTheDataLimitIsRefused) {
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  fs::path out = scratch.path() / "after";
  Ended e = Start({{"upgrade", ShippedImage("us-1252").string(), "--out", out.string()},
                   tmp,
                   {{"MIGSIM_IMAGE_LIMIT", "8K"}}});
  EXPECT_EQ(e.status, 2) << e.err;
  EXPECT_NE(e.err.find("more than the 8192 a rehearsal copies"), std::string::npos) << e.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(Named(tmp, "migsim-").empty());
}

}  // namespace

namespace {

// SIGTERM, then SIGKILL a few milliseconds later (what timeout -k and service managers do):
// the handler is killed while it removes the working copy. Whatever is left still carries
// its marker (the markers go last), so the next run removes it.
class KilledWhileCleaning : public ::testing::TestWithParam<int> {
 protected:
  ScratchFolder scratch;
};

TEST_P(KilledWhileCleaning, LeavesACopyTheNextRunKnows) {
  fs::path image = BigImage(scratch.path());
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  Launch l{{"upgrade", image.string()}, tmp};
  l.signal = SIGTERM;
  l.beforeSignal = [&] {
    // Once the copy holds some of the image's files.
    for (const std::string& n : Named(tmp, "migsim-"))
      if (fs::exists(tmp / n / "drives/C/DATA/F3")) return true;
    return false;
  };
  // Start() waits for the run; the SIGKILL comes from a second thread, GetParam() ms after the
  // SIGTERM, to whatever migsim process is still there.
  std::atomic<bool> termSent{false};
  auto original = l.beforeSignal;
  l.beforeSignal = [&] {
    bool ok = original();
    if (ok) termSent = true;
    return ok;
  };
  std::thread killer([&] {
    while (!termSent) std::this_thread::sleep_for(std::chrono::microseconds(50));
    std::this_thread::sleep_for(std::chrono::microseconds(GetParam() * 1000 + 200));
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::string pid = e.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      fs::path exe = fs::read_symlink(e.path() / "exe", ec);
      if (!ec && exe == fs::path(MIGSIM_BINARY) && std::stoi(pid) != getpid()) {
        std::string env = ReadBytes(e.path() / "environ");
        if (env.find("TMPDIR=" + tmp.string()) != std::string::npos) kill(std::stoi(pid), SIGKILL);
      }
    }
  });
  Start(l);
  termSent = true;  // also when the run was over before the copy got there
  killer.join();
  for (const std::string& n : Named(tmp, "migsim-")) {
    bool marked = fs::exists(tmp / n / ".migsim-work"), empty = fs::is_empty(tmp / n);
    EXPECT_TRUE(marked || empty) << n << " is left without its marker";
  }
  MigsimRun next = RunMigsim({"upgrade", ShippedImage("us-1252").string()}, tmp);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(Named(tmp, "migsim-"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Delays, KilledWhileCleaning, ::testing::Values(0, 2, 10, 30),
                         [](const auto& info) {
                           return "After" + std::to_string(info.param) + "ms";
                         });

}  // namespace
