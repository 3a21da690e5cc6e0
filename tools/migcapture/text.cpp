// Text of the machine's ANSI code page: compared without regard to case, walked by
// characters, converted to UTF-8.
#include "migcapture/text.h"

namespace migcapture {

bool SameNoCase(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

// The ANSI text as UTF-8: through UTF-16 with MultiByteToWideChar (which Windows 95 has), then
// encoded here. False when the text is no text of the code page.
bool AnsiToUtf8(const char* ansi, DWORD n, Buffer* out) {
  if (n == 0) return true;
  int units =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, static_cast<int>(n), nullptr, 0);
  if (units <= 0) return false;
  WCHAR* wide = static_cast<WCHAR*>(Allocate(static_cast<DWORD>(units) * 2));
  if (!wide) Fatal("out of memory");
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, static_cast<int>(n), wide, units);
  for (int i = 0; i < units; ++i) {
    DWORD c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      Put(out, static_cast<char>(c));
    } else if (c < 0x800) {
      Put(out, static_cast<char>(0xC0 | (c >> 6)));
      Put(out, static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      Put(out, static_cast<char>(0xE0 | (c >> 12)));
      Put(out, static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      Put(out, static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      Put(out, static_cast<char>(0xF0 | (c >> 18)));
      Put(out, static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      Put(out, static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      Put(out, static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  HeapFree(heap, 0, wide);
  return true;
}

// Bytes of one character of the code page at `p` (a lead byte takes its trail with it).
DWORD CharLength(const char* p, const char* end) {
  if (p + 1 < end && IsDBCSLeadByte(static_cast<BYTE>(*p))) return 2;
  return 1;
}
}  // namespace migcapture
