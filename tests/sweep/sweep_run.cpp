/*
 * Rehearses the upgrade of a machine image under one planned fault and lists everything that ends
 * up wrong. The run without a fault comes first: its counts tell Plans which operations can fail,
 * and its results are what ExpectedCalls and the later checks compare with. Run copies the drives,
 * arms the fault when a side loads, checks leaks, registry and migrate.inf when that side ends,
 * and checks entry results and files after the engine returns. Operations are counted per side
 * from the moment before its load, and a fault's position k is 1-based in that count.
 */
#include "sweep_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "migsim/base/files.h"
#include "migsim/base/lines.h"
#include "migsim/base/text_codec.h"
#include "migsim/base/maker.h"
#include "migsim/image/machine_files.h"
#include "migsim/image/tree_copy.h"
#include "migsim/report/judge.h"
#include "migsim/setup/engine.h"
#include "migsim/setup/rehearsal_steps.h"
#include "migsim/setup/setup_files.h"

namespace fs = std::filesystem;

namespace sweep {

namespace {

constexpr uint32_t NotEnoughMemory = ERROR_NOT_ENOUGH_MEMORY;
// A nonzero answer that does not always end the sequence: Accepted lets it pass for MigrateUser9x
// and MigrateSystem9x.
constexpr uint32_t NotInstalled = 0xE0001000;

// Gives the slot of a side in the two-element arrays, such as RunResult::sides and the registry
// snapshots in Run.
int Index(migsim::Side side) { return side == migsim::Side::Win9x ? 0 : 1; }
const char* SideText(migsim::Side side) { return side == migsim::Side::Win9x ? "9x" : "NT"; }

const char* OpName(HostIoOp op) {
  switch (op) {
    case HostIoOp::MoveFile: return "file move";
    case HostIoOp::ProfileWrite: return "profile write";
    case HostIoOp::RegistryWrite: return "registry write";
  }
  return "?";
}

// Keeps a file that is not there (nullopt) apart from one that is there but empty, which the
// migrate.inf checks in Run depend on.
std::optional<std::string> ReadBytes(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return migsim::ReadWholeFile(file);
}

// Every regular file below root, by its path relative to root.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // Keys are relative and use forward slashes, so snapshots taken before and after a run can be
    // compared path by path.
    files[fs::relative(e.path(), root).generic_string()] = *ReadBytes(e.path());
  }
  return files;
}

// HKEY_LOCAL_MACHINE as exported: key path -> value name -> the data as written after '='.
using Registry = std::map<std::string, std::map<std::string, std::string>>;

// Reads the stand-in's REGEDIT4 export by characters of the code page, so that a trail byte
// 0x5C in a name is never taken for an escape.
Registry ParseRegistry(const migsim::CharWalker& walker, const std::string& text,
                       std::vector<std::string>* problems) {
  Registry reg;
  std::vector<std::string> lines = migsim::SplitLines(text);
  std::string key;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (line.empty() || line == "REGEDIT4") continue;
    if (line[0] == '[') {
      key = line.substr(1, line.size() - 2);
      const std::string root = "HKEY_LOCAL_MACHINE\\";
      // With the root cut off, a key can be compared directly with FolderKeyPath.
      if (key.rfind(root, 0) == 0) key.erase(0, root.size());
      // Enters the key even when no value follows, so that Run also notices an empty key being
      // created or deleted.
      reg[key];
      continue;
    }
    std::string name;
    size_t pos = 0;
    if (line[0] == '@') {
      name = "@";
      pos = 1;
    } else if (line[0] == '"') {
      pos = 1;
      bool closed = false;
      while (pos < line.size()) {
        // A double-byte character has length 2 and is copied whole further down. Only a
        // single-byte backslash or quote can act as an escape or as the end of the name.
        size_t n = walker.Length(line, pos);
        if (n == 1 && line[pos] == '\\' && pos + 1 < line.size()) {
          name += line[pos + 1];
          pos += 2;
          continue;
        }
        if (n == 1 && line[pos] == '"') {
          closed = true;
          ++pos;
          break;
        }
        name.append(line, pos, n);
        pos += n;
      }
      if (!closed) {
        problems->push_back("registry export: line " + std::to_string(i + 1) + " unreadable");
        continue;
      }
    } else {
      problems->push_back("registry export: line " + std::to_string(i + 1) + " unreadable");
      continue;
    }
    if (pos >= line.size() || line[pos] != '=') {
      problems->push_back("registry export: line " + std::to_string(i + 1) + " has no '='");
      continue;
    }
    std::string data = line.substr(pos + 1);
    // Hex data goes on over lines that end in a backslash.
    while (data.rfind("hex", 0) == 0 && !data.empty() && data.back() == '\\' &&
           i + 1 < lines.size()) {
      // Drops the backslash and the next line's indent: "hex:01,\" followed by "  02" becomes
      // "hex:01,02". Moving i forward here keeps the outer loop from reading the continuation as a
      // value line of its own.
      data.pop_back();
      std::string next = lines[++i];
      next.erase(0, next.find_first_not_of(' '));
      data += next;
    }
    reg[key][name] = data;
  }
  return reg;
}

