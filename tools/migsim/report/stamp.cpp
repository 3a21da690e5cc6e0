#include "migsim/report/stamp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace migsim {

namespace {

// ---- SHA-256 (FIPS 180-4) ------------------------------------------------------------------

const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Compress(uint32_t h[8], const unsigned char* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
           uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
    uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

std::string ReadAll(const fs::path& file, bool* ok) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  *ok = in.good() || in.eof();
  if (!in.is_open()) *ok = false;
  return bytes.str();
}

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
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t rest = bytes.size() % 64;  // below 64, so the marker always lands inside `tail`
  size_t whole = bytes.size() - rest;
  for (size_t i = 0; i < whole; i += 64)
    Compress(h, reinterpret_cast<const unsigned char*>(bytes.data() + i));
  // The tail, the 0x80 marker, zeros, and the length in bits as a big-endian 64-bit number.
  unsigned char tail[128] = {};
  for (size_t i = 0; i < rest; ++i) tail[i] = static_cast<unsigned char>(bytes[whole + i]);
  tail[rest] = 0x80;
  size_t tailSize = rest + 1 + 8 <= 64 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t i = 0; i < tailSize; i += 64) Compress(h, tail + i);
  char hex[65];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
  return std::string(hex, 64);
}

std::string FileSha256(const fs::path& file) {
  bool ok = false;
  std::string bytes = ReadAll(file, &ok);
  return ok ? Sha256Hex(bytes) : "";
}

std::string ModuleVersionResource(const fs::path& file) {
  bool ok = false;
  std::string b = ReadAll(file, &ok);
  if (!ok || b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return "";
  // VS_FIXEDFILEINFO begins with the signature 0xFEEF04BD and the structure version; the file
  // version follows as two 32-bit numbers (major.minor, build.revision). The key before it is
  // "VS_VERSION_INFO" in UTF-16, which a stray signature in code or data would not have.
  static const std::string key("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0", 30);
  for (size_t at = b.find(key); at != std::string::npos; at = b.find(key, at + 1)) {
    size_t sig = at + key.size();
    while (sig % 4) ++sig;  // the structure is 32-bit aligned after the key's terminator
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
