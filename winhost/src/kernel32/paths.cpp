// The simulated machine's drives and how Windows paths find their way onto them.
//
// A drive is a host folder. A Windows path is made absolute against the process's current
// directory, its "." and ".." are resolved as text (never above the drive's root), and then it
// is matched component by component against the folder, without regard to the letter case of
// ASCII letters. Symbolic links are never followed: a path that meets one is refused, so no
// spelling of a path reaches outside the drive folders.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel32/paths.h"
#include "host/ansi_chars.h"
#include "host/internal.h"
#include "host/paged_text.h"
#include "winhost/host.h"

namespace {

struct WindowsPath {
  char drive = 0;                  // upper case
  std::vector<std::string> parts;  // components below the root, as written
  bool trailingSeparator = false;
};

// The host folder that a Windows folder path resolved to, with the folders the resolution looked
// into and the change stamp each of them had then (see FolderListings::Watch).
struct RememberedFolder {
  std::string host;
  UINT codePage = 0;
  std::vector<std::pair<std::string, uint64_t>> watched;
};

struct PathState {
  std::map<char, std::string> drives;  // letter -> canonical host folder
  bool haveCurrent = false;
  WindowsPath current;
  // Drive letter and components (as written, separated by '\\') -> remembered resolution.
  std::unordered_map<std::string, RememberedFolder> folders;
};

PathState& State() {
  static PathState state;
  return state;
}

// See PathsGeneration: outside PathState, so that a reset does not give a number again.
uint64_t& Generation() {
  static uint64_t generation = 0;
  return generation;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters that no Windows file name may hold (beyond the drive prefix).
bool IsInvalidNameChar(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' ||
         c == ':';
}

// Number of characters (not bytes) in the text, in the ANSI code page.
size_t CharLength(const char* s) {
  size_t n = 0;
  while (*s) {
    if (CurrentAnsiChars().IsLead(static_cast<unsigned char>(*s)) && s[1]) s += 2;
    else s += 1;
    ++n;
  }
  return n;
}

// Trailing dots and spaces of a last component do not count in Windows names.
std::string TrimLastComponent(const std::string& name) {
  size_t keep = 0;
  size_t i = 0;
  while (i < name.size()) {
    if (CurrentAnsiChars().IsLead(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) {
      i += 2;
      keep = i;
      continue;
    }
    if (name[i] != '.' && name[i] != ' ') keep = i + 1;
    ++i;
  }
  return name.substr(0, keep);
}

size_t RenderedLength(const WindowsPath& p) {
  size_t n = 3;  // "C:\"
  for (size_t i = 0; i < p.parts.size(); ++i) n += p.parts[i].size() + (i ? 1 : 0);
  return n;
}

std::string Render(const WindowsPath& p) {
  std::string out;
  out += p.drive;
  out += ":\\";
  for (size_t i = 0; i < p.parts.size(); ++i) {
    if (i) out += '\\';
    out += p.parts[i];
  }
  return out;
}

// The text of a Windows path as a full path: drive and components, "." and ".." resolved.
bool ParseWindowsPath(const char* text, WindowsPath* out, DWORD* error) {
  PathState& st = State();
  if (!text) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  // The ANSI functions take up to MAX_PATH characters (the terminator not counted), the room
  // of the buffer in which they widen a path.
  if (CharLength(text) > MAX_PATH) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  if (!*text) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  // "\\server\share", "\\?\C:\..." and "\\.\device" name no simulated drive.
  if (IsSeparator(text[0]) && IsSeparator(text[1])) {
    *error = ERROR_BAD_PATHNAME;
    return false;
  }

  WindowsPath result;
  const char* rest = text;
  if (IsDriveLetter(text[0]) && text[1] == ':') {
    result.drive = UpperAscii(text[0]);
    rest = text + 2;
    // "C:name" is relative to the current directory when that lies on C:, else to C:'s root:
    // the process keeps one current directory, not one for each drive.
    if (!IsSeparator(*rest) && st.haveCurrent && st.current.drive == result.drive)
      result.parts = st.current.parts;
  } else {
    if (!st.haveCurrent) {
      *error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    result.drive = st.current.drive;
    if (!IsSeparator(*rest)) result.parts = st.current.parts;
  }

  // Components, walked by characters so that a trail byte 0x5C is no separator.
  std::vector<std::string> components;
  std::string component;
  bool lastWasSeparator = false;
  for (const char* p = rest; *p;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (CurrentAnsiChars().IsLead(c) && p[1]) {
      component.append(p, 2);
      p += 2;
      lastWasSeparator = false;
      continue;
    }
    if (IsSeparator(*p)) {
      if (!component.empty()) components.push_back(component);
      component.clear();
      lastWasSeparator = true;
      ++p;
      continue;
    }
    if (IsInvalidNameChar(c)) {
      *error = ERROR_INVALID_NAME;
      return false;
    }
    component += *p;
    lastWasSeparator = false;
    ++p;
  }
  if (!component.empty()) components.push_back(component);
  result.trailingSeparator = lastWasSeparator;

  for (size_t i = 0; i < components.size(); ++i) {
    std::string part = components[i];
    if (part == ".") continue;
    if (part == "..") {
      if (!result.parts.empty()) result.parts.pop_back();  // C:\.. is C:\ as on Windows
      continue;
    }
    if (i + 1 == components.size() && !result.trailingSeparator) {
      part = TrimLastComponent(part);
      if (part.empty()) continue;
    }
    result.parts.push_back(part);
  }
  if (RenderedLength(result) > MAX_PATH) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  *out = result;
  return true;
}

// Folded form of a name: ASCII letters in small case, two-byte characters as they are.
std::string FoldName(const std::string& name) {
  std::string out = name;
  for (size_t i = 0; i < out.size(); ++i) {
    if (CurrentAnsiChars().IsLead(static_cast<unsigned char>(out[i])) && i + 1 < out.size()) {
      ++i;
      continue;
    }
    out[i] = LowerAscii(out[i]);
  }
  return out;
}

// Folded form of a name into *out (see FoldName).
void FoldInto(std::string_view name, std::string* out) {
  out->assign(name.data(), name.size());
  for (size_t i = 0; i < out->size(); ++i) {
    if (CurrentAnsiChars().IsLead(static_cast<unsigned char>((*out)[i])) && i + 1 < out->size()) {
      ++i;
      continue;
    }
    (*out)[i] = LowerAscii((*out)[i]);
  }
}

// Hash of a folded name.
uint32_t HashFolded(std::string_view folded) {
  uint32_t h = 2166136261u;
  for (unsigned char c : folded) h = (h ^ c) * 16777619u;
  return h;
}

// Byte order of names, as std::string compares them (bytes unsigned).
bool NameBefore(std::string_view a, std::string_view b) {
  int c = std::memcmp(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
  return c < 0 || (c == 0 && a.size() < b.size());
}

// The names of one folder, found by folded name: the bytes of every name in one buffer, each
// after its length (one byte below 255; else 255 and four bytes), and an open-addressing table
// of 8-byte slots (offset of the name's entry plus one, hash of the folded name). Names that
// fold alike have a slot each. A name taken out leaves its bytes behind until they are as many
// as those of the names kept; the buffer is then made anew.
class FolderNames {
 public:
  void Clear() {
    bytes_.Clear();
    slots_.clear();
    slots_.shrink_to_fit();
    live_ = dead_ = 0;
    deadBytes_ = 0;
  }

  // Adds the name unless it is there already.
  void Insert(std::string_view name) {
    if (name.empty()) return;
    FoldInto(name, &scratch_);
    uint32_t hash = HashFolded(scratch_);
    // Four fifths full at most; a growth doubles the table, so it is two fifths full after.
    if ((live_ + dead_ + 1) * 5 > slots_.size() * 4) Rehash(live_ + 1);
    size_t mask = slots_.size() - 1;
    size_t place = SIZE_MAX;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.at == Free) {
        if (place == SIZE_MAX) place = i;
        break;
      }
      if (slot.at == Gone) {
        if (place == SIZE_MAX) place = i;
        continue;
      }
      if (slot.hash == hash && NameAt(slot) == name) return;
    }
    if (name.size() > UINT32_MAX || bytes_.size() + EntrySize(name.size()) >= Gone - 1)
      throw std::bad_alloc();
    if (slots_[place].at == Gone) --dead_;
    slots_[place] = Slot{static_cast<uint32_t>(bytes_.size() + 1), hash};
    AppendEntry(&bytes_, name);
    ++live_;
  }

  // Takes the name out, if it is there.
  void Erase(std::string_view name) {
    if (slots_.empty() || name.empty()) return;
    FoldInto(name, &scratch_);
    uint32_t hash = HashFolded(scratch_);
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.at == Free) return;
      if (slot.at != Gone && slot.hash == hash && NameAt(slot) == name) {
        deadBytes_ += EntrySize(name.size());
        slot.at = Gone;
        --live_;
        ++dead_;
        break;
      }
    }
    if (deadBytes_ > 4096 && deadBytes_ > bytes_.size() - deadBytes_) Rehash(live_);
  }

  // The first name in byte order that folds as `name` does; empty when there is none.
  std::string FirstMatch(std::string_view name) {
    if (slots_.empty()) return std::string();
    std::string folded;
    FoldInto(name, &folded);
    uint32_t hash = HashFolded(folded);
    size_t mask = slots_.size() - 1;
    std::string_view best;
    bool found = false;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.at == Free) break;
      if (slot.at == Gone || slot.hash != hash) continue;
      std::string_view candidate = NameAt(slot);
      if (found && !NameBefore(candidate, best)) continue;
      FoldInto(candidate, &scratch_);
      if (scratch_ != folded) continue;
      best = candidate;
      found = true;
    }
    return std::string(best);
  }

 private:
  static constexpr uint32_t Free = 0;           // never used
  static constexpr uint32_t Gone = UINT32_MAX;  // a name taken out
  struct Slot {
    uint32_t at;  // offset of the name's entry in bytes_ plus one, or Free or Gone
    uint32_t hash;
  };

  static size_t EntrySize(size_t length) { return (length < 255 ? 1 : 5) + length; }

  static void AppendEntry(PagedText* bytes, std::string_view name) {
    char head[5];
    size_t headSize = 1;
    if (name.size() < 255) {
      head[0] = static_cast<char>(name.size());
    } else {
      head[0] = static_cast<char>(255);
      uint32_t length = static_cast<uint32_t>(name.size());
      std::memcpy(head + 1, &length, 4);
      headSize = 5;
    }
    bytes->Append(std::string_view(head, headSize));
    bytes->Append(name);
  }

  // The name of the entry at that offset of the buffer.
  static std::string_view EntryAt(const PagedText& bytes, size_t offset) {
    const char* p = bytes.data() + offset;
    size_t length = static_cast<unsigned char>(*p);
    if (length < 255) return std::string_view(p + 1, length);
    uint32_t longLength;
    std::memcpy(&longLength, p + 1, 4);
    return std::string_view(p + 5, longLength);
  }

  std::string_view NameAt(const Slot& slot) const { return EntryAt(bytes_, slot.at - 1); }

  // A table for at least `count` names. The buffer is made anew, with the bytes of the names
  // kept and nothing else, when names were taken out; else it stays as it is.
  void Rehash(size_t count) {
    size_t size = 16;
    while (count * 5 > size * 4) size *= 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{Free, 0});
    const bool compact = deadBytes_ > 0;
    PagedText oldBytes;
    if (compact) {
      oldBytes = std::move(bytes_);
      bytes_.Clear();
    }
    size_t mask = size - 1;
    for (const Slot& slot : old) {
      if (slot.at == Free || slot.at == Gone) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].at != Free) i = (i + 1) & mask;
      if (compact) {
        slots_[i] = Slot{static_cast<uint32_t>(bytes_.size() + 1), slot.hash};
        AppendEntry(&bytes_, EntryAt(oldBytes, slot.at - 1));
      } else {
        slots_[i] = slot;
      }
    }
    old.clear();
    dead_ = 0;
    deadBytes_ = 0;
  }

  PagedText bytes_;
  std::vector<Slot> slots_;
  size_t live_ = 0, dead_ = 0;
  size_t deadBytes_ = 0;
  std::string scratch_;
};

