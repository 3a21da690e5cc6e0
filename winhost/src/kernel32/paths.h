// What the file functions share with the path resolver: the resolved form of a Windows path
// and the lock over the simulated drives.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "winhost/win32.h"

// A Windows path after resolution.
struct ResolvedPath {
  std::string host;        // host path (inside a drive folder unless hostPassThrough)
  std::string hostParent;  // host folder that holds the last component
  std::string lastName;    // last component as the caller wrote it (after trimming)
  std::string diskName;    // last component as it stands on disk; empty when it does not exist
  char drive = 0;          // upper-case drive letter; 0 for a host path
  bool exists = false;     // the last component exists (and is no symbolic link)
  bool isDirectory = false;
  bool isRoot = false;          // the path names a drive's root folder
  bool mustBeDirectory = false;  // written with a trailing separator
  bool hostPassThrough = false;  // an absolute host path, used as written
  bool haveLastInfo = false;     // lastInfo holds the lstat of the existing last component
  struct stat lastInfo {};
};

// Serialises the file functions and the resolver. Recursive, because a resolution may run
// inside a file function that already holds it.
std::recursive_mutex& FilesLock();

// The full resolution, with the existence of the last component. On failure *error holds the
// Windows status and the result is undefined.
bool ResolvePath(LPCSTR path, ResolvedPath* out, DWORD* error);

// ---- To be removed: the profile writer's fast paths still call these -------------------
// Nothing watches the disk any more (see winhost/host.h). Each of these reports "not watched"
// (false, 0, *chainOk false), so the fast paths built on them never run; ResolvePathCached is
// ResolvePath. They go as soon as the profile writer no longer calls them.
typedef std::vector<std::pair<std::string, uint64_t>> WatchStamps;
bool ResolvePathCached(LPCSTR path, ResolvedPath* out, DWORD* error);
bool ResolvePathCached(LPCSTR path, ResolvedPath* out, DWORD* error, WatchStamps* chain,
                       bool* chainOk);
uint64_t PathsGeneration();
void SyncWatches();
void DrainWatches();
bool WatchFolder(const std::string& hostFolder, uint64_t* stamp);
bool WatchFile(const std::string& hostFile, uint64_t* stamp);
bool WatchHolds(const std::string& hostPath, uint64_t stamp);
bool WatchesHold(const WatchStamps& stamps);
uint64_t WatchEpoch();
bool FastWatchCheck(uint64_t generation, const WatchStamps& folders, const std::string& file,
                    uint64_t fileStamp, uint64_t* epoch);
int FastWatchAfterOwnChange(const WatchStamps& folders, const std::string& file,
                            uint64_t* fileStamp, uint64_t* epoch);
bool WatchStampOf(const std::string& hostPath, uint64_t* stamp);

// The host path of the current directory; false when none is set.
bool CurrentDirectoryHostPath(std::string* hostPath);

// Forgets every open file handle (for ResetFiles).
void CloseAllFileHandles();
void ResetPaths();

#include "host/status.h"
