// Placeholder: replaced by the real implementation.
#include "internal.h"
#include "winhost/host.h"

// Both calls return 0 and touch no file; the read writes nothing to its buffer, neither
// defaultValue nor a terminator.
WINHOST_API BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  return {};
}

WINHOST_API DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size, LPCSTR fileName) {
  return {};
}
void ResetProfile() {}
