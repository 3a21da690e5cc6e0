// personality_probe: prints what the Windows platform it runs on does in the places where
// Windows 95/98/Me and the NT family part, for the personality table in docs/personalities.md.
// Built by the windows preset and run under Wine, once per ANSI code page, and by the native
// preset against the stand-in in its NT personality, so that the two outputs can be compared
// line by line (scripts/probe-personalities.sh does both for every page):
//
//   scripts/wine-run.sh PREFIX CP build/windows/tools/probes/personality_probe.exe [what]
//   build/native/tools/probes/personality_probe [what] CP
//
// what: acp | wsprintf | compare | texts | registry | files | all (default all), or reglimits,
// which "all" leaves out (the stand-in's calls do not check these limits; its REGEDIT4 importer
// does, docs/stand-in-registry-and-memory.md). One fact a line:
//   acp <GetACP>
//   wsprintf <output bytes> <result> <strlen of the buffer> <bytes 1022..1024 of the buffer, hex>
//   fold <char hex> <upper hex> <lstrcmpiA result>   (each character of the page whose upper
//                                                   case differs)
//   ignorable <char hex>                             (lstrcmpiA("a" c, "a") == 0)
//   expand <char hex> <letters>                      (a character other than ASCII that
//                                                   CompareStringA with NORM_IGNORECASE finds
//                                                   equal to one or two ASCII letters)
//   text <a hex> <b hex> <lstrcmpiA> <lstrcmpA> <CompareStringA flags 0> <NORM_IGNORECASE>
//                                                   (pairs of texts the page can hold:
//                                                   expansions, ignorable characters, the
//                                                   dotted and dotless i, widths, prefixes)
//   regtext <bytes set, hex> <bytes read, hex>       (only where the two differ)
//   regsize <case> <status> <size> <bytes read, hex>
//   reglimit <case> <length> <status of making it> <status of reading it back>
//                                                   (the longest key name and value name the
//                                                   registry takes, in characters, and how
//                                                   large a value's data may be)
//   filefold <char hex> <upper hex> <0|1>            (a folder named with the character is
//                                                   found by the name with its upper case)
#if defined(_WIN32)
#include <windows.h>
#else
#include "winhost/host.h"
#include "winhost/win32.h"
#endif

#include <cstdio>
#include <cstdlib>
#if !defined(_WIN32)
#include <unistd.h>
#endif
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out.empty() ? std::string("~") : out;
}
std::string Hex(const std::string& s) { return Hex(s.data(), s.size()); }

#if !defined(LOCALE_USER_DEFAULT)
#define LOCALE_USER_DEFAULT 0x0400
#endif

void Acp() { std::printf("acp %u\n", GetACP()); }

bool IsLead(CPINFO& info, int b) {
  for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2)
    if (b >= info.LeadByte[i] && b <= info.LeadByte[i + 1]) return true;
  return false;
}

void Wsprintf() {
  static char buffer[4096];
  for (size_t n : {1020u, 1021u, 1022u, 1023u, 1024u, 1025u, 2000u}) {
    std::string text(n, 'a');
    std::memset(buffer, 'x', sizeof buffer);
    int r = wsprintfA(buffer, "%s", text.c_str());
    std::printf("wsprintf %u %d %u %s\n", static_cast<unsigned>(n), r,
                static_cast<unsigned>(strnlen(buffer, sizeof buffer)),
                Hex(buffer + 1022, 3).c_str());
  }
  // The module's own format: a working directory and "\migrate.inf" (12 bytes).
  for (size_t n : {1010u, 1011u, 1012u, 1013u}) {
    std::string dir(n, 'd');
    std::memset(buffer, 'x', sizeof buffer);
    int r = wsprintfA(buffer, "%s\\migrate.inf", dir.c_str());
    std::printf("wsprintf-report %u %d %u %s\n", static_cast<unsigned>(n + 12), r,
                static_cast<unsigned>(strnlen(buffer, sizeof buffer)),
                Hex(buffer + 1020, 5).c_str());
  }
}

// Every character of the page: single bytes, and each lead byte with every trail byte.
template <typename F>
void EachCharacter(F f) {
  CPINFO info;
  GetCPInfo(CP_ACP, &info);
  for (int b = 1; b < 256; ++b) {
    if (IsLead(info, b)) {
      for (int t = 0x40; t < 256; ++t) {
        char c[3] = {static_cast<char>(b), static_cast<char>(t), 0};
        f(std::string(c, 2));
      }
    } else {
      char c[2] = {static_cast<char>(b), 0};
      f(std::string(c, 1));
    }
  }
}

