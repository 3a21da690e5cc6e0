// The probe modules as the platform's loader sees them, and a scratch folder that is the
// current directory, where the probes record their load notifications.
#pragma once

#include <string>

#include "support/test_platform.h"
#include "winhost_files/scratch_drive.h"

template <typename T>
T ProbeFunction(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

typedef int (*ProbeCounter)();
typedef void* (*ProbePointer)();

class ProbeWorld : public ScratchDrive {
 protected:
  ProbeWorld() : ScratchDrive("loader") {}

  void SetUp() override {
    ScratchDrive::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  }

  // The notifications recorded so far, one word a line.
  std::string Events() {
    std::string events = ReadWholeFile(At("probe-events.txt"));
    return events == "<missing>" ? std::string() : events;
  }

  static int Call(HMODULE module, const char* name) {
    ProbeCounter f = ProbeFunction<ProbeCounter>(module, name);
    return f ? f() : -1000;
  }

  // The built probes, as the loader takes them.
  const std::string probe = LoadablePath(PROBE_PATH);
  const std::string refusing = LoadablePath(PROBE_REFUSE_PATH);
};
