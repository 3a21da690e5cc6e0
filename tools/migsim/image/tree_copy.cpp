/*
 * Copies a folder tree out of an image and measures how much data a tree holds. CopyTree opens the
 * source and the new target folder, and CopyFolder then walks down both by descriptor, handing
 * each plain file to CopyData, which finds the data segments and has CopyRange move them. Faults
 * of the source's entries, such as links, are an ImageError, while failed writes are a
 * std::runtime_error. Permissions and times of the source are not carried over.
 */
#include "migsim/image/tree_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "migsim/base/errors.h"
#include "migsim/base/files.h"
#include "migsim/image/image_check.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

// Reads errno, so it has to be called straight after the call that failed.
[[noreturn]] void WriteFailed(const std::string& what, const fs::path& where) {
  throw std::runtime_error("cannot write " + where.string() + " (" + what +
                           "): " + std::strerror(errno));
}

// The names in a folder open as `fd` (the descriptor stays the caller's).
std::vector<std::string> Names(int fd, const std::string& shown) {
  // fdopendir takes its descriptor over and closedir closes it, hence the duplicate. The duplicate
  // shares its read position with `fd`, so a second listing of the same descriptor would start at
  // the end; the callers here list each one once.
  int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = dup >= 0 ? fdopendir(dup) : nullptr;
  if (!dir) {
    if (dup >= 0) close(dup);
    throw std::runtime_error("cannot read the folder " + shown + ": " + std::strerror(errno));
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(dir);
  return names;
}

// Copies bytes [from, end) of `in` to the same place in `out`.
void CopyRange(int in, int out, off_t start, off_t end, const fs::path& target) {
  off_t from = start, to = start;
  while (from < end) {
    ssize_t n = copy_file_range(in, &from, out, &to, static_cast<size_t>(end - from), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      // Plain reads and writes instead.
      char buffer[1 << 16];
      // Each turn moves at most 64 KiB and then tries copy_file_range again from the new place.
      // Without short reads, 150000 bytes go in turns of 65536, 65536 and 18928. Both offsets
      // advance by the same amount, so they are equal again when the turn ends.
      ssize_t r = pread(in, buffer, std::min<off_t>(sizeof buffer, end - from), from);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) throw std::runtime_error("cannot read the file copied to " + target.string());
      for (ssize_t done = 0; done < r;) {
        ssize_t w = pwrite(out, buffer + done, static_cast<size_t>(r - done), to);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) WriteFailed("a file", target);
        done += w;
        to += w;
      }
      from += r;
      continue;
    }
    if (n < 0) WriteFailed("a file", target);
    if (n == 0) throw std::runtime_error("the file copied to " + target.string() + " shrank");
  }
}

// Copies the bytes of `in` to `out`, data segments only; the holes between stay holes. A file
// whose blocks cover its size has no hole to look for.
void CopyData(int in, int out, const struct stat& st, const fs::path& target) {
  off_t size = st.st_size;
  // st_blocks counts units of 512 bytes. A file of 5000 bytes with 16 blocks has 8192 allocated
  // and is copied in one go; one of 1 MiB with 8 blocks has only 4096, so its holes are looked
  // for.
  if (static_cast<off_t>(st.st_blocks) * 512 >= size) return CopyRange(in, out, 0, size, target);
  off_t at = 0;
  while (at < size) {
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole from here to the end
      data = at;                  // no SEEK_DATA on this file system: all of it is data
    }
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    // A file that has grown since it was measured is copied only up to the size taken then.
    if (hole > size) hole = size;
    CopyRange(in, out, data, hole, target);
    at = hole;
  }
  // The length, with a final hole.
  if (ftruncate(out, size) != 0) WriteFailed("a file", target);
}

