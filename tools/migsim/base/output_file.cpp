#include "migsim/base/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "migsim/base/cleanup.h"
#include "migsim/base/errors.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

[[noreturn]] void Refuse(const fs::path& file, const std::string& why) {
  throw UsageError("cannot write " + file.string() + ": " + why);
}

// A stream: written where it is, since writing it replaces nothing.
bool IsStream(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

// The descriptor a name stands for: /dev/stdout, /dev/stderr, /dev/fd/N; -1 for any other name.
int DescriptorNamed(const fs::path& file) {
  std::string name = file.lexically_normal().string();
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
    std::string f = folder;
    if (name.size() > f.size() && name.size() <= f.size() + 4 &&
        name.compare(0, f.size(), f) == 0 &&
        name.find_first_not_of("0123456789", f.size()) == std::string::npos)
      return std::stoi(name.substr(f.size()));
  }
  return -1;
}

void WriteInPlace(const fs::path& file, const std::string& text) {
  int fd = ::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Refuse(file, std::strerror(errno));
  struct stat st {};
  // The path may have changed since it was looked at: write only to a stream.
  if (fstat(fd, &st) != 0 || !IsStream(st.st_mode)) {
    ::close(fd);
    Refuse(file, "it is no longer a device or a pipe");
  }
  bool ok = WriteAll(fd, text);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) Refuse(file, std::strerror(saved));
}

// What is at `file` now: 0 for nothing, else its lstat mode.
mode_t KindAt(const fs::path& file) {
  struct stat st {};
  if (lstat(file.c_str(), &st) == 0) return st.st_mode;
  if (errno == ENOENT) return 0;
  Refuse(file, std::strerror(errno));
}

}  // namespace

void CheckOutputFile(const fs::path& file) {
  if (file.empty()) throw UsageError("an output file needs a name");
  if (DescriptorNamed(file) >= 0) return;
  mode_t kind = KindAt(file);
  if (S_ISLNK(kind)) {
    // A link to a stream is written through; a link to anything else is not replaced, nor is
    // the file it names.
    struct stat target {};
    if (stat(file.c_str(), &target) == 0 && IsStream(target.st_mode)) return;
    Refuse(file, "it is a link; name the file itself");
  }
  if (kind != 0 && !S_ISREG(kind) && !IsStream(kind))
    Refuse(file, S_ISDIR(kind) ? "it is a folder" : "it is neither a file nor a device");
  if (kind == 0) {
    std::error_code ec;
    fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (!fs::is_directory(folder, ec)) Refuse(file, "no such folder " + folder.string());
  }
}

void WriteOutputFile(const fs::path& file, const std::string& text) {
  CheckOutputFile(file);
  if (int fd = DescriptorNamed(file); fd >= 0) {
    // The process's own output (/dev/stdout): written where it stands, as a redirection left it.
    if (!WriteAll(fd, text)) Refuse(file, std::strerror(errno));
    return;
  }
  mode_t kind = KindAt(file);
  if (S_ISLNK(kind) || IsStream(kind)) return WriteInPlace(file, text);

  // Written whole under a name of its own beside the target, then renamed into place, so that
  // a reader never sees half of one; on SIGINT, SIGTERM or SIGHUP the temporary goes.
  fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::string pattern = (folder / ("." + file.filename().string() + ".migsim-XXXXXX")).string();
  InstallInterruptCleanup();
  int fd, slot;
  {
    InterruptionsHeld held;
    fd = mkstemp(pattern.data());
    if (fd < 0) Refuse(file, std::strerror(errno));
    slot = RemoveOnInterrupt(pattern);
  }
  const fs::path temporary = pattern;
  auto discard = [&](const std::string& why) {
    ::unlink(temporary.c_str());
    ForgetOnInterrupt(slot);
    Refuse(file, why);
  };
  // The mode a file made by open() would have: what the umask leaves of 0666.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, text);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) discard(std::strerror(saved));
  // Looked at again just before: only nothing or a regular file is replaced.
  struct stat now {};
  if (lstat(file.c_str(), &now) == 0 ? !S_ISREG(now.st_mode) : errno != ENOENT)
    discard("something other than a file took its place");
  if (::rename(temporary.c_str(), file.c_str()) != 0) discard(std::strerror(errno));
  ForgetOnInterrupt(slot);
}

}  // namespace migsim
