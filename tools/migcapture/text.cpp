// Text of the machine's ANSI code page: names compared as the file system compares them, walked
// by characters, converted to UTF-8.
#include "migcapture/text.h"

namespace migcapture {

namespace {

// The key by which the file system and the registry tell the character at p (`length` bytes)
// from others: its UTF-16 unit in upper case. ASCII letters fold by ASCII alone, so that no
// language's own casing (Turkish: i to the dotted capital I) comes in; another character takes
// the platform's simple upper case (LCMapStringA maps one character to one), unless that would
// be ASCII (the dotless i is not the file system's I). 0 when the platform cannot tell: the
// character is none of the page, or a call failed.
unsigned NameKey(const char* p, int length) {
  const unsigned char b = static_cast<unsigned char>(*p);
  if (b < 0x80) return b >= 0x61 && b <= 0x7A ? b - 0x20u : b;
  WCHAR unit[2];
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, p, length, unit, 2) != 1) return 0;
  char upper[2];
  const int n = LCMapStringA(LOCALE_SYSTEM_DEFAULT, LCMAP_UPPERCASE, p, length, upper, 2);
  if (n <= 0) return 0;
  WCHAR mapped[2];
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, upper, n, mapped, 2) != 1) return 0;
  return mapped[0] < 0x80 ? unit[0] : mapped[0];
}

// Whether two characters are one to the file system. Where the platform cannot tell, the two
// characters alone go to lstrcmpiA: one against one, so still no letter equals two.
bool SameChar(const char* a, int la, const char* b, int lb) {
  if (la == lb && a[0] == b[0] && (la == 1 || a[1] == b[1])) return true;
  const unsigned ka = NameKey(a, la);
  const unsigned kb = NameKey(b, lb);
  if (ka != 0 && kb != 0) return ka == kb;
  const char ca[3] = {a[0], la == 2 ? a[1] : '\0', '\0'};
  const char cb[3] = {b[0], lb == 2 ? b[1] : '\0', '\0'};
  return lstrcmpiA(ca, cb) == 0;
}

}  // namespace

// Not lstrcmpiA on the whole names: that comparison is linguistic (ß equals SS, Æ equals AE,
// one character against two), where the file system and the registry hold Großkunden and
// GROSSKUNDEN as two names.
bool SameName(const char* a, const char* b) {
  const char* ea = a + Length(a);
  const char* eb = b + Length(b);
  while (a < ea && b < eb) {
    const int la = static_cast<int>(CharLength(a, ea));
    const int lb = static_cast<int>(CharLength(b, eb));
    if (!SameChar(a, la, b, lb)) return false;
    a += la;
    b += lb;
  }
  return a == ea && b == eb;
}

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
