// The address ranges of the modules loaded with LoadLibraryA. The loader records a module's
// ranges once it is mapped (before its load handler runs) and forgets them before it is
// unmapped; the call-fault layer asks whether a caller lies in one of them.
#pragma once

#include <cstdint>

struct link_map;

// The loaded segments of the mapped object, kept under the module's handle.
void RecordModuleRanges(uintptr_t handle, const struct link_map* map);
void ForgetModuleRanges(uintptr_t handle);
// Whether the address lies in the code or data of a module recorded above.
bool IsModuleAddress(const void* address);
