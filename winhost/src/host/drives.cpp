// The simulated machine's drives and the resolution of Windows paths onto them (see drives.h).
#include "host/drives.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/ansi_chars.h"
#include "host/cache.h"
#include "host/code_pages.h"
#include "host/internal.h"
#include "winhost/host.h"

namespace {

struct WindowsPath {
  char drive = 0;                  // upper case
  std::vector<std::string> parts;  // components below the root, as written (ANSI)
  bool trailingSeparator = false;
};

struct DriveState {
  std::map<char, std::string> drives;  // letter -> canonical host folder
  bool haveCurrent = false;
  WindowsPath current;
};

// Over the drive map, the current directory and the folder names kept in the cache layer
// (changed in place only under it). Recursive: a resolution may run inside a call that holds it.
std::recursive_mutex& Lock() {
  static std::recursive_mutex lock;
  return lock;
}

DriveState& State() {
  static DriveState state;
  return state;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters that no Windows file name may hold (beyond the drive prefix).
bool IsInvalidNameChar(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' ||
         c == ':';
}

// Number of characters (not bytes) in the text, in the machine's code page.
size_t CharLength(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += CharLengthAt(s, i)) ++n;
  return n;
}

// Trailing dots and spaces of a last component do not count in Windows names.
std::string TrimLastComponent(const std::string& name) {
  size_t keep = 0;
  for (size_t i = 0; i < name.size();) {
    size_t n = CharLengthAt(name, i);
    if (n == 2 || (name[i] != '.' && name[i] != ' ')) keep = i + n;
    i += n;
  }
  return name.substr(0, keep);
}

// ---- Names on disk ------------------------------------------------------------------------

// A name in the machine's code page as it is spelt on disk (UTF-8), converted as
// MultiByteToWideChar converts it: a byte sequence that is no character of the page becomes
// the page's default, and a name holding one is refused as Windows refuses a '?' in a name.
bool ToDiskName(std::string_view ansi, std::string* disk) {
  const codepages::CodePageData& page = codepages::MachinePage();
  std::u16string wide;
  codepages::Decode(page, reinterpret_cast<const unsigned char*>(ansi.data()), ansi.size(), false,
                    page.unicodeDefault, &wide);
  if (wide.find(u'?') != std::u16string::npos) return false;
  bool usedDefault = false;
  return codepages::Encode(*codepages::FindCodePage(codepages::Utf8CodePage), wide.data(),
                           wide.size(), true, true, nullptr, disk, &usedDefault);
}

// A name on disk in the machine's code page; false when it is no UTF-8 or a character of it has
// no exact form in the page (such a name cannot be written in a Windows path of this machine).
bool ToAnsiName(std::string_view disk, std::string* ansi) {
  std::u16string wide;
  if (!codepages::Decode(*codepages::FindCodePage(codepages::Utf8CodePage),
                         reinterpret_cast<const unsigned char*>(disk.data()), disk.size(), true, 0,
                         &wide))
    return false;
  bool usedDefault = false;
  codepages::Encode(codepages::MachinePage(), wide.data(), wide.size(), true, false, nullptr, ansi,
                    &usedDefault);
  return !usedDefault;
}

// The names of one folder on disk, found by their folded form in the code page they were read
// in: what a case-insensitive lookup needs, kept in the cache layer. Names that fold alike (the
// host is case-sensitive) each have their own pair.
struct FolderNames {
  UINT codePage = 0;
  std::unordered_multimap<std::string, std::string> byFolded;  // folded name -> name on disk