// A text value in the export: quoted, or a REG_SZ written out in hex because it has no
// terminator (as an NT registry gives a text that ended in a lone lead byte).
bool IsStringData(const std::string& data) {
  return (!data.empty() && data[0] == '"') || data.rfind("hex(1):", 0) == 0;
}

// Each line keeps its LF, so "abc" without an end of line does not equal "abc\n" when
// IsSubsequence compares them.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    line += c;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// One greedy pass: j moves on each time the next wanted line turns up. {a, c} is found in {a, b,
// c}, but {c, a} is not, because j stops at 1. An empty part is always found.
bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t j = 0;
  for (const std::string& line : whole)
    if (j < part.size() && part[j] == line) ++j;
  return j == part.size();
}

// Whether Setup goes on with the module after this answer (the native engine's rule).
bool Accepted(const std::string& entryPoint, uint32_t result) {
  // The result must be exactly 0 here, so NotInstalled stops the sequence at this entry point.
  if (entryPoint == "QueryVersion") return result == 0;  // declining ends the module's part
  if (entryPoint == "MigrateUser9x" || entryPoint == "MigrateSystem9x")
    return result == 0 || result == NotInstalled;
  return result == 0;
}

// Names the entry points whose result ExpectedCalls turns into NotEnoughMemory when their first
// allocation is refused. For the others it expects the result of the run without faults even then.
bool FailsWithItsFirstAllocation(const std::string& entryPoint) {
  return entryPoint == "Initialize9x" || entryPoint == "InitializeNT" ||
         entryPoint == "MigrateSystem9x";
}

std::string Show(const std::vector<CallResult>& calls) {
  std::string s;
  for (const CallResult& c : calls)
    s += std::string(s.empty() ? "" : ", ") + SideText(c.side) + " " + c.entryPoint + "=" +
         migsim::DescribeResult(c.result);
  return s.empty() ? "(none)" : s;
}

// What the alarm handler prints: prepared before the alarm is set, so that the handler only
// writes it out (write and _exit are safe in a signal handler).
char hangMessage[512];

void OnRunAlarm(int) {
  ssize_t ignored = write(STDERR_FILENO, hangMessage, strlen(hangMessage));
  (void)ignored;
  // Leaves without running destructors or flushing streams, and the status lets the parent process
  // tell a hang from a crash.
  _exit(HangExitStatus);
}

// Arms the time limit of one run for its lifetime.
class RunAlarm {
 public:
  RunAlarm(unsigned seconds, const std::string& image, const std::string& fault) {
    // snprintf cuts a long text to the buffer and always terminates it, so the strlen in the
    // handler stays within bounds. The message has to be complete before alarm() is called.
    std::snprintf(hangMessage, sizeof hangMessage, "fault sweep: HANG: %s run past %u s with %s\n",
                  image.c_str(), seconds, fault.c_str());
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnRunAlarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &saved_);
    // A limit of 0 seconds sets no alarm, so the run then has no time limit.
    alarm(seconds);
  }
  ~RunAlarm() {
    // The alarm is cancelled before the former handler returns, or a late SIGALRM would reach that
    // handler instead of OnRunAlarm.
    alarm(0);
    sigaction(SIGALRM, &saved_, nullptr);
  }
  // A copy's destructor would cancel the alarm while the run it limits is still going.
  RunAlarm(const RunAlarm&) = delete;
  RunAlarm& operator=(const RunAlarm&) = delete;

 private:
  struct sigaction saved_;
};

}  // namespace

// Gives each call kind one error to fail with. ExpectedCalls passes the same value on as the entry
// result where the module is expected to hand the reason back.
DWORD CallError(HostCall call) {
  return call == HostCall::RegOpenKeyExA || call == HostCall::RegQueryValueExA
             ? DWORD(ERROR_ACCESS_DENIED)
             : DWORD(ERROR_NOT_ENOUGH_MEMORY);
}

