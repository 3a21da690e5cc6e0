// One side of the upgrade of a generated machine, played the way Setup plays it: the working
// directory made current, the module loaded, its entry points called in Setup's order, the
// module unloaded. The same source is built natively (the stand-in platform, the module as
// MIGRATE.so through the stand-in loader) and for Windows (MIGRATE.dll, run under Wine).
//
//   upgrade_driver 9x|nt MODULE WORKDIR                      (Windows)
//   upgrade_driver 9x|nt MODULE WORKDIR LETTER HOSTFOLDER    (stand-in: LETTER: is HOSTFOLDER)
//
// WORKDIR is the Windows path of the working directory that holds migrate.inf. The driver
// prints one line, "seconds=S results=R,R,..." (in hex; on the stand-in also "heap_peak=B",
// the module's own live heap at its peak in bytes), and exits 0 when Setup would go on. Only
// the side itself is timed: the registry set-up before it is not.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/migration_interface.h"
#include "platform/platform.h"
#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

const char ProductKeyPath[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP";
const char FolderKeyPath[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP\\FOLDER";
const char NtVersionKeyPath[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

bool SetString(const char* subKey, const char* name, const std::string& text) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LONG status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// The maker's keys as an installed product leaves them, for a Windows folder on `drive`.
bool SetUpRegistry(char drive, bool ntSide, bool setSystemRoot) {
  std::string windows = std::string(1, drive) + ":\\WINDOWS";
  bool ok = SetString(ProductKeyPath, "Version", "3.1");
  const char* const names[][2] = {
      {"Windows", ""},
      {"WindowsFonts", "\\FONTS"},
      {"WindowsSystem", "\\SYSTEM"},
      {"WindowsSystem32", "\\SYSTEM32"},
      {"WindowsSystemX", "\\SYSTEM"},
      {"WindowsSystem32X", "\\SYSTEM32"},
      {"WindowsSystemIosubsys", "\\SYSTEM\\IOSUBSYS"},
      {"WindowsShellnew", "\\SHELLNEW"},
  };
  for (const auto& name : names) ok = SetString(FolderKeyPath, name[0], windows + name[1]) && ok;
  if (ntSide && setSystemRoot) ok = SetString(NtVersionKeyPath, "SystemRoot", windows) && ok;
  return ok;
}

template <typename Proc>
Proc Find(HMODULE module, const char* name) {
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::basic_string<WCHAR> Widen(const char* ansi) {
  int n = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
  if (n <= 0) return std::basic_string<WCHAR>();
  std::basic_string<WCHAR> wide(static_cast<size_t>(n), 0);
  MultiByteToWideChar(CP_ACP, 0, ansi, -1, &wide[0], n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

const DWORD NotInstalled = 0xE0001000;  // the Setup API's ERROR_NOT_INSTALLED
const char SourceDirectories[] = "D:\\I386\0";
const char User[] = "Default User";

// Returns the results of the calls made, or an empty list when the module did not load.
std::vector<LONG> Run9x(const char* modulePath, const char* workDir) {
  std::vector<LONG> results;
  HMODULE module = LoadLibraryA(modulePath);
  if (!module) return results;
  auto queryVersion = Find<QueryVersionProc>(module, "QueryVersion");
  auto initialize = Find<Initialize9xProc>(module, "Initialize9x");
  auto migrateUser = Find<MigrateUser9xProc>(module, "MigrateUser9x");
  auto migrateSystem = Find<MigrateSystem9xProc>(module, "MigrateSystem9x");
  if (queryVersion && initialize && migrateUser && migrateSystem) {
    LPCSTR productId = nullptr;
    UINT version = 0;
    INT* codePages = nullptr;
    LPCSTR fileNames = nullptr;
    VENDORINFO* vendor = nullptr;
    results.push_back(queryVersion(&productId, &version, &codePages, &fileNames, &vendor));
    results.push_back(initialize(workDir, SourceDirectories, "D:\\"));
    results.push_back(migrateUser(nullptr, "C:\\$WIN_NT$.~BT\\WINNT.SIF", HKEY_CURRENT_USER, User,
                                  nullptr));
    results.push_back(migrateSystem(nullptr, "C:\\$WIN_NT$.~BT\\WINNT.SIF", nullptr));
  }
  FreeLibrary(module);
  return results;
}

std::vector<LONG> RunNt(const char* modulePath, const char* workDir) {
  std::vector<LONG> results;
  std::basic_string<WCHAR> wideDir = Widen(workDir);
  std::basic_string<WCHAR> wideUser = Widen(User);
  std::basic_string<WCHAR> wideSources = Widen("D:\\I386");
  wideSources.push_back(0);
  HMODULE module = LoadLibraryA(modulePath);
  if (!module) return results;
  auto initialize = Find<InitializeNTProc>(module, "InitializeNT");
  auto migrateUser = Find<MigrateUserNTProc>(module, "MigrateUserNT");
  auto migrateSystem = Find<MigrateSystemNTProc>(module, "MigrateSystemNT");
  if (initialize && migrateUser && migrateSystem) {
    results.push_back(initialize(wideDir.c_str(), wideSources.c_str(), nullptr));
    results.push_back(migrateUser(nullptr, HKEY_CURRENT_USER, wideUser.c_str(), nullptr));
    results.push_back(migrateSystem(nullptr, nullptr));
  }
  FreeLibrary(module);
  return results;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  const int wanted = 4;
#else
  const int wanted = 6;
#endif
  if (argc != wanted || (std::strcmp(argv[1], "9x") != 0 && std::strcmp(argv[1], "nt") != 0)) {
    std::fprintf(stderr, "usage: upgrade_driver 9x|nt MODULE WORKDIR%s\n",
                 wanted == 6 ? " LETTER HOSTFOLDER" : "");
    return 2;
  }
  const bool nt = std::strcmp(argv[1], "nt") == 0;
  const char* modulePath = argv[2];
  const char* workDir = argv[3];
  const char drive = workDir[0];
#if defined(_WIN32)
  // Wine's own prefix keeps its SystemRoot; the rewrite reads whatever is there.
  const bool setSystemRoot = false;
#else
  const bool setSystemRoot = true;
  HostResetMachine();
  if (!HostMapDrive(argv[4][0], argv[5])) {
    std::fprintf(stderr, "upgrade_driver: cannot map %s: to %s\n", argv[4], argv[5]);
    return 2;
  }
#endif
  if (!SetUpRegistry(drive, nt, setSystemRoot)) {
    std::fprintf(stderr, "upgrade_driver: cannot set up the registry\n");
    return 2;
  }

  // Setup makes the working directory current before it loads the module.
  auto start = std::chrono::steady_clock::now();
  if (!SetCurrentDirectoryA(workDir)) {
    std::fprintf(stderr, "upgrade_driver: cannot enter %s (error %lu)\n", workDir,
                 static_cast<unsigned long>(GetLastError()));
    return 2;
  }
  std::vector<LONG> results = nt ? RunNt(modulePath, workDir) : Run9x(modulePath, workDir);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Setup goes on when a call answers 0, or ERROR_NOT_INSTALLED where the module declines.
  bool ok = !results.empty();
  std::string list;
  for (LONG r : results) {
    char code[16];
    std::snprintf(code, sizeof code, "%s%lX", list.empty() ? "" : ",",
                  static_cast<unsigned long>(static_cast<DWORD>(r)));
    list += code;
    ok = ok && (r == 0 || static_cast<DWORD>(r) == NotInstalled);
  }
#if defined(_WIN32)
  std::printf("seconds=%.6f results=%s\n", seconds, list.empty() ? "not-loaded" : list.c_str());
#else
  std::printf("seconds=%.6f results=%s heap_peak=%zu\n", seconds, list.empty() ? "not-loaded" : list.c_str(),
              HostPeakHeapBytes());
#endif
  std::fflush(stdout);
  return ok ? 0 : 1;
}
