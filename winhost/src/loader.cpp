// Placeholder: replaced by the real implementation.
#include "internal.h"
#include "winhost/host.h"

// Each call here returns null or zero without reading its arguments or setting the last error; no
// module is recorded, so both counts stay 0.
WINHOST_API HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
  return {};
}

WINHOST_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  return {};
}

WINHOST_API BOOL WINAPI FreeLibrary(HMODULE module) {
  return {};
}

WINHOST_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE module) {
  return {};
}
void ResetLoader() {}
int HostLoadedModuleCount() { return 0; }
int HostModuleLoadCount() { return 0; }
