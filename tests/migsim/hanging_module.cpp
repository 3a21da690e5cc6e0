// A module whose every entry point waits for ever: a rehearsal of it never ends by itself, as
// one of a module that hangs would not. For the time limit of a run over many images.
#include <unistd.h>

#define HANG(name)                                                                          \
  extern "C" __attribute__((visibility("default"))) long name(void*, void*, void*, void*) { \
    for (;;) pause();                                                                       \
  }

HANG(QueryVersion)
HANG(Initialize9x)
HANG(MigrateUser9x)
HANG(MigrateSystem9x)
HANG(InitializeNT)
HANG(MigrateUserNT)
HANG(MigrateSystemNT)
