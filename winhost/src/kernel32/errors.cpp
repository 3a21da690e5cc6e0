// The thread's last-error value.
#include "dlls/fail.h"
#include "dlls/resets.h"
#include "winhost/host.h"

namespace {
thread_local DWORD lastError = 0;
}

WINHOST_API DWORD WINAPI GetLastError(void) { return lastError; }

WINHOST_API VOID WINAPI SetLastError(DWORD errorCode) { lastError = errorCode; }

// Only the calling thread's value is reset: the tests and the module run on one thread.
void ResetErrors() { lastError = 0; }
