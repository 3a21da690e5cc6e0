// The simulated machine's drives: which host folder each drive letter is, the process's current
// directory, and how a Windows path finds its way onto them. Every part of the stand-in that
// takes a Windows path (the file, profile and loader functions, the INF reader) resolves it here.
//
// A drive is a host folder. A Windows path is made a full path against the current directory,
// its "." and ".." are resolved as text (never above the drive's root), and then it is matched
// component by component against the folder: the exact spelling first, else the first name on
// disk in byte order that is the same name without regard to letter case (folded by the one
// ANSI character model, host/ansi_chars.h). Names on disk are UTF-8, as Wine keeps them and as
// machine images hold them: a component is converted from the machine's code page before it is
// looked for, and a name on disk that has no form in the code page cannot be named. Symbolic
// links are never followed: a path that meets one is refused, so no spelling of a path reaches
// outside the drive folders.
//
// The names of the folders looked into are kept in the cache layer (host/cache.h,
// Kind::FolderNames). The stand-in's own changes to a folder's names tell it through NameAdded
// and NameRemoved (and FolderGone when a folder is removed or moved away); a change made behind
// the stand-in's back is seen after HostMachineChanged, or at once with caching off.
#pragma once

#include <string>

#include "winhost/win32.h"

// A Windows path after resolution.
struct ResolvedPath {
  std::string host;        // host path (inside a drive folder unless hostPassThrough)
  std::string hostParent;  // host folder that holds the last component
  std::string lastName;    // last component as the caller wrote it (after trimming), in the
                           // host's spelling (UTF-8)
  std::string diskName;    // last component as it stands on disk; empty when it does not exist
  char drive = 0;          // upper-case drive letter; 0 for a host path
  bool exists = false;     // the last component exists (and is no symbolic link)
  bool isDirectory = false;
  bool isRoot = false;           // the path names a drive's root folder
  bool mustBeDirectory = false;  // written with a trailing separator
  bool hostPassThrough = false;  // an absolute host path, used as written
};

// The full resolution, with the existence of the last component. On failure *error holds the
// Windows status and the result is undefined. Absolute host paths ("/...") pass through as
// written (a host convenience for tools and tests).
bool ResolvePath(LPCSTR path, ResolvedPath* out, DWORD* error);

// A Windows path as the host path it names on the mapped drives. False with
// ERROR_PATH_NOT_FOUND when a folder on the way is missing, or another status for a malformed
// path or one that would leave the drive folders.
bool ResolveWindowsPath(LPCSTR path, std::string* hostPath, DWORD* error);

namespace drives {

// The current directory, as a full Windows path without a trailing separator; false when none
// is set.
bool CurrentDirectory(std::string* windowsPath);
// Its host folder; false when none is set or it no longer exists.
bool CurrentDirectoryHost(std::string* hostFolder);
// Makes the folder the current directory (a Windows path, or a host path inside a drive
// folder). On failure the Windows status.
bool SetCurrentDirectory(LPCSTR path, DWORD* error);

// The stand-in made a name in the host folder, or took one away (a file or folder created,
// removed or moved): the folder's kept names follow.
void NameAdded(const std::string& hostFolder, const std::string& diskName);
void NameRemoved(const std::string& hostFolder, const std::string& diskName);
// The stand-in removed or moved away a host folder: what is kept of it and of everything below
// it goes.
void FolderGone(const std::string& hostFolder);

}  // namespace drives
