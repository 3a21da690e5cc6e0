// One armed fault of the fault layer: the k-th operation of a kind from now fails with a chosen
// status, and with persistent every later one too. Allocation faults (the heap), I/O faults
// (io_faults) and call faults (call_faults) each keep one plan per kind of operation and ask
// Strike once per operation; the caller holds its own lock around every use.
#pragma once

#include <cstdint>

#include "winhost/win32.h"

struct FaultPlan {
  uint64_t count = 0;   // operations of the kind seen since the last reset
  uint64_t failAt = 0;  // 0: none armed; else the count at which the fault strikes
  bool persistent = false;
  DWORD error = 0;

  // k = 0 names no operation: it leaves nothing armed.
  void Arm(uint64_t k, DWORD status, bool always) {
    failAt = k ? count + k : 0;
    persistent = always;
    error = status;
  }
  // Nothing armed; the count goes on.
  void Disarm() { Arm(0, 0, false); }
  // Counts one operation: true when it is to fail (with error as its status). A fault that is
  // not persistent strikes once and is then disarmed.
  bool Strike() {
    ++count;
    if (!failAt) return false;
    bool strikes = count == failAt || (persistent && count > failAt);
    if (strikes && !persistent) failAt = 0;
    return strikes;
  }
};