// Builds texts such as "9x side: allocation 3 and every one after it fails". They name the armed
// fault in the hang message and in the progress lines of the sweep.
std::string Describe(const FaultPlan& plan) {
  std::string mode = plan.persistent ? " and every one after it" : "";
  switch (plan.kind) {
    case FaultKind::None: return "no fault";
    case FaultKind::Allocation:
      return std::string(SideText(plan.side)) + " side: allocation " + std::to_string(plan.k) +
             mode + " fails";
    case FaultKind::Io:
      return std::string(SideText(plan.side)) + " side: " + OpName(plan.op) + " " +
             std::to_string(plan.k) + mode + " fails with " + migsim::DescribeResult(plan.error);
    case FaultKind::Call:
      return std::string(SideText(plan.side)) + " side: " + HostCallName(plan.call) + " call " +
             std::to_string(plan.k) + mode + " fails with " + migsim::DescribeResult(plan.error);
  }
  return "?";
}

ImageSweep::ImageSweep(const fs::path& image, const std::string& name, std::string modulePath,
                       fs::path scratch)
    : image_(migsim::LoadMachineImage(image, name)),
      name_(name),
      modulePath_(std::move(modulePath)),
      scratch_(std::move(scratch)) {}

// The flag is set only after Run returns, so the first run sees haveBaseline_ false and skips each
// comparison with a baseline that does not exist yet.
const RunResult& ImageSweep::Baseline() {
  if (!haveBaseline_) {
    baseline_ = Run(FaultPlan{});
    haveBaseline_ = true;
  }
  return baseline_;
}

// The order of the list matters: the sweep resumes after a crash by index, in a new process that
// builds the list again. Reordering the loops is harmless only if every process does it alike.
std::vector<FaultPlan> ImageSweep::Plans() {
  const RunResult& base = Baseline();
  std::vector<FaultPlan> plans;
  bool ntRan = false;
  for (const CallResult& c : base.calls) ntRan = ntRan || c.side == migsim::Side::NT;
  for (migsim::Side side : {migsim::Side::Win9x, migsim::Side::NT}) {
    // When the run without faults called no entry point on the NT side, no plan is made for that
    // side.
    if (side == migsim::Side::NT && !ntRan) continue;
    const SideFigures& f = base.sides[Index(side)];
    // Every position is planned twice, failing alone and failing from there on, so 2 allocations
    // give 4 plans. The operation and error fields are mere fillers for this kind.
    for (uint64_t k = 1; k <= f.allocations; ++k)
      for (bool persistent : {false, true})
        plans.push_back({FaultKind::Allocation, side, HostIoOp::MoveFile, 0, k, persistent});
    // Each counted operation is tried with three errors in two modes, so a single file move gives
    // 6 plans.
    for (HostIoOp op : {HostIoOp::MoveFile, HostIoOp::ProfileWrite, HostIoOp::RegistryWrite})
      for (uint64_t k = 1; k <= f.io[static_cast<int>(op)]; ++k)
        for (DWORD error :
             {DWORD(ERROR_DISK_FULL), DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_PATH_NOT_FOUND)})
          for (bool persistent : {false, true})
            plans.push_back({FaultKind::Io, side, op, error, k, persistent});
    for (int c = 0; c < HostCallKinds; ++c) {
      HostCall call = static_cast<HostCall>(c);
      for (uint64_t k = 1; k <= f.calls[c]; ++k)
        for (bool persistent : {false, true}) {
          FaultPlan plan{FaultKind::Call, side, HostIoOp::MoveFile, CallError(call), k,
                         persistent,      call};
          plans.push_back(plan);
        }
    }
  }
  return plans;
}

