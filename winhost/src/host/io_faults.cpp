// Injected I/O faults: a test arms the k-th operation of a kind to fail with a chosen status,
// and the part of the stand-in that performs that kind of operation consumes one count per
// operation through TakeIoFault. The deliberate breakage is armed here too, and looked at by
// the part it breaks through BreakageArmed.
#include <mutex>

#include "host/fault_plan.h"
#include "host/internal.h"
#include "winhost/host.h"

namespace {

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
  st.plans[i].Arm(k, error, persistent);
}

void HostClearIoFaults() {
  FaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  for (FaultPlan& plan : st.plans) plan.Disarm();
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
  if (!plan.Strike()) return false;
  if (error) *error = plan.error;
  return true;
}

void ResetIoFaults() {
  FaultState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  for (FaultPlan& plan : st.plans) plan = FaultPlan();
  st.moveFileReplaces = false;
}
