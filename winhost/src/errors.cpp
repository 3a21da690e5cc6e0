// Placeholder: replaced by the real implementation.
#include "internal.h"
#include "winhost/host.h"

WINHOST_API DWORD WINAPI GetLastError(void) {
  return {};
}

WINHOST_API VOID WINAPI SetLastError(DWORD errorCode) {

}
void ResetErrors() {}
