// Setup's part in a rehearsal, the same for every engine.
#include <stdexcept>

#include "migsim/base/maker.h"
#include "migsim/base/text_codec.h"
#include "migsim/setup/rehearsal_steps.h"
#include "migsim/setup/setup_platform.h"
#include "winhost/win32.h"

namespace migsim {

namespace {

// Setup hands these to the module; the module reads none of them.
const std::string SourceDirectories("D:\\I386\0", 8);  // a multi-string: ends in two zeros
const char MediaDirectory[] = "D:\\";

// Appends one entry to report->calls and hands `expected` back unchanged, so a caller can log a
// call and keep its verdict in one statement. A null `user` leaves hasUser untouched, which marks
// a call that is not made per user.
bool Record(Report* report, Side side, const char* entryPoint, uint32_t result, bool expected,
            const std::string* user = nullptr) {
  EntryCall call;
  call.side = side;
  call.entryPoint = entryPoint;
  call.result = result;
  call.expected = expected;
  if (user) {
    call.hasUser = true;
    call.user = *user;
  }
  report->calls.push_back(call);
  return expected;
}

// Both run.hooks and each callback in it may be empty. Every return path of Run9xSide and
// RunNtSide that follows BeforeLoad also reaches SideEnded, a failed load included; keep that
// pairing when adding an early return. Only an exception skips it.
void BeforeLoad(const EngineRun& run, Side side) {
  if (run.hooks && run.hooks->beforeLoad) run.hooks->beforeLoad(side);
}
void BeforeCall(const EngineRun& run, Side side, const char* entryPoint) {
  if (run.hooks && run.hooks->beforeCall) run.hooks->beforeCall(side, entryPoint);
}
void SideEnded(const EngineRun& run, Side side) {
  if (run.hooks && run.hooks->sideEnded) run.hooks->sideEnded(side);
}

// Declining is no failure for QueryVersion, MigrateUser9x and MigrateSystem9x. Initialize9x and
// all the NT calls are held to ERROR_SUCCESS alone.
bool SuccessOrDeclined(uint32_t r) { return r == ERROR_SUCCESS || r == ERROR_NOT_INSTALLED; }

// Converts the texts to UTF-8 for the report; `raw` stays in the code page, because
// PrepareMigrateInf needs the ANSI file names. The Given flags let the report tell an absent item
// from an empty one. With `all` false only the product ID and the version are taken.
void CopyIdentity(unsigned codePage, const RawIdentity& raw, bool all, Identity* identity) {
  if (raw.productIdGiven) {
    identity->productIdGiven = true;
    identity->productId = ToUtf8(codePage, raw.productId);
  }
  identity->versionGiven = true;
  identity->version = raw.version;
  if (!all) return;
  if (raw.codePagesGiven) {
    identity->codePagesGiven = true;
    identity->codePages = raw.codePages;
  }
  if (raw.fileNamesGiven) {
    identity->fileNamesGiven = true;
    for (const std::string& n : raw.fileNames) identity->fileNames.push_back(ToUtf8(codePage, n));
  }
  if (raw.vendorGiven) {
    identity->vendorGiven = true;
    identity->company = ToUtf8(codePage, raw.company);
    identity->supportNumber = ToUtf8(codePage, raw.supportNumber);
    identity->supportUrl = ToUtf8(codePage, raw.supportUrl);
    identity->instructions = ToUtf8(codePage, raw.instructions);
  }
}

// Returns one entry for each name in FolderValueNames, in that order, with a default RegistryValue
// where the value cannot be read. Play pairs the before and after lists by index, so an absent
// value must keep its slot.
std::vector<RegistryValue> ReadFolderValues(SetupPlatform* platform, unsigned codePage,
                                            bool* keyPresent) {
  *keyPresent = platform->KeyExists(FolderKeyPath);
  std::vector<RegistryValue> values;
  for (const char* name : FolderValueNames) {
    uint32_t type = 0;
    std::string data;
    values.push_back(platform->ReadValue(FolderKeyPath, name, &type, &data)
                         ? DescribeValue(codePage, type, data)
                         : RegistryValue{});
  }
  return values;
}

// The Windows 9x side. True when Setup goes on with the module on the NT side.
bool Run9xSide(const EngineRun& run, SetupPlatform* platform, Report* report,
               std::vector<std::string>* foundAnsi) {
  const MachineImage& image = *run.image;
  unsigned cp = image.codePage;
  BeforeLoad(run, Side::Win9x);
  if (!platform->Load(run.modulePath, &report->load9x)) {
    SideEnded(run, Side::Win9x);
    return false;
  }

  BeforeCall(run, Side::Win9x, "QueryVersion");
  RawIdentity raw = platform->QueryVersion();
  report->queried = true;
  bool accepted =
      Record(report, Side::Win9x, "QueryVersion", raw.result, SuccessOrDeclined(raw.result));
  // What a declining module stored is shown too; Setup reads nothing more of it.
  CopyIdentity(cp, raw, raw.result == ERROR_SUCCESS, &report->identity);
  // Set only on ERROR_SUCCESS. A module that answers ERROR_NOT_INSTALLED is therefore recorded as
  // expected, yet the test below still ends the side, before migrate.inf is written.
  if (raw.result == ERROR_SUCCESS) report->takesPart = true;
  if (!accepted || !report->takesPart) {
    report->load9x.unloaded = platform->Unload();
    SideEnded(run, Side::Win9x);
    return false;
  }

  *foundAnsi = PrepareMigrateInf(image, run.drives, raw.fileNames, report);

  // migrate.inf is already written at this point, so the module can read it from its first working
  // call on.
  BeforeCall(run, Side::Win9x, "Initialize9x");
  uint32_t init =
      platform->Initialize9x(image.workingDirectoryAnsi, SourceDirectories, MediaDirectory);
  bool ok = Record(report, Side::Win9x, "Initialize9x", init, init == ERROR_SUCCESS);
  // The answer file sits on the drive of the working directory, whose text must begin with the
  // drive letter: a directory on C: gives C:\$WIN_NT$.~BT\WINNT.SIF.
  std::string answerFile =
      std::string(1, image.workingDirectoryAnsi[0]) + ":\\$WIN_NT$.~BT\\WINNT.SIF";
  // `ok` chains the calls: the first unexpected result skips the remaining users and
  // MigrateSystem9x, while the unload and the reading of [Handled] still take place.
  for (size_t i = 0; ok && i < image.usersAnsi.size(); ++i) {
    BeforeCall(run, Side::Win9x, "MigrateUser9x");
    uint32_t r = platform->MigrateUser9x(answerFile, image.usersAnsi[i]);
    // report->users runs parallel to image.usersAnsi and must already have an entry for each user;
    // nothing in this function fills it.
    ok = Record(report, Side::Win9x, "MigrateUser9x", r, SuccessOrDeclined(r), &report->users[i]);
  }
  if (ok) {
    BeforeCall(run, Side::Win9x, "MigrateSystem9x");
    uint32_t r = platform->MigrateSystem9x(answerFile);
    ok = Record(report, Side::Win9x, "MigrateSystem9x", r, SuccessOrDeclined(r));
  }
  report->load9x.unloaded = platform->Unload();
  SideEnded(run, Side::Win9x);
  // Read after the unload, when the module has had its last chance on this side to change
  // migrate.inf.
  ReadBackHandled(image, run.drives, report);
  return ok;
}

// Runs only when Run9xSide returned true. It returns nothing: how far it came is read from the
// report.
void RunNtSide(const EngineRun& run, SetupPlatform* platform, Report* report) {
  const MachineImage& image = *run.image;
  BeforeLoad(run, Side::NT);
  if (!platform->Load(run.modulePath, &report->loadNT)) {
    SideEnded(run, Side::NT);
    return;
  }
  // Set once the module is loaded, before any call, so the side counts as run even if InitializeNT
  // then fails.
  report->ntSideRun = true;
  BeforeCall(run, Side::NT, "InitializeNT");
  uint32_t r = platform->InitializeNT(image.workingDirectoryAnsi, SourceDirectories);
  bool ok = Record(report, Side::NT, "InitializeNT", r, r == ERROR_SUCCESS);
  for (size_t i = 0; ok && i < image.usersAnsi.size(); ++i) {
    BeforeCall(run, Side::NT, "MigrateUserNT");
    r = platform->MigrateUserNT(image.usersAnsi[i]);
    // Stricter than the 9x side: ERROR_NOT_INSTALLED from one user ends the sequence here, and
    // MigrateSystemNT is not called.
    ok = Record(report, Side::NT, "MigrateUserNT", r, r == ERROR_SUCCESS, &report->users[i]);
  }
  if (ok) {
    BeforeCall(run, Side::NT, "MigrateSystemNT");
    r = platform->MigrateSystemNT();
    Record(report, Side::NT, "MigrateSystemNT", r, r == ERROR_SUCCESS);
  }
  report->loadNT.unloaded = platform->Unload();
  SideEnded(run, Side::NT);
}

// The order matters: the old values and folders are read before anything changes, the NT values
// are written after the registry's conversion, and the moves are watched from before the module's
// NT side until after it.
EngineResult Play(const EngineRun& run, SetupPlatform* platform, Report* report) {
  const MachineImage& image = *run.image;
  unsigned cp = image.codePage;
  platform->SetupMachine(run);

  std::vector<RegistryValue> before = ReadFolderValues(platform, cp, &report->folderKeyBefore);
  // Which folders the values named on the old machine, before anything of the upgrade.
  std::vector<FolderPlace> placesBefore;
  for (const RegistryValue& v : before) placesBefore.push_back(PlaceOfFolderValue(run.drives, v));

  // Setup makes the working directory current before it loads the module, so that the
  // module's ".\migrate.inf" is the one in the working directory.
  EnsureFolder(run.drives, image.workingDirectoryAnsi, nullptr);
  platform->EnterFolder(image.workingDirectoryAnsi);

  std::vector<std::string> foundAnsi;
  // foundAnsi stays empty when the module cannot be loaded or declines, and the steps below run
  // all the same.
  bool goOn = Run9xSide(run, platform, report, &foundAnsi);

  // NT Setup builds the new system whether or not the module takes part: it migrates the old
  // registry into the NT form and adds its own values.
  platform->UpgradeRegistryToNt();
  // Must follow UpgradeRegistryToNt, since from then on the registry holds text as UTF-16
  // converted through the code page.
  platform->SetString(SystemRootKey, "SystemRoot", image.systemRootAnsi);
  if (!image.commonTemplatesAnsi.empty())
    platform->SetString(ShellFoldersKey, "Common Templates", image.commonTemplatesAnsi);
  AddNtFolders(image, run.drives, report);

  // Taken after AddNtFolders, so that the folders NT Setup makes are already there and are not
  // mistaken for the module's work.
  std::vector<MoveWatch> watches = WatchMoves(image, run.drives, foundAnsi);
  if (goOn) {
    platform->EnterFolder(image.workingDirectoryAnsi);
    RunNtSide(run, platform, report);
  }
  // Passes ntSideRun and not goOn: a module that finished the 9x side but failed to load on NT has
  // goOn true and ntSideRun false.
  SettleMoves(run.drives, report->ntSideRun, &watches, report);

  std::vector<RegistryValue> after = ReadFolderValues(platform, cp, &report->folderKeyAfter);
  // before, after, placesBefore and FolderValueNames share one index.
  for (size_t i = 0; i < before.size(); ++i) {
    FolderValue v;
    v.name = FolderValueNames[i];
    v.before = before[i];
    v.after = after[i];
    v.beforeIsPath = placesBefore[i].isPath;
    v.beforeExists = placesBefore[i].exists;
    report->folderValues.push_back(v);
  }
  // Works on report->folderValues, so it has to come after the loop that fills them.
  CheckFolderValues(run.drives, report);

  EngineResult result;
  // Exported here because PlaySetup calls Finish next, which ends the machine and its registry.
  if (run.wantRegistryAfter) result.registryAfter = platform->RegistryAfter();
  return result;
}

}  // namespace

// The platform is finished on the failure path too, and the exception then goes on to the caller.
// The report keeps what was recorded up to the failure.
EngineResult PlaySetup(const EngineRun& run, SetupPlatform* platform, Report* report) {
  try {
    EngineResult result = Play(run, platform, report);
    platform->Finish();
    return result;
  } catch (...) {
    platform->Finish();
    throw;
  }
}

}  // namespace migsim
