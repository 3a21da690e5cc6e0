// The engine boundary: an engine plays Windows Setup on both sides of the upgrade of one
// machine and fills a Report. The native engine runs the module in this process through the
// stand-in platform; another engine may run the Windows build of the module elsewhere, and
// fills the same Report with the same steps (rehearsal_steps.h has the ones they share).
#pragma once

#include <functional>
#include <filesystem>
#include <string>

#include "migsim/image/machine_files.h"
#include "migsim/image/machine_image.h"
#include "migsim/report/report.h"

namespace migsim {

// Points at which a caller may look at or steer the stand-in machine while the native engine
// plays Setup (the fault sweeps arm their faults and check the machine here). Any may be empty.
struct EngineHooks {
  // Right before Setup loads the module on that side; the machine is set up for the side.
  std::function<void(Side)> beforeLoad;
  // Right before Setup calls an entry point (by its exported name).
  std::function<void(Side, const char* entryPoint)> beforeCall;
  // Once the side is over: the module unloaded, or its load failed.
  std::function<void(Side)> sideEnded;
};

struct EngineRun {
  const MachineImage* image = nullptr;
  DriveFolders drives;     // the working copy of the image's drives
  std::string modulePath;  // the module as the engine loads it (a host path)
  const EngineHooks* hooks = nullptr;
  std::filesystem::path workFolder;  // the rehearsal's temporary folder (drives/ lies in it)
  std::string setupHostPath;         // the Wine engine's setuphost.exe (a host path)
  // True only right after LoadMachineImage(..., StandInAfterLoad::HoldsImage) of this image,
  // with nothing done to the stand-in since: the engine then takes the registry as it stands
  // instead of importing it again.
  bool standInHoldsImage = false;
  // False when nobody reads EngineResult::registryAfter (no --out): the export is not made.
  bool wantRegistryAfter = true;
};

struct EngineResult {
  // HKEY_LOCAL_MACHINE after the upgrade, REGEDIT4 in the code page (empty unless
  // EngineRun::wantRegistryAfter)
  std::string registryAfter;
};

// Throws std::runtime_error when the rehearsal itself cannot go on (not a fault of the module).
EngineResult RunNativeEngine(const EngineRun& run, Report* report);
// The Windows build of the module (MIGRATE.dll) run by setuphost.exe under Wine, in a private
// Wine prefix whose drives are the working copy's (see docs/wine-engine.md). The hooks are
// called at the same points; the stand-in machine they may steer is not the one Wine runs.
EngineResult RunWineEngine(const EngineRun& run, Report* report);

// True when the stand-in holds the run's image as LoadMachineImage left it for the run
// (EngineRun::standInHoldsImage): the image's registry imported into a reset machine, 9x, in
// the image's code page, which is the state an engine would set up itself. The last error,
// which the image check may have touched, is put back to 0.
bool TakeImportedRegistry(const EngineRun& run);

// The Unix locale that gives a Wine process the code page; empty when none is known.
std::string WineLocaleFor(unsigned codePage);

// Makes the Wine prefix template of this Wine version if it is not there yet, saying so on
// standard error (a run over many images does it once before its runs, whose standard error
// it keeps).
void PrepareWineTemplate();

}  // namespace migsim
