#include "host/cache.h"
#include "host/internal.h"
#include "winhost/host.h"

void HostResetMachine() {
  ResetLoader();
  ResetSetupLog();
  ResetInf();
  ResetIoFaults();
  ResetCallFaults();
  ResetFiles();
  ResetDrives();
  ResetRegistry();
  ResetTextFunctions();
  ResetHeap();
  ResetCodePages();
  ResetErrors();
  ResetPersonality();
  // Whatever was kept of the former machine's disk; whether caching is on stays as set.
  cache::DropAll();
}
