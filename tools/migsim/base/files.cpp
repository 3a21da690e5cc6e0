#include "migsim/base/files.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace migsim {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets failbit on the copy; only a read error sets badbit.
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

std::string ReadFileOrEmpty(const std::filesystem::path& file) {
  return ReadWholeFile(file).value_or(std::string());
}

Fd::~Fd() {
  if (fd >= 0) close(fd);
}

}  // namespace migsim
