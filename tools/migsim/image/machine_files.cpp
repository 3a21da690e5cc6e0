#include "migsim/image/machine_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "migsim/base/errors.h"
#include "migsim/base/text_codec.h"
#include "migsim/image/image_check.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

std::vector<std::string> SplitComponents(const std::string& utf8Tail) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : utf8Tail) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Entries of a folder sorted by name, for a stable walk.
std::vector<fs::directory_entry> SortedEntries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  for (const auto& e : fs::directory_iterator(folder)) entries.push_back(e);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    std::string x = AsciiLower(a.path().filename().string());
    std::string y = AsciiLower(b.path().filename().string());
    return x != y ? x < y : a.path().filename() < b.path().filename();
  });
  return entries;
}

constexpr uint64_t FnvBasis = 1469598103934665603ULL;
constexpr uint64_t FnvPrime = 1099511628211ULL;

void HashBytes(const char* bytes, size_t n, uint64_t* h) {
  for (size_t i = 0; i < n; ++i) {
    *h ^= static_cast<unsigned char>(bytes[i]);
    *h *= FnvPrime;
  }
}

// FNV-1a of `count` zero bytes: each leaves the xor alone and multiplies by the prime, so the
// run multiplies by prime^count, which squaring gives in 64 steps however long the run.
void HashZeros(uint64_t count, uint64_t* h) {
  uint64_t factor = 1, base = FnvPrime;
  for (; count; count >>= 1, base *= base)
    if (count & 1) factor *= base;
  *h *= factor;
}

// False on a read error (the fingerprint is then of what was read).
bool HashRange(int fd, off_t from, off_t to, uint64_t* h) {
  char buffer[65536];
  while (from < to) {
    size_t want = static_cast<size_t>(std::min<off_t>(to - from, sizeof buffer));
    ssize_t n = pread(fd, buffer, want, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    HashBytes(buffer, static_cast<size_t>(n), h);
    from += n;
  }
  return true;
}

// The content's FNV-1a, the same as of every byte read in turn, at the cost of the bytes the
// file really holds: a hole (a sparse file's unwritten range, 200 GiB of them in a file of
// 100 KB on disk) is hashed as the zeros it reads as, without reading it.
uint64_t Fingerprint(const fs::path& file) {
  uint64_t h = FnvBasis;
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return h;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return h;
  }
  off_t size = st.st_size, at = 0;
  while (at < size) {
    off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0 && errno != ENXIO) {  // no hole lookup here: read it all
      HashRange(fd, at, size, &h);
      break;
    }
    if (data < 0 || data > size) data = size;  // ENXIO: only a hole is left
    HashZeros(static_cast<uint64_t>(data - at), &h);
    if (data >= size) break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (!HashRange(fd, data, hole, &h)) break;
    at = hole;
  }
  close(fd);
  return h;
}

void Walk(const DriveFolders& machine, const fs::path& folder, const std::string& ansiFolder,
          const std::vector<std::string>& foldedNames, const std::vector<fs::path>& skip,
          std::vector<std::string>* found) {
  for (const auto& entry : SortedEntries(folder)) {
    std::string ansiName;
    if (!ToAnsi(machine.codePage, entry.path().filename().string(), &ansiName)) continue;
    std::string ansiPath = ansiFolder + "\\" + ansiName;
    if (entry.is_symlink()) continue;
    if (entry.is_directory()) {
      if (std::find(skip.begin(), skip.end(), entry.path()) != skip.end()) continue;
      Walk(machine, entry.path(), ansiPath, foldedNames, skip, found);
    } else if (entry.is_regular_file()) {
      std::string folded = FoldName(machine.codePage, entry.path().filename().string());
      if (std::find(foldedNames.begin(), foldedNames.end(), folded) != foldedNames.end())
        found->push_back(ansiPath);
    }
  }
}

// The index of each folder looked into while a FolderIndexScope stands: folded name -> the
// host name, the first of the folder's entries in its order that folds to it.
}  // namespace

struct FolderIndex {
  unsigned codePage = 0;
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> folders;
};

