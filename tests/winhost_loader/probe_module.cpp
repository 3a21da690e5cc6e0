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
  HANDLE out =
      CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

#if !defined(_WIN32)
// One call of the stand-in function numbered as HostCall numbers it, made from a loaded module
// (the calls the stand-in can make fail). The INF calls read ".\probe.inf", the registry calls
// HKLM\SOFTWARE\Probe "Value". Answers 0 when that call succeeded, else its status (the last
// error, or the registry call's result); 0xFFFFFFFF when a step before it failed.
PROBE_EXPORT DWORD ProbeCallOnce(int which) {
  constexpr DWORD Before = 0xFFFFFFFF;
  SetLastError(0);
  char narrow[8] = {};
  WCHAR wide[8] = {};
  switch (which) {
    case 0: {
      const WCHAR a[] = {'a', 0};
      return WideCharToMultiByte(CP_ACP, 0, a, -1, narrow, 8, nullptr, nullptr) > 0
                 ? 0
                 : GetLastError();
    }
    case 1: return MultiByteToWideChar(CP_ACP, 0, "a", -1, wide, 8) > 0 ? 0 : GetLastError();
    case 2: {
      CPINFO info;
      return GetCPInfo(1252, &info) ? 0 : GetLastError();
    }
    case 3: return LCMapStringA(0x409, LCMAP_LOWERCASE, "A", 1, narrow, 8) > 0 ? 0 : GetLastError();
    case 4: {
      WORD types[2] = {};
      return GetStringTypeA(0x409, CT_CTYPE1, "A", 1, types) ? 0 : GetLastError();
    }
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: {
      HINF inf = SetupOpenInfFileA(".\\probe.inf", nullptr, INF_STYLE_WIN4, nullptr);
      if (inf == INVALID_HANDLE_VALUE) return which == 5 ? GetLastError() : Before;
      if (which == 5) {
        SetupCloseInfFile(inf);
        return 0;
      }
      INFCONTEXT line;
      DWORD result = Before;
      if (!SetupFindFirstLineA(inf, "Version", nullptr, &line)) {
        if (which == 6) result = GetLastError();
      } else if (which == 6) {
        result = 0;
      } else if (which == 7) {
        result = SetupFindNextLine(&line, &line) ? 0 : GetLastError();
      } else if (which == 8) {
        char field[64];
        result = SetupGetStringFieldA(&line, 0, field, sizeof field, nullptr) ? 0 : GetLastError();
      } else {
        char text[64];
        result = SetupGetLineTextA(&line, nullptr, nullptr, nullptr, text, sizeof text, nullptr)
                     ? 0
                     : GetLastError();
      }
      SetupCloseInfFile(inf);
      return result;
    }
    case 10:
    case 11: {
      HKEY key;
      LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe", 0, KEY_READ, &key);
      if (which == 10) {
        if (status == ERROR_SUCCESS) RegCloseKey(key);
        return static_cast<DWORD>(status);
      }
      if (status != ERROR_SUCCESS) return Before;
      char data[16];
      DWORD type = 0, size = sizeof data;
      status = RegQueryValueExA(key, "Value", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
      RegCloseKey(key);
      return static_cast<DWORD>(status);
    }
    default: return Before;
  }
}
#endif