void Compare() {
  EachCharacter([](const std::string& c) {
    // Characters of the page only: what a pair the page does not define maps to is the
    // national-language tables' business, not the comparison's.
    WCHAR unit[2];
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, c.data(), static_cast<int>(c.size()),
                            unit, 2) != 1)
      return;
    // The upper case through Unicode, kept only where the page has it exactly (no best fit).
    WCHAR up = 0;
    if (LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, unit, 1, &up, 1) != 1) return;
    char upper[8] = {};
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &up, 1, upper, sizeof upper, nullptr,
                                &usedDefault);
    std::string u(upper, n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0 && !usedDefault && u != c)
      std::printf("fold %s %s %d\n", Hex(c).c_str(), Hex(u).c_str(),
                  lstrcmpiA(c.c_str(), u.c_str()));
    std::string a = "a" + c;
    if (lstrcmpiA(a.c_str(), "a") == 0) std::printf("ignorable %s\n", Hex(c).c_str());
  });
}

int Sign(int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

int CompareTexts(DWORD flags, const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_USER_DEFAULT, flags, a.c_str(), -1, b.c_str(), -1);
}

// The page's exact form of a text given in UTF-16; false when the page cannot hold it.
bool InPage(const char16_t* text, std::string* out) {
  const WCHAR* wide = reinterpret_cast<const WCHAR*>(text);
  if (text[0] == 0) {
    out->clear();
    return true;
  }
  char bytes[64];
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, bytes, sizeof bytes, nullptr,
                              &usedDefault);
  if (n <= 0 || usedDefault) return false;
  out->assign(bytes, static_cast<size_t>(n - 1));
  return true;
}

void TextRow(const std::string& a, const std::string& b) {
  std::printf("text %s %s %d %d %d %d\n", Hex(a).c_str(), Hex(b).c_str(),
              Sign(lstrcmpiA(a.c_str(), b.c_str())), Sign(lstrcmpA(a.c_str(), b.c_str())),
              CompareTexts(0, a, b), CompareTexts(NORM_IGNORECASE, a, b));
}

