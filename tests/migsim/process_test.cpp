// Child processes as migsim starts them: what cannot be started is a clear error at once, the
// child gets the descriptors and environment asked for, and not this process's blocked signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "migsim/base/files.h"
#include "migsim/base/process.h"
#include "support/scratch_folder.h"
#include "support/text_checks.h"

namespace {

using migsim::ChildFd;
using migsim::SpawnRequest;

// Runs `script` in sh with its output in `out`; returns its exit code.
int RunShell(const std::string& script, const std::string& out, SpawnRequest request = {}) {
  request.argv = {"/bin/sh", "-c", script};
  request.fds.push_back(ChildFd::Open(1, out, O_WRONLY | O_CREAT | O_TRUNC));
  return migsim::ExitCode(migsim::WaitForChild(migsim::Spawn(request)));
}

struct Unstartable {
  const char* name;
  SpawnRequest request;
  const char* says;
};

class SpawnRefuses : public ::testing::TestWithParam<Unstartable> {};

TEST_P(SpawnRefuses, WithAnErrorNamingTheProgram) {
  try {
    migsim::Spawn(GetParam().request);
    FAIL() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(Contains(e.what(), GetParam().says)) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SpawnRefuses,
    ::testing::Values(
        Unstartable{
            "MissingProgram", {{"/nonexistent/program"}}, "cannot run /nonexistent/program"},
        Unstartable{"MissingInPath", {{"no-such-program-here"}, true}, "no-such-program-here"},
        Unstartable{"OutputIntoAMissingFolder",
                    {{"/bin/true"},
                     false,
                     {},
                     {},
                     {ChildFd::Open(1, "/nonexistent/folder/out", O_WRONLY | O_CREAT)}},
                    "cannot run /bin/true"},
        Unstartable{"NoProgramAtAll", {}, "no program"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Spawn, GivesTheChildItsEnvironmentFolderAndOutput) {
  ScratchFolder scratch("spawn");
  SpawnRequest request;
  request.env =
      migsim::EnvironmentWith({{"MIGSIM_SPAWN_TEST", "first"}, {"MIGSIM_SPAWN_TEST", "second"}});
  request.cwd = scratch.path();
  EXPECT_EQ(RunShell("echo \"$MIGSIM_SPAWN_TEST\"; pwd; exit 3", scratch.Path("out"), request), 3);
  EXPECT_EQ(migsim::ReadFileOrEmpty(scratch.Path("out")),
            "second\n" + scratch.path().string() + "\n");
}

TEST(Spawn, TheChildBlocksNoSignalThisProcessHoldsBack) {
  ScratchFolder scratch("spawn");
  sigset_t term, saved;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &saved);
  // grep itself reads its mask (a shell would clear it on its own).
  SpawnRequest request;
  request.argv = {"grep", "^SigBlk", "/proc/self/status"};
  request.searchPath = true;
  request.fds = {ChildFd::Open(1, scratch.Path("out"), O_WRONLY | O_CREAT | O_TRUNC)};
  int code = migsim::ExitCode(migsim::WaitForChild(migsim::Spawn(request)));
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(migsim::ReadFileOrEmpty(scratch.Path("out")), "SigBlk:\t0000000000000000\n");
}

}  // namespace
