// The simulated machine's drives and how Windows paths find their way onto them.
//
// A drive is a host folder. A Windows path is made absolute against the process's current
// directory, its "." and ".." are resolved as text (never above the drive's root), and then it
// is matched component by component against the folder, without regard to the letter case of
// ASCII letters. Symbolic links are never followed: a path that meets one is refused, so no
// spelling of a path reaches outside the drive folders.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "kernel32/paths.h"
#include "host/ansi_chars.h"
#include "host/internal.h"
#include "winhost/host.h"

namespace {

struct WindowsPath {
  char drive = 0;                  // upper case
  std::vector<std::string> parts;  // components below the root, as written
  bool trailingSeparator = false;
};

struct PathState {
  std::map<char, std::string> drives;  // letter -> canonical host folder
  bool haveCurrent = false;
  WindowsPath current;
};

PathState& State() {
  static PathState state;
  return state;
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

// The first name in byte order in the host folder that matches the name when letters are
// folded; empty when there is none. Reads the folder every time.
std::string ScanFolder(const std::string& folder, const std::string& name) {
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

// The name in the host folder that matches the Windows name: the exact spelling first, else
// the first case-insensitive match in byte order. Empty when there is none. *statted tells
// whether *sb already holds the found entry's lstat (the exact spelling was tried that way).
std::string FindEntry(const std::string& folder, const std::string& name, struct stat* sb,
                      bool* statted) {
  *statted = lstat((folder + "/" + name).c_str(), sb) == 0;
  if (*statted) return name;
  return ScanFolder(folder, name);
}

bool ResolveParsed(const WindowsPath& path, ResolvedPath* out, DWORD* error) {
  PathState& st = State();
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

// ---- Left for the profile writer until it stops using them; nothing is watched -----------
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
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  parsed.trailingSeparator = false;
  State().current = parsed;
  State().haveCurrent = true;
  return TRUE;
}