namespace {

thread_local FolderIndex* activeIndex = nullptr;

// The entry of `folder` whose name equals `part` without regard to case; false when none does.
bool MatchInFolder(unsigned codePage, const fs::path& folder, const std::string& part,
                   fs::path* match) {
  std::error_code ec;
  if (activeIndex && activeIndex->codePage == codePage) {
    auto [it, fresh] = activeIndex->folders.try_emplace(folder.string());
    if (fresh)
      for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        it->second.try_emplace(FoldName(codePage, name), name);
      }
    auto hit = it->second.find(FoldName(codePage, part));
    if (hit == it->second.end()) return false;
    *match = folder / hit->second;
    return true;
  }
  if (!fs::is_directory(folder, ec)) return false;
  std::string folded = FoldName(codePage, part);
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (FoldName(codePage, entry.path().filename().string()) == folded) {
      *match = entry.path();
      return true;
    }
  }
  return false;
}

}  // namespace

FolderIndexScope::FolderIndexScope(unsigned codePage) {
  if (activeIndex) return;  // an outer scope's index serves
  index_ = new FolderIndex;
  index_->codePage = codePage;
  activeIndex = index_;
}

FolderIndexScope::~FolderIndexScope() {
  if (!index_) return;
  activeIndex = nullptr;
  delete index_;
}

bool MapWindowsPath(const DriveFolders& machine, const std::string& ansiPath, fs::path* host) {
  if (ansiPath.size() < 3 || ansiPath[1] != ':' || ansiPath[2] != '\\') return false;
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(ansiPath[0])));
  const fs::path* root = nullptr;
  for (const auto& [l, folder] : machine.drives)
    if (l == letter) root = &folder;
  if (!root) return false;
  if (!IsCodePageText(machine.codePage, ansiPath)) return false;
  // Decoded, a backslash is always a separator: no trail byte can pose as one.
  std::string utf8 = ToUtf8(machine.codePage, ansiPath.substr(3));
  std::vector<std::string> parts;
  for (const std::string& part : SplitComponents(utf8)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path path = *root;
  bool existing = true;
  for (const std::string& part : parts) {
    if (existing) {
      std::error_code ec;
      fs::path exact = path / part;
      if (fs::exists(fs::symlink_status(exact, ec))) {
        path = exact;
        continue;
      }
      fs::path match;
      if (MatchInFolder(machine.codePage, path, part, &match)) {
        path = match;
        continue;
      }
      existing = false;
    }
    path /= part;
  }
  *host = path;
  return true;
}

FileState InspectFile(const DriveFolders& machine, const std::string& ansiPath) {
  fs::path host;
  if (!MapWindowsPath(machine, ansiPath, &host)) return FileState{};
  return InspectHostFile(host);
}

FileState InspectHostFile(const fs::path& host) {
  FileState state;
  std::error_code ec;
  fs::file_status status = fs::symlink_status(host, ec);
  if (fs::is_directory(status)) state.folder = true;
  if (!fs::is_regular_file(status)) return state;
  state.exists = true;
  state.size = fs::file_size(host, ec);
  state.fingerprint = Fingerprint(host);
  return state;
}

bool FileExists(const DriveFolders& machine, const std::string& ansiPath) {
  fs::path host;
  std::error_code ec;
  return MapWindowsPath(machine, ansiPath, &host) &&
         fs::is_regular_file(fs::symlink_status(host, ec));
}

bool FolderExists(const DriveFolders& machine, const std::string& ansiPath) {
  fs::path host;
  std::error_code ec;
  return MapWindowsPath(machine, ansiPath, &host) && fs::is_directory(host, ec);
}

