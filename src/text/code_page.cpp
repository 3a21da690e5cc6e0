#include "text/code_page.h"

#include <string.h>

CodePageRecord ActiveCodePage;

namespace {

struct ByteRange {
  unsigned char first;  // 0: unused
  unsigned char last;
};

struct KnownCodePage {
  UINT codePage;
  ByteRange leadBytes[3];
  ByteRange kana;
  CaseRange caseRanges[2];
  LCID localeId;
};

// The double-byte pages whose rules the module carries itself, so that selection does not
// depend on what the platform reports for them. The case ranges are the full-width Latin
// capitals; adding the offset gives the full-width small letter.
const KnownCodePage KnownCodePages[] = {
    {932,
     {{0x81, 0x9F}, {0xE0, 0xFC}, {0, 0}},
     {0xA1, 0xDF},
     {{0x8260, 0x8279, 0x21}, {0, 0, 0}},
     1041},
    {936, {{0x81, 0xFE}, {0, 0}, {0, 0}}, {0, 0}, {{0xA3C1, 0xA3DA, 0x20}, {0, 0, 0}}, 2052},
    {949, {{0x81, 0xFE}, {0, 0}, {0, 0}}, {0, 0}, {{0xA3C1, 0xA3DA, 0x20}, {0, 0, 0}}, 1042},
    {950,
     {{0x81, 0xFE}, {0, 0}, {0, 0}},
     {0, 0},
     {{0xA2CF, 0xA2E4, 0x1A}, {0xA2E5, 0xA2E8, 0x5B}},
     1028},
    {1361,
     {{0x81, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}},
     {0, 0},
     {{0xDA51, 0xDA5E, 0x20}, {0xDA5F, 0xDA6A, 0x32}},
     0},
};

void SetRange(bool* flags, unsigned first, unsigned last) {
  // The terminator is never a lead byte or a kana character.
  if (first == 0) first = 1;
  for (unsigned b = first; b <= last && b < 256; ++b) flags[b] = true;
}

bool IsIncomplete(const char* p) {
  return IsLeadByte(static_cast<unsigned char>(p[0])) && p[1] == 0;
}

// The value CompareNoCase orders by: ASCII capitals and the full-width capitals of the case
// ranges folded to small letters; 0 at the end of the text or at an incomplete character.
unsigned CompareFold(const char* p) {
  const unsigned char b = static_cast<unsigned char>(*p);
  if (b == 0) return 0;
  if (!IsLeadByte(b)) return b >= 0x41 && b <= 0x5A ? b + 0x20u : b;
  if (p[1] == 0) return 0;
  const unsigned v = CharValue(p);
  for (const CaseRange& range : ActiveCodePage.caseRanges) {
    if (range.first != 0 && v >= range.first && v <= range.last)
      return (v + range.offset) & 0xFFFFu;
  }
  return v;
}

}  // namespace

void ResetCodePage() { memset(&ActiveCodePage, 0, sizeof ActiveCodePage); }

void SelectCodePage() {
  const UINT codePage = GetACP();
  ResetCodePage();
  for (const KnownCodePage& known : KnownCodePages) {
    if (known.codePage != codePage) continue;
    for (const ByteRange& range : known.leadBytes)
      if (range.first != 0) SetRange(ActiveCodePage.leadByte, range.first, range.last);
    if (known.kana.first != 0) SetRange(ActiveCodePage.kana, known.kana.first, known.kana.last);
    ActiveCodePage.caseRanges[0] = known.caseRanges[0];
    ActiveCodePage.caseRanges[1] = known.caseRanges[1];
    ActiveCodePage.localeId = known.localeId;
    ActiveCodePage.codePage = codePage;
    return;
  }
  CPINFO info;
  memset(&info, 0, sizeof info);
  if (!GetCPInfo(codePage, &info) || info.MaxCharSize <= 1) return;
  for (unsigned pair = 0; pair < MAX_LEADBYTES / 2; ++pair) {
    const BYTE first = info.LeadByte[pair * 2];
    const BYTE last = info.LeadByte[pair * 2 + 1];
    if (first == 0 || last == 0) break;
    SetRange(ActiveCodePage.leadByte, first, last);
  }
  ActiveCodePage.codePage = codePage;
}

bool IsLeadByte(unsigned char b) { return ActiveCodePage.leadByte[b]; }

