// The probe modules as the platform's loader sees them, and a scratch folder that is the
// current directory, where the probes record their load notifications.
#pragma once

#include <string>

#include "winhost_files/scratch_folder.h"

// A built probe's path: a host path natively, its Z: path under Wine.
inline std::string ProbeFile(const char* builtPath) {
  std::string path = builtPath;
#if defined(_WIN32)
  for (char& c : path)
    if (c == '/') c = '\\';
  path = "Z:" + path;
#endif
  return path;
}

template <typename T>
T ProbeFunction(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

typedef int (*ProbeCounter)();
typedef void* (*ProbePointer)();

class ProbeWorld : public ScratchFolder {
 protected:
  ProbeWorld() : ScratchFolder("loader") {}

  void SetUp() override {
    ScratchFolder::SetUp();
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

  const std::string probe = ProbeFile(PROBE_PATH);
  const std::string refusing = ProbeFile(PROBE_REFUSE_PATH);
};