// Linguistic comparison: which characters of the page stand for two letters, and how pairs of
// texts compare under the four ways of asking.
void Texts() {
  // One and two small ASCII letters, in the platform's order; each character of the page is
  // looked for among them by halving.
  std::vector<std::string> letters;
  for (char x = 'a'; x <= 'z'; ++x) {
    letters.push_back(std::string(1, x));
    for (char y = 'a'; y <= 'z'; ++y) letters.push_back(std::string{x, y});
  }
  std::sort(letters.begin(), letters.end(), [](const std::string& a, const std::string& b) {
    return CompareTexts(NORM_IGNORECASE, a, b) == CSTR_LESS_THAN;
  });
  std::vector<std::pair<std::string, std::string>> found;
  EachCharacter([&](const std::string& c) {
    if (c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80) return;
    WCHAR unit[2];
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, c.data(), static_cast<int>(c.size()),
                            unit, 2) != 1)
      return;
    size_t lo = 0, hi = letters.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (CompareTexts(NORM_IGNORECASE, letters[mid], c) == CSTR_LESS_THAN)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < letters.size() && CompareTexts(NORM_IGNORECASE, letters[lo], c) == CSTR_EQUAL) {
      std::printf("expand %s %s\n", Hex(c).c_str(), letters[lo].c_str());
      found.emplace_back(c, letters[lo]);
    }
  });
  static const char16_t* const pairs[][2] = {
      // Expansions: one character against two.
      {u"Gro\u00DFkunden", u"GROSSKUNDEN"},
      {u"\u00DF", u"ss"},
      {u"\u00DF", u"SS"},
      {u"\u00DF", u"Ss"},
      {u"\u00DF", u"s"},
      {u"\u00DF", u"st"},
      {u"\u00DF", u"sr"},
      {u"\u00DFa", u"ssa"},
      {u"s\u00DF", u"sss"},
      {u"\u00DF\u00DF", u"ssss"},
      {u"\u00C6bleskiver", u"AEBLESKIVER"},
      {u"\u00E6", u"ae"},
      {u"\u00C6", u"ae"},
      {u"\u00C6", u"Ae"},
      {u"\u00E6", u"a"},
      {u"\u00E6", u"af"},
      {u"\u0153", u"oe"},
      {u"\u0152", u"OE"},
      {u"\u0152", u"oe"},
      {u"\u00FE", u"th"},
      {u"\u00DE", u"TH"},
      // Letters with marks stay letters of their own.
      {u"\u00E9", u"e"},
      {u"\u00C9", u"\u00E9"},
      {u"\u00C4", u"ae"},
      {u"\u00C4", u"\u00E4"},
      {u"\u00F6", u"oe"},
      // Characters without weight.
      {u"a\u00ADb", u"ab"},
      {u"WIN\u00ADDOWS", u"windows"},
      {u"a\u200Cb", u"ab"},
      {u"a\u200Eb", u"ab"},
      {u"a\u0640b", u"ab"},
      {u"\u00AD", u""},
      // The dotted and the dotless i.
      {u"I", u"\u0131"},
      {u"i", u"\u0130"},
      {u"I", u"i"},
      {u"\u0131", u"i"},
      {u"\u0130", u"I"},
      {u"DIR", u"d\u0131r"},
      {u"WINDOWS", u"windows"},
      {u"w\u0131ndows", u"WINDOWS"},
      {u"W\u0130NDOWS", u"windows"},
      // Widths.
      {u"\uFF21", u"A"},
      {u"\uFF41", u"A"},
      {u"\uFF21", u"\uFF41"},
      {u"\uFF41", u"a"},
      {u"\uFF21\uFF22", u"ab"},
      {u"\uFF71", u"\u30A2"},
      {u"\uFF71", u"\uFF72"},
      {u"\uFF10", u"0"},
      {u"C:\uFF3CX", u"C:\uFF3Cx"},
      {u"C:\uFF3CX", u"c:\\x"},
      {u"\uFF3C", u"\\"},
      {u"\uFF3C", u"!"},
      {u"\uFF3C", u" "},
      {u"\uFF3Ca", u"\\b"},
      {u"\uFF01", u"!"},
      {u"\uFF0C", u","},
      {u"\uFF0Ca", u",b"},
      {u"\uFF3C", u"\u00A5"},
      // Plain text, and a text against its own start.
      {u"abc", u"ABC"},
      {u"Ab", u"aB"},
      {u"a", u"b"},
      {u"", u"a"},
      {u"ab", u"abc"},
  };
  for (const auto& pair : pairs) {
    std::string a, b;
    if (InPage(pair[0], &a) && InPage(pair[1], &b)) TextRow(a, b);
  }
  // Each full-width form of an ASCII character against that character, alone and with more
  // text after it (which tells whether the two weigh alike before width is looked at).
  for (char16_t unit = 0xFF01; unit <= 0xFF5E; ++unit) {
    const char16_t wide[2] = {unit, 0};
    std::string fw;
    if (!InPage(wide, &fw)) continue;
    std::string ascii(1, static_cast<char>(unit - 0xFEE0));
    TextRow(fw, ascii);
    TextRow(fw + "a", ascii + "b");
  }
  // Each expansion found: against its letters in both cases, its first letter and more text.
  for (const auto& [c, two] : found) {
    std::string upper = two;
    for (char& x : upper) x = static_cast<char>(x - 'a' + 'A');
    TextRow(c, two);
    TextRow(c, upper);
    TextRow(c, two.substr(0, 1));
    TextRow(c + "a", two + "b");
    TextRow("x" + c, "x" + two + "a");
  }
}

// A key of this process's own, so that probes may run side by side in one prefix.
std::string ProbeKeyPath() {
#if defined(_WIN32)
  return "SOFTWARE\\PersonalityProbe" + std::to_string(GetCurrentProcessId());
#else
  return "SOFTWARE\\PersonalityProbe";
#endif
}

