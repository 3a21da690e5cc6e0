// The machine's folders and files: sets of paths, paths as the disk spells them, and Setup's
// search of a drive for the maker's files.
#pragma once

#include "migcapture/runtime.h"

namespace migcapture {

// A set of Windows paths, compared without regard to case, kept in order of addition.
struct PathSet {
  char** items = nullptr;
  DWORD count = 0, capacity = 0;
};

bool Contains(const PathSet& s, const char* path);
void Add(PathSet* s, const char* path);

// Where the last backslash of a path is, walked by characters (a trail byte 0x5C is none).
DWORD LastSeparator(const char* path);
// The folder and every folder above it up to the drive's root, in the set.
void AddWithParents(PathSet* folders, const char* folder);
// The path as the disk spells it into `out` (MAX_PATH bytes); false when a component does
// not exist.
bool OnDiskCase(const char* path, char* out);
bool FolderExists(const char* path);

// Setup's search below `path` (a buffer of MAX_PATH bytes holding `length` bytes): every
// regular file of one of the maker's names, added to `found`.
void Search(char* path, DWORD length, PathSet* found);

}  // namespace migcapture