unsigned CharValue(const char* p) {
  const unsigned char b = static_cast<unsigned char>(p[0]);
  if (!IsLeadByte(b)) return b;
  return b * 256u + static_cast<unsigned char>(p[1]);
}

const char* NextChar(const char* p) {
  if (*p == 0) return p;
  if (IsLeadByte(static_cast<unsigned char>(*p)) && p[1] != 0) return p + 2;
  return p + 1;
}

char* NextChar(char* p) { return const_cast<char*>(NextChar(static_cast<const char*>(p))); }

const char* FindChar(const char* s, unsigned v) {
  for (;;) {
    if (*s == 0) return v == 0 ? s : nullptr;
    if (IsIncomplete(s)) return nullptr;
    if (CharValue(s) == v) return s;
    s = NextChar(s);
  }
}

char* FindChar(char* s, unsigned v) {
  return const_cast<char*>(FindChar(static_cast<const char*>(s), v));
}

size_t ByteLength(const char* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

size_t CharCount(const char* s) {
  size_t n = 0;
  while (*s != 0 && !IsIncomplete(s)) {
    s = NextChar(s);
    ++n;
  }
  return n;
}

char* CopyChars(char* d, const char* s, size_t n) {
  char* out = d;
  size_t taken = 0;
  while (taken < n) {
    const unsigned char b = static_cast<unsigned char>(*s);
    if (b == 0 || IsIncomplete(s)) {
      // The terminator, or a zero in place of an incomplete character and then the
      // terminator; either ends the copy and the rest of the count is zero filling.
      if (b != 0) *out++ = 0;
      *out++ = 0;
      ++taken;
      while (taken < n) {
        *out++ = 0;
        ++taken;
      }
      break;
    }
    *out++ = s[0];
    if (IsLeadByte(b)) *out++ = s[1];
    s = NextChar(s);
    ++taken;
  }
  return d;
}

unsigned FoldLower(unsigned v) {
  if (v <= 0xFF) return v >= 0x41 && v <= 0x5A ? v + 0x20 : v;
  if (v > 0xFFFF) return v;
  const unsigned char high = static_cast<unsigned char>(v >> 8);
  const unsigned char low = static_cast<unsigned char>(v & 0xFF);
  if (!IsLeadByte(high)) return v;
  const char source[2] = {static_cast<char>(high), static_cast<char>(low)};
  char result[2] = {0, 0};
  if (LCMapStringA(ActiveCodePage.localeId, LCMAP_LOWERCASE, source, low != 0 ? 2 : 1, result, 2) <=
      0)
    return v;
  return static_cast<unsigned char>(result[0]) * 256u + static_cast<unsigned char>(result[1]);
}

int CompareNoCase(const char* a, const char* b) {
  for (;;) {
    const unsigned fa = CompareFold(a);
    const unsigned fb = CompareFold(b);
    if (fa != fb) return fa > fb ? 1 : -1;
    if (fa == 0) return 0;
    a = NextChar(a);
    b = NextChar(b);
  }
}

namespace {

// The key by which the file system tells the character at p from others: its UTF-16 unit in
// upper case. ASCII letters fold by ASCII alone, so that no language's own casing (Turkish: i
// to the dotted capital I) comes in; another character takes the platform's simple upper case,
// unless that would be ASCII (the dotless i is not the file system's I). 0 when the platform
// cannot tell: the character is none of the page, or a call failed.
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

bool SameFileName(const char* a, const char* b) {
  for (;;) {
    if (*a == 0 || *b == 0) return *a == *b;
    const char* na = NextChar(a);
    const char* nb = NextChar(b);
    if (!SameChar(a, static_cast<int>(na - a), b, static_cast<int>(nb - b))) return false;
    a = na;
    b = nb;
  }
}

bool IsPrintableChar(unsigned v) {
  if (v <= 0xFF) return (v >= 0x20 && v <= 0x7E) || ActiveCodePage.kana[v];
  if (ActiveCodePage.codePage == 0 || v > 0xFFFF) return false;
  const char source[2] = {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  WORD types[2] = {0, 0};
  if (!GetStringTypeA(ActiveCodePage.localeId, CT_CTYPE1, source, 2, types)) return false;
  // A second type word means the two bytes were two characters.
  const WORD printable = C1_UPPER | C1_LOWER | C1_DIGIT | C1_PUNCT | C1_BLANK | C1_ALPHA;
  return types[1] == 0 && (types[0] & printable) != 0;
}