HKEY ProbeKey() {
  HKEY key = nullptr;
  LONG s = RegCreateKeyExA(HKEY_LOCAL_MACHINE, ProbeKeyPath().c_str(), 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (s != ERROR_SUCCESS) std::printf("error RegCreateKeyExA %ld\n", static_cast<long>(s));
  return key;
}

void RoundTrip(HKEY key, const std::string& text) {
  std::string set = text + '\0';
  std::string padded = set + 'X';
  RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(padded.data()),
                 static_cast<DWORD>(set.size()));
  char out[600];
  DWORD size = sizeof out, type = 0;
  LONG s = RegQueryValueExA(key, "v", nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
  std::string got = s == ERROR_SUCCESS ? std::string(out, size) : "status" + std::to_string(s);
  if (got != set) std::printf("regtext %s %s\n", Hex(set).c_str(), Hex(got).c_str());
}

void SizeCase(HKEY key, const char* label, DWORD type, const std::string& data, DWORD bufferSize,
              bool nullBuffer = false) {
  // The data is followed by a byte that is not zero, so that no terminator can be found
  // beyond it.
  std::string padded = data + 'X';
  RegSetValueExA(key, "s", 0, type, reinterpret_cast<const BYTE*>(padded.data()),
                 static_cast<DWORD>(data.size()));
  char out[2048];
  std::memset(out, 'x', sizeof out);
  DWORD size = bufferSize, t = 0;
  LONG s = RegQueryValueExA(key, "s", nullptr, &t,
                            nullBuffer ? nullptr : reinterpret_cast<BYTE*>(out), &size);
  std::string got = nullBuffer ? "-" : Hex(out, size <= bufferSize ? size : bufferSize);
  std::printf("regsize %s %ld %lu %s\n", label, static_cast<long>(s),
              static_cast<unsigned long>(size), got.c_str());
}

void Registry() {
  HKEY key = ProbeKey();
  // Every character alone, between two letters, and every lead byte before the end.
  EachCharacter([key](const std::string& c) { RoundTrip(key, "x" + c + "y"); });
  CPINFO info;
  GetCPInfo(CP_ACP, &info);
  for (int b = 0x80; b < 256; ++b)
    if (IsLead(info, b)) {
      RoundTrip(key, std::string("x") + static_cast<char>(b));
      RoundTrip(key, std::string("x") + static_cast<char>(b) + "\x01");
      std::string cut = std::string("x") + static_cast<char>(b);
      SizeCase(key, ("lead-last-" + Hex(cut)).c_str(), REG_SZ, cut, 260);
    }
  std::string a200(200, 'a'), a259(259, 'a'), a260(260, 'a');
  SizeCase(key, "ascii200-into260", REG_SZ, a200 + '\0', 260);
  SizeCase(key, "ascii259-into260", REG_SZ, a259 + '\0', 260);
  SizeCase(key, "ascii260-into260", REG_SZ, a260 + '\0', 260);
  SizeCase(key, "ascii259-size-query", REG_SZ, a259 + '\0', 0, true);
  SizeCase(key, "no-terminator", REG_SZ, "abc", 260);
  SizeCase(key, "no-terminator-size-query", REG_SZ, "abc", 0, true);
  SizeCase(key, "two-terminators", REG_SZ, std::string("abc\0\0", 5), 260);
  SizeCase(key, "inner-zero", REG_SZ, std::string("ab\0cd\0", 6), 260);
  SizeCase(key, "empty", REG_SZ, std::string(), 260);
  SizeCase(key, "lead-last-no-terminator", REG_SZ, std::string("x\x81", 2), 260);
  SizeCase(key, "expand-sz", REG_EXPAND_SZ, std::string("x\x81y\0", 4), 260);
  SizeCase(key, "multi-sz", REG_MULTI_SZ, std::string("a\0\x81\0\0", 5), 260);
  SizeCase(key, "binary", REG_BINARY, std::string("\x81\0", 2), 260);
  SizeCase(key, "exact-size", REG_SZ, std::string("abcd\0", 5), 5);
  SizeCase(key, "one-short", REG_SZ, std::string("abcd\0", 5), 4);
  RegCloseKey(key);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, ProbeKeyPath().c_str());
}

// The longest names the registry takes. A key name of `length` characters is made below the
// probe's key and opened again; a value name is set and read back; data of `length` bytes is
// set and read back. `c` is the character repeated: "a", or a two-byte character of the page.
void KeyNameLimit(HKEY parent, const char* label, const std::string& c, size_t length) {
  std::string name;
  for (size_t i = 0; i < length; ++i) name += c;
  HKEY made = nullptr, opened = nullptr;
  LONG s =
      RegCreateKeyExA(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr);
  LONG r = RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &opened);
  std::printf("reglimit %s %zu %ld %ld\n", label, length, static_cast<long>(s),
              static_cast<long>(r));
  if (made) RegCloseKey(made);
  if (opened) RegCloseKey(opened);
  RegDeleteKeyA(parent, name.c_str());
}

