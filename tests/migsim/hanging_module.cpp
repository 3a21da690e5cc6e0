// A module whose every entry point waits for ever: a rehearsal of it never ends by itself, as
// one of a module that hangs would not. For the time limit of a run over many images. Each
// entry point has the module's own signature: a call through a pointer of another type is
// undefined (and the sanitizer build stops on it).
#include <unistd.h>

#include "entry/entry_points.h"

namespace {
[[noreturn]] void Hang() {
  for (;;) pause();
}
}  // namespace

extern "C" {
MIGRATE_EXPORT LONG CALLBACK QueryVersion(LPCSTR*, UINT*, INT**, LPCSTR*, VENDORINFO**) { Hang(); }
MIGRATE_EXPORT LONG CALLBACK Initialize9x(LPCSTR, LPCSTR, LPCSTR) { Hang(); }
MIGRATE_EXPORT LONG CALLBACK MigrateUser9x(HWND, LPCSTR, HKEY, LPCSTR, LPVOID) { Hang(); }
MIGRATE_EXPORT LONG CALLBACK MigrateSystem9x(HWND, LPCSTR, LPVOID) { Hang(); }
MIGRATE_EXPORT LONG CALLBACK InitializeNT(LPCWSTR, LPCWSTR, LPVOID) { Hang(); }
MIGRATE_EXPORT LONG CALLBACK MigrateUserNT(HINF, HKEY, LPCWSTR, LPVOID) { Hang(); }
MIGRATE_EXPORT LONG CALLBACK MigrateSystemNT(HINF, LPVOID) { Hang(); }
}
