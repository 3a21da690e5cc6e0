// The seven entry points of a loaded module, found by name, for the programs and tests that
// host it (natively through the stand-in loader, on Windows through the system's). Header only:
// setuphost.exe, migsim and the tests each compile it in their own build.
#pragma once

#include <string>
#include <vector>

#include "platform/migration_interface.h"

struct ModuleEntryPoints {
  QueryVersionProc queryVersion = nullptr;
  Initialize9xProc initialize9x = nullptr;
  MigrateUser9xProc migrateUser9x = nullptr;
  MigrateSystem9xProc migrateSystem9x = nullptr;
  InitializeNTProc initializeNT = nullptr;
  MigrateUserNTProc migrateUserNT = nullptr;
  MigrateSystemNTProc migrateSystemNT = nullptr;
};

namespace entry_table_detail {

template <typename Proc>
void Find(HMODULE module, const char* name, Proc* proc, std::vector<std::string>* absent) {
  // Through the generic function pointer type, which any function pointer converts to.
  *proc = reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  if (!*proc) absent->push_back(name);
}

}  // namespace entry_table_detail

// Fills every field of `entries` with the export of that name, null where the module has none,
// and appends the names not found to `missing` (when given) in the order of the record. True
// when the module exports all seven.
inline bool ResolveEntryPoints(HMODULE module, ModuleEntryPoints* entries,
                               std::vector<std::string>* missing = nullptr) {
  std::vector<std::string> absent;
  entry_table_detail::Find(module, "QueryVersion", &entries->queryVersion, &absent);
  entry_table_detail::Find(module, "Initialize9x", &entries->initialize9x, &absent);
  entry_table_detail::Find(module, "MigrateUser9x", &entries->migrateUser9x, &absent);
  entry_table_detail::Find(module, "MigrateSystem9x", &entries->migrateSystem9x, &absent);
  entry_table_detail::Find(module, "InitializeNT", &entries->initializeNT, &absent);
  entry_table_detail::Find(module, "MigrateUserNT", &entries->migrateUserNT, &absent);
  entry_table_detail::Find(module, "MigrateSystemNT", &entries->migrateSystemNT, &absent);
  bool all = absent.empty();
  if (missing) missing->insert(missing->end(), absent.begin(), absent.end());
  return all;
}
