// A folder of the test's own for INF and profile files, removed again at the end. Its paths are
// what the API under test takes: a host path natively (the stand-in passes "/..." through), a
// Windows path in the Windows build.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device seed;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
      folder_ = base / ("winhost_inf_" + std::to_string(seed()) + "_" + std::to_string(attempt));
      if (std::filesystem::create_directory(folder_)) break;
    }
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The path of a file in the folder.
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(folder_ / name); }
  // Names of the files in the folder (to show that nothing was left behind).
  size_t FileCount() const {
    size_t n = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder_)) (void)entry, ++n;
    return n;
  }

 private:
  std::filesystem::path folder_;
};

// The [Version] section that a Windows 95-style INF file needs.
inline const char* const InfHeader = "[Version]\r\nSignature=\"$Windows NT$\"\r\n";
