// How the parts of the stand-in reach its ground floor. Not seen by the module or by tests.
// Nothing here reaches above host/: the DLL folders build on it (dlls/, kernel32/, advapi32/,
// setupapi/, user32/) and machine/ on them; tests/layout checks that host/ includes and calls
// nothing of theirs.
#pragma once

#include <string>

#include "winhost/win32.h"

// Each part of host/'s way back to an empty machine; HostResetMachine (machine/) calls them.
void ResetCodePages();
void ResetDrives();
void ResetIoFaults();
void ResetCallFaults();
void ResetModuleRanges();
void ResetPersonality();

// ---- Shared services between the parts ------------------------------------------------------
// Windows paths onto the machine's drives: ResolvePath, ResolveWindowsPath.
#include "host/drives.h"

// Consumes one operation of the given kind against the armed faults: true (with the status to
// report) when this operation is to fail.
enum class HostIoOp;
bool TakeIoFault(HostIoOp op, DWORD* error);
// Whether the deliberate breakage is armed (see HostArmBreakage).
enum class HostBreakage;
bool BreakageArmed(HostBreakage breakage);

// Consumes one call of the function against the armed call failures: true (with the status to
// report) when this call is to fail. Counts only calls whose caller (a return address) lies in
// a module loaded with LoadLibraryA (host/module_ranges.h). Used at the entry of each such
// function through WINHOST_INJECTED_FAILURE, which takes the return address of the function it
// is written in.
enum class HostCall;
bool TakeCallFault(HostCall call, const void* caller, DWORD* error);
#define WINHOST_INJECTED_FAILURE(call, error) \
  TakeCallFault(call, __builtin_return_address(0), error)

// Ends the process as an access violation does on Windows (SIGSEGV), after naming on standard
// error what was read or written through the address. For the functions that Windows lets
// fault on a bad pointer, where a quiet error would hide the caller's fault.
[[noreturn]] void RaiseAccessViolation(const char* what, const void* address);
