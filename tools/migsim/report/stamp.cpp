/*
 * Works out what identifies a run and writes it into the report: tool version, module hash, module
 * file version and time. StampReport calls the other functions in turn, and they depend on each
 * other only where the file hash uses the in-memory one. A module that cannot be read gives empty
 * strings rather than an error.
 */
#include "migsim/report/stamp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <nettle/sha2.h>

#include "migsim/base/files.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

// The caller must make sure that at + 4 does not pass the end. The casts to unsigned char keep
// bytes of 0x80 and above from being sign-extended: BD 04 EF FE gives 0xFEEF04BD.
uint32_t Le32(const std::string& b, size_t at) {
  return uint32_t(static_cast<unsigned char>(b[at])) |
         uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
         uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
         uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
}

}  // namespace

const char* MigsimVersion() {
#ifdef MIGSIM_VERSION
  return MIGSIM_VERSION;
#else
  return "unknown";
#endif
}

std::string Sha256Hex(const std::string& bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  char hex[2 * SHA256_DIGEST_SIZE + 1];
  // Each call writes two digits and a terminator, which the next call overwrites; the last
  // terminator is why the buffer has one extra byte.
  for (size_t i = 0; i < sizeof digest; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 2 * SHA256_DIGEST_SIZE);
}

std::string FileSha256(const fs::path& file) {
  std::optional<std::string> bytes = ReadWholeFile(file);
  // An empty file still gets a hash, that of zero bytes. Only a file that could not be read gives
  // "".
  return bytes ? Sha256Hex(*bytes) : "";
}

std::string ModuleVersionResource(const fs::path& file) {
  std::string b = ReadWholeFile(file).value_or(std::string());
  // An unreadable file arrives here as an empty string and leaves through the size test.
  if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return "";
  // VS_FIXEDFILEINFO begins with the signature 0xFEEF04BD and the structure version; the file
  // version follows as two 32-bit numbers (major.minor, build.revision). The key before it is
  // "VS_VERSION_INFO" in UTF-16, which a stray signature in code or data would not have.
  static const std::string key("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0", 30);
  // The key's length, 15 characters of two bytes, is given explicitly because it contains zero
  // bytes. A match with no signature behind it is passed over and the search goes on one byte
  // later.
  for (size_t at = b.find(key); at != std::string::npos; at = b.find(key, at + 1)) {
    size_t sig = at + key.size();
    while (sig % 4) ++sig;  // the structure is 32-bit aligned after the key's terminator
    // The key leaves out its terminator, so the structure may start up to 4 bytes on. If the key
    // ends at offset 36, the terminator and padding fill 36 to 39 and the third try, 40, finds it.
    // The bound s + 16 covers the last Le32 read.
    for (size_t s = sig; s <= sig + 4 && s + 16 <= b.size(); s += 2) {
      if (Le32(b, s) != 0xFEEF04BD) continue;
      uint32_t ms = Le32(b, s + 8), ls = Le32(b, s + 12);
      return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
             std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
    }
  }
  return "";
}

std::string RunDate() {
  std::time_t now = std::time(nullptr);
  if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    long long v = std::strtoll(fixed, &end, 10);
    // The variable counts only if its whole text is a number of zero or more. With "", "12x" or
    // "-1" the clock's time stays.
    if (end && *end == '\0' && end != fixed && v >= 0) now = static_cast<std::time_t>(v);
  }
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

void StampReport(const std::string& modulePath, Report* report) {
  report->migsimVersion = MigsimVersion();
  report->moduleSha256 = FileSha256(modulePath);
  report->moduleVersion = ModuleVersionResource(modulePath);
  report->date = RunDate();
}

}  // namespace migsim