// Listings of host folders by folded name, for case-insensitive lookups that do not read a
// whole folder each time. Each listed folder is watched through inotify, and every change
// (ours or the host's) is applied from the event queue before a listing is used, so a
// listing is never stale. Without inotify every lookup reads the folder.
class FolderListings {
 public:
  // The first name in byte order that matches, or empty.
  std::string Find(const std::string& folder, const std::string& name) {
    if (!Ready()) return ScanFolder(folder, name);
    Drain();
    auto it = byFolder_.find(folder);
    if (it == byFolder_.end() || it->second.codePage != codepages::MachineCodePage()) {
      if (it != byFolder_.end()) Drop(it);
      it = Build(folder);
      if (it == byFolder_.end()) return ScanFolder(folder, name);
    } else if (!it->second.listed) {
      // Watched already (since before this read), not read yet.
      if (!ReadNames(folder, &it->second)) return ScanFolder(folder, name);
    }
    return it->second.names.FirstMatch(name);
  }

  void Clear() {
    while (!byFolder_.empty()) Drop(byFolder_.begin());
  }

  bool Available() { return Ready(); }

  // Applies the changes waiting in the event queue.
  // A mount or unmount anywhere in the process's mount namespace drops every watch: inotify
  // does not see a folder or file covered by a mount, and a stamp would hold across it.
  void Sync() {
    if (!Ready()) return;
    if (epoll_ < 0) {
      Drain();
      return;
    }
    struct epoll_event ready[2];
    int n = epoll_wait(epoll_, ready, 2, 0);
    bool events = false, mounts = false;
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.fd == fd_) events = true;
      if (ready[i].data.fd == mounts_) mounts = true;
    }
    if (n < 0) events = true;  // as without epoll
    if (events) Drain();
    if (mounts) Clear();
  }

  // Applies the events waiting in the queue, without looking for mounts (for the events of a
  // change the caller has just made itself).
  void DrainOnly() {
    if (Ready()) Drain();
  }

  // Makes sure the folder is watched, and gives its change stamp: a number that changes with
  // every change seen in the folder, and is never given again once the watch is dropped. False
  // when the folder cannot be watched. Sync first: a change made after this call then shows
  // as a new stamp.
  bool Watch(const std::string& folder, uint64_t* stamp) {
    if (!Ready()) return false;
    auto it = byFolder_.find(folder);
    if (it == byFolder_.end()) {
      if (byFolder_.size() >= MaxFolders) Clear();
      int watch = inotify_add_watch(fd_, folder.c_str(), Mask);
      if (watch < 0 || byWatch_.count(watch)) return false;
      Listing listing;
      listing.watch = watch;
      listing.listed = false;
      listing.stamp = ++counter_;
      it = byFolder_.emplace(folder, std::move(listing)).first;
      byWatch_[watch] = it;
    }
    *stamp = it->second.stamp;
    return true;
  }

  // The folder is watched and its stamp is still the one given.
  bool Unchanged(const std::string& folder, uint64_t stamp) const {
    auto it = byFolder_.find(folder);
    return it != byFolder_.end() && it->second.stamp == stamp;
  }

  // A number that changes whenever any stamp changes, a watch is made or one is dropped: while
  // it stays, every stamp given stays.
  uint64_t Epoch() const { return counter_; }

  // The stamp of a watched folder or file; false when it is not watched.
  bool StampOf(const std::string& path, uint64_t* stamp) const {
    auto it = byFolder_.find(path);
    if (it == byFolder_.end()) return false;
    *stamp = it->second.stamp;
    return true;
  }

  // Watches the file the name leads to now (no link followed), and gives its stamp. A watch
  // kept under the name for another file (the name was given to another file since) is
  // dropped, and so is one of the same file under another name (a second link): inotify keeps
  // one watch a file, and two names for one watch could not both be told apart.
  bool WatchFile(const std::string& file, uint64_t* stamp) {
    if (!Ready()) return false;
    Drain();
    int watch = inotify_add_watch(fd_, file.c_str(), FileMask);
    if (watch < 0) return false;
    auto it = byFolder_.find(file);
    if (it != byFolder_.end()) {
      if (it->second.watch == watch && it->second.file) {
        *stamp = it->second.stamp;
        return true;
      }
      const bool sameWatch = it->second.watch == watch;
      Drop(it);  // another file formerly under the name; or, the same watch, not a file's
      if (sameWatch) return false;
    }
    auto other = byWatch_.find(watch);
    if (other != byWatch_.end()) {
      // The same file under another name: its mask is now the file mask; drop it altogether.
      Drop(other->second);
      return false;
    }
    if (byFolder_.size() >= MaxFolders) {
      Clear();
      watch = inotify_add_watch(fd_, file.c_str(), FileMask);
      if (watch < 0) return false;
    }
    Listing listing;
    listing.watch = watch;
    listing.listed = false;
    listing.file = true;
    listing.stamp = ++counter_;
    byWatch_[watch] = byFolder_.emplace(file, std::move(listing)).first;
    *stamp = counter_;
    return true;
  }

 private:
  struct Listing {
    int watch = -1;
    UINT codePage = 0;
    bool listed = true;  // names holds the folder's entries (else it is only watched)
    bool file = false;   // a watch of a file (WatchFile), never listed
    uint64_t stamp = 0;
    FolderNames names;  // the names on disk
  };
  typedef std::map<std::string, Listing>::iterator Entry;

  static constexpr size_t MaxFolders = 512;
  static constexpr uint32_t Mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR |
                                   IN_DONT_FOLLOW;
  // A file: written or truncated, attributes or links changed, opened (a writer through a
  // shared mapping opens it first), moved or removed.
  static constexpr uint32_t FileMask = IN_MODIFY | IN_ATTRIB | IN_OPEN | IN_CLOSE_WRITE |
                                       IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW;

  bool ReadNames(const std::string& folder, Listing* listing) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    listing->names.Clear();
    listing->codePage = codepages::MachineCodePage();
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") listing->names.Insert(name);
    }
    closedir(dir);
    listing->listed = true;
    return true;
  }

  bool Ready() {
    if (fd_ == -1) {
      fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fd_ < 0) {
        fd_ = -2;
      } else {
        WatchMounts();
      }
    }
    return fd_ >= 0;
  }

  // One epoll set over the event queue and the process's mount table (which reports a priority
  // event after every change to the mounts), so that Sync learns of both with one call. Without
  // it (no /proc), Sync reads the queue and mounts go unseen.
  void WatchMounts() {
    mounts_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    bool ok = mounts_ >= 0 && epoll_ >= 0;
    if (ok) {
      struct epoll_event queue {};
      queue.events = EPOLLIN;
      queue.data.fd = fd_;
      struct epoll_event table {};
      table.events = EPOLLPRI;
      table.data.fd = mounts_;
      ok = epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &queue) == 0 &&
           epoll_ctl(epoll_, EPOLL_CTL_ADD, mounts_, &table) == 0;
    }
    if (!ok) {
      if (mounts_ >= 0) close(mounts_);
      if (epoll_ >= 0) close(epoll_);
      mounts_ = epoll_ = -1;
    }
  }

  static std::string ScanFolder(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return std::string();
    std::string folded = FoldName(name), best;
    while (struct dirent* entry = readdir(dir)) {
      std::string candidate = entry->d_name;
      if (candidate == "." || candidate == "..") continue;
      if (FoldName(candidate) == folded && (best.empty() || candidate < best)) best = candidate;
    }
    closedir(dir);
    return best;
  }

  Entry Build(const std::string& folder) {
    if (byFolder_.size() >= MaxFolders) Clear();
    // Watch first, then read: a change made while reading shows up as an event as well.
    int watch = inotify_add_watch(fd_, folder.c_str(), Mask);
    if (watch < 0 || byWatch_.count(watch)) return byFolder_.end();
    Listing listing;
    listing.watch = watch;
    listing.stamp = ++counter_;
    if (!ReadNames(folder, &listing)) {
      inotify_rm_watch(fd_, watch);
      return byFolder_.end();
    }
    Entry it = byFolder_.emplace(folder, std::move(listing)).first;
    byWatch_[watch] = it;
    return it;
  }

  void Drop(Entry it) {
    if (fd_ >= 0) inotify_rm_watch(fd_, it->second.watch);
    byWatch_.erase(it->second.watch);
    byFolder_.erase(it);
    ++counter_;  // see Epoch
  }

  void Drain() {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
      ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      // A read gives every event waiting that fits; when there was room for one more of the
      // largest, the queue was empty when it was read.
      const bool emptied =
          static_cast<size_t>(got) <= sizeof buffer - (sizeof(struct inotify_event) + NAME_MAX + 1);
      for (char* p = buffer; p < buffer + got;) {
        auto* event = reinterpret_cast<struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) {
          Clear();
          continue;
        }
        auto watched = byWatch_.find(event->wd);
        if (watched == byWatch_.end()) continue;
        Entry it = watched->second;
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          Drop(it);
          continue;
        }
        it->second.stamp = ++counter_;
        if (!event->len || !it->second.listed) continue;
        std::string_view name(event->name);
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
          it->second.names.Insert(name);
        } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
          it->second.names.Erase(name);
        }
      }
      if (emptied) return;
    }
  }

  int fd_ = -1;  // -2: inotify is not available
  int epoll_ = -1;   // see WatchMounts; -1 when there is none
  int mounts_ = -1;  // /proc/self/mountinfo
  uint64_t counter_ = 0;
  std::map<std::string, Listing> byFolder_;
  std::map<int, Entry> byWatch_;  // watch descriptor -> its entry of byFolder_
};