// Predicts the entry results by replaying the baseline's calls and changing just those that the
// fault is known to alter. A fault that strikes anywhere else is expected to leave the results as
// they were.
std::vector<CallResult> ImageSweep::ExpectedCalls(const FaultPlan& plan) const {
  std::vector<CallResult> expected;
  bool goOn = true;
  for (migsim::Side side : {migsim::Side::Win9x, migsim::Side::NT}) {
    if (!goOn) break;
    std::vector<CallResult> calls;
    for (const CallResult& c : baseline_.calls)
      if (c.side == side) calls.push_back(c);
    // A side without baseline calls ends the prediction, including for the side after it.
    if (calls.empty()) break;
    const SideFigures& f = baseline_.sides[Index(side)];
    // Has a meaning only for a plan with a fault. It is used below only behind the tests for a
    // matching kind and side.
    uint64_t failing = plan.k - 1;  // 0-based index of the first operation that fails
    // Whether the plan makes an operation counted in [start, end) fail.
    auto strikes = [&](uint64_t start, uint64_t end) {
      if (end <= start) return false;
      // With k = 3, failing is 2: the window [1, 3) is struck in both modes, while [3, 5) is
      // struck only by a persistent fault, since 5 > 2.
      return plan.persistent ? end > failing : failing >= start && failing < end;
    };
    bool allocations = plan.kind == FaultKind::Allocation && plan.side == side;
    bool calling = plan.kind == FaultKind::Call && plan.side == side;
    int c = static_cast<int>(plan.call);
    // Past the last entry point this answers the side's total, which closes the window of the last
    // call.
    auto callCount = [&](size_t i) {  // the module's calls before entry point i (or the end)
      return i < f.callStartCalls.size() ? f.callStartCalls[i][c] : f.calls[c];
    };
    // Allocations made before the first entry point belong to the load. If there were 4, k = 4
    // makes the load fail and k = 5 falls into a later call.
    uint64_t loadEnd = f.callStarts.empty() ? f.allocations : f.callStarts[0].second;
    // This leaves the loop over the sides, so a failed 9x load also means that no NT calls are
    // expected.
    if (allocations && failing < loadEnd) break;  // the load fails: Setup calls nothing here
    // A line of the report file whose text cannot be read at load makes the load fail.
    if (calling && plan.call == HostCall::SetupGetLineTextA && strikes(0, callCount(0))) break;
    for (size_t i = 0; i < calls.size(); ++i) {
      CallResult r = calls[i];
      // callStarts has one entry per baseline call in the same order, so index i fits both.
      // Allocations from start up to but not including end were made during this call.
      uint64_t start = f.callStarts[i].second;
      uint64_t end = i + 1 < f.callStarts.size() ? f.callStarts[i + 1].second : f.allocations;
      // Only the refusal of the call's first allocation changes its result. With start = 10, a
      // single fault must have k = 11, as k = 12 hits the second allocation and the result stays.
      // A persistent fault counts if it began at or before the first.
      if (allocations && end > start && FailsWithItsFirstAllocation(r.entryPoint) &&
          (plan.persistent ? start >= failing : start == failing))
        r.result = NotEnoughMemory;
      if (calling && strikes(callCount(i), callCount(i + 1))) {
        // The answers a failing call gives; every other failing call is silent.
        if (r.entryPoint == "QueryVersion" && plan.call == HostCall::RegOpenKeyExA)
          r.result = NotInstalled;  // the product probe finds no key: the module declines
        else if (r.entryPoint == "MigrateSystem9x" &&
                 (plan.call == HostCall::RegOpenKeyExA || plan.call == HostCall::RegQueryValueExA))
          r.result = plan.error;  // the folder probe's reason
        else if (r.entryPoint == "InitializeNT" && plan.call == HostCall::WideCharToMultiByte)
          r.result = plan.error;  // the working directory cannot be converted
      }
      // Added before the test below, because a call that is refused was still made and has to be
      // the last one in the list.
      expected.push_back(r);
      if (!Accepted(r.entryPoint, r.result)) {
        goOn = false;
        break;
      }
    }
  }
  return expected;
}

