// Files as migsim reads them whole, and file descriptors that close themselves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace migsim {

// A file's bytes, or nothing when it cannot be opened or read to its end.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);
// A file's bytes, or "" when it cannot be read (for files that may well be missing).
std::string ReadFileOrEmpty(const std::filesystem::path& file);

// A file descriptor, closed when the object goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace migsim
