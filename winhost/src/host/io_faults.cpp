// Injected I/O faults: a test arms the k-th operation of a kind to fail with a chosen status,
// and the part of the stand-in that performs that kind of operation consumes one count per
// operation through TakeIoFault. The deliberate breakage is armed here too, and looked at by
// the part it breaks through BreakageArmed.
#include <mutex>

#include "host/internal.h"
#include "winhost/host.h"

namespace {

struct FaultPlan {
  uint64_t count = 0;     // operations of the kind seen since the last reset
  uint64_t failAt = 0;    // 0: none armed; else the count at which the fault strikes
  bool persistent = false;
  DWORD error = 0;
};

constexpr int KindCount = 3;

struct FaultState {
  std::mutex lock;
  FaultPlan plans[KindCount];
  bool moveFileReplaces = false;
};

FaultState& State() {
  static FaultState state;
  return state;
}

int Index(HostIoOp op) {
  int i = static_cast<int>(op);
  return (i >= 0 && i < KindCount) ? i : -1;
}

}  // namespace

void HostFailIo(HostIoOp op, uint64_t k, DWORD error, bool persistent) {
  int i = Index(op);
  if (i < 0) return;
  FaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  FaultPlan& plan = st.plans[i];
  // k = 0 names no operation: it leaves nothing armed.
  plan.failAt = k ? plan.count + k : 0;
  plan.persistent = persistent;
  plan.error = error;
}

void HostClearIoFaults() {
  FaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  for (FaultPlan& plan : st.plans) {
    plan.failAt = 0;
    plan.persistent = false;
    plan.error = 0;
  }
  st.moveFileReplaces = false;
}

void HostArmBreakage(HostBreakage breakage, bool armed) {
  FaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  if (breakage == HostBreakage::MoveFileReplaces) st.moveFileReplaces = armed;
}

bool BreakageArmed(HostBreakage breakage) {
  FaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return breakage == HostBreakage::MoveFileReplaces && st.moveFileReplaces;
}

uint64_t HostIoCount(HostIoOp op) {
  int i = Index(op);
  if (i < 0) return 0;
  FaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.plans[i].count;
}

bool TakeIoFault(HostIoOp op, DWORD* error) {
  int i = Index(op);
  if (i < 0) return false;
  FaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  FaultPlan& plan = st.plans[i];
  ++plan.count;
  if (!plan.failAt) return false;
  bool strikes = plan.count == plan.failAt || (plan.persistent && plan.count > plan.failAt);
  if (!strikes) return false;
  if (error) *error = plan.error;
  if (!plan.persistent) plan.failAt = 0;
  return true;
}

void ResetIoFaults() {
  FaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  for (FaultPlan& plan : st.plans) plan = FaultPlan();
  st.moveFileReplaces = false;
}
