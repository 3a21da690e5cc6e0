// What kernel32's file functions share: the lock that serialises them, the resolution of Windows
// paths (host/drives.h), and how the profile writer tells the folder names of a file it made.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/drives.h"
#include "host/status.h"
#include "winhost/win32.h"

// Serialises kernel32's file functions. Recursive, because one may run inside another.
std::recursive_mutex& FilesLock();

// The caller has just created the file at this host path (the profile writer writing a file
// that was not there): the names kept of its folder follow.
void NoteFileCreated(const std::string& hostPath);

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

