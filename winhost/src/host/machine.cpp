#include "host/internal.h"
#include "winhost/host.h"

void HostResetMachine() {
  ResetLoader();
  ResetSetupLog();
  ResetInf();
  ResetProfile();
  ResetIoFaults();
  ResetFiles();
  ResetRegistry();
  ResetTextFunctions();
  ResetHeap();
  ResetNls();
  ResetErrors();
}
