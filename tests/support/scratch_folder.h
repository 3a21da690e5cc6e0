// A fresh folder of the test's own on the host, removed with everything in it when the object
// goes. Its paths are host paths natively and Windows paths in the Windows build (the file
// system library of each), which is what the API under test takes either way: the stand-in
// passes "/..." through as a host path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

class ScratchFolder {
 public:
  // The folder's name starts with `prefix`, so that one left behind by a crash tells its origin.
  explicit ScratchFolder(const std::string& prefix = "migrate-test") {
    std::random_device seed;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
      path_ = base / (prefix + "-" + std::to_string(seed()) + "-" + std::to_string(attempt));
      if (std::filesystem::create_directory(path_)) break;  // throws when it cannot be made
    }
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The path of a file in the folder.
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }
  // Entries in the folder (to show that nothing was left behind).
  size_t FileCount() const {
    size_t n = 0;
    for (auto& entry : std::filesystem::directory_iterator(path_)) (void)entry, ++n;
    return n;
  }

 private:
  std::filesystem::path path_;
};