  void Add(const std::string& disk) {
    std::string ansi;
    if (!ToAnsiName(disk, &ansi)) return;
    std::string folded = CurrentAnsiChars().Fold(ansi);
    auto [from, to] = byFolded.equal_range(folded);
    for (auto it = from; it != to; ++it)
      if (it->second == disk) return;
    byFolded.emplace(std::move(folded), disk);
  }
  void Remove(const std::string& disk) {
    std::string ansi;
    if (!ToAnsiName(disk, &ansi)) return;
    auto [from, to] = byFolded.equal_range(CurrentAnsiChars().Fold(ansi));
    for (auto it = from; it != to; ++it) {
      if (it->second == disk) {
        byFolded.erase(it);
        return;
      }
    }
  }
  // The first name on disk in byte order that folds as `folded`; empty when there is none.
  std::string First(const std::string& folded) const {
    auto [from, to] = byFolded.equal_range(folded);
    std::string first;
    for (auto it = from; it != to; ++it)
      if (first.empty() || it->second < first) first = it->second;
    return first;
  }
};

// The folder's names: the ones kept when they were read in this code page, else read afresh
// (and kept, when caching is on). Null when the folder cannot be read.
std::shared_ptr<FolderNames> NamesOf(const std::string& folder) {
  auto kept = cache::FindAs<FolderNames>(cache::Kind::FolderNames, folder);
  if (kept && kept->codePage == codepages::MachineCodePage()) return kept;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return nullptr;
  auto names = std::make_shared<FolderNames>();
  names->codePage = codepages::MachineCodePage();
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->Add(name);
  }
  closedir(dir);
  cache::Keep(cache::Kind::FolderNames, folder, names);
  return names;
}

// The name on disk in the host folder for the Windows name (`disk` is its spelling on disk):
// the exact spelling first, else the first name in byte order that folds alike. Empty when
// there is none; otherwise *sb holds the found entry's lstat.
std::string FindName(const std::string& folder, const std::string& ansi, const std::string& disk,
                     struct stat* sb) {
  if (lstat((folder + "/" + disk).c_str(), sb) == 0) return disk;
  std::shared_ptr<FolderNames> names = NamesOf(folder);
  if (!names) return std::string();
  std::string first = names->First(CurrentAnsiChars().Fold(ansi));
  if (first.empty() || lstat((folder + "/" + first).c_str(), sb) != 0) return std::string();
  return first;
}

// The folder with every link and "." or ".." resolved; empty when it cannot be.
std::string Canonical(const std::string& path) {
  char* canonical = realpath(path.c_str(), nullptr);
  std::string result = canonical ? canonical : "";
  free(canonical);
  return result;
}

// ---- Windows paths ------------------------------------------------------------------------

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
  DriveState& st = State();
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
  if (Render(result).size() > MAX_PATH) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  *out = result;
  return true;
}

bool ResolveParsed(const WindowsPath& path, ResolvedPath* out, DWORD* error) {
  DriveState& st = State();
  auto drive = st.drives.find(path.drive);
  if (drive == st.drives.end()) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  ResolvedPath r;
  r.drive = path.drive;
  r.mustBeDirectory = path.trailingSeparator;
  std::string current = drive->second;
  if (path.parts.empty()) {
    r.host = current;
    r.hostParent = current;
    r.exists = true;
    r.isDirectory = true;
    r.isRoot = true;
    *out = r;
    return true;
  }
  for (size_t i = 0; i < path.parts.size(); ++i) {
    const bool last = i + 1 == path.parts.size();
    const std::string& part = path.parts[i];
    std::string disk;
    if (!ToDiskName(part, &disk)) {
      *error = ERROR_INVALID_NAME;
      return false;
    }
    struct stat sb;
    std::string found = FindName(current, part, disk, &sb);
    if (found.empty()) {
      if (!last) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
      }
      r.hostParent = current;
      r.host = current + "/" + disk;
      r.lastName = disk;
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
      r.lastName = disk;
      r.diskName = found;
      r.exists = true;
      r.isDirectory = S_ISDIR(sb.st_mode);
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

// A host folder inside one of the drive folders as the Windows path that names it; false when
// it lies on no drive or a name on the way has no form in the code page.
bool HostToWindows(const std::string& host, WindowsPath* out) {
  for (const auto& [letter, folder] : State().drives) {
    if (host != folder && host.compare(0, folder.size() + 1, folder + "/") != 0) continue;
    WindowsPath p;
    p.drive = letter;
    size_t at = folder.size();
    while (at < host.size()) {
      size_t next = host.find('/', at + 1);
      if (next == std::string::npos) next = host.size();
      std::string part = host.substr(at + 1, next - at - 1), ansi;
      if (part == "..") return false;
      if (!part.empty() && part != ".") {
        if (!ToAnsiName(part, &ansi)) return false;
        p.parts.push_back(ansi);
      }
      at = next;
    }
    *out = p;
    return true;
  }
  return false;
}

}  // namespace

bool ResolvePath(LPCSTR path, ResolvedPath* out, DWORD* error) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  if (path && path[0] == '/') return ResolveHostPath(path, out);
  WindowsPath parsed;
  if (!ParseWindowsPath(path, &parsed, error)) return false;
  return ResolveParsed(parsed, out, error);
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

namespace drives {

bool CurrentDirectory(std::string* windowsPath) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  const DriveState& st = State();
  if (!st.haveCurrent) return false;
  *windowsPath = Render(st.current);
  return true;
}

bool CurrentDirectoryHost(std::string* hostFolder) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DriveState& st = State();
  if (!st.haveCurrent) return false;
  ResolvedPath r;
  DWORD error = 0;
  if (!ResolveParsed(st.current, &r, &error) || !r.exists) return false;
  *hostFolder = r.host;
  return true;
}