FolderListings& Listings() {
  static FolderListings listings;
  return listings;
}

// The name in the host folder that matches the Windows name: the exact spelling first, else
// the first case-insensitive match in byte order. Empty when there is none. *statted tells
// whether *sb already holds the found entry's lstat (the exact spelling was tried that way).
std::string FindEntry(const std::string& folder, const std::string& name, struct stat* sb,
                      bool* statted) {
  *statted = lstat((folder + "/" + name).c_str(), sb) == 0;
  if (*statted) return name;
  return Listings().Find(folder, name);
}

// What a resolution records for ResolvePathCached: the folders it looked into above the last
// component (each watched before it was looked into), and the host folder of the last one.
struct FolderRecord {
  bool ok = true;        // every folder could be watched
  bool reached = false;  // the resolution came to the last component
  RememberedFolder folder;
};

// The resolution from component `from` on, the components before it having led to the host
// folder `start` (empty: the drive's folder, from the first component).
bool ResolveParsedFrom(const WindowsPath& path, size_t from, const std::string& start,
                       ResolvedPath* out, DWORD* error, FolderRecord* record) {
  PathState& st = State();
  auto drive = st.drives.find(path.drive);
  if (drive == st.drives.end()) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  ResolvedPath r;
  r.drive = path.drive;
  r.mustBeDirectory = path.trailingSeparator;
  std::string current = start.empty() ? drive->second : start;
  if (path.parts.empty()) {
    r.host = current;
    r.hostParent = current;
    r.exists = true;
    r.isDirectory = true;
    r.isRoot = true;
    *out = r;
    return true;
  }
  for (size_t i = from; i < path.parts.size(); ++i) {
    const bool last = i + 1 == path.parts.size();
    const std::string& part = path.parts[i];
    if (record && last) {
      record->reached = true;
      record->folder.host = current;
    } else if (record && record->ok) {
      uint64_t stamp;
      if (Listings().Watch(current, &stamp))
        record->folder.watched.emplace_back(current, stamp);
      else
        record->ok = false;
    }
    struct stat sb;
    bool statted = false;
    std::string found = FindEntry(current, part, &sb, &statted);
    if (!found.empty() && !statted && lstat((current + "/" + found).c_str(), &sb) != 0)
      found.clear();
    if (found.empty()) {
      if (!last) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
      }
      r.hostParent = current;
      r.host = current + "/" + part;
      r.lastName = part;
      *out = r;
      return true;
    }
    if (S_ISLNK(sb.st_mode)) {
      *error = ERROR_ACCESS_DENIED;
      return false;
    }
    if (!last && !S_ISDIR(sb.st_mode)) {
      *error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    if (last) {
      r.hostParent = current;
      r.lastName = part;
      r.diskName = found;
      r.exists = true;
      r.isDirectory = S_ISDIR(sb.st_mode);
      r.haveLastInfo = true;
      r.lastInfo = sb;
    }
    current += "/" + found;
  }
  r.host = current;
  if (r.mustBeDirectory && !r.isDirectory) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  *out = r;
  return true;
}

