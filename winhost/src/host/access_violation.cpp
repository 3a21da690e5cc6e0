// The end of a process that read or wrote through a bad pointer, as on Windows.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "host/internal.h"

void RaiseAccessViolation(const char* what, const void* address) {
  std::fprintf(stderr, "winhost: access violation: %s through %p\n", what, address);
  std::fflush(stderr);
  // The default action, not a handler a sanitizer or a test framework may have put in place:
  // the process ends by the signal, as an unhandled fault ends it on Windows.
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  _exit(128 + SIGSEGV);
}
