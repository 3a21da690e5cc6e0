// A small module for testing the loader on its own: it records its load notifications in
// ".\probe-events.txt" (through the platform's file functions, so the record survives the
// module), and keeps some static state that a fresh load must find at its initial values.
// Built as is, and with PROBE_REFUSE as a module whose load handler refuses the attach.
#include <string>

#include "platform/platform.h"

#if defined(_WIN32)
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#define PROBE_HANDLER extern "C"
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#define PROBE_HANDLER extern "C" __attribute__((visibility("default")))
#endif

namespace {

int constructed = 0;
struct Constructor {
  Constructor() { constructed = 1; }
} constructor;  // a static initialiser: part of the runtime support set up before attach

int attaches = 0;
int detaches = 0;
int bumps = 0;
int constructedAtAttach = -1;
int reservedWasNull = -1;
HINSTANCE instanceAtAttach = nullptr;

void Record(const char* event) {
  const char* name = ".\\probe-events.txt";
  std::string content;
  HANDLE in = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in != INVALID_HANDLE_VALUE) {
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
    CloseHandle(in);
  }
  content += event;
  content += '\n';
  HANDLE out = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(out);
}

}  // namespace

PROBE_HANDLER BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    ++attaches;
    constructedAtAttach = constructed;
    reservedWasNull = reserved == nullptr;
    instanceAtAttach = instance;
    DisableThreadLibraryCalls(instance);
    Record("attach");
#if defined(PROBE_REFUSE)
    return FALSE;
#endif
  } else if (reason == DLL_PROCESS_DETACH) {
    ++detaches;
    Record("detach");
  }
  return TRUE;
}

PROBE_EXPORT int ProbeAttaches() { return attaches; }
PROBE_EXPORT int ProbeDetaches() { return detaches; }
PROBE_EXPORT int ProbeBump() { return ++bumps; }
PROBE_EXPORT int ProbeConstructedAtAttach() { return constructedAtAttach; }
PROBE_EXPORT int ProbeReservedWasNull() { return reservedWasNull; }
PROBE_EXPORT void* ProbeInstance() { return instanceAtAttach; }