bool SetCurrentDirectory(LPCSTR path, DWORD* error) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  if (path && !*path) {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  WindowsPath parsed;
  if (path && path[0] == '/') {
    ResolvedPath host;
    ResolveHostPath(path, &host);
    std::string hostFolder = Canonical(host.host);
    if (hostFolder.empty() || !HostToWindows(hostFolder, &parsed)) {
      *error = ERROR_PATH_NOT_FOUND;
      return false;
    }
  } else if (!ParseWindowsPath(path, &parsed, error)) {
    return false;
  }
  ResolvedPath r;
  if (!ResolveParsed(parsed, &r, error)) return false;
  if (!r.exists) {
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  if (!r.isDirectory) {
    *error = ERROR_DIRECTORY;
    return false;
  }
  parsed.trailingSeparator = false;
  State().current = parsed;
  State().haveCurrent = true;
  return true;
}

void NameAdded(const std::string& hostFolder, const std::string& diskName) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  auto kept = cache::FindAs<FolderNames>(cache::Kind::FolderNames, hostFolder);
  if (kept && kept->codePage == codepages::MachineCodePage())
    kept->Add(diskName);
  else if (kept)
    cache::Drop(cache::Kind::FolderNames, hostFolder);
}

void NameRemoved(const std::string& hostFolder, const std::string& diskName) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  auto kept = cache::FindAs<FolderNames>(cache::Kind::FolderNames, hostFolder);
  if (kept && kept->codePage == codepages::MachineCodePage())
    kept->Remove(diskName);
  else if (kept)
    cache::Drop(cache::Kind::FolderNames, hostFolder);
}

void FolderGone(const std::string& hostFolder) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  cache::DropUnder(hostFolder);
}

}  // namespace drives

void ResetDrives() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  State() = DriveState();
}

// ---- Host controls ------------------------------------------------------------------------

bool HostMapDrive(char letter, const std::string& hostFolder) {
  if (!IsDriveLetter(letter) || hostFolder.empty()) return false;
  std::string folder = Canonical(hostFolder);
  if (folder.empty()) return false;
  struct stat sb;
  if (stat(folder.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
  // The host's root is no drive: every host path would lie on it.
  if (folder == "/") return false;
  std::lock_guard<std::recursive_mutex> guard(Lock());
  State().drives[UpperAscii(letter)] = folder;
  return true;
}

void HostUnmapDrives() { ResetDrives(); }

bool HostResolvePath(const char* windowsPath, std::string* hostPath) {
  DWORD error = 0;
  return ResolveWindowsPath(windowsPath, hostPath, &error);
}
