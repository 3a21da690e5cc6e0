// setuphost: the Windows half of migsim's Wine engine. It loads MIGRATE.dll with LoadLibraryA,
// calls its entry points in the order migsim asks for, and reads and writes the registry with
// the real registry functions. migsim (on Linux) plays everything else of Setup: it searches
// the drives, writes migrate.inf and follows the files.
//
// Protocol: one command a line on standard input, one answer a line on standard output. Every
// text goes as hex of its bytes (ANSI in the process's code page), "-" for none, so that no
// byte of a two-byte character is ever taken for a separator. Answers start with "ok" or
// "err <status>".
//
//   ready <acp>                               sent once, when the process can take commands
//   acp                                       -> ok <acp>
//   regset <key> <name> <type> <data>         creates the key if needed -> ok | err n
//   regput <key> <n>, then n lines "<name> <type> <data>"
//                                             creates the key if needed and sets the n values
//                                             -> ok | err key <n> | err <i> <n> (value i failed)
//   regdel <key> <name>                       -> ok | err n
//   regget <key> <name>                       -> ok <type> <data> | err n
//   regdump <key>                             -> ok 0 | ok 1 <n>, then n lines "<name> <type>
//   <data>" chdir <path>                              -> ok | err n load <path> -> ok <missing
//   entry point names...> | err n unload                                    -> ok 0|1 queryversion
//   -> ok <rc> <productId> <version> <codePages>
//                                                <fileNames> <vendor fields x4>
//   init9x <wd> <sources> <media>             -> ok <rc>
//   user9x <answer> <user>                    -> ok <rc>
//   system9x <answer>                         -> ok <rc>
//   initnt <wd> <sources>                     -> ok <rc>   (widened with MultiByteToWideChar)
//   usernt <user>                             -> ok <rc>
//   systemnt                                  -> ok <rc>
//   quit
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "entry_table.h"

namespace {

std::string Hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out.empty() ? std::string("~") : out;  // "~": present and empty
}
std::string Hex(const std::string& s) { return Hex(s.data(), s.size()); }

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "-" is none; "~" the empty text.
bool Unhex(const std::string& hex, std::string* out, bool* present = nullptr) {
  out->clear();
  if (present) *present = hex != "-";
  if (hex == "-" || hex == "~") return true;
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = Digit(hex[i]), lo = Digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::string w;
  for (char c : line) {
    if (c == ' ' || c == '\r' || c == '\n') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

void Say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Text(const std::string& hex) {
  std::string s;
  Unhex(hex, &s);
  return s;
}

std::wstring Widen(const std::string& ansi) {
  // The whole buffer, terminators inside a multi-string included.
  if (ansi.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], n);
  return wide;
}

struct Module : ModuleEntryPoints {
  HMODULE handle = nullptr;
};

std::string Bounded(const char* text, size_t limit) {
  if (!text) return std::string();
  size_t n = 0;
  while (n < limit && text[n]) ++n;
  return std::string(text, n);
}

std::string OptionalHex(const char* text, size_t limit) {
  return text ? Hex(Bounded(text, limit)) : std::string("-");
}

void QueryVersionCommand(Module* m) {
  LPCSTR productId = nullptr;
  UINT version = 0;
  INT* codePages = nullptr;
  LPCSTR fileNames = nullptr;
  VENDORINFO* vendor = nullptr;
  LONG rc = m->queryVersion(&productId, &version, &codePages, &fileNames, &vendor);
  std::string out = "ok " + std::to_string(static_cast<unsigned long>(rc)) + " " +
                    OptionalHex(productId, 256) + " " + std::to_string(version) + " ";
  if (!codePages) {
    out += "-";
  } else {
    std::string list;
    for (int i = 0; i < 256 && codePages[i] != -1; ++i)
      list += (list.empty() ? "" : ",") + std::to_string(codePages[i]);
    out += list.empty() ? "~" : list;
  }
  out += " ";
  if (!fileNames) {
    out += "-";
  } else {
    std::string list;
    const char* p = fileNames;
    for (int n = 0; n < 1024 && *p; ++n) {
      std::string name = Bounded(p, 260);
      list += (list.empty() ? "" : ",") + Hex(name);
      p += name.size() + 1;
    }
    out += list.empty() ? "~" : list;
  }
  if (!vendor) {
    out += " - - - -";
  } else {
    out += " " + Hex(Bounded(vendor->CompanyName, sizeof vendor->CompanyName));
    out += " " + Hex(Bounded(vendor->SupportNumber, sizeof vendor->SupportNumber));
    out += " " + Hex(Bounded(vendor->SupportUrl, sizeof vendor->SupportUrl));
    out += " " + Hex(Bounded(vendor->InstructionsToUser, sizeof vendor->InstructionsToUser));
  }
  Say(out);
}

// Makes (or opens) a key below HKEY_LOCAL_MACHINE. Under Wine, as on the NT family,
// HKLM\HARDWARE is volatile (made anew at every start) and a key below a volatile one must be
// volatile too: a machine captured with its HARDWARE keys gets them so.
LONG CreateMachineKey(const std::string& subKey, HKEY* key) {
  LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, key, nullptr);
  if (r == ERROR_CHILD_MUST_BE_VOLATILE)
    r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key, nullptr);
  return r;
}

