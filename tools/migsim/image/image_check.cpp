#include "migsim/image/image_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "migsim/base/errors.h"
#include "migsim/base/files.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

std::string Shown(unsigned char c) {
  if (c < 0x20) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("byte 0x") + digits[c >> 4] + digits[c & 15];
  }
  return std::string("'") + static_cast<char>(c) + "'";
}

}  // namespace

std::string WindowsNameFault(const std::string& name) {
  if (name.empty()) return "an empty name";
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || std::strchr("\\:*?\"<>|", c))
      return "the name holds " + Shown(c) + ", which Windows names cannot hold";
  }
  // The names of devices, with any extension and in any case: CON, PRN, AUX, NUL, COM1 to COM9,
  // LPT1 to LPT9. Opening C:\WINDOWS\AUX.TXT on Windows opens the device.
  std::string stem = name.substr(0, name.find('.'));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  bool device = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
                (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
                 stem[3] >= '1' && stem[3] <= '9');
  if (device) return "the name is that of the device " + stem + ", which Windows names cannot be";
  if (name.back() == '.' || name.back() == ' ')
    return std::string("the name ends in ") + (name.back() == '.' ? "a dot" : "a blank") +
           ", which Windows names cannot";
  return "";
}

std::string PrintableName(const std::string& name) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string WindowsPathFault(const std::string& path) {
  if (path.size() < 3) return "";
  size_t start = 3;  // after "X:\"
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    // "." and ".." are steps of the path, and an empty part a doubled or final separator.
    if (!part.empty() && part != "." && part != "..") {
      std::string fault = WindowsNameFault(part);
      if (!fault.empty()) {
        std::string message = "'";
        message += PrintableName(part);
        return message + "': " + fault;
      }
    }
    start = end + 1;
  }
  return "";
}

std::string ReadImageFile(const fs::path& imageFolder, const std::string& fileName,
                          const std::string& shown) {
  Fd dir(open(imageFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0)
    throw ImageError(shown + ": the image folder cannot be opened: " + std::strerror(errno));
  struct stat st {};
  if (fstatat(dir.fd, fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) throw ImageError(shown + ": missing");
    throw ImageError(shown + ": cannot be read: " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode))
    throw ImageError(shown + ": a link; an image holds plain files and folders only");
  if (!S_ISREG(st.st_mode)) throw ImageError(shown + ": not a plain file");
  // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO put there since the look above is not followed
  // or waited on; the fstat below decides.
  Fd file(openat(dir.fd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ELOOP)
      throw ImageError(shown + ": a link; an image holds plain files and folders only");
    throw ImageError(shown + ": cannot be read: " + std::strerror(errno));
  }
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw ImageError(shown + ": not a plain file");
  // A registry export of a whole machine is tens of MB; a larger file (a sparse one of 10 TiB
  // among them, which holds nothing on the disk) is read no further than its size.
  constexpr off_t Largest = off_t(1) << 30;
  if (st.st_size > Largest)
    throw ImageError(shown + ": " + std::to_string(st.st_size) +
                     " bytes, more than the 1 GiB an image's machine.ini or registry.reg may have");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ImageError(shown + ": cannot be read: " + std::strerror(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

std::string ResolveDriveFolder(const fs::path& imageFolder, const std::string& relative,
                               fs::path* real) {
  std::error_code ec;
  fs::path at = fs::canonical(imageFolder, ec);
  if (ec) return "the image folder cannot be resolved: " + ec.message();
  int fd = open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "the image folder cannot be opened: " + std::string(std::strerror(errno));
  bool any = false;
  size_t start = 0;
  std::string error;
  while (error.empty() && start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    std::string walked = relative.substr(0, end);
    if (part == "..") {
      error = "a drive folder must lie inside the image: '" + relative + "'";
      break;
    }
    struct stat st {};
    if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      error = "the drive folder " + relative + " does not exist in the image";
    } else if (S_ISLNK(st.st_mode)) {
      error = "the drive folder " + relative + ": " + walked +
              " is a link; an image holds plain files and folders only";
    } else if (!S_ISDIR(st.st_mode)) {
      error = "the drive folder " + relative + " does not exist in the image (" + walked +
              " is not a folder)";
    } else {
      int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        error = "the drive folder " + relative + ": " + walked +
                (errno == ELOOP || errno == ENOTDIR
                     ? " is a link or no folder"
                     : std::string(" cannot be opened: ") + std::strerror(errno));
      } else {
        close(fd);
        fd = next;
        at /= part;
        any = true;
      }
    }
  }
  close(fd);
  if (!error.empty()) return error;
  // The image folder itself holds machine.ini and registry.reg: no drive of the machine.
  if (!any)
    return "a drive folder is a folder inside the image, such as drives/C; found '" + relative +
           "'";
  *real = at;
  return "";
}

bool OverlappingDrives(const std::vector<fs::path>& folders, size_t* outer, size_t* inner) {
  auto within = [](const fs::path& a, const fs::path& b) {  // a is b or lies inside it
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai)
      if (ai == a.end() || *ai != *bi) return false;
    return true;
  };
  // A machine lists a few drives: every pair is looked at.
  for (size_t i = 0; i < folders.size(); ++i)
    for (size_t j = 0; j < folders.size(); ++j)
      if (i != j && within(folders[j], folders[i])) {
        *outer = i;
        *inner = j;
        return true;
      }
  return false;
}

}  // namespace migsim
