// What the stand-in keeps of the disk between calls, in one place.
//
// Three kinds of entry, each keyed by a host path: a folder's names (for finding a name without
// regard to letter case), a profile file's parsed text, an INF file's parsed text. The rule that
// makes them safe is the one in winhost/host.h: the simulated machine's drives belong to the
// stand-in, so an entry goes stale only through a change the stand-in makes itself (and the
// function making it brings the entry up to date or drops it) or through a change a host program
// announces with HostMachineChanged (which drops everything). Nothing watches the disk.
//
// With caching off (HostSetCaching(false), or WINHOST_CACHING=0 in the environment at start)
// Find always answers null and Keep keeps nothing, so every call reads the disk.
//
// Entries are shared: a caller may go on using one it found after it was dropped. An entry that
// its owner changes in place (a folder's names after a move) is changed only under that owner's
// own lock.
#pragma once

#include <memory>
#include <string>

namespace cache {

enum class Kind { FolderNames, ProfileFile, InfFile };

bool Enabled();
void SetEnabled(bool enabled);

// The entry kept for the path, or null.
std::shared_ptr<void> Find(Kind kind, const std::string& hostPath);
template <typename T>
std::shared_ptr<T> FindAs(Kind kind, const std::string& hostPath) {
  return std::static_pointer_cast<T>(Find(kind, hostPath));
}

// Keeps the entry for the path (replacing any). Nothing is kept while caching is off.
void Keep(Kind kind, const std::string& hostPath, std::shared_ptr<void> entry);

// Drops the entry of that kind for the path; DropFile drops every kind kept for a file's path
// (the stand-in is about to change or has changed the file); DropUnder every entry of every
// kind for the path and for any path below it (a folder removed or moved); DropAll everything.
void Drop(Kind kind, const std::string& hostPath);
void DropFile(const std::string& hostPath);
void DropUnder(const std::string& hostPath);
void DropAll();

}  // namespace cache