bool ResolveParsed(const WindowsPath& path, ResolvedPath* out, DWORD* error) {
  return ResolveParsedFrom(path, 0, std::string(), out, error, nullptr);
}

bool ResolveHostPath(const char* path, ResolvedPath* out) {
  ResolvedPath r;
  r.hostPassThrough = true;
  r.host = path;
  while (r.host.size() > 1 && r.host.back() == '/') {
    r.host.pop_back();
    r.mustBeDirectory = true;
  }
  size_t slash = r.host.rfind('/');
  r.hostParent = slash == 0 ? std::string("/") : r.host.substr(0, slash);
  r.lastName = r.host.substr(slash + 1);
  struct stat sb;
  if (stat(r.host.c_str(), &sb) == 0) {
    r.exists = true;
    r.isDirectory = S_ISDIR(sb.st_mode);
    r.diskName = r.lastName;
    r.isRoot = r.host == "/";
  }
  *out = r;
  return true;
}

// A host folder inside one of the drive folders as the Windows path that names it.
bool HostToWindows(const std::string& host, WindowsPath* out) {
  for (const auto& [letter, folder] : State().drives) {
    if (host != folder && host.compare(0, folder.size() + 1, folder + "/") != 0) continue;
    WindowsPath p;
    p.drive = letter;
    size_t at = folder.size();
    while (at < host.size()) {
      size_t next = host.find('/', at + 1);
      if (next == std::string::npos) next = host.size();
      std::string part = host.substr(at + 1, next - at - 1);
      if (part == "..") return false;
      if (!part.empty() && part != ".") p.parts.push_back(part);
      at = next;
    }
    *out = p;
    return true;
  }
  return false;
}

}  // namespace

