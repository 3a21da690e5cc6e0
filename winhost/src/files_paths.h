// What the file functions share with the path resolver: the resolved form of a Windows path
// and the lock over the simulated drives.
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <string>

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

// The host path of the current directory; false when none is set.
bool CurrentDirectoryHostPath(std::string* hostPath);

// Forgets every open file handle (for ResetFiles).
void CloseAllFileHandles();
void ResetPaths();

// A host errno as the Windows status that means the same.
DWORD ErrnoToWindows(int error, DWORD fallback);