// Sets a value given as words <name> <type> <data> (hex) on an open key.
LONG SetValue(HKEY key, const std::string& nameHex, const std::string& type,
              const std::string& dataHex) {
  bool hasName = nameHex != "-";
  std::string name = Text(nameHex), data = Text(dataHex);
  // Text set without a terminator must be stored so, as the image holds it. Wine's
  // RegSetValueExA takes a zero byte lying right after the data along as a terminator the
  // caller left out (and a std::string always has one there): the byte after the data is made
  // nonzero, so that exactly the given bytes are stored.
  std::string buffer = data + 'X';
  return RegSetValueExA(
      key, hasName ? name.c_str() : nullptr, 0, static_cast<DWORD>(std::stoul(type)),
      reinterpret_cast<const BYTE*>(buffer.data()), static_cast<DWORD>(data.size()));
}

// One line of standard input, without its newline; false at its end.
// Read in pieces, not by characters: a whole machine's registry is megabytes of lines.
bool ReadLine(std::string* line) {
  line->clear();
  static char piece[65536];
  for (;;) {
    if (!std::fgets(piece, sizeof piece, stdin)) return !line->empty();
    size_t n = std::strlen(piece);
    // A zero byte cannot come in a line (every text goes as hex): strlen finds its end.
    if (n && piece[n - 1] == '\n') {
      line->append(piece, n - 1);
      return true;
    }
    line->append(piece, n);
  }
}

void RegDump(const std::string& subKey) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    Say("ok 0");
    return;
  }
  std::vector<std::string> lines;
  for (DWORD i = 0;; ++i) {
    char name[16384];
    DWORD nameSize = sizeof name;
    DWORD type = 0, size = 0;
    LONG r = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &size);
    if (r != ERROR_SUCCESS) break;
    std::string value(name, nameSize);
    std::string data(size, '\0');
    DWORD t = 0;
    r = RegQueryValueExA(key, value.c_str(), nullptr, &t,
                         reinterpret_cast<BYTE*>(data.empty() ? nullptr : &data[0]), &size);
    if (r != ERROR_SUCCESS) continue;
    data.resize(size);
    lines.push_back(Hex(value) + " " + std::to_string(t) + " " + Hex(data));
  }
  RegCloseKey(key);
  Say("ok 1 " + std::to_string(lines.size()));
  for (const std::string& l : lines) Say(l);
}

// The functions and tables the module needs, brought in before migsim takes Wine's own files
// out of the machine's drive C: (see docs/wine-engine.md).
void Preload() {
  LoadLibraryA("kernel32.dll");
  LoadLibraryA("advapi32.dll");
  LoadLibraryA("setupapi.dll");
  LoadLibraryA("user32.dll");
  LoadLibraryA("msvcrt.dll");
  char out[16];
  WORD types[4];
  LCMapStringA(GetUserDefaultLCID(), LCMAP_LOWERCASE, "Ab", 2, out, sizeof out);
  LCMapStringA(GetUserDefaultLCID(), LCMAP_UPPERCASE, "Ab", 2, out, sizeof out);
  GetStringTypeA(GetUserDefaultLCID(), CT_CTYPE1, "Ab", 2, types);
  CPINFO info;
  GetCPInfo(CP_ACP, &info);
  WCHAR wide[8];
  MultiByteToWideChar(CP_ACP, 0, "Ab", 2, wide, 8);
  WideCharToMultiByte(CP_ACP, 0, L"Ab", 2, out, sizeof out, nullptr, nullptr);
  (void)lstrcmpiA("Ab", "aB");
  wsprintfA(out, "%s\\%s", "a", "b");
}

}  // namespace