std::recursive_mutex& FilesLock() {
  static std::recursive_mutex lock;
  return lock;
}

bool ResolvePath(LPCSTR path, ResolvedPath* out, DWORD* error) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  if (path && path[0] == '/') return ResolveHostPath(path, out);
  WindowsPath parsed;
  if (!ParseWindowsPath(path, &parsed, error)) return false;
  return ResolveParsed(parsed, out, error);
}

bool ResolvePathCached(LPCSTR path, ResolvedPath* out, DWORD* error) {
  bool chainOk;
  return ResolvePathCached(path, out, error, nullptr, &chainOk);
}

bool ResolvePathCached(LPCSTR path, ResolvedPath* out, DWORD* error, WatchStamps* chain,
                       bool* chainOk) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  *chainOk = false;
  if (path && path[0] == '/') return ResolveHostPath(path, out);
  WindowsPath parsed;
  if (!ParseWindowsPath(path, &parsed, error)) return false;
  FolderListings& listings = Listings();
  if (parsed.parts.size() < 2 || !listings.Available()) return ResolveParsed(parsed, out, error);
  PathState& st = State();
  std::string key(1, parsed.drive);
  for (size_t i = 0; i + 1 < parsed.parts.size(); ++i) {
    key += '\\';
    key += parsed.parts[i];
  }
  listings.Sync();
  auto known = st.folders.find(key);
  if (known != st.folders.end()) {
    bool valid = known->second.codePage == codepages::MachineCodePage();
    for (const auto& [folder, stamp] : known->second.watched)
      valid = valid && listings.Unchanged(folder, stamp);
    if (valid) {
      if (chain) {
        *chain = known->second.watched;
        *chainOk = true;
      }
      return ResolveParsedFrom(parsed, parsed.parts.size() - 1, known->second.host, out, error,
                               nullptr);
    }
    st.folders.erase(known);
  }
  FolderRecord record;
  record.folder.codePage = codepages::MachineCodePage();
  bool ok = ResolveParsedFrom(parsed, 0, std::string(), out, error, &record);
  if (record.ok && record.reached) {
    if (chain) {
      *chain = record.folder.watched;
      *chainOk = true;
    }
    if (st.folders.size() >= 256) st.folders.clear();
    st.folders[key] = std::move(record.folder);
  }
  return ok;
}

