// The native engine: the module (MIGRATE.so) loaded into this process through the stand-in
// loader, on a machine made of the stand-in's registry and the working copy's drives.
#include <cstring>
#include <stdexcept>

#include "engine.h"
#include "entry/entry_points.h"
#include "rehearsal_steps.h"
#include "text_codec.h"
#include "winhost/host.h"

namespace migsim {

namespace {

// Setup hands these to the module; the module reads none of them.
const char SourceDirectories[] = "D:\\I386\0";
const char MediaDirectory[] = "D:\\";
// The written \0 and the terminator of the literal itself make two zeros in a row, which end a
// list of strings; the narrow list above is built the same way.
const WCHAR SourceDirectoriesW[] = u"D:\\I386\0";

// Filled by LoadModule and complete only when that returned a module. The pointers lead into the
// loaded library, so they must not be called after Unload; each side therefore has a set of its
// own.
struct ModuleProcs {
  QueryVersionProc queryVersion = nullptr;
  Initialize9xProc initialize9x = nullptr;
  MigrateUser9xProc migrateUser9x = nullptr;
  MigrateSystem9xProc migrateSystem9x = nullptr;
  InitializeNTProc initializeNT = nullptr;
  MigrateUserNTProc migrateUserNT = nullptr;
  MigrateSystemNTProc migrateSystemNT = nullptr;
};

// Proc is deduced from the field passed in, so the cast matches the declared type of the entry
// point. A missing export is recorded rather than ending the search, so one run names all that are
// missing.
template <typename Proc>
void Resolve(HMODULE module, const char* name, Proc* proc, ModuleLoad* load) {
  // Through the generic function pointer type, which any function pointer converts to.
  *proc = reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  if (!*proc) load->missing.push_back(name);
}

// Loads the module the way Setup does; null (with the load recorded) when Setup could not use it.
HMODULE LoadModule(const std::string& path, ModuleLoad* load, ModuleProcs* procs) {
  // Set before the load, so that a load that failed can be told from a side that was never
  // reached.
  load->attempted = true;
  // Clears a code left by an earlier call, so that the error recorded below is not a stale one.
  SetLastError(0);
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    load->error = GetLastError();
    return nullptr;
  }
  load->loaded = true;
  Resolve(module, "QueryVersion", &procs->queryVersion, load);
  Resolve(module, "Initialize9x", &procs->initialize9x, load);
  Resolve(module, "MigrateUser9x", &procs->migrateUser9x, load);
  Resolve(module, "MigrateSystem9x", &procs->migrateSystem9x, load);
  Resolve(module, "InitializeNT", &procs->initializeNT, load);
  Resolve(module, "MigrateUserNT", &procs->migrateUserNT, load);
  Resolve(module, "MigrateSystemNT", &procs->migrateSystemNT, load);
  // A module with gaps is freed at once and null is returned, though loaded stays true: the report
  // then shows missing exports rather than a load error, and the caller has nothing to unload.
  if (!load->missing.empty()) {
    load->unloaded = FreeLibrary(module) != 0;
    return nullptr;
  }
  return module;
}

void Unload(HMODULE module, ModuleLoad* load) { load->unloaded = FreeLibrary(module) != 0; }

// Hooks are optional twice over: the run may have none, and a set of hooks may leave this one
// empty.
void BeforeLoad(const EngineRun& run, Side side) {
  if (run.hooks && run.hooks->beforeLoad) run.hooks->beforeLoad(side);
}
void BeforeCall(const EngineRun& run, Side side, const char* entryPoint) {
  if (run.hooks && run.hooks->beforeCall) run.hooks->beforeCall(side, entryPoint);
}
// Called on every return path of a side, after the module has been unloaded if it was loaded, so
// it pairs with BeforeLoad.
void SideEnded(const EngineRun& run, Side side) {
  if (run.hooks && run.hooks->sideEnded) run.hooks->sideEnded(side);
}

// Hands back `expected` unchanged, so a caller can log a call and decide in one statement whether
// to go on. A user is given only for the calls made per user.
bool Record(Report* report, Side side, const char* entryPoint, LONG result, bool expected,
            const std::string* user = nullptr) {
  EntryCall call;
  call.side = side;
  call.entryPoint = entryPoint;
  call.result = static_cast<uint32_t>(result);
  call.expected = expected;
  if (user) {
    call.hasUser = true;
    call.user = *user;
  }
  report->calls.push_back(call);
  return expected;
}

// Text the module handed over by pointer, read no further than `limit` bytes.
std::string Bounded(const char* text, size_t limit) {
  if (!text) return "";
  // strnlen stops at the limit, so a text without a terminator is cut there instead of being read
  // on.
  return std::string(text, strnlen(text, limit));
}

// Copies everything the module answered through pointers into strings of the report. It has to run
// while the module is loaded, because the pointers may lead into its memory. A null pointer leaves
// the matching "given" flag unset, which is how a declined answer is passed in.
void CopyIdentity(unsigned codePage, LPCSTR productId, UINT version, INT* codePages,
                  LPCSTR fileNames, VENDORINFO* vendor, Identity* identity,
                  std::vector<std::string>* fileNamesAnsi) {
  if (productId) {
    identity->productIdGiven = true;
    identity->productId = ToUtf8(codePage, Bounded(productId, 256));
  }
  identity->versionGiven = true;
  identity->version = version;
  if (codePages) {
    identity->codePagesGiven = true;
    // The list ends at -1, or after 256 entries if that never comes: 932, -1 gives one code page.
    for (int i = 0; i < 256 && codePages[i] != -1; ++i) identity->codePages.push_back(codePages[i]);
  }
  if (fileNames) {
    identity->fileNamesGiven = true;
    const char* p = fileNames;
    // The names stand one behind the other and an empty one ends the list. For "a.dll", "b.dll"
    // the pointer moves on by 6 each time, five letters and the zero. Each name is kept twice, in
    // ANSI for the search on the drives and in UTF-8 for the report.
    for (int n = 0; n < 1024 && *p; ++n) {
      std::string name = Bounded(p, 260);
      fileNamesAnsi->push_back(name);
      identity->fileNames.push_back(ToUtf8(codePage, name));
      p += name.size() + 1;
    }
  }
  if (vendor) {
    identity->vendorGiven = true;
    // The fields are arrays in the structure, so the size of each is its limit, even when the text
    // fills it and leaves no room for a terminator.
    identity->company = ToUtf8(codePage, Bounded(vendor->CompanyName, sizeof vendor->CompanyName));
    identity->supportNumber =
        ToUtf8(codePage, Bounded(vendor->SupportNumber, sizeof vendor->SupportNumber));
    identity->supportUrl = ToUtf8(codePage, Bounded(vendor->SupportUrl, sizeof vendor->SupportUrl));
    identity->instructions =
        ToUtf8(codePage, Bounded(vendor->InstructionsToUser, sizeof vendor->InstructionsToUser));
  }
}

// Asks for the size first, then for the data. If the key cannot be opened, *type is not written,
// so a caller may use it only after true.
bool ReadValue(const char* subKey, const char* name, uint32_t* type, std::string* data) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD t = 0, size = 0;
  bool ok = RegQueryValueExA(key, name, nullptr, &t, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    data->assign(size, '\0');
    ok = RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(data->data()), &size) ==
         ERROR_SUCCESS;
    // The second call reports how many bytes it stored, and the string is fitted to that.
    data->resize(size);
  }
  RegCloseKey(key);
  *type = t;
  return ok;
}

