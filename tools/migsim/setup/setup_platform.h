// What an engine has to provide to play Setup: calling the module, reading and writing the
// registry, and making a folder current. Everything else of a rehearsal (the order of calls,
// the file search, migrate.inf, NT Setup's additions, following the files, the report) is
// played once for every engine by PlaySetup, on the host folders of the working copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "migsim/report/report.h"
#include "migsim/setup/engine.h"

namespace migsim {

// What QueryVersion handed back, as bytes of the machine's code page.
struct RawIdentity {
  uint32_t result = 0;
  bool productIdGiven = false;
  std::string productId;
  uint32_t version = 0;
  bool codePagesGiven = false;
  std::vector<int32_t> codePages;
  bool fileNamesGiven = false;
  std::vector<std::string> fileNames;
  bool vendorGiven = false;
  std::string company, supportNumber, supportUrl, instructions;
};

class SetupPlatform {
 public:
  virtual ~SetupPlatform() = default;

  // The machine: code page, the image's registry and its drives, ready for the first call. The
  // old side is Windows 95/98/Me: its registry holds text as the image's bytes.
  virtual void SetupMachine(const EngineRun& run) = 0;
  virtual bool KeyExists(const char* subKey) = 0;
  virtual bool ReadValue(const char* subKey, const char* name, uint32_t* type,
                         std::string* data) = 0;
  // Throws std::runtime_error when the value cannot be set.
  virtual void SetString(const char* subKey, const char* name, const std::string& text) = 0;
  // Throws std::runtime_error when the folder cannot be made current.
  virtual void EnterFolder(const std::string& ansiPath) = 0;
  // NT Setup's migration of the old machine's registry: from here on the machine is an
  // NT-family system whose registry holds text as UTF-16, converted through the code page.
  virtual void UpgradeRegistryToNt() = 0;

  // The module. Load fills `load` and answers whether Setup can use the module (loaded, with
  // all seven entry points); a module that lacks one is unloaded again.
  virtual bool Load(const std::string& path, ModuleLoad* load) = 0;
  virtual bool Unload() = 0;
  virtual RawIdentity QueryVersion() = 0;
  virtual uint32_t Initialize9x(const std::string& workingDirectory, const std::string& sources,
                                const std::string& media) = 0;
  virtual uint32_t MigrateUser9x(const std::string& answerFile, const std::string& user) = 0;
  virtual uint32_t MigrateSystem9x(const std::string& answerFile) = 0;
  // The texts are ANSI; the engine widens them with MultiByteToWideChar in the machine's page.
  virtual uint32_t InitializeNT(const std::string& workingDirectory,
                                const std::string& sources) = 0;
  virtual uint32_t MigrateUserNT(const std::string& user) = 0;
  virtual uint32_t MigrateSystemNT() = 0;

  // HKEY_LOCAL_MACHINE after the upgrade, REGEDIT4 in the code page, as the stand-in exports it.
  virtual std::string RegistryAfter() = 0;
  // Ends the machine (drives unmapped, processes gone). Called once, also after a failure.
  virtual void Finish() = 0;
};

// Plays Setup on both sides with `platform` and fills the report.
EngineResult PlaySetup(const EngineRun& run, SetupPlatform* platform, Report* report);

}  // namespace migsim