uint64_t WatchEpoch() {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  return Listings().Epoch();
}

uint64_t PathsGeneration() {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  return Generation();
}

void SyncWatches() {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  Listings().Sync();
}

void DrainWatches() {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  Listings().DrainOnly();
}

bool WatchFolder(const std::string& hostFolder, uint64_t* stamp) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  FolderListings& listings = Listings();
  listings.Sync();
  return listings.Watch(hostFolder, stamp);
}

bool WatchFile(const std::string& hostFile, uint64_t* stamp) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  return Listings().WatchFile(hostFile, stamp);
}

bool WatchHolds(const std::string& hostPath, uint64_t stamp) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  return Listings().Unchanged(hostPath, stamp);
}

bool WatchesHold(const WatchStamps& stamps) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  FolderListings& listings = Listings();
  for (const auto& [path, stamp] : stamps)
    if (!listings.Unchanged(path, stamp)) return false;
  return true;
}

bool FastWatchCheck(uint64_t generation, const WatchStamps& folders, const std::string& file,
                    uint64_t fileStamp, uint64_t* epoch) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  if (Generation() != generation) return false;
  FolderListings& listings = Listings();
  listings.Sync();
  if (listings.Epoch() == *epoch) return true;
  for (const auto& [path, stamp] : folders)
    if (!listings.Unchanged(path, stamp)) return false;
  if (!listings.Unchanged(file, fileStamp)) return false;
  *epoch = listings.Epoch();
  return true;
}