void EnsureFolder(const DriveFolders& machine, const std::string& ansiPath,
                  std::vector<std::string>* created) {
  if (FolderExists(machine, ansiPath)) return;
  {
    std::string utf8 = ToUtf8(machine.codePage, ansiPath);
    if (utf8.size() > 3 && utf8.back() == '\\') {
      while (utf8.size() > 3 && utf8.back() == '\\') utf8.pop_back();
      std::string trimmed;
      if (ToAnsi(machine.codePage, utf8, &trimmed)) return EnsureFolder(machine, trimmed, created);
    }
  }
  // Parent first, so that each level is matched against what exists. The path is cut at a
  // separator of its decoded form, which keeps two-byte characters whole.
  std::string utf8 = ToUtf8(machine.codePage, ansiPath);
  size_t slash = utf8.find_last_of('\\');
  if (slash != std::string::npos && slash > 2) {
    std::string parentAnsi;
    if (ToAnsi(machine.codePage, utf8.substr(0, slash), &parentAnsi))
      EnsureFolder(machine, parentAnsi, created);
  }
  fs::path host;
  if (!MapWindowsPath(machine, ansiPath, &host))
    throw std::runtime_error("cannot place " + ToUtf8(machine.codePage, ansiPath) +
                             " on the machine's drives");
  std::error_code ec;
  if (fs::exists(host, ec))
    throw std::runtime_error("a file stands where the folder " +
                             ToUtf8(machine.codePage, ansiPath) + " belongs");
  if (!fs::create_directory(host, ec) && ec)
    throw std::runtime_error("cannot create " + host.string() + ": " + ec.message());
  if (created) created->push_back(ansiPath);
}

std::vector<std::string> FindFiles(const DriveFolders& machine,
                                   const std::vector<std::string>& names,
                                   const std::vector<std::string>& skip) {
  std::vector<std::string> foldedNames;
  for (const std::string& n : names)
    foldedNames.push_back(FoldName(machine.codePage, ToUtf8(machine.codePage, n)));
  std::vector<fs::path> skipHost;
  for (const std::string& s : skip) {
    fs::path host;
    if (MapWindowsPath(machine, s, &host)) skipHost.push_back(host);
  }
  std::vector<std::string> found;
  std::vector<std::pair<char, fs::path>> drives = machine.drives;
  std::sort(drives.begin(), drives.end());
  for (const auto& [letter, folder] : drives)
    Walk(machine, folder, std::string(1, letter) + ":", foldedNames, skipHost, &found);
  return found;
}

void CheckDriveTree(const fs::path& folder, unsigned codePage, const std::string& shownAs,
                    const std::string& windowsPath) {
  std::map<std::string, std::string> seen;  // folded name -> name
  std::vector<fs::directory_entry> entries;
  try {
    entries = SortedEntries(folder);
  } catch (const fs::filesystem_error& e) {
    throw ImageError(shownAs + ": the folder cannot be read: " + e.code().message());
  }
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    std::string shown = shownAs + "/" + PrintableName(name);
    if (entry.is_symlink())
      throw ImageError(shown + ": a link; an image holds plain files and folders only");
    if (!entry.is_directory() && !entry.is_regular_file())
      throw ImageError(shown + ": not a plain file or folder");
    if (!IsUtf8(name)) throw ImageError(shown + ": the name is not UTF-8");
    // Such a name would not survive the upgrade on Windows; held by the rehearsal it could
    // also break the lines of migrate.inf or pass for a path of several folders.
    if (std::string fault = WindowsNameFault(name); !fault.empty())
      throw ImageError(shown + ": " + fault);
    std::string ansi;
    if (!ToAnsi(codePage, name, &ansi))
      throw ImageError(shown + ": the name has no form in code page " + std::to_string(codePage));
    auto [it, fresh] = seen.emplace(FoldName(codePage, name), name);
    if (!fresh)
      throw ImageError(shown + ": differs from " + shownAs + "/" + it->second +
                       " only in letter case; Windows cannot hold both");
    // Windows holds no longer path (MAX_PATH, 260 bytes with the terminator), and Setup could
    // hand the module none: a longer one would be rehearsed as a machine that cannot exist.
    std::string path;
    if (!windowsPath.empty()) {
      path = windowsPath + "\\" + name;
      std::string pathAnsi;
      if (ToAnsi(codePage, path, &pathAnsi) && pathAnsi.size() > 259)
        throw ImageError(shown + ": its Windows path is " + std::to_string(pathAnsi.size()) +
                         " bytes long in code page " + std::to_string(codePage) +
                         "; Windows paths hold at most 259 (MAX_PATH)");
    }
    if (entry.is_directory()) CheckDriveTree(entry.path(), codePage, shown, path);
  }
}

}  // namespace migsim
