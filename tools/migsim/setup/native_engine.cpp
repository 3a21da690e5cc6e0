// The native engine: the module (MIGRATE.so) loaded into this process through the stand-in
// loader, on a machine made of the stand-in's registry and the working copy's drives.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "migsim/base/text_codec.h"
#include "entry_table.h"
#include "migsim/setup/engine.h"
#include "migsim/setup/setup_platform.h"
#include "migsim/setup/stand_in_registry.h"
#include "winhost/host.h"

namespace migsim {

namespace {

// Text the module handed over by pointer, read no further than `limit` bytes.
std::string Bounded(const char* text, size_t limit) {
  // strnlen stops at the limit, so text without a terminator is not read past it. A null pointer
  // gives an empty string.
  if (!text) return "";
  return std::string(text, strnlen(text, limit));
}

// Converts in two calls: the first only measures, the second fills a buffer of that size. The
// length is passed explicitly, so no terminator is counted; the string adds its own. A result of 0
// is an error only when there was text to convert.
std::basic_string<WCHAR> Widen(unsigned codePage, const std::string& ansi) {
  // The whole text, the zeros inside a multi-string included.
  int n = MultiByteToWideChar(codePage, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (n <= 0 && !ansi.empty())
    throw std::runtime_error("cannot convert '" + ToUtf8(codePage, ansi) + "' to UTF-16");
  std::basic_string<WCHAR> wide(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0)
    MultiByteToWideChar(codePage, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  return wide;
}

class NativePlatform : public SetupPlatform {
 public:
  void SetupMachine(const EngineRun& run) override {
    const MachineImage& image = *run.image;
    codePage_ = image.codePage;
    // When the registry is already in place, the reset and the import are skipped; otherwise the
    // block builds the same state from the start. The drives are mapped in both cases.
    if (!TakeImportedRegistry(run)) {
      HostResetMachine();
      // The old side runs on Windows 95/98/Me; NT Setup makes the machine NT between the sides.
      HostSetPersonality(HostPersonality::Windows9x);
      if (!HostSetAnsiCodePage(image.codePage))
        throw std::runtime_error("the stand-in cannot set code page " +
                                 std::to_string(image.codePage));
      std::string error;
      if (!HostRegistryImport(image.registry, &error))
        throw std::runtime_error("registry.reg: " + error);
    }
    for (const auto& [letter, folder] : run.drives.drives)
      if (!HostMapDrive(letter, folder.string()))
        throw std::runtime_error(std::string("the stand-in cannot map drive ") + letter + ":");
    // A test of the comparison breaks the stand-in on purpose to prove the comparison sees it.
    if (const char* b = std::getenv("MIGSIM_TEST_BREAK_MOVEFILE_REPLACE");
        b && std::string(b) == "1")
      HostArmBreakage(HostBreakage::MoveFileReplaces, true);
  }

  bool KeyExists(const char* subKey) override { return StandInKeyExists(subKey); }

  bool ReadValue(const char* subKey, const char* name, uint32_t* type, std::string* data) override {
    return ReadStandInValue(subKey, name, type, data);
  }

  void SetString(const char* subKey, const char* name, const std::string& text) override {
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      throw std::runtime_error(std::string("cannot create HKLM\\") + subKey);
    // REG_SZ data includes its terminator, hence the extra byte: "abc" is stored as 4 bytes.
    LONG status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1));
    // Closed before the status is looked at, so that the exception below leaves no key open.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
      throw std::runtime_error(std::string("cannot set ") + name + " under HKLM\\" + subKey);
  }

  void UpgradeRegistryToNt() override { HostUpgradeToNt(); }

  void EnterFolder(const std::string& ansiPath) override {
    if (!SetCurrentDirectoryA(ansiPath.c_str()))
      throw std::runtime_error("cannot make the working directory current (error " +
                               std::to_string(GetLastError()) + ")");
  }

  // True means loaded with no entry point missing. On false, load->error tells of a failed load,
  // while load->missing names the entry points a loaded module lacks.
  bool Load(const std::string& path, ModuleLoad* load) override {
    load->attempted = true;
    // Cleared so that no pointer into a module unloaded earlier remains.
    procs_ = ModuleEntryPoints();
    // Reset so that an error left by an earlier call is not reported as this load's.
    SetLastError(0);
    module_ = LoadLibraryA(path.c_str());
    if (!module_) {
      load->error = GetLastError();
      return false;
    }
    load->loaded = true;
    ResolveEntryPoints(module_, &procs_, &load->missing);
    if (!load->missing.empty()) {
      // The module goes at once, since Setup cannot use it; load->loaded stays true, because the
      // load itself worked.
      load->unloaded = Unload();
      return false;
    }
    return true;
  }

  // False when no module is loaded or FreeLibrary fails. The handle is dropped in either case, so
  // Finish does not free it a second time.
  bool Unload() override {
    bool ok = module_ && FreeLibrary(module_) != 0;
    module_ = nullptr;
    return ok;
  }

  // Everything the module returns by pointer is copied into RawIdentity, which therefore stays
  // usable after the module is unloaded. The Given flags tell a null pointer from an empty text or
  // list.
  RawIdentity QueryVersion() override {
    LPCSTR productId = nullptr;
    UINT version = 0;
    INT* codePages = nullptr;
    LPCSTR fileNames = nullptr;
    VENDORINFO* vendor = nullptr;
    RawIdentity raw;
    raw.result = static_cast<uint32_t>(
        procs_.queryVersion(&productId, &version, &codePages, &fileNames, &vendor));
    if (productId) {
      raw.productIdGiven = true;
      raw.productId = Bounded(productId, 256);
    }
    raw.version = version;
    // The product ID and the version are recorded even for a failing result; the lists and the
    // vendor block are not touched then.
    if (raw.result != ERROR_SUCCESS) return raw;  // Setup reads nothing more of it
    if (codePages) {
      raw.codePagesGiven = true;
      // The list ends at -1, which is not kept: 1252, 932, -1 gives two code pages. The cap of 256
      // ends the loop when no -1 comes.
      for (int i = 0; i < 256 && codePages[i] != -1; ++i) raw.codePages.push_back(codePages[i]);
    }
    if (fileNames) {
      raw.fileNamesGiven = true;
      const char* p = fileNames;
      // The names lie one after another, each with its terminator, and an empty name ends the
      // list. For "a.dll", "b.dll" and the closing zero, p moves 6 bytes twice and then stands on
      // the zero.
      for (int n = 0; n < 1024 && *p; ++n) {
        std::string name = Bounded(p, 260);
        raw.fileNames.push_back(name);
        p += name.size() + 1;
      }
    }
    if (vendor) {
      raw.vendorGiven = true;
      // The vendor fields are fixed arrays, so sizeof is the full room of each, and a field filled
      // to its last byte is still read within bounds.
      raw.company = Bounded(vendor->CompanyName, sizeof vendor->CompanyName);
      raw.supportNumber = Bounded(vendor->SupportNumber, sizeof vendor->SupportNumber);
      raw.supportUrl = Bounded(vendor->SupportUrl, sizeof vendor->SupportUrl);
      raw.instructions = Bounded(vendor->InstructionsToUser, sizeof vendor->InstructionsToUser);
    }
    return raw;
  }

  uint32_t Initialize9x(const std::string& workingDirectory, const std::string& sources,
                        const std::string& media) override {
    return static_cast<uint32_t>(
        procs_.initialize9x(workingDirectory.c_str(), sources.c_str(), media.c_str()));
  }
  uint32_t MigrateUser9x(const std::string& answerFile, const std::string& user) override {
    return static_cast<uint32_t>(procs_.migrateUser9x(nullptr, answerFile.c_str(),
                                                      HKEY_CURRENT_USER, user.c_str(), nullptr));
  }
  uint32_t MigrateSystem9x(const std::string& answerFile) override {
    return static_cast<uint32_t>(procs_.migrateSystem9x(nullptr, answerFile.c_str(), nullptr));
  }
  // The NT side takes UTF-16, unlike the 9x entry points. The named strings keep the buffers alive
  // until the call returns.
  uint32_t InitializeNT(const std::string& workingDirectory, const std::string& sources) override {
    std::basic_string<WCHAR> wd = Widen(codePage_, workingDirectory);
    std::basic_string<WCHAR> src = Widen(codePage_, sources);
    return static_cast<uint32_t>(procs_.initializeNT(wd.c_str(), src.c_str(), nullptr));
  }
  uint32_t MigrateUserNT(const std::string& user) override {
    std::basic_string<WCHAR> wide = Widen(codePage_, user);
    return static_cast<uint32_t>(
        procs_.migrateUserNT(nullptr, HKEY_CURRENT_USER, wide.c_str(), nullptr));
  }
  uint32_t MigrateSystemNT() override {
    return static_cast<uint32_t>(procs_.migrateSystemNT(nullptr, nullptr));
  }

  std::string RegistryAfter() override { return HostRegistryExport(); }
  // The module is unloaded while the drives are still mapped, so code it runs on unloading still
  // finds them. After an earlier Unload, only the unmapping is left to do.
  void Finish() override {
    if (module_) Unload();
    HostUnmapDrives();
  }

 private:
  unsigned codePage_ = 1252;
  HMODULE module_ = nullptr;
  ModuleEntryPoints procs_;
};

}  // namespace

// The caller's flag alone is not enough: the personality, the code page and the count of open keys
// must agree as well. If one differs, false makes SetupMachine reset the machine and import the
// registry again.
bool TakeImportedRegistry(const EngineRun& run) {
  if (!run.standInHoldsImage || HostGetPersonality() != HostPersonality::Windows9x ||
      GetACP() != run.image->codePage || HostOpenKeyCount() != 0)
    return false;
  SetLastError(0);
  return true;
}

// The platform lives for this one run; PlaySetup decides the order of the steps and fills the rest
// of the report.
EngineResult RunNativeEngine(const EngineRun& run, Report* report) {
  report->engine = "native";
  NativePlatform platform;
  return PlaySetup(run, &platform, report);
}

}  // namespace migsim