int FastWatchAfterOwnChange(const WatchStamps& folders, const std::string& file,
                            uint64_t* fileStamp, uint64_t* epoch) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  FolderListings& listings = Listings();
  listings.DrainOnly();
  uint64_t stamp;
  if (!listings.StampOf(file, &stamp)) return 0;
  *fileStamp = stamp;
  // Only the file's own event since the check (the epoch went one on, to the file's new
  // stamp): the other stamps hold. Else they are looked at.
  const uint64_t now = listings.Epoch();
  if (!(now == *epoch + 1 && stamp == now)) {
    for (const auto& [path, folderStamp] : folders)
      if (!listings.Unchanged(path, folderStamp)) return 1;
  }
  *epoch = now;
  return 2;
}

bool WatchStampOf(const std::string& hostPath, uint64_t* stamp) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  return Listings().StampOf(hostPath, stamp);
}

bool ResolveWindowsPath(LPCSTR path, std::string* hostPath, DWORD* error) {
  ResolvedPath r;
  DWORD status = 0;
  if (!ResolvePath(path, &r, &status)) {
    if (error) *error = status;
    return false;
  }
  if (hostPath) *hostPath = r.host;
  if (error) *error = 0;
  return true;
}

bool CurrentDirectoryHostPath(std::string* hostPath) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  PathState& st = State();
  if (!st.haveCurrent) return false;
  ResolvedPath r;
  DWORD error = 0;
  if (!ResolveParsed(st.current, &r, &error) || !r.exists) return false;
  *hostPath = r.host;
  return true;
}

