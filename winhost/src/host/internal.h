// How the parts of the stand-in reach each other. Not seen by the module or by tests.
#pragma once

#include <string>

#include "winhost/win32.h"

// Each part's way back to an empty machine; HostResetMachine calls them all.
void ResetCodePages();
void ResetErrors();
void ResetHeap();
void ResetTextFunctions();
void ResetRegistry();
void ResetFiles();
void ResetDrives();
void ResetIoFaults();
void ResetCallFaults();
void ResetInf();
void ResetSetupLog();
void ResetLoader();
void ResetPersonality();

// ---- Shared services between the parts ------------------------------------------------------
// Windows paths onto the machine's drives: ResolvePath, ResolveWindowsPath.
#include "host/drives.h"

// How a failing function answers: the status as the last error, and the result given (FALSE,
// a count of 0 or a null pointer when none is).
template <typename T = BOOL>
T Fail(DWORD error, T result = T()) {
  SetLastError(error);
  return result;
}
// The same for a function that answers a handle: INVALID_HANDLE_VALUE.
inline HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Consumes one operation of the given kind against the armed faults: true (with the status to
// report) when this operation is to fail.
enum class HostIoOp;
bool TakeIoFault(HostIoOp op, DWORD* error);
// Whether the deliberate breakage is armed (see HostArmBreakage).
enum class HostBreakage;
bool BreakageArmed(HostBreakage breakage);

// Consumes one call of the function against the armed call failures: true (with the status to
// report) when this call is to fail. Counts only calls whose caller (a return address) lies in
// a module loaded with LoadLibraryA. Used at the entry of each such function through
// WINHOST_INJECTED_FAILURE, which takes the return address of the function it is written in.
enum class HostCall;
bool TakeCallFault(HostCall call, const void* caller, DWORD* error);
#define WINHOST_INJECTED_FAILURE(call, error) \
  TakeCallFault(call, __builtin_return_address(0), error)

// Whether the address lies in the code or data of a module loaded with LoadLibraryA.
bool LoaderIsModuleCode(const void* address);

// Ends the process as an access violation does on Windows (SIGSEGV), after naming on standard
// error what was read or written through the address. For the functions that Windows lets
// fault on a bad pointer, where a quiet error would hide the caller's fault.
[[noreturn]] void RaiseAccessViolation(const char* what, const void* address);
