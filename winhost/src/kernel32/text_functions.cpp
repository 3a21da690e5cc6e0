// The kernel's text functions on byte text in the ANSI code page.
//
// Comparison: lstrcmpA and lstrcmpiA are the linguistic comparison of CompareStringA with flags
// 0 and NORM_IGNORECASE (host/ansi_chars.h, CompareLinguistic): ß equals ss, Æ equals AE. File
// and registry names are compared elsewhere, one character against one.
#include <cstring>
#include <string>

#include "host/ansi_chars.h"
#include "dlls/fail.h"
#include "dlls/resets.h"
#include "winhost/host.h"

namespace {

std::string_view View(LPCSTR s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace

WINHOST_API int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return CurrentAnsiChars().CompareLinguistic(View(a), View(b), false);
}

WINHOST_API int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return CurrentAnsiChars().CompareLinguistic(View(a), View(b), true);
}

WINHOST_API int WINAPI lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

WINHOST_API LPSTR WINAPI lstrcpyA(LPSTR dest, LPCSTR src) {
  if (dest == nullptr || src == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::memmove(dest, src, std::strlen(src) + 1);
  return dest;
}

// Copies at most count - 1 bytes and a terminator, by bytes as Windows does: a count that ends
// inside a two-byte character splits it. A negative count is no limit, as on Windows.
WINHOST_API LPSTR WINAPI lstrcpynA(LPSTR dest, LPCSTR src, int count) {
  if (dest == nullptr || src == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (count == 0) return dest;
  LPSTR d = dest;
  if (count < 0) {
    while ((*d++ = *src++) != '\0') {
    }
    return dest;
  }
  int left = count;
  while (left > 1 && *src != '\0') {
    *d++ = *src++;
    --left;
  }
  *d = '\0';
  return dest;
}

WINHOST_API LPSTR WINAPI lstrcatA(LPSTR dest, LPCSTR src) {
  if (dest == nullptr || src == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::memmove(dest + std::strlen(dest), src, std::strlen(src) + 1);
  return dest;
}

void ResetTextFunctions() {}
