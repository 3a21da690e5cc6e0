// The stand-in's profile writer: an arbitrary existing file, then one write of an arbitrary
// section, key and value (or the removal of a key or a whole section). A plain key and value
// that were written must read back; a failed write leaves the file as it was.
#include "fuzz_support.h"

namespace {

// Text that every profile reader keeps as it is: printable ASCII without the characters that
// mean something in a profile line, no spaces at either end, not empty.
bool Plain(const std::string& s, const char* extra) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  for (unsigned char c : s)
    if (c < 0x21 || c > 0x7E || std::strchr("[]=;\"", c) || std::strchr(extra, c)) return false;
  return s.front() != ';';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TakeCodePage(data, size);
  if (size == 0) return 0;
  uint8_t mode = data[0] % 4;  // 0,1: write; 2: remove the key; 3: remove the section
  std::vector<std::string> parts = fuzz::Split(data + 1, size - 1, 4);
  const std::string& path = fuzz::ScratchFile("profile");
  fuzz::WriteFile(path, parts[3]);
  fuzz::ExactText section(parts[0]), key(parts[1]), value(parts[2]);
  BOOL ok = WritePrivateProfileStringA(section.bytes, mode == 3 ? nullptr : key.bytes,
                                       mode >= 2 ? nullptr : value.bytes, path.c_str());
  if (!ok) {
    FUZZ_CHECK(fuzz::ReadFile(path) == parts[3]);
    return 0;
  }
  if (mode < 2 && Plain(parts[0], "") && Plain(parts[1], "") && Plain(parts[2], "")) {
    // The file before may hold the same key twice or broken lines; the first match wins.
    char back[600];
    DWORD n = GetPrivateProfileStringA(section.bytes, key.bytes, "\x01", back, sizeof back,
                                       path.c_str());
    FUZZ_CHECK(n < sizeof back);
    if (parts[3].find(parts[0]) == std::string::npos) FUZZ_CHECK(parts[2] == back);
  }
  return 0;
}
