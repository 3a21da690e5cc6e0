// The stand-in platform's own controls: what a test or the rehearsal tool uses to build a
// simulated machine, inject faults and inspect what the module left behind. None of this is
// Windows API; the module never includes this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winhost/win32.h"

#define WINHOST_HOST __attribute__((visibility("default")))

// ---- The whole machine ----------------------------------------------------------------------
// Back to an empty machine: empty registry, no drives, current directory unset, code page 1252,
// the NT personality, no faults armed, counters and Setup log record cleared, last error 0.
WINHOST_HOST void HostResetMachine();

// ---- Who changes the machine while it runs ------------------------------------------------
// The simulated machine's drives and registry belong to the stand-in. While a module runs, only
// the stand-in's own functions change them, and the stand-in keeps what it has read of the disk
// (folder names, parsed profile and INF files) up to date with its own changes. A host program
// that changes a drive folder behind the stand-in's back (a test that writes a file with POSIX
// calls, the rehearsal's Setup part, the fault sweep) either does it through the stand-in's own
// functions or announces it with one call to HostMachineChanged before the module's next call;
// after that every call looks at the disk afresh. A change neither made nor announced that way
// may go unseen while caching is on; nothing watches the disk.
WINHOST_HOST void HostMachineChanged();

// Caching on (the default) or off. Off, every call reads the disk: no change can go unseen, and
// the suites run in both modes to show that no kept entry goes stale. Turning it either way
// drops everything kept. WINHOST_CACHING=0 in the environment turns it off from the start.
WINHOST_HOST void HostSetCaching(bool enabled);
WINHOST_HOST bool HostCachingEnabled();

// ---- Which Windows the machine is --------------------------------------------------------
// Windows 95/98/Me or the NT family (Windows 2000/XP); docs/personalities.md lists what differs.
// The default, and the personality after HostResetMachine, is NT. Setting it changes no stored
// data: an NT machine's registry text is converted as it is set.
enum class HostPersonality { Windows9x, WindowsNT };
WINHOST_HOST void HostSetPersonality(HostPersonality personality);
WINHOST_HOST HostPersonality HostGetPersonality();
// What NT Setup does to the old machine when it upgrades it: the personality becomes NT and
// every text value of the registry is converted into the NT form through the ANSI code page
// (so that RegQueryValueExA then gives what it would give on the upgraded machine).
WINHOST_HOST void HostUpgradeToNt();

// ---- National-language services -------------------------------------------------------------
// The ANSI code page that GetACP reports. False (and no change) for a page the conversion
// library cannot serve.
WINHOST_HOST bool HostSetAnsiCodePage(UINT codePage);
WINHOST_HOST bool HostIsCodePageSupported(UINT codePage);
// Text in the code page, decoded to UTF-8 (for reports); bytes that do not decode become U+FFFD.
WINHOST_HOST std::string HostDecodeToUtf8(UINT codePage, const std::string& bytes);
// UTF-8 encoded into the code page; false when a character has no form there.
WINHOST_HOST bool HostEncodeFromUtf8(UINT codePage, const std::string& utf8, std::string* bytes);

// ---- Registry (HKEY_LOCAL_MACHINE) ----------------------------------------------------------
WINHOST_HOST void HostRegistryClear();
// Imports REGEDIT4 text (bytes in the ANSI code page). On a malformed file nothing changes and
// *error says "line N: what is wrong".
WINHOST_HOST bool HostRegistryImport(const std::string& text, std::string* error);
// The whole of HKEY_LOCAL_MACHINE as REGEDIT4 text, keys in a stable order.
WINHOST_HOST std::string HostRegistryExport();
// Marks a key (path below HKEY_LOCAL_MACHINE) as not readable or not writable by the caller:
// opening it with rights it lacks answers ERROR_ACCESS_DENIED. False if the key is missing.
WINHOST_HOST bool HostSetKeyAccess(const char* subKey, bool readable, bool writable);
// Comparisons of key or value names the registry has made since the last reset: shows that a
// key finds a name without a walk over its siblings.
WINHOST_HOST uint64_t HostRegistryNameComparisons();
// Registry handles currently open.
WINHOST_HOST int HostOpenKeyCount();

// ---- Memory ---------------------------------------------------------------------------------
// Blocks currently held from HeapAlloc and from LocalAlloc.
WINHOST_HOST size_t HostLiveHeapBlocks();
// The most bytes held at once in HeapAlloc and LocalAlloc blocks since the last reset: the
// module's own live heap at its peak, which benchmarks take off a process's peak memory.
WINHOST_HOST size_t HostPeakHeapBytes();
WINHOST_HOST size_t HostLiveLocalBlocks();
// Allocations made (HeapAlloc and LocalAlloc together) since the last reset.
WINHOST_HOST uint64_t HostAllocationCount();
// Makes the k-th allocation from now (1-based) fail; with persistent, also every one after it.
// A failed allocation sets the last error to ERROR_NOT_ENOUGH_MEMORY.
WINHOST_HOST void HostFailAllocation(uint64_t k, bool persistent);
WINHOST_HOST void HostClearAllocationFaults();