bool KeyExists(const char* subKey) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Gives one entry for every name in FolderValueNames, in that order, with an empty RegistryValue
// for one that cannot be read. The fixed length and order let the lists from before and after the
// upgrade be paired by index.
std::vector<RegistryValue> ReadFolderValues(unsigned codePage, bool* keyPresent) {
  *keyPresent = KeyExists(FolderKeyPath);
  std::vector<RegistryValue> values;
  for (const char* name : FolderValueNames) {
    uint32_t type;
    std::string data;
    values.push_back(ReadValue(FolderKeyPath, name, &type, &data)
                         ? DescribeValue(codePage, type, data)
                         : RegistryValue{});
  }
  return values;
}

void SetString(const char* subKey, const char* name, const std::string& text) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    throw std::runtime_error(std::string("cannot create HKLM\\") + subKey);
  // The size counts the terminating zero, which is part of the data of a REG_SZ value.
  LONG status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1));
  // Closed before the status is looked at, so that the throw below does not leave the key open.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    throw std::runtime_error(std::string("cannot set ") + name + " under HKLM\\" + subKey);
}

// The length of -1 makes the conversion include the terminator: "C:\" needs 4 units, and the last
// one is dropped again, leaving 3. An empty text gives n = 1 and an empty result, so n <= 0 always
// means a failed conversion.
std::basic_string<WCHAR> Widen(unsigned codePage, const std::string& ansi) {
  int n = MultiByteToWideChar(codePage, 0, ansi.c_str(), -1, nullptr, 0);
  if (n <= 0) throw std::runtime_error("cannot convert '" + ToUtf8(codePage, ansi) + "' to UTF-16");
  std::basic_string<WCHAR> wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(codePage, 0, ansi.c_str(), -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

// Any step that fails throws, so the module is not loaded on a machine that is only partly set up.
void SetupMachine(const MachineImage& image, const DriveFolders& drives) {
  HostResetMachine();
  if (!HostSetAnsiCodePage(image.codePage))
    throw std::runtime_error("the stand-in cannot set code page " + std::to_string(image.codePage));
  std::string error;
  if (!HostRegistryImport(image.registry, &error))
    throw std::runtime_error("registry.reg: " + error);
  for (const auto& [letter, folder] : drives.drives)
    if (!HostMapDrive(letter, folder.string()))
      throw std::runtime_error(std::string("the stand-in cannot map drive ") + letter + ":");
}

// Needs the drives to be mapped and the folder to exist, so it comes after SetupMachine and
// EnsureFolder.
void EnterWorkingDirectory(const MachineImage& image) {
  if (!SetCurrentDirectoryA(image.workingDirectoryAnsi.c_str()))
    throw std::runtime_error("cannot make the working directory current (error " +
                             std::to_string(GetLastError()) + ")");
}

// The Windows 9x side. True when Setup goes on with the module on the NT side.
bool Run9xSide(const EngineRun& run, const std::vector<std::string>& usersAnsi, Report* report,
               std::vector<std::string>* foundAnsi) {
  const MachineImage& image = *run.image;
  unsigned cp = image.codePage;
  ModuleProcs procs;
  BeforeLoad(run, Side::Win9x);
  HMODULE module = LoadModule(run.modulePath, &report->load9x, &procs);
  if (!module) {
    SideEnded(run, Side::Win9x);
    return false;
  }

  // Cleared first, so that whatever the module leaves unset is reported as not given.
  LPCSTR productId = nullptr;
  UINT version = 0;
  INT* codePages = nullptr;
  LPCSTR fileNames = nullptr;
  VENDORINFO* vendor = nullptr;
  BeforeCall(run, Side::Win9x, "QueryVersion");
  LONG result = procs.queryVersion(&productId, &version, &codePages, &fileNames, &vendor);
  report->queried = true;
  // ERROR_NOT_INSTALLED is a proper answer and is recorded as expected, yet takesPart stays false.
  // The test below therefore asks both: whether the answer was acceptable and whether the module
  // joins in.
  bool accepted = Record(report, Side::Win9x, "QueryVersion", result,
                         result == ERROR_SUCCESS || static_cast<uint32_t>(result) == ERROR_NOT_INSTALLED);
  std::vector<std::string> fileNamesAnsi;
  if (result == ERROR_SUCCESS) {
    report->takesPart = true;
    CopyIdentity(cp, productId, version, codePages, fileNames, vendor, &report->identity,
                 &fileNamesAnsi);
  } else {
    // What a declining module stored is shown too; Setup reads nothing more of it.
    CopyIdentity(cp, productId, version, nullptr, nullptr, nullptr, &report->identity,
                 &fileNamesAnsi);
  }
  if (!accepted || !report->takesPart) {
    Unload(module, &report->load9x);
    SideEnded(run, Side::Win9x);
    return false;
  }

  *foundAnsi = PrepareMigrateInf(image, run.drives, fileNamesAnsi, report);

  // migrate.inf has been prepared at this point, so the module finds it from its first working
  // call on.
  BeforeCall(run, Side::Win9x, "Initialize9x");
  LONG init = procs.initialize9x(image.workingDirectoryAnsi.c_str(), SourceDirectories,
                                 MediaDirectory);
  bool ok = Record(report, Side::Win9x, "Initialize9x", init, init == ERROR_SUCCESS);
  // The answer file is placed on the drive of the working directory, whose first character is
  // taken as the letter.
  std::string answerFile = std::string(1, image.workingDirectoryAnsi[0]) + ":\\$WIN_NT$.~BT\\WINNT.SIF";
  // The first unexpected result clears ok, which ends the loop and also skips MigrateSystem9x. The
  // index is used for report->users as well, so both lists must have the same users in the same
  // order.
  for (size_t i = 0; ok && i < usersAnsi.size(); ++i) {
    BeforeCall(run, Side::Win9x, "MigrateUser9x");
    // Every user gets the same HKEY_CURRENT_USER; only the name differs between the calls.
    LONG r = procs.migrateUser9x(nullptr, answerFile.c_str(), HKEY_CURRENT_USER,
                                 usersAnsi[i].c_str(), nullptr);
    ok = Record(report, Side::Win9x, "MigrateUser9x", r,
                r == ERROR_SUCCESS || static_cast<uint32_t>(r) == ERROR_NOT_INSTALLED,
                &report->users[i]);
  }
  if (ok) {
    BeforeCall(run, Side::Win9x, "MigrateSystem9x");
    LONG r = procs.migrateSystem9x(nullptr, answerFile.c_str(), nullptr);
    ok = Record(report, Side::Win9x, "MigrateSystem9x", r,
                r == ERROR_SUCCESS || static_cast<uint32_t>(r) == ERROR_NOT_INSTALLED);
  }
  Unload(module, &report->load9x);
  SideEnded(run, Side::Win9x);
  // Read after the unload and also when a call has failed, so the report shows what the module had
  // written by then.
  ReadBackHandled(image, run.drives, report);
  return ok;
}

// Loads the module afresh and plays the second half. Here ERROR_SUCCESS is the only expected
// result; a module that is not installed has already dropped out on the other side.
void RunNtSide(const EngineRun& run, const std::vector<std::string>& usersAnsi, Report* report) {
  const MachineImage& image = *run.image;
  ModuleProcs procs;
  BeforeLoad(run, Side::NT);
  HMODULE module = LoadModule(run.modulePath, &report->loadNT, &procs);
  if (!module) {
    SideEnded(run, Side::NT);
    return;
  }
  // Set only once all entry points were found; the checks of moves and folder values depend on it.
  report->ntSideRun = true;
  std::basic_string<WCHAR> workingDirectory = Widen(image.codePage, image.workingDirectoryAnsi);
  BeforeCall(run, Side::NT, "InitializeNT");
  LONG r = procs.initializeNT(workingDirectory.c_str(), SourceDirectoriesW, nullptr);
  bool ok = Record(report, Side::NT, "InitializeNT", r, r == ERROR_SUCCESS);
  for (size_t i = 0; ok && i < usersAnsi.size(); ++i) {
    std::basic_string<WCHAR> user = Widen(image.codePage, usersAnsi[i]);
    BeforeCall(run, Side::NT, "MigrateUserNT");
    r = procs.migrateUserNT(nullptr, HKEY_CURRENT_USER, user.c_str(), nullptr);
    ok = Record(report, Side::NT, "MigrateUserNT", r, r == ERROR_SUCCESS, &report->users[i]);
  }
  if (ok) {
    BeforeCall(run, Side::NT, "MigrateSystemNT");
    r = procs.migrateSystemNT(nullptr, nullptr);
    Record(report, Side::NT, "MigrateSystemNT", r, r == ERROR_SUCCESS);
  }
  Unload(module, &report->loadNT);
  SideEnded(run, Side::NT);
}

}  // namespace

EngineResult RunNativeEngine(const EngineRun& run, Report* report) {
  const MachineImage& image = *run.image;
  unsigned cp = image.codePage;
  report->engine = "native";
  SetupMachine(image, run.drives);

  // Taken before the module is first loaded, so it shows the values untouched by it.
  std::vector<RegistryValue> before = ReadFolderValues(cp, &report->folderKeyBefore);

  // Setup makes the working directory current before it loads the module, so that the
  // module's ".\migrate.inf" is the one in the working directory.
  EnsureFolder(run.drives, image.workingDirectoryAnsi, nullptr);
  EnterWorkingDirectory(image);

  std::vector<std::string> foundAnsi;
  bool goOn = Run9xSide(run, image.usersAnsi, report, &foundAnsi);

  // NT Setup builds the new system whether or not the module takes part.
  SetString(SystemRootKey, "SystemRoot", image.systemRootAnsi);
  // An image that names no common templates folder gets no such value, rather than an empty one.
  if (!image.commonTemplatesAnsi.empty())
    SetString(ShellFoldersKey, "Common Templates", image.commonTemplatesAnsi);
  AddNtFolders(image, run.drives, report);

  // Taken between the two sides: NT Setup's folders are already there, while nothing the module
  // does on the NT side has happened yet. A module that declined leaves foundAnsi empty.
  std::vector<MoveWatch> watches = WatchMoves(image, run.drives, foundAnsi);
  if (goOn) {
    // Entered again because the current directory belongs to the process, and the code run since
    // then could have changed it.
    EnterWorkingDirectory(image);
    RunNtSide(run, image.usersAnsi, report);
  }
  // Runs even when the NT side did not, and is told so by the flag.
  SettleMoves(run.drives, report->ntSideRun, &watches, report);

  std::vector<RegistryValue> after = ReadFolderValues(cp, &report->folderKeyAfter);
  for (size_t i = 0; i < before.size(); ++i)
    report->folderValues.push_back({FolderValueNames[i], before[i], after[i]});
  CheckFolderValues(run.drives, report);

  EngineResult result;
  // Exported after both sides, so the text holds the changes of the module as well as those of NT
  // Setup.
  result.registryAfter = HostRegistryExport();
  HostUnmapDrives();
  return result;
}

}  // namespace migsim
