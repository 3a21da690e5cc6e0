// The registry: HKEY_LOCAL_MACHINE exported as REGEDIT4 text, and single values read.
#pragma once

#include "migcapture/runtime.h"

namespace migcapture {

// The maker's folder values (Windows, WindowsSystem, ...) live here below HKEY_LOCAL_MACHINE.
extern const char FolderKey[];
extern DWORD exportedKeys, exportedValues;

// The key at `path` (below HKEY_LOCAL_MACHINE; empty for the root) and every key below it,
// appended to `out` as REGEDIT4 text. `path` is restored when it returns.
void ExportKey(Buffer* out, Buffer* path);

// The REG_SZ or REG_EXPAND_SZ value `value` of HKEY_LOCAL_MACHINE\`subKey` into `out`.
bool ReadString(const char* subKey, const char* value, char* out, DWORD size);

}  // namespace migcapture
