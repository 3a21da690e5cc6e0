// Placeholder: replaced by the real implementation.
#include "internal.h"
#include "winhost/host.h"

// Every registry call here returns 0, which is ERROR_SUCCESS, without looking at its arguments or
// writing through its pointers, so a caller's handle, size and data variables keep the values they
// had. No key or value is held between calls, which is why the resets are empty and the open key
// count is 0.
WINHOST_API LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  return {};
}

WINHOST_API LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  return {};
}

WINHOST_API LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  return {};
}

WINHOST_API LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize) {
  return {};
}

WINHOST_API LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName) {
  return {};
}

WINHOST_API LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  return {};
}

// Returns 0 for each index, never ERROR_NO_MORE_ITEMS, the code that ends an enumeration loop.
WINHOST_API LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass, LPDWORD classSize, PFILETIME lastWriteTime) {
  return {};
}

WINHOST_API LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  return {};
}

WINHOST_API LONG WINAPI RegCloseKey(HKEY key) {
  return {};
}
void ResetRegistry() {}
void HostRegistryClear() {}
// False is the answer for any text, even empty, and the string pointer is not written through.
bool HostRegistryImport(const std::string&, std::string*) { return false; }
std::string HostRegistryExport() { return {}; }
bool HostSetKeyAccess(const char*, bool, bool) { return false; }
int HostOpenKeyCount() { return 0; }