void ValueNameLimit(HKEY key, const char* label, const std::string& c, size_t length) {
  std::string name;
  for (size_t i = 0; i < length; ++i) name += c;
  LONG s =
      RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4);
  DWORD size = 0;
  LONG r = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &size);
  std::printf("reglimit %s %zu %ld %ld\n", label, length, static_cast<long>(s),
              static_cast<long>(r));
  RegDeleteValueA(key, name.c_str());
}

void DataLimit(HKEY key, size_t length) {
  std::string data(length, '\x5a');
  LONG s = RegSetValueExA(key, "d", 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  DWORD size = 0;
  LONG r = RegQueryValueExA(key, "d", nullptr, nullptr, nullptr, &size);
  std::printf("reglimit data-bytes %zu %ld %ld/%lu\n", length, static_cast<long>(s),
              static_cast<long>(r), static_cast<unsigned long>(size));
  RegDeleteValueA(key, "d");
}

void RegistryLimits() {
  HKEY key = ProbeKey();
  for (size_t n : {255, 256, 257, 1024}) KeyNameLimit(key, "key-name-ascii", "a", n);
  for (size_t n : {255, 256, 16383, 16384, 100000}) ValueNameLimit(key, "value-name-ascii", "a", n);
  // In a two-byte page: the first two-byte character that is one character of Unicode.
  std::string two;
  EachCharacter([&](const std::string& c) {
    WCHAR unit[2];
    if (two.empty() && c.size() == 2 &&
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, c.data(), 2, unit, 2) == 1)
      two = c;
  });
  if (!two.empty()) {
    for (size_t n : {255, 256, 257}) KeyNameLimit(key, "key-name-two-byte", two, n);
    for (size_t n : {255, 256, 8192, 16383, 16384})
      ValueNameLimit(key, "value-name-two-byte", two, n);
  }
  for (size_t n : {16300, 65535, 65536, 1048576, 16777216}) DataLimit(key, n);
  RegCloseKey(key);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, ProbeKeyPath().c_str());
}

// File names: a folder made with a letter is looked for under the letter's upper case. The
// first pairs of the page only, so that a two-byte page takes seconds under Wine.
void Files(const char* root) {
  // A folder of this process's own, as for the registry.
  std::string base = std::string(root) + ProbeKeyPath().substr(ProbeKeyPath().rfind('\\') + 1);
  CreateDirectoryA(base.c_str(), nullptr);
  int pairs = 0;
  EachCharacter([&](const std::string& c) {
    if (pairs >= 120) return;
    WCHAR unit[2];
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, c.data(), static_cast<int>(c.size()),
                            unit, 2) != 1)
      return;
    WCHAR up = 0;
    if (LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, unit, 1, &up, 1) != 1 || up == unit[0])
      return;
    char upper[8] = {};
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &up, 1, upper, sizeof upper, nullptr,
                                &usedDefault);
    if (n <= 0 || usedDefault) return;
    std::string u(upper, static_cast<size_t>(n));
    if (u == c) return;
    ++pairs;
    std::string made = base + "\\x" + c, sought = base + "\\x" + u;
    if (!CreateDirectoryA(made.c_str(), nullptr)) {
      std::printf("filefold %s %s cannot-make\n", Hex(c).c_str(), Hex(u).c_str());
      return;
    }
    bool found = GetFileAttributesA(sought.c_str()) != INVALID_FILE_ATTRIBUTES;
    std::printf("filefold %s %s %d\n", Hex(c).c_str(), Hex(u).c_str(), found ? 1 : 0);
    RemoveDirectoryA(made.c_str());
  });
  RemoveDirectoryA(base.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "all";
#if !defined(_WIN32)
  HostResetMachine();
  if (argc > 2 && !HostSetAnsiCodePage(static_cast<UINT>(std::atoi(argv[2])))) return 2;
  HostSetPersonality(HostPersonality::WindowsNT);
#endif
  Acp();
  if (what == "wsprintf" || what == "all") Wsprintf();
  if (what == "compare" || what == "all") Compare();
  if (what == "texts" || what == "all") Texts();
  if (what == "registry" || what == "all") Registry();
  if (what == "reglimits") RegistryLimits();
#if defined(_WIN32)
  if (what == "files" || what == "all") Files("C:\\");
#else
  // A drive C: of a scratch folder of the host.
  char scratch[] = "/tmp/personality-probe-XXXXXX";
  if ((what == "files" || what == "all") && mkdtemp(scratch) != nullptr) {
    HostMapDrive('C', scratch);
    Files("C:\\");
    HostUnmapDrives();
    rmdir(scratch);
  }
#endif
  return 0;
}
