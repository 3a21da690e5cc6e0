// personality_probe: prints what the Windows platform it runs on does in the places where
// Windows 95/98/Me and the NT family part, for the personality table in docs/personalities.md.
// Built by the windows preset and run under Wine, once per ANSI code page, and by the native
// preset against the stand-in in its NT personality, so that the two outputs can be compared
// line by line (scripts/probe-personalities.sh does both for every page):
//
//   scripts/wine-run.sh PREFIX CP build/windows/tools/probes/personality_probe.exe [what]
//   build/native/tools/probes/personality_probe [what] CP
//
// what: acp | wsprintf | compare | registry | files | all (default all). One fact a line:
//   acp <GetACP>
//   wsprintf <output bytes> <result> <strlen of the buffer> <bytes 1022..1024 of the buffer, hex>
//   fold <char hex> <upper hex> <lstrcmpiA result>   (each character of the page whose upper
//                                                   case differs)
//   ignorable <char hex>                             (lstrcmpiA("a" c, "a") == 0)
//   regtext <bytes set, hex> <bytes read, hex>       (only where the two differ)
//   regsize <case> <status> <size> <bytes read, hex>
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
#include <cstring>
#include <string>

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
                static_cast<unsigned>(strnlen(buffer, sizeof buffer)), Hex(buffer + 1022, 3).c_str());
  }
  // The module's own format: a working directory and "\migrate.inf" (12 bytes).
  for (size_t n : {1010u, 1011u, 1012u, 1013u}) {
    std::string dir(n, 'd');
    std::memset(buffer, 'x', sizeof buffer);
    int r = wsprintfA(buffer, "%s\\migrate.inf", dir.c_str());
    std::printf("wsprintf-report %u %d %u %s\n", static_cast<unsigned>(n + 12), r,
                static_cast<unsigned>(strnlen(buffer, sizeof buffer)), Hex(buffer + 1020, 5).c_str());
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
      std::printf("fold %s %s %d\n", Hex(c).c_str(), Hex(u).c_str(), lstrcmpiA(c.c_str(), u.c_str()));
    std::string a = "a" + c;
    if (lstrcmpiA(a.c_str(), "a") == 0) std::printf("ignorable %s\n", Hex(c).c_str());
  });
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
  LONG s = RegQueryValueExA(key, "s", nullptr, &t, nullBuffer ? nullptr : reinterpret_cast<BYTE*>(out),
                            &size);
  std::string got = nullBuffer ? "-" : Hex(out, size <= bufferSize ? size : bufferSize);
  std::printf("regsize %s %ld %lu %s\n", label, static_cast<long>(s), static_cast<unsigned long>(size), got.c_str());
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
  if (what == "registry" || what == "all") Registry();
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
