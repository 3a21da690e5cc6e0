// Placeholder: replaced by the real implementation.
#include "internal.h"
#include "winhost/host.h"

WINHOST_API BOOL WINAPI SetupOpenLog(BOOL erase) {
  return {};
}

WINHOST_API VOID WINAPI SetupCloseLog(void) {

}
void ResetSetupLog() {}
HostSetupLogRecord HostSetupLog() { return {}; }
