// The Setup log. The stand-in keeps only a record of how it was used: how often it was opened
// and closed, with which erase flag, and how many entries went into it.
#include "dlls/fail.h"
#include "dlls/resets.h"
#include "winhost/host.h"

namespace {
HostSetupLogRecord logRecord;
}

WINHOST_API BOOL WINAPI SetupOpenLog(BOOL erase) {
  ++logRecord.opens;
  logRecord.open = true;
  logRecord.lastEraseFlag = erase != FALSE;
  if (erase) logRecord.entries = 0;
  SetLastError(NO_ERROR);
  return TRUE;
}

WINHOST_API VOID WINAPI SetupCloseLog(void) {
  ++logRecord.closes;
  logRecord.open = false;
}

void ResetSetupLog() { logRecord = HostSetupLogRecord(); }
HostSetupLogRecord HostSetupLog() { return logRecord; }
