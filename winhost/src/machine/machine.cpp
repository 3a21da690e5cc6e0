// The whole machine back to empty: the top floor of the stand-in, the one part that knows
// every other. The loader goes first: it detaches the modules while everything they may call
// still stands.
#include "dlls/resets.h"
#include "host/cache.h"
#include "host/internal.h"
#include "winhost/host.h"

void HostResetMachine() {
  ResetLoader();
  ResetSetupLog();
  ResetInf();
  ResetIoFaults();
  ResetCallFaults();
  ResetModuleRanges();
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
