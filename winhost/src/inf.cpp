// Placeholder: replaced by the real implementation.
#include "internal.h"
#include "winhost/host.h"

WINHOST_API HINF WINAPI SetupOpenInfFileA(PCSTR fileName, PCSTR infClass, DWORD infStyle, PUINT errorLine) {
  return INVALID_HANDLE_VALUE;
}

WINHOST_API VOID WINAPI SetupCloseInfFile(HINF inf) {

}

WINHOST_API BOOL WINAPI SetupFindFirstLineA(HINF inf, PCSTR section, PCSTR key, PINFCONTEXT context) {
  return {};
}

WINHOST_API BOOL WINAPI SetupFindNextLine(PINFCONTEXT contextIn, PINFCONTEXT contextOut) {
  return {};
}

WINHOST_API BOOL WINAPI SetupFindNextMatchLineA(PINFCONTEXT contextIn, PCSTR key, PINFCONTEXT contextOut) {
  return {};
}

WINHOST_API DWORD WINAPI SetupGetFieldCount(PINFCONTEXT context) {
  return {};
}

WINHOST_API BOOL WINAPI SetupGetStringFieldA(PINFCONTEXT context, DWORD fieldIndex, PSTR returnBuffer, DWORD returnBufferSize, PDWORD requiredSize) {
  return {};
}

WINHOST_API BOOL WINAPI SetupGetLineTextA(PINFCONTEXT context, HINF inf, PCSTR section, PCSTR key, PSTR returnBuffer, DWORD returnBufferSize, PDWORD requiredSize) {
  return {};
}
void ResetInf() {}