void CopyFolder(int from, int to, const fs::path& target, const std::string& shown) {
  for (const std::string& name : Names(from, shown)) {
    std::string shownName = shown + "/" + PrintableName(name);
    struct stat st {};
    if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      throw std::runtime_error("cannot read " + shownName + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
      throw ImageError(shownName + ": a link; an image holds plain files and folders only");
    if (S_ISDIR(st.st_mode)) {
      Fd in(openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (in.fd < 0)
        throw ImageError(shownName + ": the folder cannot be read: " + std::strerror(errno));
      if (mkdirat(to, name.c_str(), 0755) != 0) WriteFailed("a folder", target / name);
      Fd out(openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (out.fd < 0) WriteFailed("a folder", target / name);
      CopyFolder(in.fd, out.fd, target / name, shownName);
    } else if (S_ISREG(st.st_mode)) {
      // O_NONBLOCK matters if the name has become a pipe since fstatat: the open would otherwise
      // wait for a writer. The fstat below then refuses it, and its fresh size is the one CopyData
      // works with.
      Fd in(openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (in.fd < 0)
        throw ImageError(shownName + ": the file cannot be read: " + std::strerror(errno));
      struct stat now {};
      if (fstat(in.fd, &now) != 0 || !S_ISREG(now.st_mode))
        throw ImageError(shownName + ": not a plain file any more");
      Fd out(openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (out.fd < 0) WriteFailed("a file", target / name);
      CopyData(in.fd, out.fd, now, target / name);
      // Closed by hand because some file systems report a failed write only now. Setting fd to -1
      // on both paths keeps Fd from closing the number again.
      if (close(out.fd) != 0) {
        out.fd = -1;
        WriteFailed("a file", target / name);
      }
      out.fd = -1;
    } else {
      throw ImageError(shownName + ": not a plain file or folder");
    }
  }
}

// Adds up allocated blocks, not file sizes, so a sparse file of 1 GiB with 8 blocks counts 4096
// bytes. Entries that cannot be examined and folders that cannot be opened are left out, as is
// what lies more than 4096 levels down.
uint64_t DataBytes(int fd, int depth) {
  uint64_t total = 0;
  for (const std::string& name : Names(fd, "")) {
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      total += static_cast<uint64_t>(st.st_blocks) * 512;
    } else if (S_ISDIR(st.st_mode) && depth < 4096) {
      Fd sub(openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.fd >= 0) total += DataBytes(sub.fd, depth + 1);
    }
  }
  return total;
}

}  // namespace

void CopyTree(const fs::path& from, const fs::path& to, const std::string& shownAs) {
  std::string shown = shownAs.empty() ? from.string() : shownAs;
  Fd in(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) throw ImageError(shown + ": cannot be opened as a folder");
  std::error_code ec;
  // An error here is not looked at, since the mkdir below then fails and reports it. That mkdir
  // also refuses a target that already exists.
  fs::create_directories(to.parent_path(), ec);
  if (mkdir(to.c_str(), 0755) != 0) WriteFailed("a folder", to);
  Fd out(open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (out.fd < 0) WriteFailed("a folder", to);
  CopyFolder(in.fd, out.fd, to, shown);
}

uint64_t TreeDataBytes(const fs::path& folder) {
  Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return fd.fd < 0 ? 0 : DataBytes(fd.fd, 0);
}

uint64_t ImageDataLimit() {
  const char* v = std::getenv("MIGSIM_IMAGE_LIMIT");
  if (v && *v) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    int shift = 0;
    // Only the first character after the number is looked at: 512M gives 512 << 20, or 536870912
    // bytes, and a bare number is bytes. Text without a leading number leaves `end` at `v` and
    // falls through to the default of 64 GiB, as does an unset or empty variable.
    switch (end && *end ? *end : 0) {
      case 'K':
      case 'k': shift = 10; break;
      case 'M':
      case 'm': shift = 20; break;
      case 'G':
      case 'g': shift = 30; break;
      case 'T':
      case 't': shift = 40; break;
      default: break;
    }
    if (end != v) return static_cast<uint64_t>(n) << shift;
  }
  return uint64_t{64} << 30;
}

}  // namespace migsim
