// kernel32's part of paths: the current directory functions and the lock of the file
// functions. Where a Windows path lands on the host is the machine's business (host/drives).
#include "kernel32/paths.h"

#include <cstring>

#include "winhost/host.h"

std::recursive_mutex& FilesLock() {
  static std::recursive_mutex lock;
  return lock;
}

void NoteFileCreated(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return;
  drives::NameAdded(slash ? hostPath.substr(0, slash) : "/", hostPath.substr(slash + 1));
}

// ---- Current directory --------------------------------------------------------------------

WINHOST_API DWORD WINAPI GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  std::string text;
  if (!drives::CurrentDirectory(&text)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (bufferLength > text.size()) {
    if (!buffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
  }
  return static_cast<DWORD>(text.size() + 1);
}

WINHOST_API BOOL WINAPI SetCurrentDirectoryA(LPCSTR pathName) {
  DWORD error = 0;
  if (drives::SetCurrentDirectory(pathName, &error)) return TRUE;
  SetLastError(error);
  return FALSE;
}

// ---- To be removed: see paths.h -----------------------------------------------------------
// TODO(remove): the profile writer's fast paths call these; each reports "not watched", so
// those paths never run.

bool ResolvePathCached(LPCSTR path, ResolvedPath* out, DWORD* error) {
  return ResolvePath(path, out, error);
}

bool ResolvePathCached(LPCSTR path, ResolvedPath* out, DWORD* error, WatchStamps* chain,
                       bool* chainOk) {
  *chainOk = false;
  if (chain) chain->clear();
  return ResolvePath(path, out, error);
}

uint64_t PathsGeneration() { return 0; }
void SyncWatches() {}
void DrainWatches() {}
bool WatchFolder(const std::string&, uint64_t*) { return false; }
bool WatchFile(const std::string&, uint64_t*) { return false; }
bool WatchHolds(const std::string&, uint64_t) { return false; }
bool WatchesHold(const WatchStamps&) { return false; }
uint64_t WatchEpoch() { return 0; }
bool FastWatchCheck(uint64_t, const WatchStamps&, const std::string&, uint64_t, uint64_t*) {
  return false;
}
int FastWatchAfterOwnChange(const WatchStamps&, const std::string&, uint64_t*, uint64_t*) {
  return 0;
}
bool WatchStampOf(const std::string&, uint64_t*) { return false; }
