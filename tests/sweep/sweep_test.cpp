// The sweep's own checks: every shipped image passes them without faults, they catch damage
// planted on the machine, and the results they expect of a fault are the ones the module
// gives. The full sweep over every image runs as a CI stage (scripts/stages/faults.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scratch_folder.h"
#include "support/test_platform.h"
#include "sweep_run.h"

namespace fs = std::filesystem;

namespace {

// Each test's scratch folder is a ScratchFolder: removed also when an ASSERT ends the test.

std::string Joined(const std::vector<std::string>& problems) {
  // Each problem starts on its own line, so the result can follow a gtest message directly; an
  // empty list gives an empty string.
  std::string s;
  for (const std::string& p : problems) s += "\n  " + p;
  return s;
}

// Looks for word as a part of any problem. An empty list gives false, so damage that no check
// reports fails the test that asks.
bool Mentions(const std::vector<std::string>& problems, const std::string& word) {
  for (const std::string& p : problems)
    if (p.find(word) != std::string::npos) return true;
  return false;
}

class ShippedImage : public ::testing::TestWithParam<const char*> {};

// The parameter serves as image folder, sweep name and part of the scratch folder's name.
TEST_P(ShippedImage, PassesEveryCheckWithoutFaults) {
  ScratchFolder folder(std::string("sweep-test-") + GetParam());
  const fs::path& scratch = folder.path();
  sweep::ImageSweep s(fs::path(SWEEP_IMAGES) / GetParam(), GetParam(), ModulePath(), scratch);
  const sweep::RunResult& base = s.Baseline();
  // EXPECT, not ASSERT: the second run is made even when the baseline reports problems.
  EXPECT_TRUE(base.problems.empty()) << Joined(base.problems);
  // A second run of the same image gives the same answers and is judged against the first.
  sweep::RunResult again = s.Run(sweep::FaultPlan{});
  EXPECT_TRUE(again.problems.empty()) << Joined(again.problems);
  // Compares side, entry point and result of each call, in order.
  EXPECT_EQ(again.calls, base.calls);
}

INSTANTIATE_TEST_SUITE_P(Images, ShippedImage,
                         ::testing::Values("us-1252", "default-932", "cn-936", "kr-949", "tw-950",
                                           "no-folderkey-932", "no-products-1252", "expand-sz-1252",
                                           "expand-sz-system-932", "system32-holds-1252",
                                           "winnt-folder-1252", "accented-folder-1252"),
                         [](const auto& info) {
                           // gtest takes only letters, digits and underscores in a parameter's
                           // name, so "us-1252" becomes "us_1252". Names must still differ after
                           // the replacement.
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// The image made for it holds a [Migration Paths] list longer than the store's first arena
// block: loading it on the NT side takes the arena's record and two blocks.
TEST(LongListImage, NeedsASecondArenaBlockAndPassesEveryCheckWithoutFaults) {
  ScratchFolder folder("sweep-test-long-list");
  const fs::path& scratch = folder.path();
  sweep::ImageSweep s(fs::path(SWEEP_OWN_IMAGES) / "long-list-1252", "long-list-1252", ModulePath(),
                      scratch);
  const sweep::RunResult& base = s.Baseline();
  EXPECT_TRUE(base.problems.empty()) << Joined(base.problems);
  // Index 1 is the NT side, 0 the 9x side.
  const sweep::SideFigures& nt = base.sides[1];
  ASSERT_FALSE(nt.callStarts.empty());
  EXPECT_EQ(nt.callStarts[0].first, "InitializeNT");
  // callStarts holds the count from before the entry point ran, so for the side's first call it is
  // what the load alone took.
  EXPECT_GE(nt.callStarts[0].second, 3u) << "allocations at the NT side's load";
}

struct PlantedDamage {
  sweep::Damage damage;
  // A fragment of the problem's text: rewording a check's message means changing it here too.
  const char* caughtAs;
};

class ChecksCatch : public ::testing::TestWithParam<PlantedDamage> {};

TEST_P(ChecksCatch, DamagePlantedOnTheMachine) {
  ScratchFolder folder("sweep-test-damage");
  const fs::path& scratch = folder.path();
  sweep::ImageSweep s(fs::path(SWEEP_IMAGES) / "us-1252", "us-1252", ModulePath(), scratch);
  // Without a passing baseline, a problem that was there before the damage could be mistaken for
  // the one looked for.
  ASSERT_TRUE(s.Baseline().problems.empty()) << Joined(s.Baseline().problems);
  sweep::RunResult r = s.Run(sweep::FaultPlan{}, GetParam().damage);
  EXPECT_TRUE(Mentions(r.problems, GetParam().caughtAs)) << Joined(r.problems);
}

// Hang is left out because it ends the process instead of returning problems; RunTimeLimit covers
// it.
INSTANTIATE_TEST_SUITE_P(
    Damage, ChecksCatch,
    ::testing::Values(PlantedDamage{sweep::Damage::DeleteListedFile, "file lost"},
                      PlantedDamage{sweep::Damage::AddRegistryValue, "registry value created"},
                      PlantedDamage{sweep::Damage::AppendToMigrateInf, "part of a line"},
                      PlantedDamage{sweep::Damage::LeakLocalBlock, "leak:"}));

TEST(RunTimeLimit, ARunPastItEndsAsAHangNamingItsFault) {
  ScratchFolder folder("sweep-test-hang");
  const fs::path& scratch = folder.path();
  sweep::ImageSweep s(fs::path(SWEEP_IMAGES) / "us-1252", "us-1252", ModulePath(), scratch);
  ASSERT_TRUE(s.Baseline().problems.empty()) << Joined(s.Baseline().problems);
  // Set after the baseline, which therefore still runs under the default limit.
  s.SetRunSeconds(1);
  // Damage::Hang stops the run on the 9x side, before the NT side begins, so this fault makes
  // nothing fail. It is there to be named in the message.
  sweep::FaultPlan plan{
      sweep::FaultKind::Allocation, migsim::Side::NT, HostIoOp::MoveFile, 0, 3, true};
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program,
  // and matches the text against the child's standard error.
  EXPECT_EXIT(s.Run(plan, sweep::Damage::Hang), ::testing::ExitedWithCode(sweep::HangExitStatus),
              "HANG: us-1252 run past 1 s with NT side: allocation 3 and every one after it fails");
}

class OneImageSweep : public ::testing::Test {
 protected:
  OneImageSweep()
      : sweep_(fs::path(SWEEP_IMAGES) / "us-1252", "us-1252", ModulePath(), scratch_.path()) {}

  // The operation and error only fill their places in the aggregate; an allocation fault uses
  // side, k and persistent.
  sweep::FaultPlan Allocation(migsim::Side side, uint64_t k, bool persistent) {
    return {sweep::FaultKind::Allocation, side, HostIoOp::MoveFile, 0, k, persistent};
  }

  ScratchFolder scratch_{"sweep-test-one"};  // made before the sweep, removed after it
  sweep::ImageSweep sweep_;
};

TEST_F(OneImageSweep, FirstAllocationFailingMakesTheLoadFailAndSetupGoesOn) {
  sweep::RunResult r = sweep_.Run(Allocation(migsim::Side::Win9x, 1, false));
  EXPECT_TRUE(r.problems.empty()) << Joined(r.problems);
  // A module that failed to load on the 9x side has no entry point called, on either side.
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(r.faultsInjected, 1u);
}

TEST_F(OneImageSweep, WorkingDirectoryAllocationFailingIsInitialize9xsAnswer) {
  const sweep::SideFigures& f = sweep_.Baseline().sides[0];
  // Stays 0 if Initialize9x was never called, which the ASSERT below turns into a failure instead
  // of aiming at the load's first allocation.
  uint64_t start = 0;
  for (const auto& [name, count] : f.callStarts)
    if (name == "Initialize9x") start = count;
  ASSERT_GT(start, 0u);
  // The first allocation inside the call: if 4 were made before it, k is 5.
  sweep::RunResult r = sweep_.Run(Allocation(migsim::Side::Win9x, start + 1, false));
  EXPECT_TRUE(r.problems.empty()) << Joined(r.problems);
  // Guards against the loop passing because it found no such call.
  bool seen = false;
  for (const sweep::CallResult& c : r.calls)
    if (c.entryPoint == "Initialize9x") {
      seen = true;
      EXPECT_EQ(c.result, static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
    }
  EXPECT_TRUE(seen);
}

TEST_F(OneImageSweep, ConversionFailingInInitializeNTIsItsAnswer) {
  // Fails the first, then the second conversion of the NT side, each in a run of its own.
  for (uint64_t k : {1, 2}) {
    sweep::FaultPlan plan{sweep::FaultKind::Call,
                          migsim::Side::NT,
                          HostIoOp::MoveFile,
                          ERROR_NOT_ENOUGH_MEMORY,
                          k,
                          false,
                          HostCall::WideCharToMultiByte};
    sweep::RunResult r = sweep_.Run(plan);
    EXPECT_TRUE(r.problems.empty()) << sweep::Describe(plan) << Joined(r.problems);
    EXPECT_EQ(r.faultsInjected, 1u);
    ASSERT_FALSE(r.calls.empty());
    // Being last also shows that Setup called nothing more after the failure.
    EXPECT_EQ(r.calls.back().entryPoint, "InitializeNT");
    EXPECT_EQ(r.calls.back().result, static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
  }
}

TEST_F(OneImageSweep, UnreadableLineOfTheReportAtLoadMakesTheNTLoadFail) {
  sweep::FaultPlan plan{sweep::FaultKind::Call,
                        migsim::Side::NT,
                        HostIoOp::MoveFile,
                        ERROR_NOT_ENOUGH_MEMORY,
                        1,
                        false,
                        HostCall::SetupGetLineTextA};
  sweep::RunResult r = sweep_.Run(plan);
  EXPECT_TRUE(r.problems.empty()) << Joined(r.problems);
  // Calls of the 9x side may be present; one from the NT side would mean that the load had
  // succeeded.
  for (const sweep::CallResult& c : r.calls) EXPECT_NE(c.side, migsim::Side::NT) << c.entryPoint;
}

TEST_F(OneImageSweep, EveryAllocationAndIoFaultOfOneImagePassesEveryCheck) {
  std::vector<sweep::FaultPlan> plans = sweep_.Plans();
  // An empty list would let the loop pass without a single run.
  ASSERT_FALSE(plans.empty());
  // The plans also hold the failing calls of HostCall functions. EXPECT lets the loop go on after
  // a failure, and Describe tells which plan it was.
  for (const sweep::FaultPlan& plan : plans) {
    sweep::RunResult r = sweep_.Run(plan);
    EXPECT_TRUE(r.problems.empty()) << sweep::Describe(plan) << Joined(r.problems);
  }
}

}  // namespace
