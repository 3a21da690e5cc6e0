// What the fuzz targets share: the code page an input asks for, a scratch file of this
// process, and exact-size copies of texts so that the address sanitizer sees a read or write
// one byte past the end.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "winhost/host.h"

namespace fuzz {

inline const unsigned CodePages[] = {1252, 932, 936, 949, 950};

// The first byte of an input picks the code page; the rest is the input proper.
inline unsigned TakeCodePage(const uint8_t*& data, size_t& size) {
  unsigned cp = 1252;
  if (size > 0) {
    cp = CodePages[data[0] % 5];
    ++data;
    --size;
  }
  HostSetAnsiCodePage(cp);
  return cp;
}

// Cuts the input at each zero byte into at most n texts (the last takes the rest).
inline std::vector<std::string> Split(const uint8_t* data, size_t size, size_t n) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < n) parts.emplace_back();
    else if (data[i] != 0) parts.back() += static_cast<char>(data[i]);
  }
  while (parts.size() < n) parts.emplace_back();
  return parts;
}

// A host file of this process (a host path passes through the stand-in unchanged).
inline const std::string& ScratchFile(const char* tag) {
  static std::string path;
  if (path.empty()) {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/migrate-fuzz-" + tag + "-" +
           std::to_string(static_cast<long>(getpid()));
  }
  return path;
}

// Written behind the stand-in's back, so announced to it (host.h: who changes the machine).
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  HostMachineChanged();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A zero-terminated copy on the heap of exactly its size.
struct ExactText {
  explicit ExactText(const std::string& s) : bytes(new char[s.size() + 1]) {
    std::memcpy(bytes, s.data(), s.size());
    bytes[s.size()] = 0;
  }
  ~ExactText() { delete[] bytes; }
  ExactText(const ExactText&) = delete;
  ExactText& operator=(const ExactText&) = delete;
  char* bytes;
};

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::fuzz::Fail(#cond); \
  } while (0)

}  // namespace fuzz