int main() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  Preload();
  Say("ready " + std::to_string(GetACP()));

  Module m;
  std::string line;
  for (;;) {
    if (!ReadLine(&line)) break;
    std::vector<std::string> w = Split(line);
    if (w.empty()) continue;
    const std::string& cmd = w[0];
    auto arg = [&](size_t i) { return i < w.size() ? Text(w[i]) : std::string(); };
    if (cmd == "quit") {
      Say("ok");
      break;
    } else if (cmd == "acp") {
      Say("ok " + std::to_string(GetACP()));
    } else if (cmd == "regset" && w.size() == 5) {
      HKEY key;
      LONG r = CreateMachineKey(arg(1), &key);
      if (r == ERROR_SUCCESS) {
        r = SetValue(key, w[2], w[3], w[4]);
        RegCloseKey(key);
      }
      Say(r == ERROR_SUCCESS ? "ok" : "err " + std::to_string(r));
    } else if (cmd == "regput" && w.size() == 3) {
      // A key and its values at one go: the image's registry costs one answer a key.
      size_t n = std::stoul(w[2]);
      HKEY key;
      LONG r = CreateMachineKey(arg(1), &key);
      std::string answer = r == ERROR_SUCCESS ? "ok" : "err key " + std::to_string(r);
      std::string valueLine;
      for (size_t i = 0; i < n && ReadLine(&valueLine); ++i) {
        std::vector<std::string> v = Split(valueLine);
        if (r != ERROR_SUCCESS || answer != "ok") continue;  // the lines are read all the same
        LONG set = v.size() == 3 ? SetValue(key, v[0], v[1], v[2]) : ERROR_INVALID_PARAMETER;
        if (set != ERROR_SUCCESS) answer = "err " + std::to_string(i) + " " + std::to_string(set);
      }
      if (r == ERROR_SUCCESS) RegCloseKey(key);
      Say(answer);
    } else if (cmd == "regkey" && w.size() == 2) {
      HKEY key;
      LONG r = CreateMachineKey(arg(1), &key);
      if (r == ERROR_SUCCESS) RegCloseKey(key);
      Say(r == ERROR_SUCCESS ? "ok" : "err " + std::to_string(r));
    } else if (cmd == "regdel" && w.size() == 3) {
      HKEY key;
      LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, arg(1).c_str(), 0, KEY_ALL_ACCESS, &key);
      if (r == ERROR_SUCCESS) {
        r = RegDeleteValueA(key, arg(2).c_str());
        RegCloseKey(key);
      }
      Say(r == ERROR_SUCCESS ? "ok" : "err " + std::to_string(r));
    } else if (cmd == "regget" && w.size() == 3) {
      HKEY key;
      LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, arg(1).c_str(), 0, KEY_READ, &key);
      std::string data;
      DWORD type = 0;
      if (r == ERROR_SUCCESS) {
        std::string name = arg(2);
        DWORD size = 0;
        r = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (r == ERROR_SUCCESS) {
          data.assign(size, '\0');
          r = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(data.empty() ? nullptr : &data[0]), &size);
          data.resize(size);
        }
        RegCloseKey(key);
      }
      Say(r == ERROR_SUCCESS ? "ok " + std::to_string(type) + " " + Hex(data)
                             : "err " + std::to_string(r));
    } else if (cmd == "regdump" && w.size() == 2) {
      RegDump(arg(1));
    } else if (cmd == "chdir" && w.size() == 2) {
      BOOL ok = SetCurrentDirectoryA(arg(1).c_str());
      Say(ok ? "ok" : "err " + std::to_string(GetLastError()));
    } else if (cmd == "load" && w.size() == 2) {
      SetLastError(0);
      m = Module();
      m.handle = LoadLibraryA(arg(1).c_str());
      if (!m.handle) {
        Say("err " + std::to_string(GetLastError()));
        continue;
      }
      std::vector<std::string> missing;
      ResolveEntryPoints(m.handle, &m, &missing);
      std::string answer = "ok";
      for (const std::string& name : missing) answer += " " + name;
      Say(answer);
    } else if (cmd == "unload") {
      BOOL ok = m.handle ? FreeLibrary(m.handle) : FALSE;
      m = Module();
      Say(ok ? "ok 1" : "ok 0");
    } else if (!m.handle || !m.queryVersion) {
      Say("err 6");  // ERROR_INVALID_HANDLE: no module loaded
    } else if (cmd == "queryversion") {
      QueryVersionCommand(&m);
    } else if (cmd == "init9x" && w.size() == 4) {
      std::string wd = arg(1), sources = arg(2), media = arg(3);
      LONG rc = m.initialize9x(wd.c_str(), sources.c_str(), media.c_str());
      Say("ok " + std::to_string(static_cast<unsigned long>(rc)));
    } else if (cmd == "user9x" && w.size() == 3) {
      std::string answer = arg(1), user = arg(2);
      LONG rc = m.migrateUser9x(nullptr, answer.c_str(), HKEY_CURRENT_USER, user.c_str(), nullptr);
      Say("ok " + std::to_string(static_cast<unsigned long>(rc)));
    } else if (cmd == "system9x" && w.size() == 2) {
      std::string answer = arg(1);
      LONG rc = m.migrateSystem9x(nullptr, answer.c_str(), nullptr);
      Say("ok " + std::to_string(static_cast<unsigned long>(rc)));
    } else if (cmd == "initnt" && w.size() == 3) {
      std::wstring wd = Widen(arg(1)), sources = Widen(arg(2));
      LONG rc = m.initializeNT(wd.c_str(), sources.c_str(), nullptr);
      Say("ok " + std::to_string(static_cast<unsigned long>(rc)));
    } else if (cmd == "usernt" && w.size() == 2) {
      std::wstring user = Widen(arg(1));
      LONG rc = m.migrateUserNT(nullptr, HKEY_CURRENT_USER, user.c_str(), nullptr);
      Say("ok " + std::to_string(static_cast<unsigned long>(rc)));
    } else if (cmd == "systemnt") {
      LONG rc = m.migrateSystemNT(nullptr, nullptr);
      Say("ok " + std::to_string(static_cast<unsigned long>(rc)));
    } else {
      Say("err 87");  // ERROR_INVALID_PARAMETER: a command setuphost does not know
    }
  }
  return 0;
}