// Runs the whole upgrade on fresh copies and collects every problem instead of stopping at the
// first. The damage argument makes the run itself plant one disturbance, so that the matching
// check has something to find.
RunResult ImageSweep::Run(const FaultPlan& plan, Damage damage) {
  // Declared first and so destroyed last: the time limit also covers copying the drives and all
  // the checks.
  RunAlarm limit(runSeconds_, name_, Describe(plan));
  RunResult out;
  auto problem = [&out](const std::string& what) { out.problems.push_back(what); };

  // Numbers start again in each process, so a child that crashed can have left a folder of the
  // same name. It is removed first, or its files would count as part of this run.
  fs::path runDir = scratch_ / ("run-" + std::to_string(++runNumber_));
  fs::remove_all(runDir);
  fs::create_directories(runDir / "cwd");
  migsim::EngineRun run;
  run.image = &image_;
  run.modulePath = modulePath_;
  run.drives.codePage = image_.codePage;
  for (const migsim::DriveSpec& d : image_.drives) {
    // The engine is handed these copies in run.drives, one folder per drive letter, so each run
    // starts from the same files.
    fs::path copy = runDir / "drives" / std::string(1, d.letter);
    migsim::CopyTree(d.host, copy);
    run.drives.drives.push_back({d.letter, copy});
  }
  // Must be taken before the engine starts, as the file checks at the end compare with it.
  std::map<std::string, std::string> filesBefore = Snapshot(runDir / "drives");
  fs::path migrateInf = migsim::MigrateInfHostPath(image_, run.drives);
  std::string migrateInfRel = fs::relative(migrateInf, runDir / "drives").generic_string();
  migsim::CharWalker walker(image_.codePage);
  const std::string folderKey = migsim::FolderKeyPath;

  // A host path that the module might reach by accident is the process's own folder.
  std::error_code ec;
  fs::path savedCwd = fs::current_path(ec);
  // The current folder belongs to the whole process, so it is put back after the engine, also when
  // the engine throws.
  fs::current_path(runDir / "cwd");

  // The machine as Rehearse() describes it to the engine.
  migsim::Report report;
  report.image = name_;
  report.module = modulePath_;
  report.codePage = image_.codePage;
  report.windowsFolder = migsim::ToUtf8(image_.codePage, image_.windowsAnsi);
  report.systemRoot = migsim::ToUtf8(image_.codePage, image_.systemRootAnsi);
  report.commonTemplates = migsim::ToUtf8(image_.codePage, image_.commonTemplatesAnsi);
  report.workingDirectory = migsim::ToUtf8(image_.codePage, image_.workingDirectoryAnsi);
  for (const std::string& u : image_.usersAnsi)
    report.users.push_back(migsim::ToUtf8(image_.codePage, u));
  Registry registryBefore[2];
  std::optional<std::string> infAtLoad[2], infFormer;
  // Counts at the start of the current side. The host's counters are read as differences from
  // these, so that what came before does not shift the figures.
  uint64_t allocBase = 0, ioBase[3] = {0, 0, 0};
  std::array<uint64_t, HostCallKinds> callBase{};
  auto callsNow = [&callBase]() {
    std::array<uint64_t, HostCallKinds> n{};
    for (int c = 0; c < HostCallKinds; ++c)
      n[c] = HostCallCount(static_cast<HostCall>(c)) - callBase[c];
    return n;
  };
  int logOpensAtLoad = 0;
  bool faultArmed = false;
  void* plantedLeak = nullptr;

  migsim::EngineHooks hooks;
  // Takes the side's starting state, then arms the fault last, so that k and the side's own counts
  // begin at the same point.
  hooks.beforeLoad = [&](migsim::Side side) {
    int s = Index(side);
    registryBefore[s] = ParseRegistry(walker, HostRegistryExport(), &out.problems);
    infAtLoad[s] = ReadBytes(migrateInf);
    // A first reference for migrate.inf, which stands if the 9x side ends before Initialize9x is
    // called.
    if (side == migsim::Side::Win9x) infFormer = infAtLoad[s];
    logOpensAtLoad = HostSetupLog().opens;
    allocBase = HostAllocationCount();
    for (int op = 0; op < 3; ++op) ioBase[op] = HostIoCount(static_cast<HostIoOp>(op));
    for (int c = 0; c < HostCallKinds; ++c) callBase[c] = HostCallCount(static_cast<HostCall>(c));
    if (plan.side == side && plan.kind == FaultKind::Allocation) {
      HostFailAllocation(plan.k, plan.persistent);
      faultArmed = true;
    } else if (plan.side == side && plan.kind == FaultKind::Io) {
      HostFailIo(plan.op, plan.k, plan.error, plan.persistent);
      faultArmed = true;
    } else if (plan.side == side && plan.kind == FaultKind::Call) {
      HostFailCall(plan.call, plan.k, plan.error, plan.persistent);
      faultArmed = true;
    }
  };
  // Both lists grow together, one entry per call, because ExpectedCalls reads them with the same
  // index.
  hooks.beforeCall = [&](migsim::Side side, const char* entryPoint) {
    out.sides[Index(side)].callStarts.push_back({entryPoint, HostAllocationCount() - allocBase});
    out.sides[Index(side)].callStartCalls.push_back(callsNow());
    // Taken again right before this call, so that what was written to migrate.inf earlier counts
    // as former bytes and not as the module's work.
    if (std::string(entryPoint) == "Initialize9x") infFormer = ReadBytes(migrateInf);
  };
  hooks.sideEnded = [&](migsim::Side side) {
    int s = Index(side);
    std::string where = std::string(SideText(side)) + " side: ";
    SideFigures& f = out.sides[s];
    // The figures are read before the planted damage and the checks, whose own host calls could
    // otherwise be counted as the module's.
    f.allocations = HostAllocationCount() - allocBase;
    for (int op = 0; op < 3; ++op) f.io[op] = HostIoCount(static_cast<HostIoOp>(op)) - ioBase[op];
    f.calls = callsNow();
    // From here on host calls are made by the harness, and a fault still armed could strike them
    // instead of the module.
    HostClearAllocationFaults();
    HostClearIoFaults();
    HostClearCallFaults();
    if (faultArmed) {
      uint64_t n = plan.kind == FaultKind::Allocation ? f.allocations
                   : plan.kind == FaultKind::Io       ? f.io[static_cast<int>(plan.op)]
                                                      : f.calls[static_cast<int>(plan.call)];
      // Counts failures that really happened. With n = 10 and k = 8 a persistent fault struck 3
      // times (8, 9 and 10) and a single one once. When n is below k it was never reached and adds
      // nothing.
      if (n >= plan.k) out.faultsInjected += plan.persistent ? n - plan.k + 1 : 1;
      faultArmed = false;
    }

    // Waits until the alarm handler ends the process, so this damage does not return.
    if (damage == Damage::Hang && side == migsim::Side::Win9x)
      for (;;) pause();
    // Kept in plantedLeak so that the check below finds it held, and freed after the engine.
    // Otherwise it would show up in later runs too, as the leak checks expect a count of exactly
    // zero.
    if (damage == Damage::LeakLocalBlock && side == migsim::Side::NT)
      plantedLeak = LocalAlloc(LMEM_FIXED, 16);
    if (damage == Damage::AppendToMigrateInf && side == migsim::Side::Win9x) {
      // The text has no LF, which is what the check for a part of a line looks for.
      std::ofstream(migrateInf, std::ios::binary | std::ios::app) << "half a line";
    }
    if (damage == Damage::AddRegistryValue && side == migsim::Side::NT) {
      HKEY key;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &key) == 0) {
        // The length 2 covers the "x" and its terminator.
        RegSetValueExA(key, "Planted", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
        RegCloseKey(key);
      }
    }

    // Everything the module took is given back once it is unloaded.
    if (HostLiveHeapBlocks() != 0)
      problem("leak: " + where + std::to_string(HostLiveHeapBlocks()) + " heap blocks held");
    if (HostLiveLocalBlocks() != 0)
      problem("leak: " + where + std::to_string(HostLiveLocalBlocks()) + " local blocks held");
    if (HostOpenKeyCount() != 0)
      problem("leak: " + where + std::to_string(HostOpenKeyCount()) + " registry keys open");
    if (HostOpenFileCount() != 0)
      problem("leak: " + where + std::to_string(HostOpenFileCount()) + " files open");
    if (HostOpenInfCount() != 0)
      problem("leak: " + where + std::to_string(HostOpenInfCount()) + " INF files open");
    if (HostLoadedModuleCount() != 0) problem("leak: " + where + "the module is still loaded");
    HostSetupLogRecord log = HostSetupLog();
    if (log.open) problem(where + "the Setup log was left open");
    if (log.entries != 0) problem(where + "entries were written to the Setup log");
    const migsim::ModuleLoad& load = side == migsim::Side::Win9x ? report.load9x : report.loadNT;
    // Compared with the count from before the load, so opens by an earlier side are not held
    // against this one.
    if (!load.loaded && log.opens != logOpensAtLoad)
      problem(where + "the load failed but the Setup log was opened");

    // The registry: the old side writes nothing; the new side only values of the folder key
    // that were there, with text.
    Registry after = ParseRegistry(walker, HostRegistryExport(), &out.problems);
    const Registry& before = registryBefore[s];
    // Keys and values are compared in both directions: this pass finds what was created, the next
    // one what was deleted or changed.
    for (const auto& [key, values] : after)
      if (!before.count(key)) problem(where + "registry key created: " + key);
    for (const auto& [key, values] : before) {
      auto it = after.find(key);
      if (it == after.end()) {
        problem(where + "registry key deleted: " + key);
        continue;
      }
      for (const auto& [name, data] : it->second)
        if (!values.count(name)) problem(where + "registry value created: " + key + " " + name);
      for (const auto& [name, data] : values) {
        auto v = it->second.find(name);
        if (v == it->second.end()) {
          problem(where + "registry value deleted: " + key + " " + name);
        } else if (v->second != data) {
          // All three must hold: the new side, the folder key in any letter case, and text both
          // before and after. A text that turns into a number is reported even there.
          bool allowed = side == migsim::Side::NT && migsim::EqualNoCase(key, folderKey) &&
                         IsStringData(data) && IsStringData(v->second);
          if (!allowed)
            problem(where + "registry value changed: " + key + " " + name + " " + data + " -> " +
                    v->second);
        }
      }
    }
    // Each side that ends overwrites this, so the values of the last one remain. They feed the
    // check of the folder values after the engine.
    for (const auto& [key, values] : after)
      if (migsim::EqualNoCase(key, folderKey)) out.folderValuesAfter = values;

    // migrate.inf: its former bytes, or those and whole lines after them; the new side
    // writes nothing.
    std::optional<std::string> inf = ReadBytes(migrateInf);
    if (side == migsim::Side::Win9x) {
      if (!infFormer) {
        // With no former file, any file found now is a problem, and handledAdded stays empty.
        if (inf) problem(where + "migrate.inf appeared without Setup writing it");
      } else if (!inf) {
        problem(where + "migrate.inf is gone");
      } else if (inf->compare(0, infFormer->size(), *infFormer) != 0 ||
                 inf->size() < infFormer->size()) {
        problem(where + "migrate.inf lost or changed some of its former bytes");
      } else {
        // The former bytes are known to be a prefix here: "a\n" that became "a\nb\n" leaves "b\n".
        out.handledAdded = inf->substr(infFormer->size());
        if (!out.handledAdded.empty() && out.handledAdded.back() != '\n')
          problem(where + "migrate.inf gained a part of a line");
        // A fault may cost lines, but those that remain must be lines of the baseline in the same
        // order.
        if (haveBaseline_ && !IsSubsequence(Lines(out.handledAdded), Lines(baseline_.handledAdded)))
          problem(where + "migrate.inf gained lines the upgrade without faults does not write: " +
                  migsim::ToUtf8(image_.codePage, out.handledAdded));
      }
    } else if (inf != infAtLoad[s]) {
      // Two optionals are compared, so a file that appeared or vanished is reported here as well
      // as one with other bytes.
      problem(where + "migrate.inf was changed");
    }
  };
  run.hooks = &hooks;

  try {
    migsim::RunNativeEngine(run, &report);
  } catch (const std::exception& e) {
    // An exception becomes a problem of this run, so the clean-up below still happens and the
    // sweep can go on.
    problem(std::string("the rehearsal could not go on: ") + e.what());
  }
  // Needed a second time because an engine that throws may never reach sideEnded, and a fault left
  // armed would strike the next run.
  HostClearAllocationFaults();
  HostClearIoFaults();
  HostClearCallFaults();
  if (plantedLeak) LocalFree(plantedLeak);
  fs::current_path(savedCwd, ec);

  for (const migsim::EntryCall& c : report.calls)
    out.calls.push_back({c.side, c.entryPoint, c.result});
  // The baseline run has nothing to be compared with, so its entry results are only recorded.
  if (haveBaseline_) {
    std::vector<CallResult> expected = ExpectedCalls(plan);
    if (out.calls != expected)
      problem("entry results " + Show(out.calls) + "; expected " + Show(expected));
    // Each folder value holds its old text or the one the upgrade without faults gives it. The
    // old text is the one the new side found: NT Setup converts the registry between the sides.
    bool ntRan = report.ntSideRun;
    // The snapshot from the load of the last side that ran.
    const Registry& before = registryBefore[Index(ntRan ? migsim::Side::NT : migsim::Side::Win9x)];
    std::map<std::string, std::string> old;
    for (const auto& [key, values] : before)
      if (migsim::EqualNoCase(key, folderKey)) old = values;
    // Without an NT side the old values are compared with themselves and pass. Changes on the 9x
    // side were already reported when it ended.
    const std::map<std::string, std::string>& now = ntRan ? out.folderValuesAfter : old;
    for (const auto& [name, data] : now) {
      auto o = old.find(name);
      auto b = baseline_.folderValuesAfter.find(name);
      // Judged value by value, so a mix of old and new texts passes. This is what a fault in the
      // middle of the registry writes can leave.
      bool isOld = o != old.end() && o->second == data;
      bool isNew = b != baseline_.folderValuesAfter.end() && b->second == data;
      if (!isOld && !isNew)
        problem("folder value " + name + " holds " + migsim::ToUtf8(image_.codePage, data) +
                ", neither its old text nor its new one");
    }
  }

  // Removes the first listed file from both its new and its old place, so it is lost whether or
  // not it had been moved.
  if (damage == Damage::DeleteListedFile && !report.moves.empty()) {
    std::string ansi;
    fs::path host;
    if (migsim::ToAnsi(image_.codePage, report.moves[0].destination, &ansi) &&
        migsim::MapWindowsPath(run.drives, ansi, &host))
      fs::remove(host, ec);
    if (migsim::ToAnsi(image_.codePage, report.moves[0].source, &ansi) &&
        migsim::MapWindowsPath(run.drives, ansi, &host))
      fs::remove(host, ec);
  }

  // Files: each listed file once, in its old place or its new one, with its bytes; every other
  // file as it was; nothing new but migrate.inf and the moved files.
  std::map<std::string, std::string> filesAfter = Snapshot(runDir / "drives");
  // Paths with a rule of their own. The two general loops further down skip them; migrate.inf is
  // in from the start because sideEnded has already judged it.
  std::set<std::string> accounted = {migrateInfRel};
  // Turns a path from the report into a key of the snapshots. It answers false when the text does
  // not fit the code page or names no place on the copied drives.
  auto rel = [&](const std::string& utf8, std::string* out) {
    std::string ansi;
    fs::path host;
    if (!migsim::ToAnsi(image_.codePage, utf8, &ansi) ||
        !migsim::MapWindowsPath(run.drives, ansi, &host))
      return false;
    *out = fs::relative(host, runDir / "drives").generic_string();
    return true;
  };
  for (const migsim::FileMove& m : report.moves) {
    std::string source, destination;
    if (!rel(m.source, &source) || !rel(m.destination, &destination)) {
      problem("listed file " + m.source + " names no place on the machine");
      continue;
    }
    auto was = filesBefore.find(source);
    // Nothing is added to accounted here, so a file that turns up at such a destination is still
    // reported as having appeared.
    if (was == filesBefore.end()) continue;  // Setup listed only what it found
    accounted.insert(source);
    auto at = [&](const std::string& p) -> const std::string* {
      auto it = filesAfter.find(p);
      return it == filesAfter.end() ? nullptr : &it->second;
    };
    const std::string* nowSource = at(source);
    // Handled apart, because one file seen as both source and destination would look as if it
    // existed twice.
    if (source == destination) {
      if (!nowSource || *nowSource != was->second) problem("file lost or changed: " + m.source);
      continue;
    }
    accounted.insert(destination);
    const std::string* nowDestination = at(destination);
    auto there = filesBefore.find(destination);
    // The destination was taken before the run, so the move must not happen: both files have to
    // keep their bytes.
    if (there != filesBefore.end()) {
      if (!nowDestination || *nowDestination != there->second)
        problem("file already in place was replaced: " + m.destination);
      if (!nowSource || *nowSource != was->second) problem("file lost or changed: " + m.source);
    } else if (nowSource && nowDestination) {
      // Tested before the bytes are looked at, so a half-written copy beside an intact source is
      // reported too.
      problem("file exists twice: " + m.source + " and " + m.destination);
    } else if (!(nowSource && *nowSource == was->second) &&
               !(nowDestination && *nowDestination == was->second)) {
      problem("file lost or changed: " + m.source);
    }
  }
  // Files that no move lists must be there with the same bytes.
  for (const auto& [path, bytes] : filesBefore) {
    if (accounted.count(path)) continue;
    auto it = filesAfter.find(path);
    if (it == filesAfter.end())
      problem("file gone: " + path);
    else if (it->second != bytes)
      problem("file changed: " + path);
  }
  for (const auto& [path, bytes] : filesAfter)
    if (!filesBefore.count(path) && !accounted.count(path)) problem("file appeared: " + path);

  // Nothing outside the drives: the run folder holds the drives and the empty current folder.
  for (const auto& e : fs::directory_iterator(runDir)) {
    std::string n = e.path().filename().string();
    if (n != "drives" && n != "cwd") problem("something appeared outside the drives: " + n);
  }
  // is_empty answers false on an error, so a current folder that has been removed is reported as
  // well.
  if (!fs::is_empty(runDir / "cwd", ec)) problem("something appeared in the current folder");

  // The verdict is only passed on to the caller and adds nothing to the problems.
  migsim::Judge(&report);
  out.verdict = migsim::VerdictName(report.verdict);
  fs::remove_all(runDir, ec);
  return out;
}

}  // namespace sweep
