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

// ResolvePath, with the folders above the last component remembered between calls: each folder
// that the remembered part went through is watched (inotify), and the memory is used only while
// none of them has changed since, the drives and the code page are the same. The last component
// is looked up afresh every time. Without inotify it is ResolvePath.
bool ResolvePathCached(LPCSTR path, ResolvedPath* out, DWORD* error);

// Watched host paths, each with the change stamp it had when it was taken (see WatchFolder).
typedef std::vector<std::pair<std::string, uint64_t>> WatchStamps;

// ResolvePathCached that also gives the watches showing that the resolution of the folders above
// the last component still stands (*chainOk false when there are none: a host path, a path of
// fewer than two components, no inotify, a folder that could not be watched).
bool ResolvePathCached(LPCSTR path, ResolvedPath* out, DWORD* error, WatchStamps* chain,
                       bool* chainOk);

// A number that changes whenever the current directory is set, a drive is mapped or the paths
// are reset: a relative path's text names the same thing only while it is the same.
uint64_t PathsGeneration();

// The inotify watches behind ResolvePathCached, for callers that keep what they found between
// calls. Every change to a watched folder's entries or attributes, and every write, truncation,
// change of attributes or links, open, rename or removal of a watched file gives the watch a new
// stamp; a stamp is never given again once the watch is dropped.
//
// Applies the events waiting in the queue (one read when fewer than a buffer's worth wait: an
// event queued after that read is one of a change made during the caller's call).
// A mount or unmount in the process's mount namespace since the last sync drops every watch
// (inotify does not see what a mount covers).
void SyncWatches();
// SyncWatches without the look at the mounts: for the events of a change the caller has just
// made (one read of the queue).
void DrainWatches();
// Watches a folder (no link followed) and gives its stamp now; false when it cannot be watched.
bool WatchFolder(const std::string& hostFolder, uint64_t* stamp);
// Watches a file (no link followed) and gives its stamp now; false when it cannot be watched.
// The watch is of the file the name leads to now: a watch of a file formerly under that name is
// dropped.
bool WatchFile(const std::string& hostFile, uint64_t* stamp);
// The path is watched and its stamp is the one given (as of the last sync).
bool WatchHolds(const std::string& hostPath, uint64_t stamp);
bool WatchesHold(const WatchStamps& stamps);
// A number that changes whenever any watch's stamp changes, a watch is made or one is dropped
// (as of the last sync): while it stays, every stamp given stays.
uint64_t WatchEpoch();
// The two steps of the profile writer's fast path, each under one lock. FastWatchCheck: the
// paths generation is `generation`, and after a sync every folder of `folders` and the file
// still have their stamps (at once true while *epoch is still WatchEpoch(); else *epoch is made
// WatchEpoch() when they hold). FastWatchAfterOwnChange, right after the caller's own change to
// the file: the events are drained (DrainWatches), *fileStamp becomes the file's stamp (0 is
// returned when it is not watched any more), and 2 is returned when the folders' stamps still
// hold (*epoch is then WatchEpoch()), 1 when they do not.
bool FastWatchCheck(uint64_t generation, const WatchStamps& folders, const std::string& file,
                    uint64_t fileStamp, uint64_t* epoch);
int FastWatchAfterOwnChange(const WatchStamps& folders, const std::string& file,
                            uint64_t* fileStamp, uint64_t* epoch);
// The stamp of a watched path now; false when it is not watched (any more).
bool WatchStampOf(const std::string& hostPath, uint64_t* stamp);

// The host path of the current directory; false when none is set.
bool CurrentDirectoryHostPath(std::string* hostPath);

// Forgets every open file handle (for ResetFiles).
void CloseAllFileHandles();
void ResetPaths();

#include "host/status.h"
