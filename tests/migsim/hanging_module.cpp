// A module whose every entry point waits for ever: a rehearsal of it never ends by itself, as
// one of a module that hangs would not. For the time limit of a run over many images. The
// entry points have the module's own types, so that a host calls them as it calls the module's.
#include <unistd.h>

#include "entry/entry_points.h"

namespace {

[[noreturn]] LONG Hang() {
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
