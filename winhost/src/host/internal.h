// How the parts of the stand-in reach each other. Not seen by the module or by tests.
#pragma once

#include <sys/types.h>

#include <string>

#include "winhost/win32.h"

// Each part's way back to an empty machine; HostResetMachine calls them all.
void ResetCodePages();
void ResetErrors();
void ResetHeap();
void ResetTextFunctions();
void ResetRegistry();
void ResetFiles();
void ResetIoFaults();
void ResetInf();
void ResetProfile();
void ResetSetupLog();
void ResetLoader();

// ---- Shared services between the parts ------------------------------------------------------
// A Windows path (absolute, drive-relative, or relative to the current directory) as the host
// path it names on the mapped drives. Existing components are matched without regard to letter
// case; a last component that does not exist keeps its case. False with ERROR_PATH_NOT_FOUND
// when a folder on the way is missing, or another status for a malformed path or one that would
// leave the drive folders. Absolute host paths ("/...") pass through unchanged.
bool ResolveWindowsPath(LPCSTR path, std::string* hostPath, DWORD* error);

// Drops the parsed INF file kept for the next open of the file with this device and inode, if
// any (the profile functions are about to write that file). Open handles keep theirs.
void ForgetKeptInf(dev_t device, ino_t inode);

// Consumes one operation of the given kind against the armed faults: true (with the status to
// report) when this operation is to fail.
enum class HostIoOp;
bool TakeIoFault(HostIoOp op, DWORD* error);
