// kernel32's part of paths: the current directory functions and the lock of the file
// functions. Where a Windows path lands on the host is the machine's business (host/drives).
#include "kernel32/paths.h"

#include <cstring>

#include "dlls/fail.h"
#include "winhost/host.h"

std::recursive_mutex& FilesLock() {
  static std::recursive_mutex lock;
  return lock;
}

// ---- Current directory --------------------------------------------------------------------

WINHOST_API DWORD WINAPI GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  std::string text;
  if (!drives::CurrentDirectory(&text)) return Fail(ERROR_PATH_NOT_FOUND);
  if (bufferLength > text.size()) {
    if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
    memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
  }
  return static_cast<DWORD>(text.size() + 1);
}

WINHOST_API BOOL WINAPI SetCurrentDirectoryA(LPCSTR pathName) {
  DWORD error = 0;
  if (drives::SetCurrentDirectory(pathName, &error)) return TRUE;
  return Fail(error);
}