// ---- Files ----------------------------------------------------------------------------------
// Drive letter to host folder. Paths of that drive resolve inside the folder only.
WINHOST_HOST bool HostMapDrive(char letter, const std::string& hostFolder);
WINHOST_HOST void HostUnmapDrives();
// The host path that a Windows path names (existing components matched without regard to
// letter case; names on disk are UTF-8); false when it lies on no mapped drive or is malformed.
WINHOST_HOST bool HostResolvePath(const char* windowsPath, std::string* hostPath);
// File handles currently open from CreateFileA.
WINHOST_HOST int HostOpenFileCount();

// ---- Injected I/O faults --------------------------------------------------------------------
enum class HostIoOp { MoveFile, ProfileWrite, RegistryWrite };
// The k-th operation of that kind from now (1-based) fails with the given status; with
// persistent, every later one too. ProfileWrite faults strike mid-write: the former file stays.
WINHOST_HOST void HostFailIo(HostIoOp op, uint64_t k, DWORD error, bool persistent);
WINHOST_HOST void HostClearIoFaults();
WINHOST_HOST uint64_t HostIoCount(HostIoOp op);

// ---- Injected call failures ----------------------------------------------------------------
// The functions below can be made to fail as Windows may make them fail (out of memory, a
// file or key it cannot reach). Only calls made by a module loaded with LoadLibraryA are
// counted and can fail (the caller's return address lies in the module): the host program's
// own calls, Setup's part of a rehearsal among them, never take a fault meant for the module.
// A failing call changes nothing and writes no output: the NLS and INF functions return 0,
// FALSE or INVALID_HANDLE_VALUE with the status as last error, the registry functions return
// the status.
enum class HostCall {
  WideCharToMultiByte,
  MultiByteToWideChar,
  GetCPInfo,
  LCMapStringA,
  GetStringTypeA,
  SetupOpenInfFileA,
  SetupFindFirstLineA,
  SetupFindNextLine,
  SetupGetStringFieldA,
  SetupGetLineTextA,
  RegOpenKeyExA,
  RegQueryValueExA,
};
constexpr int HostCallKinds = 12;
WINHOST_HOST const char* HostCallName(HostCall call);
// The module's k-th call of the function from now (1-based) fails with the status; with
// persistent, every later one too.
WINHOST_HOST void HostFailCall(HostCall call, uint64_t k, DWORD error, bool persistent);
WINHOST_HOST void HostClearCallFaults();
// The module's calls of the function since the last reset.
WINHOST_HOST uint64_t HostCallCount(HostCall call);

// ---- Deliberate breakage, for tests of the engine comparison only ---------------------------
// Wrong behaviour that Windows never shows, armed in the fault layer like a fault:
// MoveFileReplaces makes MoveFileA replace an existing file of the destination name instead of
// failing. Nothing but a test that proves `migsim compare` catches a wrong stand-in may arm it
// (migsim does on each machine it sets up when MIGSIM_TEST_BREAK_MOVEFILE_REPLACE=1 is set).
// HostClearIoFaults and HostResetMachine disarm it.
enum class HostBreakage { MoveFileReplaces };
WINHOST_HOST void HostArmBreakage(HostBreakage breakage, bool armed);

// ---- INF files ----------------------------------------------------------------------------
// INF handles opened with SetupOpenInfFileA and not yet closed.
WINHOST_HOST int HostOpenInfCount();

// ---- Setup log ------------------------------------------------------------------------------
struct HostSetupLogRecord {
  int opens = 0;
  int closes = 0;
  int entries = 0;  // entries written (the stand-in offers no way to write one)
  bool open = false;
  bool lastEraseFlag = false;
};
WINHOST_HOST HostSetupLogRecord HostSetupLog();

// ---- Loader ---------------------------------------------------------------------------------
// Modules currently loaded through LoadLibraryA, and loads made since the last reset.
WINHOST_HOST int HostLoadedModuleCount();
// A load counts when the module was brought in and its load handler ran, whatever the handler
// answered; a repeated LoadLibraryA of a module already loaded only adds a reference.
WINHOST_HOST int HostModuleLoadCount();
// Whether the loaded module has called DisableThreadLibraryCalls (false for a handle that
// names no loaded module), and how many such calls succeeded since the last reset.
WINHOST_HOST bool HostThreadLibraryCallsDisabled(HMODULE module);
WINHOST_HOST int HostDisableThreadLibraryCallsCount();
// Why the last LoadLibraryA that failed did so, in the host's words (for tools); empty if none.
WINHOST_HOST std::string HostLastLoadFailure();
