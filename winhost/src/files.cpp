// Placeholder: replaced by the real implementation.
#include "internal.h"
#include "winhost/host.h"

// Gives each file call, path lookup and I/O fault hook a fixed answer: no argument is read, no
// output is written and no state is kept. Calls can therefore come in any order, and the reset
// functions have nothing to undo.
WINHOST_API BOOL WINAPI MoveFileA(LPCSTR existingFileName, LPCSTR newFileName) {
  return {};
}

WINHOST_API BOOL WINAPI CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
  return {};
}

WINHOST_API BOOL WINAPI DeleteFileA(LPCSTR fileName) {
  return {};
}

WINHOST_API BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security) {
  return {};
}

WINHOST_API BOOL WINAPI RemoveDirectoryA(LPCSTR pathName) {
  return {};
}

WINHOST_API DWORD WINAPI GetFileAttributesA(LPCSTR fileName) {
  return {};
}

WINHOST_API DWORD WINAPI GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  return {};
}

WINHOST_API BOOL WINAPI SetCurrentDirectoryA(LPCSTR pathName) {
  return {};
}

// Not the empty value used elsewhere here: a null HANDLE would pass a caller's test against
// INVALID_HANDLE_VALUE and look like an open file.
WINHOST_API HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile) {
  return INVALID_HANDLE_VALUE;
}

// *bytesRead keeps what the caller had in it, so only the FALSE result tells that nothing was
// read.
WINHOST_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  return {};
}

WINHOST_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  return {};
}

WINHOST_API DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
  return {};
}

WINHOST_API BOOL WINAPI CloseHandle(HANDLE object) {
  return {};
}
void ResetFiles() {}
void ResetIoFaults() {}
bool HostMapDrive(char, const std::string&) { return false; }
void HostUnmapDrives() {}
bool HostResolvePath(const char*, std::string*) { return false; }
void HostFailIo(HostIoOp, uint64_t, DWORD, bool) {}
void HostClearIoFaults() {}
uint64_t HostIoCount(HostIoOp) { return 0; }
// On false neither the string nor the DWORD is set; a caller that reads them afterwards sees its
// own earlier values.
bool ResolveWindowsPath(LPCSTR, std::string*, DWORD*) { return false; }
bool TakeIoFault(HostIoOp, DWORD*) { return false; }