void ResetPaths() {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  State() = PathState();
  ++Generation();
  Listings().Clear();
}


// ---- Host controls ------------------------------------------------------------------------

bool HostMapDrive(char letter, const std::string& hostFolder) {
  if (!IsDriveLetter(letter) || hostFolder.empty()) return false;
  char* canonical = realpath(hostFolder.c_str(), nullptr);
  if (!canonical) return false;
  std::string folder = canonical;
  free(canonical);
  struct stat sb;
  if (stat(folder.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
  // The host's root is no drive: every host path would lie on it.
  if (folder == "/") return false;
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  State().drives[UpperAscii(letter)] = folder;
  State().folders.clear();
  ++Generation();
  return true;
}

void HostUnmapDrives() { ResetPaths(); }

bool HostResolvePath(const char* windowsPath, std::string* hostPath) {
  DWORD error = 0;
  return ResolveWindowsPath(windowsPath, hostPath, &error);
}

// ---- Current directory --------------------------------------------------------------------

WINHOST_API DWORD WINAPI GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  PathState& st = State();
  if (!st.haveCurrent) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  std::string text = Render(st.current);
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
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  if (pathName && !*pathName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  WindowsPath parsed;
  DWORD error = 0;
  if (pathName && pathName[0] == '/') {
    ResolvedPath host;
    ResolveHostPath(pathName, &host);
    char* canonical = realpath(host.host.c_str(), nullptr);
    std::string hostFolder = canonical ? canonical : "";
    free(canonical);
    if (hostFolder.empty() || !HostToWindows(hostFolder, &parsed)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
  } else if (!ParseWindowsPath(pathName, &parsed, &error)) {
    SetLastError(error);
    return FALSE;
  }
  ResolvedPath r;
  if (!ResolveParsed(parsed, &r, &error)) {
    SetLastError(error);
    return FALSE;
  }
  if (!r.exists) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (!r.isDirectory) {
    SetLastError(267);  // ERROR_DIRECTORY
    return FALSE;
  }
  parsed.trailingSeparator = false;
  State().current = parsed;
  State().haveCurrent = true;
  ++Generation();
  return TRUE;
}
