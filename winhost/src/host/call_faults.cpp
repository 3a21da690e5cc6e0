// Injected call failures: a test arms the k-th call of one of the national-language, INF or
// registry-reading functions to fail with a chosen status. Only calls made by a module loaded
// with LoadLibraryA count and fail, so that what the host program itself calls (Setup's part
// of a rehearsal, a test's own checks) never takes a fault meant for the module.
#include <mutex>

#include "host/fault_plan.h"
#include "host/internal.h"
#include "host/module_ranges.h"
#include "winhost/host.h"

namespace {

struct CallFaultState {
  std::mutex lock;
  FaultPlan plans[HostCallKinds];  // counting the module's calls of each function
};

CallFaultState& State() {
  static CallFaultState state;
  return state;
}

int Index(HostCall call) {
  int i = static_cast<int>(call);
  return (i >= 0 && i < HostCallKinds) ? i : -1;
}

}  // namespace

const char* HostCallName(HostCall call) {
  switch (call) {
    case HostCall::WideCharToMultiByte: return "WideCharToMultiByte";
    case HostCall::MultiByteToWideChar: return "MultiByteToWideChar";
    case HostCall::GetCPInfo: return "GetCPInfo";
    case HostCall::LCMapStringA: return "LCMapStringA";
    case HostCall::GetStringTypeA: return "GetStringTypeA";
    case HostCall::SetupOpenInfFileA: return "SetupOpenInfFileA";
    case HostCall::SetupFindFirstLineA: return "SetupFindFirstLineA";
    case HostCall::SetupFindNextLine: return "SetupFindNextLine";
    case HostCall::SetupGetStringFieldA: return "SetupGetStringFieldA";
    case HostCall::SetupGetLineTextA: return "SetupGetLineTextA";
    case HostCall::RegOpenKeyExA: return "RegOpenKeyExA";
    case HostCall::RegQueryValueExA: return "RegQueryValueExA";
  }
  return "?";
}

void HostFailCall(HostCall call, uint64_t k, DWORD error, bool persistent) {
  int i = Index(call);
  if (i < 0) return;
  CallFaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.plans[i].Arm(k, error, persistent);
}

void HostClearCallFaults() {
  CallFaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  for (FaultPlan& plan : st.plans) plan.Disarm();
}

uint64_t HostCallCount(HostCall call) {
  int i = Index(call);
  if (i < 0) return 0;
  CallFaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.plans[i].count;
}

bool TakeCallFault(HostCall call, const void* caller, DWORD* error) {
  int i = Index(call);
  if (i < 0 || !IsModuleAddress(caller)) return false;
  CallFaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  FaultPlan& plan = st.plans[i];
  if (!plan.Strike()) return false;
  *error = plan.error;
  return true;
}

void ResetCallFaults() {
  CallFaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  for (FaultPlan& plan : st.plans) plan = FaultPlan();
}
