// One rehearsal of a machine image with at most one fault plan armed, and the checks that every
// run must pass, faulty or not: no leak, no open handle, the results each failure should give,
// and nothing lost on the machine (files, registry, migrate.inf).
//
// A run plays both sides of the upgrade through migsim's native engine on a fresh copy of the
// image's drives. Faults are armed when Setup is about to load the module on the chosen side
// and cleared when that side ends, so "the k-th allocation" counts from that load.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "migsim/image/machine_image.h"
#include "migsim/report/report.h"
#include "winhost/host.h"

namespace sweep {

enum class FaultKind { None, Allocation, Io, Call };

struct FaultPlan {
  FaultKind kind = FaultKind::None;
  migsim::Side side = migsim::Side::Win9x;
  HostIoOp op = HostIoOp::MoveFile;  // Io only
  DWORD error = 0;                   // Io and Call
  uint64_t k = 0;                    // 1-based, counted from the side's load
  bool persistent = false;
  HostCall call = HostCall::WideCharToMultiByte;  // Call only
};

std::string Describe(const FaultPlan& plan);

// The status a failing call of the function reports in the sweep: running out of memory for
// the national-language and INF functions, a key that may not be read for the registry.
DWORD CallError(HostCall call);

// What one side did, counted from the moment Setup was about to load the module.
struct SideFigures {
  uint64_t allocations = 0;
  uint64_t io[3] = {0, 0, 0};                   // by HostIoOp
  std::array<uint64_t, HostCallKinds> calls{};  // the module's calls, by HostCall
  // Allocations made before each entry point was called, in call order.
  std::vector<std::pair<std::string, uint64_t>> callStarts;
  // The module's calls of each function made before each entry point was called.
  std::vector<std::array<uint64_t, HostCallKinds>> callStartCalls;
};

struct CallResult {
  migsim::Side side;
  std::string entryPoint;
  uint32_t result;
  bool operator==(const CallResult&) const = default;
};

struct RunResult {
  SideFigures sides[2];           // by Side
  std::vector<CallResult> calls;  // as Setup saw them
  uint64_t faultsInjected = 0;    // operations that the armed plan made fail
  std::string handledAdded;       // what the 9x side added to migrate.inf
  std::map<std::string, std::string>
      folderValuesAfter;              // FolderKey value name -> raw REGEDIT4 data
  std::vector<std::string> problems;  // empty: the run passed every check
  std::string verdict;                // migsim's verdict on the run
};

// Damage a test of the checks plants on the machine, right after the named side ends (Hang:
// the 9x side never ends, as a module caught in a loop).
enum class Damage {
  None,
  DeleteListedFile,
  AddRegistryValue,
  AppendToMigrateInf,
  LeakLocalBlock,
  Hang
};

// A run that takes longer than this is ended as a hang: the process prints
// "fault sweep: HANG ..." with the fault that was armed and exits with HangExitStatus.
constexpr unsigned DefaultRunSeconds = 30;
constexpr int HangExitStatus = 124;

class ImageSweep {
 public:
  // Throws migsim::ImageError for an image that cannot be read.
  ImageSweep(const std::filesystem::path& image, const std::string& name, std::string modulePath,
             std::filesystem::path scratch);

  const std::string& name() const { return name_; }

  // The run without faults; every later run is judged against it.
  const RunResult& Baseline();

  // One run. The results expected of the fault come from the baseline. The run is under a time
  // limit (an alarm): past it, the process ends as a hang (HangExitStatus) after naming the
  // fault on standard error, so no run can keep the sweep waiting.
  RunResult Run(const FaultPlan& plan, Damage damage = Damage::None);
  void SetRunSeconds(unsigned seconds) { runSeconds_ = seconds; }

  // Every plan of the sweep, from the baseline's counts: each allocation of each side failed
  // alone and from there on; each file move, profile write and registry write failed alone
  // and from there on with each of the three statuses; each call the module made of a
  // function of HostCall failed alone and from there on (CallError gives the status).
  std::vector<FaultPlan> Plans();

 private:
  std::vector<CallResult> ExpectedCalls(const FaultPlan& plan) const;

  migsim::MachineImage image_;
  std::string name_;
  std::string modulePath_;
  std::filesystem::path scratch_;
  bool haveBaseline_ = false;
  RunResult baseline_;
  int runNumber_ = 0;
  unsigned runSeconds_ = DefaultRunSeconds;
};

}  // namespace sweep
